"""SLX board end to end: the real gateway on a simulated SLX 8-line and
32-line board registers with the test peer (tools/peer/hubm.py) in the LAN
namespace of the sandbox; the chip model's hook scripts, counted in the
gateway's polls (one per tick), play the telephone. Checked: the bring-up
sequence of every chip, off-hook, pulse digits, flash and hang-up reaching
the peer as on the LCF board, ring bursts and pauses as line modes 1 and 3,
the lamp as mode 1 with its bit, the GR-909 line test's result bytes
(message 227 -> event 165), and a ground fault's power cycle."""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import line_e2e  # noqa: E402
from line_e2e import ARGS, UNITTEST_ARGV, callid  # noqa: E402

sys.path.insert(0, os.path.join(ARGS.source, "tools", "peer"))
import hubm  # noqa: E402

MODELS = (("DAXL8", 4, 2), ("DAXL32", 16, 29))  # model, chips, port used


class SlxBoard(line_e2e.LineBoard):
    def start_slx(self, model, **conf):
        c = {"board_type": "SLX", "slx_gr909_ms": "200"}
        c.update(conf)
        return self.start(model=model, conf=c)

    def modes(self, board, port):
        """Line-mode changes of a port: (mode, word, the chip's poll count)."""
        rows = []
        for line in board.ctl("slx modes %d" % port).splitlines():
            w = line.split()
            if not w:
                continue
            if len(w) < 4:
                raise AssertionError("slx modes %d: %r" % (port, line))
            rows.append((int(w[1]), int(w[2], 16), int(w[3])))
        return rows

    def wait_mode(self, board, port, word, timeout=10):
        end = time.monotonic() + timeout
        while True:
            m = self.modes(board, port)
            if m and m[-1][1] == word:
                return m
            self.assertLess(time.monotonic(), end, "port %d mode word %04x not reached: %s" % (port, word, m[-5:]))
            time.sleep(0.05)

    def commands(self, board, chip):
        """The chip's written commands as 'group.number.channel=first word'."""
        out = []
        for line in board.ctl("slx log %d" % chip, timeout=30).splitlines():
            w = line.split()
            if w[0] != "W":
                continue
            t = "%s.%s.%s" % (w[1][1:], w[2][1:], w[3][2:])
            out.append(t + ("=" + w[5] if len(w) > 5 else ""))
        return out


