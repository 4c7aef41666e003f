"""A media processor without a valid SPU code: the gateway stays in the DSP
fault indication, the line-card LEDs blinking every 500 ms, until it is
stopped; a valid code lets start-up go on."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "testlib"))
import daxltest  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()

IO_FRAME = re.compile(r"^W 6 ok (0[0-9a-f])1b([0-9a-f]{2})ff0000$")


class FaultMode(unittest.TestCase):
    def start(self, spu):
        # The hardware watchdog does not reset this board: the indication
        # is watched for as long as the test needs.
        self.board = daxltest.Board("DAXL8", conf={"mp_spu_version": spu, "watchdog_reset": "0"})
        self.gw = daxltest.Gateway(ARGS.daxl, self.board)

    def tearDown(self):
        self.gw.stop()
        self.board.close()

    def io_frames(self):
        out = []
        for line in self.board.ctl("lcf frames").splitlines():
            m = IO_FRAME.match(line)
            if m:
                out.append((int(m.group(1), 16), int(m.group(2), 16)))
        return out

    def test_zero_field_enters_the_fault_indication(self):
        self.start("ABC_1_0_2")
        self.gw.wait_line(r"zero revision code read!")
        self.gw.wait_line(r"entering dsp fault mode\.\.\.")
        i, t0, _ = self.gw.wait_line(r"#### WARNNING, DSP IS IN DOWN STATE!!! CHECK BOARD!!! ####", timeout=5)
        _, t1, _ = self.gw.wait_line(r"#### WARNNING, DSP IS IN DOWN STATE!!! CHECK BOARD!!! ####",
                                     timeout=5, start=i + 1)
        self.assertAlmostEqual(t1 - t0, 1.0, delta=0.3)  # every second step of 500 ms
        frames = self.io_frames()
        # The indication's frames: chips 1 and 2 in opposite LED nibbles,
        # alternating from step to step.
        tail = frames[-6:]
        self.assertGreaterEqual(len(tail), 6, frames)
        steps = [dict(tail[k:k + 2]) for k in range(len(tail) % 2, len(tail), 2)]
        for s in steps:
            self.assertEqual(sorted(s.values()), [0x0F, 0xFF], s)
        for a, b in zip(steps, steps[1:]):
            self.assertNotEqual(a[1], b[1])
        # Start-up never goes on: no web server, no tick.
        self.assertFalse(any("Timer_1_HISR" in l for l in self.gw.output()))
        self.assertNotIn("note startup 14 web server", self.board.calls())

    def test_valid_code_passes(self):
        self.start("MP805_5_2_13")
        self.gw.wait_line(r"ST 2 : spucode_version verification : ")
        self.gw.wait_line(r"passed!")
        self.gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ")
        self.assertFalse(any("DOWN STATE" in l for l in self.gw.output()))


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
