"""The simulated board's threads wait for their work: a registered DAXL32
gateway, the test peer polling it and no calls. Over a few seconds every
thread of the board but the tick timer wakes at most as its work explains
(the watchdog monitor once per time-out after the keeper's last pulse,
nothing else), counted as context switches per thread by name from
/proc, so host load makes no difference. The DSP library's threads show
by name too."""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "core"))
import daxltest  # noqa: E402
from store_image import write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
GW_IP = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")

WINDOW_S = 5.0
WATCHDOG_TIMEOUT_S = 2.5  # board.conf watchdog_timeout_ms default


def threads(pid):
    """{tid: (name, context switches)} of the process."""
    out = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open("%s/%s/comm" % (base, tid)) as f:
                name = f.read().strip()
            with open("%s/%s/status" % (base, tid)) as f:
                st = dict(ln.split(":", 1) for ln in f.read().splitlines() if ":" in ln)
        except OSError:
            continue  # ended meanwhile
        out[int(tid)] = (name, int(st["voluntary_ctxt_switches"]) + int(st["nonvoluntary_ctxt_switches"]))
    return out


class BoardThreads(unittest.TestCase):
    def test_board_threads_of_an_idle_gateway_wake_only_for_their_work(self):
        board = daxltest.Board("DAXL32")
        self.addCleanup(board.close)
        keys = {"HUBPIPADDRESS": LAN_IP, "IPMODE": "LOCAL", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED"}
        write_image(board.path("/home/config1"), keys, 4)
        write_image(board.path("/home/config2"), keys, 5)
        peer = daxltest.lan_popen([sys.executable, os.path.join(ARGS.source, "tools", "peer", "hubm.py"),
                                   "--bind", LAN_IP, "--gateway", GW_IP, "--poll", "2"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop_peer():
            peer.kill()
            peer.wait(5)
        self.addCleanup(stop_peer)
        gw = daxltest.Gateway(ARGS.daxl, board)
        self.addCleanup(gw.stop)
        gw.wait_ctl(20)
        end = time.monotonic() + 30
        while True:
            try:
                if board.get("setcadence") == "1":  # the tone plan ends the registration
                    break
            except RuntimeError:
                pass  # the value is not exposed yet
            self.assertLess(time.monotonic(), end, "not registered")
            time.sleep(0.05)
        time.sleep(1.0)  # the registration's own work settles

        # No control request in the window: its thread waits in accept().
        before = threads(gw.proc.pid)
        t0 = time.monotonic()
        time.sleep(WINDOW_S)
        after = threads(gw.proc.pid)
        window = time.monotonic() - t0
        self.assertIsNone(gw.proc.poll(), "the gateway ended")

        wakes = {}  # name -> [wakes of each thread]
        for tid, (name, sw) in after.items():
            wakes.setdefault(name, []).append(sw - before.get(tid, (name, 0))[1])
        names = set(wakes)
        for want in ("sim-timer", "sim-watchdog", "sim-relay", "sim-mp", "sim-control",
                     "TETH_RcvThread", "UT_TimerThread"):
            self.assertIn(want, names, "threads by name: %s" % sorted(names))
        # The counts are real: the tick timer wakes every 10 ms.
        self.assertGreater(sum(wakes["sim-timer"]), 20 * window, wakes["sim-timer"])
        # The watchdog monitor: once per time-out after the last pulse (and
        # one look that may straddle the window); the others: nothing to do.
        allowed = {"sim-watchdog": window / WATCHDOG_TIMEOUT_S + 2}
        report = {n: w for n, w in wakes.items() if n.startswith("sim-")}
        print("wakes in %.1f s: %s" % (window, sorted(wakes.items())), file=sys.stderr)
        for name, counts in report.items():
            if name == "sim-timer":
                continue
            for n in counts:
                self.assertLessEqual(n, allowed.get(name, 1), "%s woke %d times in %.1f s: %s" %
                                     (name, n, window, report))


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
