"""Start-up order and the 10 ms tick of the real gateway on a simulated board."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "testlib"))
import daxltest  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()

STEPS = ["thread name", "priority", "fault log", "cpu type", "global texts", "gpio",
         "console", "boot environment", "configuration", "line timing", "line devices",
         "protocol stack", "media processor", "web server", "lldp", "link mode",
         "tick semaphore", "tick timer", "running"]


class Startup(unittest.TestCase):
    def setUp(self):
        self.board = daxltest.Board("DAXL8")
        self.gw = daxltest.Gateway(ARGS.daxl, self.board)

    def tearDown(self):
        self.gw.stop()
        self.board.close()

    def test_steps_and_lines_in_order(self):
        self.gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ")
        self.gw.wait_ctl()
        # The last step follows the timer's line; wait for its note.
        deadline = time.monotonic() + 10
        while "note startup 19 running" not in self.board.calls() and time.monotonic() < deadline:
            time.sleep(0.05)
        calls = self.board.calls()
        steps = [c.split(" ", 3)[3] for c in calls if c.startswith("note startup ")]
        self.assertEqual(steps, STEPS)
        # The thread is named before anything else reaches the board.
        first = [c for c in calls if not c.startswith("note startup 1 ")][0]
        self.assertIn("main", first)
        out = self.gw.output()
        # Texts of the steps before the console (step 7) are dropped. (Another
        # thread's text without a line end, "dualfilter enabled!!!", may stand
        # before a line, as a busy machine orders them.)
        order = [r"daxl_semaphore init ret=0$", r"\[DEBUG\] Timer_1_HISR: -?\d+$"]
        at = [next(i for i, t in enumerate(out) if re.search(p, t)) for p in order]
        self.assertEqual(at, sorted(at), out)

    def test_tick_starts_after_one_second_then_every_10ms(self):
        _, t_armed, _ = self.gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ")
        self.gw.wait_ctl()
        # The semaphore starts at 1: one tick runs at once, the next after 1 s.
        first = None
        while time.monotonic() - t_armed < 3.0:
            n = int(self.board.get("tick"))
            if time.monotonic() - t_armed < 0.9:
                self.assertLessEqual(n, 1, "ticks before the timer's first expiry")
            if n >= 2:
                first = time.monotonic() - t_armed
                break
            time.sleep(0.005)
        self.assertIsNotNone(first, "no tick within 3 s")
        self.assertGreater(first, 0.9)
        self.assertLess(first, 2.0)   # (seen late on a busy machine)
        # Then every 10 ms, on the board's clock: the main loop pulses the
        # watchdog every 5 ticks, and the GPIO model stamps each request.
        # The pulses stand 50 ms apart, and as many ticks ran as the span of
        # the pulses holds, however late the reads around them come.
        n0 = self.board.gpio_next()
        time.sleep(2.0)
        levels = [t for t, r in self.board.gpio_log(since=n0) if r in (0x70, 0x71)]
        self.assertGreaterEqual(len(levels), 20)
        gaps = sorted(b - a for a, b in zip(levels, levels[1:]))
        self.assertAlmostEqual(gaps[len(gaps) // 2], 50.0, delta=2)
        self.assertAlmostEqual(5 * (len(levels) - 1), (levels[-1] - levels[0]) / 10, delta=5)

    def test_media_processor_opened_and_its_link_events_reach_the_core(self):
        self.gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ")
        self.gw.wait_ctl()
        self.assertIn("registered 1", self.board.ctl("mp state"))
        # The library's MAC table ends without a line feed, so the next
        # text may share its line.
        out = self.gw.output()
        for text in ("VMP_Init SUCCESS", "VMP_OpenDevice SUCCESS"):
            self.assertTrue(any(line.endswith(text) for line in out), text)
        self.assertIn("system ifconfig eth1 0.0.0.1 netmask 255.255.255.255", self.board.calls())
        self.assertEqual(self.board.ctl("mp link down"), "ok\n")
        self.gw.wait_line(r"^LinkStatus = 0$")
        self.assertEqual(self.board.ctl("mp link up"), "ok\n")
        self.gw.wait_line(r"^LinkStatus = 1$")


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
