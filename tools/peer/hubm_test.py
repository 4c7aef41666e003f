"""The application side of the test peer against a stand-in gateway on
loopback: the registration answer, the tone plan, echoes and polls."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubm  # noqa: E402
import sigpeer as sp  # noqa: E402

GW_MAC = bytes.fromhex("02da00000002")


class HubmLoopback(unittest.TestCase):
    def setUp(self):
        self.gw = sp.SigPeer("127.0.0.1", 0, mc=False, sender_type=sp.GW_SENDER_TYPE).start()
        self.got = []
        self.gw.on_receive(lambda p, d: self.got.append(d.msg))
        self.h = hubm.Hubm("127.0.0.1", peer=sp.SigPeer("127.0.0.1", 0, mc=False),
                           gw_port=self.gw.port, nation=0x44FF, gw_no=0x0102).start()
        self.to_h = ("127.0.0.1", self.h.peer.port)

    def tearDown(self):
        self.h.stop()
        self.gw.stop()

    def from_gw(self, code, ies, callid=b"\xfe" * 4):
        self.gw.send(self.to_h, sp.build_msg(code, ies, callid), ct=sp.CT_MPPP_EVT)

    def test_registration_is_answered_with_call_ids_then_the_tone_plan(self):
        self.from_gw(31, sp.ie(1, GW_MAC) + sp.ie(8, b"\x04"))
        self.assertTrue(self.gw.wait_for(lambda: len(self.got) >= 4, 5), self.got)
        ack, c1, c2, freq = self.got[:4]
        self.assertEqual((ack.code, ack.callid, ack.slot), (31, b"\xfe" * 4, 1))
        self.assertEqual(ack.ie(1), GW_MAC)
        self.assertEqual(ack.ie(3), b"".join(b"\x00\xc0\x00\x01" + bytes([k]) for k in range(4)))
        self.assertEqual(ack.ie(18), b"\x44\xff")
        self.assertEqual(ack.ie(36), bytes([127, 0, 0, 1]))
        self.assertEqual(ack.ie(72), b"\x01\x02")
        self.assertEqual([c1.code, c2.code, freq.code], [5, 5, 6])
        self.assertEqual((c1.ies[0], c1.ies[2]), (19, 0x01))
        self.assertEqual((c2.ies[0], c2.ies[2]), (19, 0x82))
        self.assertEqual(freq.ies[0], 22)
        self.assertEqual(freq.ies[1] % 4, 0)
        reg = self.h.wait_msg(31, 1)
        self.assertEqual(reg.ie(8), b"\x04")

    def test_event_polls_are_echoed_and_polls_carry_the_ports_call_id(self):
        self.from_gw(29, b"\xaa\x01\x01", b"\xc0\x00\x01\x00")
        self.assertTrue(self.gw.wait_for(lambda: len(self.got) >= 1, 3))
        self.assertEqual((self.got[0].code, self.got[0].ies), (29, b"\xaa\x01\x01"))
        self.h.poll("127.0.0.1", port=5)
        self.assertTrue(self.gw.wait_for(lambda: len(self.got) >= 2, 3))
        self.assertEqual((self.got[1].callid, self.got[1].ies), (b"\xc0\x00\x01\x05", b""))
        # An answer to a poll is recorded, not echoed.
        self.from_gw(29, b"", b"\xc0\x00\x01\x05")
        self.h.wait_msg(29, 2, pred=lambda r: r.ies == b"")
        self.assertEqual(len(self.got), 2)
        self.assertEqual([r.code for r in self.h.messages()], [29, 29])

    def test_digit_events_read_as_digits_and_commands_carry_their_ies(self):
        cid = b"\xc0\x00\x01\x02"
        for code in (10, 1, 11, 12, 19, 13):
            self.from_gw(hubm.EVT_DIGIT, bytes([code]), cid)
        self.from_gw(hubm.EVT_FAX_TONE, b"\x01", cid)
        self.h.wait_msg(hubm.EVT_FAX_TONE, 3)
        self.assertEqual(self.h.digits(port=2), "01*#D?")
        self.assertEqual(self.h.digits(port=3), "")
        self.assertEqual([r.ies for r in self.h.events(hubm.EVT_FAX_TONE)], [b"\x01"])
        cases = [
            (lambda: self.h.tone("127.0.0.1", 2, 30, gain=25), 68, b"\x1c\x02\x1e\x01\x19\x01\x19"),
            (lambda: self.h.tone("127.0.0.1", 2, 0, on=False), 68, b"\x1c\x02\x00\x00"),
            (lambda: self.h.dtmf("127.0.0.1", 2, 4), 71, b"\x1c\x01\x85"),
            (lambda: self.h.dtmf("127.0.0.1", 2, None), 71, b"\x1c\x01\x80"),
            (lambda: self.h.dtmf_mode("127.0.0.1", 2, False), 72, b"\x0a\x01\x00"),
            (lambda: self.h.line_attributes("127.0.0.1", 2, 0), 70, b"\x23\x01\x00"),
            (lambda: self.h.line_attributes("127.0.0.1", 2), 70, b""),
        ]
        for i, (send, code, ies) in enumerate(cases):
            send()
            self.assertTrue(self.gw.wait_for(lambda: len(self.got) > i, 3))
            self.assertEqual((self.got[i].code, self.got[i].callid, self.got[i].ies), (code, cid, ies))


if __name__ == "__main__":
    unittest.main()
