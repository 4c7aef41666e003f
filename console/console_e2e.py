"""The maintenance console of the real gateway: remote maintenance over TCP
(socat on the LAN side) and the serial console (a pseudo-terminal held by
the test), the console moving between them under a shell that is idle or
busy, the console's print and input queues filled to their byte limits
from the serial line and read with ipcs, and the watchdog keeper watched on
the simulated watchdog."""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "testlib"))
import daxltest  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()

# Texts as the remote terminal gets them (no line discipline on TCP).
NEWPAGE = b"\n" * 25 + b"\r"
TCP_PROMPT = b"\n\rTCP_PASS : "
TCP_ACCEPT = b"\n\r\a\a\aOK! You are accepted!\n\r"
TCP_BYE = b"\n\r\a\a\aSorry! You are not permitted. Bye..."
SVC_STATE = b"\n\r\a\a\a### The maintenance console was changed to remote tcp mode!\n\t"
SVC_GREETING = b"\n\r\a\a\aEnter password to interrupt the remote tcp maintenance..."
SVC_PROMPT = b"\n\rSVC_PASS : "
SVC_ACCEPT = b"\n\r\a\a\aOK! TCP maintenance has been halted!\n\r"
TCP_HALT = b"\n\r\a\a\a!!! WARNNING !!!!\n\r       Supervisor console want to connect! Bye..."
PROMPT = daxltest.PROMPT
BAD = b"\a\a\t Bad input!\n\r"
LAN = "198.18.0.1"


# The console's System V queues by key (queue n has key 0x33550000 + n).
PRINT0_KEY, INPUT0_KEY = 0x33550004, 0x33550005
PRINT0_LIMIT, INPUT0_LIMIT = 16384, 1024


def queue_state(key):
    """(bytes queued, messages) of a queue of the gateway's IPC namespace,
    which the test shares, as ipcs reads them."""
    out = subprocess.run(["ipcs", "-q"], capture_output=True, text=True, check=True).stdout
    for row in out.splitlines():
        f = row.split()
        if len(f) >= 6 and f[0].startswith("0x") and int(f[0], 16) == key:
            return int(f[4]), int(f[5])
    raise AssertionError("no queue 0x%08x in %r" % (key, out))


def wait_until(pred, timeout, what):
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            raise TimeoutError(what() if callable(what) else what)
        time.sleep(0.05)


def greeting(model):
    """What a login that ends shows: the greeting of the idle console."""
    return b"\n\n\n\r eKORA System, %s Maintenance Utility\n\r\t\t\a\a- 17:09:02, Mar 18 2013\n\r" % model


def masked(typed):
    return bytes(b if b == 0x20 else 0x2A for b in typed)


def onlcr(b):
    """What the serial line shows of a text: the console's settings send
    every line feed as carriage return and line feed."""
    return b.replace(b"\n", b"\r\n")


def welcome(model):
    return NEWPAGE + b"- Welcome to %s, remote maintenance\n\r" % model + TCP_PROMPT