class Slx(SlxBoard):
    def test_bring_up_per_chip(self):
        for model, chips, _ in MODELS:
            with self.subTest(model):
                board, peer, gw = self.start_slx(model)
                for n in range(chips):
                    desc = board.ctl("slx %d" % n)
                    self.assertIn(": running", desc)
                    self.assertIn("valid", desc, "the image arrived whole")
                    cmds = self.commands(board, n)
                    key = [c for c in cmds if c.split("=")[0] in
                           ("1.13.0", "6.0.0", "6.1.0", "6.1.1", "1.7.0", "1.7.1")]
                    firsts = []
                    for c in key:
                        if not firsts or firsts[-1].split("=")[0] != c.split("=")[0]:
                            firsts.append(c)
                    # Start-up: coefficients, PCM interface, both PCM channels
                    # (slots = port), both lines standby; the registration's
                    # nation code loads the coefficients again.
                    self.assertEqual([c.split("=")[0] for c in firsts[:7]],
                                     ["1.13.0", "6.0.0", "6.1.0", "6.1.1", "1.7.0", "1.7.1", "1.13.0"])
                    self.assertEqual(firsts[1:6], ["6.0.0=8000", "6.1.0=b000", "6.1.1=b000", "1.7.0=0002",
                                                   "1.7.1=0002"])
                    slots = [line for line in desc.splitlines() if "pcm ch" in line]
                    self.assertEqual(slots, ["  pcm ch 0 0xb000 slots 0x%02x%02x" % (2 * n, 2 * n),
                                             "  pcm ch 1 0xb000 slots 0x%02x%02x" % (2 * n + 1, 2 * n + 1)])
                gw.wait_line(r"bbdDwld.buf = slx_bbd_data_%s_KOR" % ("32" if model == "DAXL32" else "8"))
                gw.stop()
                peer.stop()

    def test_hook_events_reach_the_peer(self):
        for model, _, port in MODELS:
            with self.subTest(model):
                board, peer, gw = self.start_slx(model)
                peer.send(hubm.ATTRIBUTES, hubm.slt_type_ie([0, 0, 0, 0]))  # pulse telephones
                n = len(peer.msgs)
                board.ctl("slx hookpolls %d 1" % port)
                peer.wait(160, 5, start=n)
                # the channel follows the event (a busy machine may make it late)
                end = time.monotonic() + 10
                while port not in board.mp_channels() and time.monotonic() < end:
                    time.sleep(0.05)
                self.assertIn(port, board.mp_channels(), "the answer opened the port's DSP channel")
                # Digit 3 (breaks of 6 ticks, makes of 4), a flash of 30, a hang-up.
                board.ctl("slx hookpolls %d 20 6 4 6 4 6" % port)
                peer.wait(163, 5, start=n)
                board.ctl("slx hookpolls %d 40 30" % port)
                peer.wait(162, 5, start=n)
                board.ctl("slx hookpolls %d 40" % port)
                peer.wait(161, 5, start=n)
                self.assertEqual(peer.events(n), [(160, b"", callid(port)), (163, b"\x03", callid(port)),
                                                  (162, b"", callid(port)), (161, b"", callid(port))])
                gw.stop()
                peer.stop()

    def test_ring_bursts_and_pauses_as_modes_1_and_3(self):
        for model, _, port in MODELS:
            with self.subTest(model):
                board, peer, gw = self.start_slx(model)
                # Row 0: 0.4 s on, 0.2 s off, 0.4 s on, 2 s off.
                peer.send(hubm.ATTRIBUTES, hubm.cadence_ie([(100, 1, [4, 2, 4, 20]), (100, 1, [10, 30])]))
                board.ctl("slx clear %d" % (port // 2))
                peer.send(hubm.TONE_RING, hubm.ring_ies(0), port=port)
                end = time.monotonic() + 15
                while True:
                    m = self.modes(board, port)
                    ring = [r for r in m if r[0] in (1, 3)]
                    if len(ring) >= 6:
                        break
                    self.assertLess(time.monotonic(), end, m)
                    time.sleep(0.1)
                self.assertEqual([r[0] for r in ring[:6]], [1, 3, 1, 3, 1, 3])
                self.assertEqual([r[1] & 0x0800 for r in ring[:6]], [0] * 6, "no lamp bit while ringing")
                spans = [b[2] - a[2] for a, b in zip(ring, ring[1:6])]
                # 20 off, 40 on, 200 off less 2%, 40 on (the first burst waits
                # for the generator).
                self.assertEqual(spans[1:], [20, 40, 196, 40])
                peer.send(hubm.TONE_RING, hubm.ring_ies(0, on=False), port=port)
                self.wait_mode(board, port, 0x0002)
                gw.stop()
                peer.stop()

    def test_lamp_is_mode_1_with_its_bit(self):
        for model, _, port in MODELS:
            with self.subTest(model):
                board, peer, gw = self.start_slx(model)
                peer.send(hubm.MSG_WAIT, hubm.msg_wait_body(True, 0), port=port)
                self.wait_mode(board, port, 0x0801)
                time.sleep(1)
                self.assertEqual(self.modes(board, port)[-1][1], 0x0801, "the tick leaves the lamp lit")
                peer.send(hubm.MSG_WAIT, hubm.msg_wait_body(False, 0), port=port)
                self.wait_mode(board, port, 0x0002)
                gw.stop()
                peer.stop()

    def test_gr909_line_test(self):
        for model, _, port in MODELS:
            with self.subTest(model):
                board, peer, gw = self.start_slx(model)
                n = len(peer.msgs)
                board.ctl("slx clear %d" % (port // 2))
                peer.send(hubm.LINE_TEST, b"", port=port)
                _, m = peer.wait(hubm.EVT_LINE_TEST, 10, start=n)
                self.assertEqual(m["callid"], callid(port))
                self.assertEqual(m["area"], bytes([2, 2, 2, 2, 2]), "a passing line")
                modes = self.wait_mode(board, port, 0x0002)
                self.assertIn(7, [r[0] for r in modes], "line testing")
                # Test 3 (resistive faults) failing on the other line of the chip.
                other = port ^ 1
                board.ctl("slx gr909 %d 4" % other)
                n = len(peer.msgs)
                peer.send(hubm.LINE_TEST, b"", port=other)
                _, m = peer.wait(hubm.EVT_LINE_TEST, 10, start=n)
                self.assertEqual(m["callid"], callid(other))
                self.assertEqual(m["area"], bytes([2, 2, 1, 2, 2]))
                gw.stop()
                peer.stop()

    def test_ground_fault_power_cycle(self):
        board, peer, gw = self.start_slx("DAXL8")
        port = 5
        board.ctl("slx clear 2")
        board.ctl("slx groundfault %d" % port)
        modes = self.wait_mode(board, port, 0x0002, timeout=10)
        # Down by the chip between two polls; the next poll takes the fault,
        # and 101 ticks later come line feed 4 and, in that tick, standby.
        self.assertEqual([r[0] for r in modes], [0, 0, 2])
        self.assertEqual(modes[1][2] - modes[0][2], 102)
        self.assertEqual(modes[2][2], modes[1][2])


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
