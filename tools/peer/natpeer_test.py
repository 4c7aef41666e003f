"""Tests of the NAT-discovery peer: message layouts against the protocol's
tables, refused TLVs, and a responder and a client on loopback."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import natpeer as np  # noqa: E402
import sigpeer as sp  # noqa: E402

GW = ("198.18.0.2", 5588)
PEER = ("198.18.0.1", 5588)


class Layout(unittest.TestCase):
    def test_messages_and_tlv_order(self):
        # (message, bytes, or (TLV order, total length))
        cases = [
            ("request", np.bind_request(GW, PEER),
             bytes([1, 1, 1, 8, 0, 1, 0x15, 0xD4, 198, 18, 0, 2,
                    2, 8, 0, 1, 0x15, 0xD4, 198, 18, 0, 1])),
            ("request, response address and change flags",
             np.bind_request(GW, PEER, ("198.18.0.2", 6000), 2),
             ([1, 2, 65, 66], 2 + 3 * 10 + 4)),
            ("reply", np.bind_reply(PEER, GW, ("198.19.0.1", 40000), ("0.0.0.0", 6254)),
             ([1, 2, 129, 130], 2 + 4 * 10)),
            ("reply with echo", np.bind_reply(PEER, GW, GW, ("0.0.0.0", 6254), GW),
             ([1, 2, 129, 130, 131], 2 + 5 * 10)),
            ("error reply", np.bind_error(PEER, GW, 8), ([1, 2, 132], 2 + 2 * 10 + 4)),
        ]
        for what, msg, want in cases:
            with self.subTest(what):
                if isinstance(want, bytes):
                    self.assertEqual(msg, want)
                    continue
                m = np.parse(msg)
                self.assertEqual((m.order, len(msg), m.bad), (want[0], want[1], []))
        tail = np.bind_request(GW, PEER, None, 2)[-4:]
        self.assertEqual(tail, bytes([66, 2, 0, 2]))
        m = np.parse(np.bind_error(PEER, GW, 8))
        self.assertEqual((m.type, m.tlvs[132], m.addr(1)), (3, 8, PEER))
        m = np.parse(np.bind_reply(PEER, GW, ("198.19.0.1", 40000), ("0.0.0.0", 6254)))
        self.assertEqual(m.addr(129), ("198.19.0.1", 40000))

    def test_refused_tlvs(self):
        good = np.bind_request(GW, PEER)
        cases = [
            ("address of length 7", good + np.addr_tlv(65, "1.2.3.4", 1, length=7)[:9], [65]),
            ("family 2", good + np.addr_tlv(65, "1.2.3.4", 1, family=2), [65]),
            ("change request of length 3", good + np.u16_tlv(66, 1, length=3) + b"\0", [66]),
            ("past the end", good + np.addr_tlv(65, "1.2.3.4", 1)[:6], [65]),
        ]
        for what, msg, bad in cases:
            with self.subTest(what):
                m = np.parse(msg)
                self.assertEqual(m.bad, bad)
                self.assertNotIn(bad[0], m.tlvs)
                self.assertEqual(m.addr(1), GW)

    def test_drop_tlvs(self):
        msg = np.bind_reply(PEER, GW, GW, ("0.0.0.0", 6254))
        self.assertEqual(np.parse(np.drop_tlvs(msg, {129, 1})).order, [2, 130])


class Loopback(unittest.TestCase):
    """A responder and a client, both NatPeers, on 127.0.0.1."""

    def setUp(self):
        self.resp = np.NatPeer("127.0.0.1", 0, mc=False).start()
        self.cli = np.NatPeer("127.0.0.1", 0, mc=False).start()
        self.to = ("127.0.0.1", self.resp.port)
        self.me = ("127.0.0.1", self.cli.port)

    def tearDown(self):
        self.cli.stop()
        self.resp.stop()

    def answer(self):
        got = self.cli.wait_nat(lambda d, m: m.type in (np.REP, np.ERR), 2)
        self.assertIsNotNone(got)
        return got

    def test_responder_switches(self):
        # (switches, answer type, TLV order, error code)
        cases = [
            ({}, np.REP, [1, 2, 129, 130], None),
            ({"omit": {129}}, np.REP, [1, 2, 130], None),
            ({"omit": {1}}, np.REP, [2, 129, 130], None),
            ({"error": 8}, np.ERR, [1, 2, 132], 8),
            ({"error": 4, "omit": {132}}, np.ERR, [1, 2], None),
        ]
        for sw, typ, order, code in cases:
            with self.subTest(sw=sw):
                self.cli.clear()
                self.resp.responder(**sw)
                self.cli.request(self.to)
                d, m = self.answer()
                self.assertEqual((m.type, m.order, m.tlvs.get(132)), (typ, order, code))
                self.assertEqual(d.hdr.flags, np.FLAGS)
                self.assertEqual(d.hdr.ct, sp.CT_GEN_REP)
                if 129 in order:
                    self.assertEqual(m.addr(129), self.me)
                    self.assertEqual(m.addr(2), self.me)
                if 1 in order:
                    self.assertTrue(d.mac_ok)

    def test_silent_and_count(self):
        self.resp.responder(silent=True, count=1)
        op = self.cli.request(self.to)
        self.cli.wait_for(lambda: op.state == "acked", 2)
        self.assertEqual(op.state, "acked")
        self.assertIsNone(self.cli.wait_nat(lambda d, m: True, 0.5))
        self.cli.request(self.to)
        self.assertEqual(self.answer()[1].type, np.REP)

    def test_code_of_a_nat_packet_is_keyed_with_its_sender_tlv(self):
        # The client claims 10.9.9.9 in TLV 1 and keys its code with it: good
        # for the responder although the datagram comes from 127.0.0.1.
        self.resp.responder()
        self.cli.key_ip = "10.9.9.9"
        self.cli.request(self.to, src=("10.9.9.9", self.cli.port))
        self.assertTrue(self.resp.wait_for(lambda: self.resp.nat_received(), 2))
        d, m = self.resp.nat_received()[0]
        self.assertTrue(d.mac_ok)
        # Keyed with another address than TLV 1: invalid, NAK, no answer.
        self.resp.clear()
        self.cli.request(self.to, src=("10.9.9.8", self.cli.port))
        self.assertTrue(self.resp.wait_for(lambda: self.resp.received(), 2))
        self.assertFalse(self.resp.received()[0].mac_ok)
        self.assertEqual(self.resp.nat_received(), [])


if __name__ == "__main__":
    unittest.main()
