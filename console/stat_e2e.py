"""The console's DSP statistics display in the real gateway, end to end in
the sandbox over a remote maintenance session: a port's DSP channel opened
with "chcreate", its voice and T.38 statistics shown once and continuously
as the simulated media processor answers them (one second more of the call
at each query), the continuous display ended when the processor stops
answering, and the queries as the processor received them. time_scale 10:
a line of the continuous display every 100 ms, the library's response
time-out a tenth of its length."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "testlib"))
import daxltest  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
PORT = 4
DASHES = b"--------------------------------------------------------\r\n"


def listed(n, name, value):
    return b"%02d. %-82s : %d\r\n" % (n, name.encode(), value)


class StatisticsDisplay(daxltest.ConsoleGateway, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not daxltest.in_sandbox():
            raise unittest.SkipTest("needs tools/sandbox")

    def setUp(self):
        self.start_console(ARGS.daxl, "DAXL8", conf={"time_scale": "10"})
        self.c = self.remote_login()
        self.line("chcreate %d" % PORT)
        self.assertIn(PORT, self.board.mp_channels(), "the DSP channel of the port")

    def line(self, typed, timeout=20):
        return self.run_line(self.c, typed.encode() + b"\r", timeout)

    def queries(self):
        """Statistics queries (class 1) the processor received on the port's
        channel: their class/type words."""
        return [w[1] for w in self.board.mp_commands(PORT) if w[1] >> 8 == 1]

    def test_single_displays(self):
        out = self.line("state voice %02d 0" % PORT)
        self.assertIn(b"\r\n[STAT] Voice Packet Statistics for Channel 4\r\n", out)
        # The first query: one second of a 20 ms call, all 43 counters named.
        self.assertIn(listed(1, "Call Timer(sec)", 1), out)
        self.assertIn(listed(11, "Number of Tx Voice Packets [to IP]", 50), out)
        self.assertIn(listed(16, "Number of Rx Voice Packets [from IP]", 49), out)
        self.assertIn(listed(41, "Discarded Packets Due to Insufficient Memeory", 0), out)
        self.assertIn(listed(42, "Total drop count", 2), out)
        self.assertEqual(len(re.findall(rb"\r\n\d\d\. ", out)), 42, out)

        out = self.line("state t38 %02d 0" % PORT)
        self.assertIn(b"\r\n[STAT] T38 Packet Statistics for Channel 4\r\n", out)
        self.assertIn(b"Call timer(seconds)               : 2\r\n", out)
        self.assertIn(b"Packets Transmitted [to IP]       : 100\r\n", out)
        self.assertIn(b"HS modulation                     : 14\r\n", out)
        self.assertEqual(self.queries(), [0x010E, 0x010F])

        # A port without a channel: the title and nothing listed.
        out = self.line("state voice 05 0")
        self.assertIn(b"[STAT] Voice Packet Statistics for Channel 5\r\n", out)
        self.assertNotIn(b"Call Timer", out)

    def test_continuous_voice_until_the_processor_is_silent(self):
        m = self.c.out.mark()
        self.c.send(b"state voice %02d 1\r" % PORT)
        head = (b"\r\n[STAT] Voice Packet Statistics for Channel 4\r\n" + DASHES +
                b"|  Tx Pkt  | Tx  Cpkt |  Rx Pkt  | Rx  Cpkt | Drop Pkt |\r\n" + DASHES)
        # A line a second, each rewriting the one before.
        self.c.out.wait_for(b"| 00000150 | 00000003 | 00000147 | 00000003 | 00000006 |\r", start=m, timeout=10)
        # The processor stops answering: the next query fails and the display ends.
        self.board.ctl("mp drop 0 -1")
        end = self.c.out.wait_for(daxltest.PROMPT, start=m, timeout=60)
        self.board.ctl("mp clear")
        out = self.c.out.since(m)[:end - m]
        self.assertIn(head + b"| 00000050 | 00000001 | 00000049 | 00000001 | 00000002 |\r"
                      b"| 00000100 | 00000002 | 00000098 | 00000002 | 00000004 |\r", out)
        n = len(re.findall(rb"\| \d{8} \| \d{8} \| \d{8} \| \d{8} \| \d{8} \|\r", out))
        self.assertGreaterEqual(n, 3)
        # The table closes after its last line; the list is the last reply's.
        self.assertIn(b"| %08d | %08d | %08d | %08d | %08d |\r\r\n" % (50 * n, n, 49 * n, n, 2 * n) + DASHES, out)
        self.assertIn(listed(1, "Call Timer(sec)", n), out)
        # The queries answered, and the one that was not.
        self.assertEqual(self.queries(), [0x010E] * (n + 1))

    def test_continuous_t38(self):
        m = self.c.out.mark()
        self.c.send(b"state t38 %02d 1\r" % PORT)
        self.c.out.wait_for(b"| 00000100 | 00000000 | 00000100 | 00000000 | 00000000 |\r", start=m, timeout=10)
        self.board.ctl("mp drop 0 -1")
        end = self.c.out.wait_for(daxltest.PROMPT, start=m, timeout=60)
        self.board.ctl("mp clear")
        out = self.c.out.since(m)[:end - m]
        self.assertIn(b"|  Tx Pkt  | Tx  Page |  Rx Pkt  | Rx  Page | OoS  Pkt |\r\n", out)
        n = len(re.findall(rb"\| \d{8} \| \d{8} \| \d{8} \| \d{8} \| \d{8} \|\r", out))
        self.assertIn(b"Call timer(seconds)               : %d\r\n" % n, out)


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
