"""The board services of the real gateway on a simulated board: the GPIO
requests of start-up and the watchdog, a stalled main loop starving the
watchdog, and an orderly reset ending in the supervisor's restart."""
import os
import re
import socket
import statistics
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testlib"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core"))
import daxltest  # noqa: E402
from store_image import read_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()

WDT_LEVELS = (0x70, 0x71)


def store(board):
    """The parameter store as its files hold it: the keys of the newer good
    image (read by the Python codec, independently of the gateway's)."""
    imgs = [read_image(board.path(p)) for p in ("/home/config1", "/home/config2")]
    imgs = [i for i in imgs if i]
    return max(imgs)[1] if imgs else {}


class BoardServices(unittest.TestCase):
    def start(self, model="DAXL8", conf=None, supervise=False):
        self.board = daxltest.Board(model, conf)
        self.gw = daxltest.Gateway(ARGS.daxl, self.board, supervise=supervise)
        self.addCleanup(self.board.close)
        self.addCleanup(self.gw.stop)
        self.gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ", timeout=20)
        self.gw.wait_ctl()

    def test_startup_requests_then_a_toggle_every_fifth_tick(self):
        self.start("DAXL8", {"board_type": "LCF", "board_issue": "5", "ports": "8"})
        time.sleep(1.5)
        reqs = [r for _, r in self.board.gpio_log()]
        # Probe: board type, LCF announcement, issue bits, the LCF board type
        # of an issue-5 board.
        self.assertEqual(reqs[:6], [133, 80, 130, 131, 132, 97])
        wdt = [r for r in reqs if 0x70 <= r <= 0x73]
        # Forced pulses after the console, line timing, line devices, media
        # processor, web server and LLDP steps; the link mode step runs with
        # the watchdog off, then its pulse; off until the first tick callback.
        # The console's watchdog keeper adds pulses of its own while start-up
        # takes longer than 100 ms (the tick stands still until then).
        onoff = [i for i, r in enumerate(wdt) if r in (0x72, 0x73)]
        self.assertEqual([wdt[i] for i in onoff[:4]], [0x72, 0x73, 0x72, 0x73])
        self.assertGreaterEqual(onoff[0], 6)
        self.assertGreaterEqual(onoff[2] - onoff[1], 2)
        periodic = wdt[onoff[3] + 1:]
        self.assertGreater(len(periodic), 5)
        self.assertTrue(all(0x70 <= r <= 0x71 for r in periodic), periodic)
        self.assertTrue(all(a != b for a, b in zip(periodic, periodic[1:])), periodic)

        # One toggle every 5 ticks, measured against the tick counter.
        n0, tick0 = self.board.gpio_next(), int(self.board.get("tick"))
        time.sleep(2.0)
        log = self.board.gpio_log(since=n0)
        tick1 = int(self.board.get("tick"))
        toggles = [t for t, r in log if r in WDT_LEVELS]
        self.assertAlmostEqual(len(toggles), (tick1 - tick0) / 5, delta=2)
        gaps = [b - a for a, b in zip(toggles, toggles[1:])]
        self.assertAlmostEqual(statistics.median(gaps), 50.0, delta=5)
        self.assertNotIn("STARVED", self.board.ctl("watchdog"))
        # The boot environment step maps the register window.
        self.assertIn("devmem map 0x10000000 len 2097152", self.board.calls())

    def test_models_from_mkboard(self):
        # The model found from the CPU type names itself to a remote
        # terminal (the probe's own texts come before the console exists).
        for model in ("DAXL4", "DAXL8", "DAXL32"):
            with self.subTest(model=model):
                board = daxltest.Board(model)
                gw = daxltest.Gateway(ARGS.daxl, board)
                client = None
                try:
                    gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ", timeout=20)
                    gw.wait_line(r"TCP maintenance port : 5003", timeout=20)
                    client = daxltest.TcpClient()
                    client.out.wait_for(b"- Welcome to %s, remote maintenance\n\r" % model.encode(), timeout=10)
                finally:
                    if client:
                        client.close()
                    gw.stop()
                    board.close()

    def test_control_clients_that_leave_early(self):
        # A client gone before its reply (or before its request) costs the
        # reply only: the gateway and the control socket go on.
        self.start()
        for request in (b"", b"help\n", b"conf\n"):
            with self.subTest(request=request):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(self.board.path("/board.sock"))
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.sendall(request)
                s.close()
                self.assertIn("conf - show board.conf values", self.board.ctl("help"))
        self.assertIsNone(self.gw.proc.poll(), "the gateway ended")

    def test_startup_trims_the_fault_log(self):
        board = daxltest.Board("DAXL8")
        self.addCleanup(board.close)
        text = "crash handler started\n"
        for i in range(25):
            text += (f"=== Fault Time : 2026-12-{i + 1:02d} ===\nPC is at c00{i:05d}\n"
                     f"\rSP-dump Start: {i}\nbef00000: 0000000{i % 10}\n\rSP-dump End: {i}\n")
        with open(board.path("/fault_log.txt"), "w", newline="") as f:
            f.write(text)
        # Independent cut: from the sixth header line on.
        heads = [m.start() for m in re.finditer(r"^=== Fault Time : ", text, re.M)]
        expected = text[heads[5]:]
        gw = daxltest.Gateway(ARGS.daxl, board)
        self.addCleanup(gw.stop)
        gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ", timeout=20)
        with open(board.path("/fault_log.txt"), newline="") as f:
            self.assertEqual(f.read(), expected)
        self.assertFalse(os.path.exists(board.path("/_fault_log.txt")))

    def test_stalled_main_loop_starves_the_watchdog(self):
        self.start("DAXL4", {"watchdog_timeout_ms": "1500"}, supervise=True)
        t0 = time.monotonic()
        self.assertIn("ok", self.board.ctl("gpio stall"))
        i, t1, m = self.gw.wait_line(r"watchdog starved: no pulse for (\d+) ms", timeout=15)
        self.gw.wait_line(r"\[supervisor\] watchdog reset \(start 1\)", start=i, timeout=5)
        self.assertGreaterEqual(int(m.group(1)), 1500)
        # The console's keeper bridges the stall for about 4.9 s first.
        self.assertGreater(t1 - t0, 4.8 + 1.5 - 0.5)
        self.assertLess(t1 - t0, 4.9 + 1.5 + 1.5)
        # The supervisor starts the gateway again in the same root.
        self.gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ", start=i, timeout=20)

    def test_reset_logs_waits_reboots_and_restarts(self):
        self.start("DAXL8", supervise=True)
        t0 = time.monotonic()
        self.assertIn("ok", self.board.ctl("reset hubm_polling_140s 33"))
        i, _, _ = self.gw.wait_line(r"reset_log \[hubm polling 140s, LC:0, TC:0\] ~~~~", timeout=5)
        j, t_end, _ = self.gw.wait_line(r"\[supervisor\] reboot \(start 1\)", start=i, timeout=10)
        # 14 steps of 100 ms between the last pulse and the reboot request.
        self.assertGreater(t_end - t0, 1.35)
        self.assertLess(t_end - t0, 2.5)
        rb = self.gw.output().index("RB_AUTOBOOT")
        self.assertLess(rb, j)
        s = store(self.board)
        self.assertEqual(s.get("RESET_CNT"), "01")
        self.assertEqual(s.get("RESET_01"), "hubm polling 140s, LC:0, TC:0")
        self.assertEqual(s.get("RESETCAUSE"), "33")

        # The restart: same root, the ring goes on.
        self.gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ", start=j, timeout=20)
        self.gw.wait_ctl()
        calls = self.board.calls()
        if not any("pending GW_InitVal" in c for c in calls):
            # The start-up configuration takes the start point and writes "NO"
            # (reaching the files with the next commit).
            self.assertIn("ok", self.board.ctl("reset second"))
            self.gw.wait_line(r"reset_log \[second, LC:0, TC:0\]", start=j, timeout=5)
            self.assertEqual(store(self.board).get("RESETCAUSE"), "NO")
        self.assertIn("ok", self.board.ctl("reset again"))
        k, _, _ = self.gw.wait_line(r"\[supervisor\] reboot \(start 2\)", start=j, timeout=10)
        s = store(self.board)
        last = s.get("RESET_CNT")
        self.assertIn(last, ("02", "03"))
        self.assertEqual(s.get("RESET_" + last), "again, LC:0, TC:0")
        self.assertEqual(s.get("RESET_01"), "hubm polling 140s, LC:0, TC:0")


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
