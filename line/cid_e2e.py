"""Caller ID, message waiting, loop disconnect and the service switch end to
end: the real gateway on a simulated LCF board against the test peer
(tools/peer/hubm.py) in the sandbox's LAN namespace, with the codec model's
step mode placing each action on its tick. The DSP commands are read where
the simulated media processor receives them, on the port's channel; the FSK
message they carry is parsed by Debian's libspandsp."""
import ctypes
import ctypes.util
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import line_e2e  # noqa: E402
from line_e2e import ARGS, UNITTEST_ARGV, callid  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "tools", "peer"))
import hubm  # noqa: E402


def passthru_words(board, conn):
    """Command words the media processor received on a port's channel after
    the channel's own set-up (which ends with row 74, 0x8021), in order."""
    words = board.mp_commands(conn)
    ends = [i for i, w in enumerate(words) if fn(w) == 0x8021]
    return words[ends[0] + 1:] if ends else []


def fn(words):
    return words[2] if len(words) > 2 else None


def spandsp_fields(msg):
    """The fields of a CLASS (MDMF) message as libspandsp reads them."""
    lib = ctypes.CDLL(ctypes.util.find_library("spandsp") or "libspandsp.so.2")
    lib.adsi_rx_init.restype = ctypes.c_void_p
    lib.adsi_rx_init.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
    lib.adsi_next_field.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_void_p),
                                    ctypes.POINTER(ctypes.c_int)]
    cb = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)(lambda *a: None)
    s = lib.adsi_rx_init(None, 1, ctypes.cast(cb, ctypes.c_void_p), None)  # ADSI_STANDARD_CLASS
    fields, pos = [], -1
    t, body, n = ctypes.c_uint8(), ctypes.c_void_p(), ctypes.c_int()
    while True:
        pos = lib.adsi_next_field(s, msg, len(msg), pos, ctypes.byref(t), ctypes.byref(body), ctypes.byref(n))
        if pos < 0:
            break
        fields.append((t.value, ctypes.string_at(body.value, n.value) if body.value and n.value > 0 else b""))
    return fields


