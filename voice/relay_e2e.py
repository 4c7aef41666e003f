"""The relay of the real gateway on a simulated board in the sandbox: built
at start-up with the port scheme, its sockets bound on the own address, its
diagnostics files, and a datagram for a port without entries dropped."""
import os
import re
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "testlib"))
import daxltest  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()


class RelayAtStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = daxltest.Board("DAXL8")
        cls.gw = daxltest.Gateway(ARGS.daxl, cls.board)
        cls.gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ")
        cls.gw.wait_ctl()

    @classmethod
    def tearDownClass(cls):
        cls.gw.stop()
        cls.board.close()

    def read(self, path):
        with open(self.board.path(path), errors="replace", newline="") as f:
            return f.read()

    def test_init_and_binds_follow_the_port_scheme(self):
        log = self.board.ctl("netc log").splitlines()
        self.assertRegex(log[0], r"IOCTL_INIT_RELAY\(0\) count=2 dsp=16\.0\.0\.1:50000-50031 "
                                 r"net=198\.18\.0\.2:8002-8033 -> 0$")
        binds = [l for l in log if "IOCTL_BIND_RELAY" in l]
        self.assertEqual(len(binds), 64)
        # Port 0: DSP side RTP/RTCP of leg 0 and 1, then the network side.
        want = ["16.0.0.1:50000", "16.0.0.1:50001", "16.0.0.1:50002", "16.0.0.1:50003",
                "198.18.0.2:8002", "198.18.0.2:8003", "198.18.0.2:8004", "198.18.0.2:8005"]
        got = [re.search(r"addr=(\S+?)/", b).group(1) for b in binds[:8]]
        self.assertEqual(got, want)
        self.assertTrue(all(b.endswith("-> 0") for b in binds), binds)
        self.assertIn("relay initialised, 64 sockets", self.board.ctl("netc"))

    def test_network_side_is_bound_on_the_own_address(self):
        ss = subprocess.run(["ss", "-Hnulnp"], capture_output=True, text=True, check=True).stdout
        for port in range(8002, 8034):
            self.assertRegex(ss, r"198\.18\.0\.2:%d\s.*\"daxl\"" % port)
        ports = self.read("/proc/driver/relay_ports")
        for port in (8002, 8033, 50000, 50031):
            self.assertIn("%5u:" % port, ports)
        self.assertTrue(ports.endswith("\n\r"))

    def test_datagram_without_an_entry_is_dropped(self):
        def counters():
            text = self.read("/proc/driver/relay_stat")
            m = re.search(r"TOTAL PACKETS:.\s*(\d+) (\d+) (\d+) (\d+) (\d+)", text)
            return [int(x) for x in m.groups()]
        before = counters()
        daxltest.lan(["python3", "-c",
                      "import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                      "s.sendto(b'\\x80\\x00\\x00\\x01' + bytes(20), ('198.18.0.2', 8010))"], check=True)
        deadline = time.monotonic() + 5
        while counters()[2] == before[2] and time.monotonic() < deadline:
            time.sleep(0.02)
        after = counters()
        self.assertEqual(after[2], before[2] + 1, (before, after))
        self.assertEqual(after[0], before[0])


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
