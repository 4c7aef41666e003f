"""Tests of the signalling test peer: codes against fixed vectors, and two
peers talking over loopback (reliable schedule, duplicates, NAK)."""

import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sigpeer as sp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
VECTORS = os.path.join(HERE, "..", "vectors")


def hdr(flags=0x04, length=0, seq=1, ack=0xFFFF, ct=0x22, st=0x22, cks=0, mac=0):
    return struct.pack(">BBBBHHHHH", 18, st, ct, flags, length, seq, ack, cks, mac)


class CodesTest(unittest.TestCase):
    def test_checksum_vectors(self):
        cases = [
            (hdr(), 0xCBD8),
            (hdr(length=3) + b"abc", 0x6A10),
            # the code fields do not enter the checksum
            (hdr(length=3, cks=0x1234, mac=0xBEEF) + b"abc", 0x6A10),
        ]
        for pkt, want in cases:
            with self.subTest(pkt=pkt.hex()):
                self.assertEqual(sp.checksum(pkt), want)

    def test_code_ignores_its_own_field(self):
        pkt = bytearray(sp.build_packet(0x22, 0x04, 7, b"hello", key_ip="198.18.0.2"))
        code = sp.auth_code(pkt, "198.18.0.2")
        pkt[12:14] = b"\x00\x00"
        self.assertEqual(sp.auth_code(pkt, "198.18.0.2"), code)
        pkt[12:14] = b"\xff\xff"
        self.assertEqual(sp.auth_code(pkt, "198.18.0.2"), code)

    def test_short_authentication_covers_nine_payload_bytes(self):
        payload = bytes(range(30))
        a = sp.build_packet(0x22, 0x84, 3, payload, key_ip="10.1.2.3")
        # swap two words beyond payload byte 9: same checksum, other bytes
        b = bytearray(a)
        b[14 + 20:14 + 22], b[14 + 24:14 + 26] = a[14 + 24:14 + 26], a[14 + 20:14 + 22]
        self.assertNotEqual(bytes(b), a)
        self.assertEqual(sp.checksum(b), sp.checksum(a))
        self.assertEqual(sp.auth_code(b, "10.1.2.3", full=False),
                         sp.auth_code(a, "10.1.2.3", full=False))
        self.assertNotEqual(sp.auth_code(b, "10.1.2.3", full=True),
                            sp.auth_code(a, "10.1.2.3", full=True))
        # a change inside the first nine bytes is seen
        c = bytearray(a)
        c[14 + 8] ^= 1
        struct.pack_into(">H", c, 10, sp.checksum(c))
        self.assertFalse(all(sp.verify(bytes(c), "10.1.2.3")))

    def test_key_address_by_class(self):
        # (class/type, flags, verifies with the sender's address, key address)
        cases = [
            (0x22, 0x04, True, None),
            (0x12, 0x01, True, None),          # long ACK: sender's address
            (0x12, 0x81, False, "192.0.2.3"),  # short ACK: F3
            (0x31, 0x84, False, "192.0.2.1"),  # class 3: F1
            (0x41, 0x00, False, "192.0.2.2"),  # class 4: F2
        ]
        for ct, flags, own, fixed in cases:
            with self.subTest(ct=hex(ct), flags=hex(flags)):
                pkt = sp.build_packet(ct, flags, 9, b"abcdefghijk", key_ip="198.18.0.1")
                # any source verifies a packet keyed with a fixed address
                self.assertEqual(all(sp.verify(pkt, "198.18.0.1")), True)
                self.assertEqual(all(sp.verify(pkt, "198.18.0.9")), not own)
                self.assertEqual(sp.key_address(ct, flags, "x"), fixed or "x")

    def test_verify_reports_each_fault(self):
        good = sp.build_packet(0x21, 0x04, 5, b"123456789ab", key_ip="198.18.0.1")
        self.assertEqual(sp.verify(good, "198.18.0.1"), (True, True, True))
        for corrupt, want in (("checksum", (True, False, True)),
                              ("mac", (True, True, False)),
                              ("length", (False, False, False))):
            with self.subTest(corrupt=corrupt):
                bad = sp.build_packet(0x21, 0x04, 5, b"123456789ab", key_ip="198.18.0.1",
                                      corrupt=corrupt)
                got = sp.verify(bad, "198.18.0.1")
                if corrupt == "checksum":
                    # a damaged checksum field also changes the code's keys
                    self.assertEqual(got[:2], want[:2])
                else:
                    self.assertEqual(got, want)

    def test_sequence_skips_ffff(self):
        p = sp.SigPeer("127.0.0.1", 0, mc=False)
        try:
            p._seq = 0xFFFD
            self.assertEqual([p.next_seq() for _ in range(3)], [0xFFFE, 0, 1])
        finally:
            p.stop()

    def test_ie_helpers(self):
        area = sp.ie(1, b"\x02\xda\0\0\0\x02") + sp.ie(5) + sp.ie(2, b"\xc6\x12\0\x02")
        m = sp.Msg.parse(sp.build_msg(31, area, b"\xfe" * 4))
        self.assertEqual(m.code, 31)
        self.assertEqual(m.ie_list(), [(1, b"\x02\xda\0\0\0\x02"), (0x85, None),
                                       (2, b"\xc6\x12\0\x02")])
        c = sp.Msg.parse(sp.build_container([sp.build_msg(64, b"ab"), sp.build_msg(65)]))
        self.assertEqual((c.code, len(c.ies)), (28, 11 + 9))