class Console(daxltest.ConsoleGateway, unittest.TestCase):
    def start(self, model="DAXL8", conf=None, supervise=False):
        self.start_console(ARGS.daxl, model, conf, supervise)

    def client(self, greet=True):
        """A connected client; with greet, one that got the whole welcome
        (connecting again while the gateway still counts a client)."""
        deadline = time.monotonic() + 10
        while True:
            c = daxltest.TcpClient()
            self.addCleanup(c.close)
            if not greet:
                return c
            try:
                c.out.wait_for(welcome(self.model), timeout=3)
                self.assertEqual(c.out.since(0), welcome(self.model))
                return c
            except TimeoutError:
                c.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def accept(self, c, password=b"kvostad"):
        m = c.out.mark()
        c.send(password + b"\r")
        end = c.out.wait_for(TCP_ACCEPT, start=m)
        self.assertEqual(c.out.since(m)[:end - m], b"*" * len(password) + b"\n\r" + TCP_ACCEPT)

    def test_welcome_password_and_console_move(self):
        self.start("DAXL4")
        m = self.serial.out.mark()
        c = self.client()
        self.accept(c)
        # The serial line now offers the reclaim prompt, byte for byte.
        want = onlcr(SVC_STATE + SVC_GREETING + SVC_PROMPT)
        self.serial.out.wait_for(want, start=m)
        self.assertEqual(self.serial.out.since(m), want)
        # Console output of every thread now reaches the remote terminal.
        n = c.out.mark()
        self.board.ctl("reset remote_console_check")
        c.out.wait_for(b"reset_log [remote console check, LC:0, TC:0]", start=n, timeout=5)

    def test_password_forms_are_accepted(self):
        self.start()
        # Short and long form, letter case, more letters behind, other words.
        for typed in (b"kvostad", b"farsidvostad", b"KVOSTAD", b"kvostadxyz", b"kvostad other words"):
            with self.subTest(typed=typed):
                m = self.serial.out.mark()
                c = self.client()
                c.send(typed + b"\r")
                c.out.wait_for(TCP_ACCEPT)
                self.serial.out.wait_for(onlcr(SVC_PROMPT), start=m)
                c.close()
                # The lost client gives the console back; a new one is served.
                time.sleep(0.1)

    def test_five_wrong_passwords_end_the_connection(self):
        self.start()
        c = self.client()
        t0 = time.monotonic()
        expected = welcome(self.model)
        for i, typed in enumerate([b"kvostax", b"", b"vostad", b"kvosta", b"farsidvostax"]):
            c.send(typed + b"\r")
            expected += b"*" * len(typed) + b"\n\r" + (TCP_PROMPT if i < 4 else TCP_BYE)
            c.out.wait_for(expected, timeout=10)
        c.out.wait_eof(timeout=5)
        self.assertEqual(c.out.since(0), expected)
        # Each failure is answered later than the one before: 0.1 s doubling.
        self.assertGreater(time.monotonic() - t0, 0.1 + 0.2 + 0.4 + 0.8 + 1.6 - 0.2)
        # The slot is free again a pump cycle later: a new client is welcomed.
        c2 = self.client()
        self.assertEqual(c2.out.since(0), welcome(self.model))

    def test_second_client_is_refused_without_a_word(self):
        self.start()
        first = self.client()
        second = self.client(greet=False)
        second.out.wait_eof(timeout=5)
        self.assertEqual(second.out.since(0), b"")
        # The first is still served.
        self.accept(first)

    def test_local_reclaim_ends_the_remote_session(self):
        self.start()
        c = self.client()
        m = self.serial.out.mark()
        self.accept(c)
        self.serial.out.wait_for(onlcr(SVC_PROMPT), start=m)
        m = self.serial.out.mark()
        self.serial.type(b"wrong\r")
        self.serial.out.wait_for(onlcr(b"*****\n\r" + SVC_PROMPT), start=m)
        m = self.serial.out.mark()
        self.serial.type(b"kpeel\r")
        want = onlcr(b"*****\n\r" + SVC_ACCEPT)
        self.serial.out.wait_for(want, start=m)
        self.assertEqual(self.serial.out.since(m), want)
        c.out.wait_for(TCP_HALT)
        c.out.wait_eof(timeout=5)
        self.assertTrue(c.out.since(0).endswith(TCP_HALT))
        # The serial console shows the output again.
        m = self.serial.out.mark()
        self.board.ctl("reset back_on_serial")
        self.serial.out.wait_for(b"reset_log [back on serial, LC:0, TC:0]", start=m, timeout=5)

    def test_password_prompt_times_out(self):
        # Board time runs 20 times faster: the 60 s are 3 s.
        self.start(conf={"time_scale": "20"})
        c = self.client()
        t0 = time.monotonic()
        c.out.wait_eof(timeout=30)
        self.assertGreater(time.monotonic() - t0, 3.0 - 0.5)
        self.assertEqual(c.out.since(0), welcome(self.model))
        # A key now and then, and a wrong try, move the end of the password
        # step no later: the slot is free again for the next client.
        c = self.client()
        c.send(b"k\r")
        deadline = time.monotonic() + 30
        while not c.out.eof:
            self.assertLess(time.monotonic(), deadline, "the keys kept the password step open")
            try:
                c.send(b"k")
            except BrokenPipeError:  # the client saw the end
                break
            time.sleep(0.25)  # 5 s of board time
        c.out.wait_eof(timeout=5)
        out = c.out.since(0)
        self.assertTrue(out.startswith(welcome(self.model) + b"*\n\r" + TCP_PROMPT + b"*"), out)
        self.assertNotIn(TCP_ACCEPT, out)
        self.assertNotIn(TCP_BYE, out)

    def test_cr_lf_and_cr_nul_are_one_enter(self):
        # A telnet client's Enter: four wrong passwords end in CR LF or CR
        # NUL, each one try; the fifth line, right, is accepted.
        self.start()
        c = self.client()
        expected = welcome(self.model)
        for typed in (b"kvostax\r\n", b"vostad\r\x00", b"\r\n", b"kvosta\r\n"):
            c.send(typed)
            expected += masked(typed.rstrip(b"\r\n\x00")) + b"\n\r" + TCP_PROMPT
            c.out.wait_for(expected, timeout=10)
        c.send(b"kvostad\r\n")
        end = c.out.wait_for(TCP_ACCEPT)
        self.assertEqual(c.out.since(0)[:end], expected + b"*******\n\r" + TCP_ACCEPT)
        # The login and the shell: no empty line behind each Enter.
        c.send(b" ")
        c.out.wait_for(daxltest.login_banner(self.model), start=end)
        m = c.out.mark()
        c.send(b"wubzo\r\n")
        c.out.wait_for(PROMPT, start=m)
        m = c.out.mark()
        c.send(b"bdissue\r\x00ver x\r\n")
        c.out.wait_for(b"ver x\n\r\r\nShow S/W version Display", start=m)
        c.send(b"exit\r\n")
        end = c.out.wait_for(greeting(self.model), start=m)
        self.assertEqual(c.out.since(m)[:end - m].count(PROMPT), 2)

    # The console moves while a shell of the old login runs, idle or busy;
    # the new terminal types a line at once. None of its keys reaches the
    # old shell: once that shell is over they start a login of their own
    # (the first key; the rest is a wrong password), and the shell command
    # they spell out never runs.
    PROBE = b"sys echo moved\r"

    def probe_reached_a_new_login(self, out, start, onlcr_=False, timeout=30):
        want = (greeting(self.model) + daxltest.login_banner(self.model) + masked(self.PROBE[1:-1]) + b"\n\r" + BAD +
                daxltest.login_banner(self.model))
        out.wait_for(onlcr(want) if onlcr_ else want, start=start, timeout=timeout)
        self.assertFalse([l for l in self.board.calls() if "echo moved" in l], self.board.calls())

    def serial_shell(self, typed=None):
        """A login on the serial line; with typed, a line that keeps it busy."""
        self.serial_login()
        if typed:
            self.serial.type(typed)

    def move_to_tcp(self):
        """A client accepted, typing the probe right behind its password."""
        c = self.client()
        m = c.out.mark()
        c.send(b"kvostad\r" + self.PROBE)
        c.out.wait_for(TCP_ACCEPT, start=m)
        return c, m

    def test_idle_shell_on_the_serial_line(self):
        self.start()
        self.serial_shell()
        c, m = self.move_to_tcp()
        self.probe_reached_a_new_login(c.out, m)
        # The new terminal logs in and has a shell of its own.
        m = c.out.mark()
        c.send(b"wubzo\r")
        c.out.wait_for(PROMPT, start=m)
        self.assertIn(b" Board Issue   : ", self.run_line(c, b"bdissue\r"))

    def test_shell_on_the_serial_line_busy_with_ping(self):
        # A ping without end, which only the interrupt key ends: the move
        # ends it, as nobody can type that key to it any more.
        self.start()
        self.serial_shell(b"ping -c-1 -i0.5 %s\r" % LAN.encode())
        self.serial.out.wait_for(b" reply from %s: seq=2" % LAN.encode(), timeout=10)
        c, m = self.move_to_tcp()
        self.probe_reached_a_new_login(c.out, m)

    def test_shell_on_the_serial_line_busy_with_a_continuous_display(self):
        # A line of the display every 100 ms; the library's response
        # time-out, which ends it, a tenth of its length.
        self.start(conf={"time_scale": "10"})
        self.serial_shell()
        self.serial_line(b"chcreate 4\r", PROMPT)
        self.serial.type(b"state voice 04 1\r")
        self.serial.out.wait_for(b"| 00000050 | 00000001 |", timeout=20)
        c, m = self.move_to_tcp()
        c.out.wait_for(b"| 00000", start=m, timeout=20)  # the display goes on, on the new terminal
        self.assertFalse([l for l in self.board.calls() if "echo moved" in l])
        self.board.ctl("mp drop 0 -1")  # the processor stops answering: the display ends
        try:
            self.probe_reached_a_new_login(c.out, m, timeout=60)
        finally:
            self.board.ctl("mp clear")

    def test_remote_shell_busy_when_the_serial_line_takes_the_console_back(self):
        self.start()
        c = self.remote_login()
        self.serial.out.wait_for(onlcr(SVC_PROMPT))
        c.send(b"ping -c-1 -i0.5 %s\r" % LAN.encode())
        c.out.wait_for(b" reply from %s: seq=2" % LAN.encode(), timeout=10)
        m = self.serial.out.mark()
        self.serial.type(b"kpeel\r" + self.PROBE)
        c.out.wait_for(TCP_HALT)
        self.probe_reached_a_new_login(self.serial.out, m, onlcr_=True)


