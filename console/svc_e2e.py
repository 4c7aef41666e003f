"""The service command interpreter in the real gateway, end to end in the
sandbox over a remote maintenance session: lines typed with blanks as an
operator types them, each row observed where it acts (the board's call
record for DSP rows, the simulated GPIO and LCF codecs for line rows, the
store files for keys, the simulated watchdog, the simulated PHY for the
link), and the LLDP commands against the running LLDP agent. Rows that
print on standard output are read from the program's output."""
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "core"))
import daxltest  # noqa: E402
from store_image import stored  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
BAD = b"\a\a\t Bad input!\n\r"


def bmcr(board):
    """The control register of the LAN PHY (address 1)."""
    m = re.search(r"phy 1: r0=([0-9a-f]{4})", board.ctl("phy show 1"))
    return int(m.group(1), 16)


class ServiceCommands(daxltest.ConsoleGateway, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not daxltest.in_sandbox():
            raise unittest.SkipTest("needs tools/sandbox")

    def setUp(self):
        conf = {"board_type": "SLX"} if "slx" in self._testMethodName else None
        self.start_console(ARGS.daxl, "DAXL8", conf=conf)
        self.c = self.remote_login()

    def line(self, typed, timeout=20):
        return self.run_line(self.c, typed.encode() + b"\r", timeout)

    def calls_after(self, typed):
        """The call-record lines the typed line added, and its output."""
        before = len(self.board.calls())
        out = self.line(typed)
        return self.board.calls()[before:], out

    def test_rows_where_they_act(self):
        # Keyword order and refusals: du alone is no keyword, a refused
        # argument and a query form that returns 0 both draw the shell's
        # bad-input answer.
        self.assertIn(BAD, self.line("du"))
        # Its usage goes to the program's standard output.
        self.line("du?")
        self.gw.wait_line(re.escape("durga xx[port:01-32] : read TxRxGain"))
        self.assertIn(BAD, self.line("sgain r 05 47"))
        self.assertIn(BAD, self.line("sgain r 09 10"), "port 9 of the 8-line model")
        n = len(self.gw.output())
        self.assertIn(BAD, self.line("pddelay ?"))
        self.gw.wait_line("Pulse Dial Delay : ", start=n)

        # DSP rows: the port's channel carries the row with its patched word.
        self.line("chcreate 3")
        self.assertIn(3, self.board.mp_channels(), "the DSP channel of port 3")
        n = len(self.board.mp_commands(3))
        _, out = self.calls_after("voisidet 3 1")
        self.assertIn(b"VOISIDET >>>>> port=3, ON\r\n", out)
        # Row 99 (0x8037) with its word 4 on port 3's channel.
        rows = self.board.mp_commands(3)[n:]
        self.assertEqual([r[:5] for r in rows], [[0x12, 0x0200, 0x8037, 0, 0x0004]], rows)
        _, out = self.calls_after("dtmf pcm 03 3")
        self.assertIn(b"DTMF_SEND PCM : port=3, tone=4\r\n", out)
        self.assertEqual(self.board.mp_commands(3)[-1][2], 0x8009, "the digit's tone on the channel")
        # Row 75 reaches the media processor on the device.
        self.board.ctl("mp clear")
        self.line("getver")
        self.assertIn("6/1 0x0025", self.board.ctl("mp log"))

        # Line rows on the simulated devices: LEDs through the GPIO driver,
        # an impedance set written to the LCF codecs.
        self.line("duled 02 05 1")
        self.assertIn("leds 0x0000001e", self.board.ctl("gpio"))
        self.line("duled 01 08 0")
        self.assertIn("leds 0x00000000", self.board.ctl("gpio"))
        self.assertIn(b"Nation Code : Korea, USA\r\n", self.line("idance 1"))
        korea = self.board.ctl("lcf regs 1")
        self.assertIn(b"Nation Code : South Africa\r\n", self.line("idance 3"))
        self.assertNotEqual(self.board.ctl("lcf regs 1"), korea, "set 2 written to the codecs")

        # Keys reach the store files at once.
        for typed, key, value in (("ecenable", "ECENABLED", "ON"), ("settr", "SETCONFIGTRACE", "ON"),
                                  ("clrtr", "SETCONFIGTRACE", "OFF"), ("dualfilter 1 1", "DUALFILTER", "DFDATTEN"),
                                  ("echo can para 1234 x", "FAXECHOCANPARA", "1234x")):
            with self.subTest(typed):
                self.line(typed)
                self.assertEqual(stored(self.board).get(key), value)
        self.assertEqual(stored(self.board).get("IMPEDANCE"), "3333")

    def test_slx_rows_on_the_chips(self):
        self.board.ctl("slx clear 1")
        self.line("dubbdw 04 c 004 12 34")
        self.assertIn(" 1234", self.board.ctl("slx log 1"), "the patched coefficient pair sent to chip 1")
        # durdall: the fifteen mailbox reads and the coefficient read-back of
        # port index 2 (line 0 of chip 1), the labels on standard output.
        self.board.ctl("slx clear 1")
        n = len(self.gw.output())
        self.line("durdall 03")
        self.gw.wait_line("GPIO_CTRL :", start=n)
        reads = [l for l in self.board.ctl("slx log 1").splitlines() if l.startswith("R ")]
        self.assertGreaterEqual(len(reads), 15, reads)

    def test_link_through_the_phy(self):
        self.assertIn(b"\n\r [usage] linkset speed(10/100) (half/full)", self.line("link set 100 full"))
        self.line("linkset 10 half")
        deadline = time.monotonic() + 5
        while bmcr(self.board) & 0x3100 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(bmcr(self.board) & 0x3100, 0, "forced 10 Mbit/s half duplex")
        self.assertEqual(stored(self.board).get("APPDB_LINKB_STATUS"), "0")
        self.line("link auto")
        deadline = time.monotonic() + 5
        while not bmcr(self.board) & 0x1000 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(bmcr(self.board) & 0x1000, "auto-negotiation")

    def test_watchdog_forms(self):
        def state():
            return re.search(r"watchdog (\w+)", self.board.ctl("watchdog")).group(1)

        def pulses():
            return int(re.search(r"pulses (\d+)", self.board.ctl("watchdog")).group(1))

        def switched_on():
            """Start-up's two watchdog-on requests (0x73) came."""
            reqs = [int(ln.split()[1]) for ln in self.board.ctl("gpio log").splitlines()]
            return reqs.count(0x73) >= 2 and reqs[-1] != 0x72

        # Start-up switches the watchdog on after the PHY check, off while
        # it arms the tick timer, and on again at the timer's first call.
        deadline = time.monotonic() + 10
        while not switched_on():
            self.assertLess(time.monotonic(), deadline, "the watchdog was never switched on")
            time.sleep(0.05)
        self.line("watchdog off")
        self.assertEqual(state(), "stopped")
        self.line("watchdog on")
        self.assertEqual(state(), "running")
        p = pulses()
        deadline = time.monotonic() + 3
        while pulses() == p and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreater(pulses(), p, "the keeper pulses again")
        # res: the pulses stop while the watchdog stays armed, so the
        # hardware watchdog resets the board.
        self.line("watchdog res")
        self.assertEqual(state(), "running", "the watchdog stays armed")
        self.assertEqual(self.gw.wait_exit(timeout=15), 91, "ended by the starved watchdog")

    def test_lldp_commands_against_the_agent(self):
        out = self.line("lldp show")
        mac = re.search(rb"Chassis ID               : ([0-9a-fA-F:]+) \r\n", out)
        self.assertTrue(mac, out)
        self.assertIn(b"LLDP                     : Enabled \r\n", out)
        self.assertRegex(out, rb"Time-to-live             : [1-9]\d* \r\n")
        self.assertIn(b"== LLDP-MED Information \r\n", out)

        m = self.c.out.mark()
        self.assertIn(b"LLDP : Off, MED : Off \r\n", self.line("lldp set 0 1"))
        keys = stored(self.board)
        self.assertEqual((keys.get("LLDP_CTRL_LAN1"), keys.get("LLDP_MEDCTRL_LAN1")), ("0", "0"))
        for bad in ("lldp set 12", "lldp set 1", "lldp startx"):
            with self.subTest(bad):
                self.assertIn(b"Unknown command '", self.line(bad))
        self.assertIn(b"LLDP                     : Disabled \r\n", self.line("lldp basic"))
        self.c.out.wait_for(b"Destroy _lldpEvtThread \r\n", start=m)  # the agent's thread ended

        # Switching it on again starts a new agent thread, whose debug
        # output the trace switch lets through.
        self.line("lldp traceon")
        n = len(self.gw.output())
        self.line("lldp set 1 1", timeout=30)
        self.gw.wait_line(re.escape("_lldpEvtThread():") + r"\d+ >>> start !!! while\(1\)", start=n)
        keys = stored(self.board)
        self.assertEqual((keys.get("LLDP_CTRL_LAN1"), keys.get("LLDP_MEDCTRL_LAN1")), ("1", "1"))
        self.assertIn(b"LLDP-MED                 : Enabled \r\n", self.line("lldp basic"))
        self.assertIn(b"LLDP : On, MED : On \r\n", self.line("lldp set 1 1"))


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