class VectorFileTest(unittest.TestCase):
    """Whole packets with their codes, written down on the gateway side
    (tools/vectors/packets.txt): the peer must compute the same key address,
    checksum and code."""

    def test_vectors(self):
        path = os.path.join(VECTORS, "packets.txt")
        if not os.path.exists(path):
            self.skipTest("no vector file")
        n = 0
        with open(path) as fh:
            for line in fh:
                if not line.strip() or line.startswith("#"):
                    continue
                name, sender, key, cks, code, hexpkt = line.split()
                pkt = bytes.fromhex(hexpkt)
                with self.subTest(name=name):
                    self.assertEqual(sp.key_address(pkt[2], pkt[3], sender), key)
                    self.assertEqual(sp.checksum(pkt), int(cks, 16))
                    self.assertEqual(sp.auth_code(pkt, key, not pkt[3] & sp.F_SHORT), int(code, 16))
                    self.assertEqual(sp.verify(pkt, sender), (True, True, True))
                n += 1
        self.assertGreater(n, 10)


class LoopbackTest(unittest.TestCase):
    """Two peers on loopback: one sends, the other answers."""

    def setUp(self):
        self.a = sp.SigPeer("127.0.0.1", 0, mc=False).start()
        self.b = sp.SigPeer("127.0.0.1", 0, mc=False).start()
        self.to_b = ("127.0.0.1", self.b.port)

    def tearDown(self):
        self.a.stop()
        self.b.stop()

    def delivered(self, peer):
        return [d for d in peer.received() if d.action == "delivered"]

    def test_acknowledged_once_delivered_once(self):
        seen = []
        self.b.on_receive(lambda peer, d: seen.append(d.msg.code))
        op = self.a.send_msg(self.to_b, 29, b"")
        self.assertTrue(self.a.wait_for(lambda: op.state == "acked", 2))
        self.assertEqual(len(op.sends), 1)
        # The receiver acknowledges before its callbacks run.
        self.assertTrue(self.b.wait_for(lambda: seen == [29], 2), seen)

    def test_schedule_and_give_up_when_no_ack(self):
        self.b.ack_fault("drop")
        op = self.a.send_msg(self.to_b, 29)
        self.assertTrue(self.a.wait_for(lambda: op.state == "given_up", 3))
        at = [round((t - op.sends[0]) * 1000) for t in op.sends]
        for got, want in zip(at, [0, 300, 470, 660, 870]):
            self.assertAlmostEqual(got, want, delta=30)
        self.assertEqual(len(at), 5)
        # the receiver saw five copies and delivered one
        self.assertEqual(len(self.delivered(self.b)), 1)
        self.assertEqual(sum(d.duplicate for d in self.b.received()), 4)

    def test_lost_ack_then_repeat_is_acked_not_delivered(self):
        self.b.ack_fault("drop", count=1)
        op = self.a.send_msg(self.to_b, 64, b"\x01\x00")
        self.assertTrue(self.a.wait_for(lambda: op.state == "acked", 2))
        self.assertEqual(len(op.sends), 2)
        acks = [d for d in self.b.sent() if d.action == "ack"]
        self.assertEqual(len(acks), 1)   # the first one was dropped
        self.assertEqual(len(self.delivered(self.b)), 1)

    def test_nak_brings_resend_at_once(self):
        self.b.ack_fault("nak", count=1)
        op = self.a.send_msg(self.to_b, 29)
        self.assertTrue(self.a.wait_for(lambda: op.state == "acked", 2))
        self.assertEqual(op.naks, 1)
        self.assertLess(op.sends[1] - op.sends[0], 0.1)

    def test_second_packet_waits_for_first(self):
        self.b.ack_fault("drop", count=2)
        first = self.a.send_msg(self.to_b, 29)
        second = self.a.send_msg(self.to_b, 30)
        self.assertEqual(second.state, "waiting")
        self.assertTrue(self.a.wait_for(lambda: second.state == "acked", 3))
        self.assertEqual(first.state, "acked")
        self.assertGreaterEqual(second.sends[0], first.sends[-1])
        self.assertEqual([d.msg.code for d in self.delivered(self.b)], [29, 30])

    def test_damaged_packet_gets_nak_and_is_not_delivered(self):
        self.a.send(self.to_b, sp.build_msg(29), corrupt="mac", flags=0x04)
        self.assertTrue(self.b.wait_for(lambda: self.b.sent(), 1))
        self.assertEqual(self.b.sent()[0].hdr.flags, sp.F_NAK)
        self.assertEqual(self.delivered(self.b), [])

    def test_echo_and_short_datagram(self):
        self.a.send_echo(self.to_b, b"ping")
        self.a.send_raw(self.to_b, b"x" * 13)
        self.assertTrue(self.a.wait_for(
            lambda: any(d.hdr and d.hdr.flags & sp.F_ECHO_REP for d in self.a.received()), 1))
        rep = [d for d in self.a.received() if d.hdr][0]
        self.assertEqual((rep.hdr.ct, rep.payload, rep.valid), (sp.CT_GEN_REP, b"ping", True))
        self.assertTrue(self.b.wait_for(lambda: len(self.b.received()) == 2, 1))
        self.assertEqual(self.b.received()[1].action, "ignored (short)")


if __name__ == "__main__":
    unittest.main()
