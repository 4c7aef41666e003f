"""Tests of the parameter manager: message layout against the protocol's
tables, decoding and refusal, and a request/reply exchange on loopback."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import parmgr as pm  # noqa: E402
import sigpeer as sp  # noqa: E402

GW_MAC = "02:da:00:00:00:02"


class Layout(unittest.TestCase):
    def test_device_types(self):
        self.assertEqual(pm.device_type(1, 1, 34), 0x0522)
        self.assertEqual(pm.device_type(2, 1, 1), pm.MANAGER_TYPE)

    def test_request_layout(self):
        msg = pm.message(pm.SESSION_START_REQ, 0x1234, 0x0522, GW_MAC, "198.18.0.2",
                         0x0901, "02:aa:00:00:00:01", "198.18.0.1", mode=1)
        want = bytes([2, 0x21,
                      0x31, 2, 0x12, 0x34,
                      0x32, 2, 0x05, 0x22,
                      0x33, 6, 2, 0xDA, 0, 0, 0, 2,
                      0x34, 4, 198, 18, 0, 2,
                      0x35, 2, 0x09, 0x01,
                      0x36, 6, 2, 0xAA, 0, 0, 0, 1,
                      0x37, 4, 198, 18, 0, 1,
                      17, 1, 1])
        self.assertEqual(msg, want)

    def test_decode_and_refuse(self):
        rep = pm.message(pm.VALUE_GET_REP, 7, 0x0901, "02:aa:00:00:00:01", "198.18.0.1",
                         0x0522, GW_MAC, "198.18.0.2", result=0, values=pm.tlv(65, b"\x05"))
        m = pm.parse(rep)
        self.assertEqual((m.code, m.session, m.src_type, m.src_ip, m.dst_ip, m.result),
                         (0x48, 7, 0x0522, "198.18.0.2", "198.18.0.1", 0))
        self.assertEqual(m.src_mac, bytes.fromhex("02da00000002"))
        self.assertEqual(m.rest, [(65, b"\x05")])
        cases = [
            ("session id of 3 bytes", bytes([2, 0x14, 0x31, 3, 0, 0, 1])),
            ("past the end", rep + bytes([33, 4, 0])),
            ("not the sub-protocol", bytes([1]) + rep[1:]),
        ]
        for what, data in cases:
            with self.subTest(what):
                self.assertIsNone(pm.parse(data))


class Loopback(unittest.TestCase):
    def test_request_and_reply(self):
        dev = pm.SubCtlPeer("127.0.0.1", 0, mc=False).start()
        mgr = pm.ParamManager("127.0.0.1", 0, mc=False).start()
        try:
            to = ("127.0.0.1", dev.port)
            op = mgr.presence(to)
            self.assertTrue(dev.wait_for(lambda: dev.delivered(), 2))
            d = dev.delivered()[0]
            self.assertEqual((d.hdr.ct, d.hdr.flags), (sp.CT_GEN_REQ, 0x44))
            req = pm.parse(d.payload)
            self.assertEqual((req.code, req.mode, req.src_ip, req.src_type),
                             (pm.PRESENCE_REQ, 1, "127.0.0.1", pm.MANAGER_TYPE))
            mgr.wait_for(lambda: op.state == "acked", 2)
            rep = pm.message(pm.PRESENCE_REP, 0, req.src_type, req.src_mac, req.src_ip,
                             0x0522, GW_MAC, "127.0.0.1", result=1)
            dev.send(("127.0.0.1", mgr.port), rep, ct=sp.CT_GEN_REP, flags=0x44)
            got = mgr.wait_reply(pm.PRESENCE_REP, 2)
            self.assertIsNotNone(got)
            self.assertEqual((got[1].result, got[1].src_type, got[0].mac_ok), (1, 0x0522, True))
        finally:
            mgr.stop()
            dev.stop()


if __name__ == "__main__":
    unittest.main()