class CallerId(line_e2e.LineBoard):
    def count_sends(self, board, conn):
        return len(passthru_words(board, conn))

    def at_tick(self, board, conn, tick_now, target):
        """Steps to just before target, sees nothing new, then the target tick."""
        before = self.count_sends(board, conn)
        self.step(board, target - tick_now - 1)
        self.assertEqual(self.count_sends(board, conn), before, "nothing before tick %d" % target)
        self.step(board, 1)
        sends = passthru_words(board, conn)
        self.assertGreater(len(sends), before, "a command on tick %d" % target)
        return sends[before:]

    def test_fsk_caller_id_in_the_first_ring_pause(self):
        board, peer, gw = self.start()
        board.ctl("lcf step on")
        k = self.step(board, 0)
        peer.send(hubm.CLI_DATA, hubm.cli_ies(number="0212345678", name="KIMS", date=[12, 26, 9, 30]), port=1)
        peer.send(hubm.TONE_RING, hubm.ring_ies(1), port=1)
        t = k + 2  # both handled in the tick after the held one
        # The burst ends on t + 97; the message goes out 61 ticks later.
        new = self.at_tick(board, 1, k, t + 97 + 61)
        self.assertEqual([fn(w) for w in new], [0x803A, 0x8039])
        row80 = new[1]
        p = row80[0] - 10
        params = b"".join(bytes([w & 0xFF, w >> 8]) for w in row80[5:])[:p]
        self.assertEqual(params, bytes([1, 8]) + b"12260930" + bytes([2, 10]) + b"0212345678" +
                         bytes([7, 4]) + b"KIMS")
        # As the DSP frames it: MDMF type, length, parameters, checksum.
        msg = bytes([0x80, p]) + params
        msg += bytes([(-sum(msg)) & 0xFF])
        self.assertEqual(sum(msg) & 0xFF, 0)
        self.assertEqual(spandsp_fields(msg)[1:], [(1, b"12260930"), (2, b"0212345678"), (7, b"KIMS")])
        board.ctl("lcf step off")

    def uk_or_dtmf(self, nation, number, port, cid_type=None):
        board, peer, gw = self.start(nation=nation)
        board.ctl("lcf step on")
        k = self.step(board, 0)
        # Message 161 opens the port's channel, with or without a number.
        peer.send(hubm.CLI_DATA, hubm.cli_ies(number=number, date=[1, 2, 3, 4]), port=port)
        peer.send(hubm.TONE_RING, hubm.ring_ies(0, cid_type=cid_type), port=port)
        return board, peer, k, k + 1  # the tick of the ring command is t = k + 2: dwCidTicks 1 on it

    def test_uk_timeline(self):
        board, peer, k, t0 = self.uk_or_dtmf(0x44FF, "441632960000", 2)
        # Targets counted from the ring command's tick (which counts 1).
        self.step(board, 5)  # ticks k+1 .. t0+4
        h = self.history(board, 1)
        self.assertFalse(h[t0 + 4][2] & 0x20, "polarity normal before the first target")
        self.step(board, 1)
        self.assertTrue(self.history(board, 1)[t0 + 5][2] & 0x20, "polarity reversed on R + 5")
        now = t0 + 5
        cas = self.at_tick(board, 2, now, t0 + 18)
        self.assertEqual([(fn(w), w[12], w[14]) for w in cas], [(0x8009, 2130, 2750)])
        fsk = self.at_tick(board, 2, t0 + 18, t0 + 36)
        self.assertEqual([fn(w) for w in fsk], [0x803A, 0x8039])
        self.assertEqual(fsk[1][4], 0x8001)
        self.step(board, 143 - 36)
        h = self.history(board, 1)
        self.assertTrue(h[t0 + 142][2] & 0x20)
        self.assertFalse(h[t0 + 143][2] & 0x20, "polarity back on R + 143")
        self.step(board, 10)
        h = self.history(board, 1)
        self.assertFalse(h[t0 + 152][3] & 0x10)
        self.step(board, 20)
        h = self.history(board, 1)
        self.assertTrue(any(h[x][3] & 0x10 for x in range(t0 + 153, t0 + 173)), "the ring after R + 153")
        board.ctl("lcf step off")

    def dtmf_case(self, nation, number, want, ring_at):
        board, peer, k, t0 = self.uk_or_dtmf(nation, number, 3, cid_type=1)
        now = k
        for tick, freqs in want:
            sends = self.at_tick(board, 3, now, t0 + tick)
            self.assertEqual([(fn(w), w[12]) for w in sends], [(0x8009, f) for f in freqs], "tick %d" % tick)
            now = t0 + tick
        # The ring: its relay from the generator's ready tick, 10 after.
        self.step(board, t0 + ring_at + 12 - now)
        h = self.history(board, 1)
        ring = [x - t0 for x in range(t0, t0 + ring_at + 12) if h[x][3] & 0x40]
        self.assertEqual(ring[:1], [ring_at + 10])
        board.ctl("lcf step off")

    def test_dtmf_denmark(self):
        # Start code, digits 16 ticks apart, the hash end on the tick after
        # the number's end.
        self.dtmf_case(0x45FF, "123", [(10, [697]), (26, [697]), (42, [697]), (58, [697]), (75, [941])], 92)

    def test_dtmf_sweden_without_number(self):
        self.dtmf_case(0x46FF, None, [(10, [697, 941, 941, 852])], 11)

    def test_dtmf_china(self):
        self.dtmf_case(0x86FF, "12", [(60, [697]), (72, [697]), (84, [697]), (96, [852])], 157)

    def test_lamp_cadence_capacity_loop_disconnect_and_service_switch(self):
        board, peer, gw = self.start()
        board.ctl("lcf step on")
        k = self.step(board, 0)
        for p in (0, 1, 2, 3):
            peer.send(hubm.MSG_WAIT, hubm.msg_wait_body(True, 0), port=p)
        t = k + 2
        self.step(board, 12)  # held in tick t + 11's read: the next messages count from t + 12
        peer.send(hubm.MSG_WAIT, hubm.msg_wait_body(True, 0), port=6)
        peer.send(hubm.LOOP_DISC, hubm.loop_disc_body(3), port=7)  # 300 ms: 30 ticks
        self.step(board, 400)
        h1, h2 = self.history(board, 1), self.history(board, 2)
        lamp0 = [bool(h1[x][2] & 0x01) for x in range(t, t + 380)]
        # Dark until the generator is ready, then 50 on, 251 off.
        self.assertEqual(lamp0[:10], [False] * 10)
        self.assertEqual(lamp0[10:60], [True] * 50)
        self.assertEqual(lamp0[60:311], [False] * 251)
        self.assertEqual(lamp0[311:361], [True] * 50)
        # The fifth lamp (port 6) waits while four are lit.
        lamp6 = [bool(h2[x][2] & 0x10) for x in range(t + 12, t + 60)]
        self.assertFalse(any(lamp6))
        self.assertTrue(any(h2[x][2] & 0x10 for x in range(t + 60, t + 120)))
        # Loop disconnect of port 7 from tick t + 12: power off for 29 ticks.
        off = [x for x in range(t, t + 400) if h2[x][3] & 0x80]
        self.assertEqual(off, list(range(t + 12, t + 12 + 29)))
        board.ctl("lcf step off")
        # The service switch reaches the peer within 200 ticks.
        n = len(peer.msgs)
        board.ctl("gpio switch 1")
        _, m = peer.wait(7, 2.5, start=n)
        self.assertEqual(m["area"], b"\x01")
        self.assertEqual(m["callid"], callid(0))


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