class Queues(daxltest.ConsoleGateway, unittest.TestCase):
    """Print channel 0 and input channel 0 at their byte limits, filled from
    the serial line, and empty again once the line moves."""

    def test_print_queue_cuts_at_its_limit_behind_a_held_line_and_empties(self):
        self.start_console(ARGS.daxl, "DAXL8")
        self.serial_login()
        self.assertEqual(queue_state(PRINT0_KEY), (0, 0))
        # A dump of 16384 lines of 76 bytes, and nobody reads the line: the
        # terminal's buffer fills, then the queue to its limit, where a text
        # is cut to the room and ends "~\n\r" and later ones are dropped.
        self.serial.out.hold()
        m = self.serial.out.mark()
        self.serial.type(b"mr.1 10000000 40000\r")
        wait_until(lambda: queue_state(PRINT0_KEY)[0] == PRINT0_LIMIT, 60, "print queue at its limit")
        self.serial.out.release()
        wait_until(lambda: queue_state(PRINT0_KEY) == (0, 0), 60, "print queue drained")
        mm = self.serial.out.mark()
        self.serial.type(b"\r")  # the dump's own prompt may have been dropped
        self.serial.out.wait_for(daxltest.onlcr(PROMPT), start=mm, timeout=60)
        out = self.serial.out.since(m)
        rows = re.findall(rb"\r\n\r 10[0-9A-F]{6} ", out)
        self.assertGreater(len(rows), 0)
        self.assertLess(len(rows), 0x40000 // 16)  # texts were dropped
        self.assertIn(b"~\r\n\r", out)  # and one cut
        # The drained channel carries a whole answer again.
        self.assertIn(b" Board Issue   : ", self.serial_line(b"bdissue\r", PROMPT))
        wait_until(lambda: queue_state(PRINT0_KEY) == (0, 0), 60, "print queue drained")

    def test_input_queue_holds_its_limit_and_the_keys_beyond_wait_on_the_line(self):
        self.start_console(ARGS.daxl, "DAXL8")
        self.serial_login()
        self.assertEqual(queue_state(INPUT0_KEY), (0, 0))
        # ping reads no key while it sleeps 30 s after its one echo: the keys
        # typed meanwhile fill input channel 0 to its limit and the rest wait
        # on the line (the channel is blocking, nothing is dropped).
        self.serial_line(b"ping -c1 -i30 %s\r" % LAN.encode(), b" reply from %s: seq=1" % LAN.encode())
        m = self.serial.out.mark()
        keys = 1500
        self.serial.type(b"\r" * keys)
        wait_until(lambda: queue_state(INPUT0_KEY) == (INPUT0_LIMIT, INPUT0_LIMIT), 28, "input queue at its limit")
        # When ping ends, the shell's look for the interrupt key takes every
        # key waiting in the queue; the ones that waited on the line come
        # after, an empty line and a new prompt each, and the queue empties.
        prompt = daxltest.onlcr(PROMPT)
        beyond = keys - INPUT0_LIMIT
        wait_until(lambda: self.serial.out.since(m).count(prompt) >= beyond - 3, 120,
                   lambda: "%d prompts" % self.serial.out.since(m).count(prompt))
        wait_until(lambda: queue_state(INPUT0_KEY) == (0, 0), 60, "input queue drained")
        # A command typed now comes after the last of them.
        mm = self.serial.out.mark()
        self.serial.type(b"bdissue\r")
        end = self.serial.out.wait_for(b" Board Issue   : ", start=mm, timeout=60)
        self.serial.out.wait_for(prompt, start=end, timeout=60)
        out = self.serial.out.since(m)
        shown = out[:out.index(b"bdissue")].count(prompt)
        # ping's own end is one prompt; its look for the interrupt key right
        # after the echo may take the first key, and the look after it may
        # take a few that came off the line meanwhile.
        self.assertGreaterEqual(shown, beyond - 3)
        self.assertLessEqual(shown, beyond + 1)
        self.assertEqual(queue_state(INPUT0_KEY), (0, 0))


class Keeper(unittest.TestCase):
    def start(self, conf=None):
        self.board = daxltest.Board("DAXL8", conf)
        self.addCleanup(self.board.close)
        self.gw = daxltest.Gateway(ARGS.daxl, self.board)
        self.addCleanup(self.gw.stop)
        self.gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ", timeout=daxltest.START_TIMEOUT)
        self.gw.wait_ctl()
        time.sleep(1.5)  # the tick runs

    def stall(self, seconds):
        """Stalls the main loop in its watchdog request for at least a
        while; the level requests that came meanwhile and the stall's length
        in ms (board time is the monotonic clock in ms, the one
        time.monotonic reads; a busy machine may make the stall longer)."""
        n0 = self.board.gpio_next()
        t_stall = time.monotonic() * 1000.0
        self.assertIn("ok", self.board.ctl("gpio stall"))
        time.sleep(seconds)
        t_release = time.monotonic() * 1000.0
        self.board.ctl("gpio release")
        time.sleep(0.3)
        levels = [t for t, r in self.board.gpio_log(since=n0) if r in (0x70, 0x71) and t < t_release]
        return levels, t_release - t_stall

    def test_no_forced_pulses_while_the_tick_runs(self):
        self.start()
        n0, tick0 = self.board.gpio_next(), int(self.board.get("tick"))
        time.sleep(2.0)
        log = self.board.gpio_log(since=n0)
        ticks = int(self.board.get("tick")) - tick0
        levels = [t for t, r in log if r in (0x70, 0x71)]
        self.assertAlmostEqual(len(levels), ticks / 5, delta=2)

    def test_three_second_stall_is_bridged(self):
        self.start()
        # Every 100 ms while the tick stands still (at most one main-loop
        # pulse came before the stall took hold).
        forced, ms = self.stall(3.0)
        self.assertAlmostEqual(len(forced), ms / 100, delta=3)
        gaps = [b - a for a, b in zip(forced[1:], forced[2:])]
        self.assertAlmostEqual(sorted(gaps)[len(gaps) // 2], 100.0, delta=10)
        self.assertNotIn("STARVED", self.board.ctl("watchdog"))
        # The loop ran again in between: the next stall is bridged anew.
        time.sleep(0.5)
        forced, ms = self.stall(1.0)
        self.assertAlmostEqual(len(forced), ms / 100, delta=3)

    def test_long_stall_gets_49_pulses_then_none(self):
        # The starved watchdog is recorded but does not end the process.
        self.start({"watchdog_reset": "0", "watchdog_timeout_ms": "1500"})
        levels, _ = self.stall(7.5)
        # At most one main-loop pulse before the stall took hold, then 49
        # within about 4.9 s, then none.
        self.assertIn(len(levels), (49, 50))
        self.assertLess(levels[-1] - levels[-49], 4900 + 100)
        self.assertIn("STARVED", self.board.ctl("watchdog"))


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
