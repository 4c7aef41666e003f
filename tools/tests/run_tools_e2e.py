"""The tools a user starts the gateway with, run as the README shows them:
tools/run-gateway (as tools/start runs it) makes its own sandbox and board
root under a run folder of its own (DAXL_RUN, standing for the clone's
run/); tools/lan reaches the web page with curl and Chromium and the
console with socat from the LAN side; without a terminal the gateway keeps
running and says how to stop it, on a terminal Ctrl-] stops it; another
model gets its own board; tools/boardctl answers in one line.

  run_tools_e2e.py --daxl BUILD/core/daxl"""
import os
import pty
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testlib"))
import daxltest  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
TOOLS = os.path.join(ARGS.source, "tools")
BUILD = os.path.dirname(os.path.dirname(ARGS.daxl))  # BUILD/core/daxl
START = daxltest.START_TIMEOUT
SANDBOX_LINE = re.compile(rb"sandbox: gateway namespace (\S+) \(198\.18\.0\.2\), LAN namespace (\S+) \(198\.18\.0\.1\)")


def tool(name):
    return os.path.join(TOOLS, name)


class Run:
    """tools/run-gateway in a run folder, its output (console and tools'
    lines) collected; stdin is /dev/null, or a terminal (tty=True)."""

    def __init__(self, run, args=(), tty=False):
        self.env = dict(os.environ, DAXL_RUN=run)
        # --browser finds no display here: the browser ends, the rest runs.
        for k in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(k, None)
        argv = [tool("run-gateway"), "--build", BUILD] + list(args)
        self.tty = None
        if tty:
            self.tty, slave = pty.openpty()
            self.proc = subprocess.Popen(argv, env=self.env, stdin=slave, stdout=slave, stderr=slave,
                                         start_new_session=True)
            os.close(slave)
            self.out = daxltest.ByteStream(self.tty)
        else:
            self.proc = subprocess.Popen(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL,
                                         start_new_session=True)
            self.out = daxltest.ByteStream(self.proc.stdout.fileno())

    def type(self, data):
        os.write(self.tty, data)

    def wait_started(self):
        """The namespaces it printed, once the console's TCP port and the
        web server listen."""
        self.out.wait_for(SANDBOX_LINE, timeout=START)
        self.out.wait_for(b"TCP maintenance port : 5003", timeout=START)
        self.out.wait_for(b"Http server thread started", timeout=START)
        return SANDBOX_LINE.search(self.out.since(0)).groups()

    def stop(self):
        """SIGTERM to the whole group, as a last resort."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(30)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        if self.proc.stdout:
            self.proc.stdout.close()
        if self.tty is not None:
            os.close(self.tty)
            self.tty = None


def run_tool(env, *argv, timeout=60, **kw):
    return subprocess.run(list(argv), env=env, capture_output=True, timeout=timeout, **kw)


def wait_registered(tc, root):
    """Until the gateway's first status message (code 0), sent once it is
    registered, is in its test peer's log."""
    deadline = time.monotonic() + START
    while True:
        with open(os.path.join(root, "peer.log"), "rb") as f:
            if b'"code": 0,' in f.read():
                return
        tc.assertLess(time.monotonic(), deadline, "no registration in the peer's log")
        time.sleep(0.2)


def netns_exists(name):
    return os.path.exists("/run/netns/" + name)


class RunFolder(unittest.TestCase):
    def setUp(self):
        self.run_dir = tempfile.mkdtemp(prefix="daxl-run-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.run_dir])

    def start(self, args=(), **kw):
        r = Run(self.run_dir, args, **kw)
        self.addCleanup(r.stop)
        return r

    def console(self, env, root_args, model):
        """The README's console client on a terminal: TCP password, any key,
        console password, a command, Ctrl-] leaves socat."""
        master, slave = pty.openpty()
        p = subprocess.Popen([tool("lan")] + root_args + ["--", "socat", "-,rawer,escape=0x1d", "TCP:198.18.0.2:5003"],
                             env=env, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        out = daxltest.ByteStream(master)
        try:
            at = out.wait_for(b"- Welcome to %s, remote maintenance\n\r" % model, timeout=20)
            at = out.wait_for(b"TCP_PASS : ", start=at)
            os.write(master, b"kvostad\r")
            at = out.wait_for(b"OK! You are accepted!", start=at)
            os.write(master, b" ")
            at = out.wait_for(b"Enter Password: ", start=at)
            os.write(master, b"wubzo\r")
            at = out.wait_for(b"main> ", start=at)
            os.write(master, b"ver\r")
            out.wait_for(b"main> ", start=at)
            os.write(master, b"exit\r\x1d")
            self.assertEqual(p.wait(20), 0)
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            os.close(master)


class LanSide(RunFolder):
    """One DAXL8 gateway with the test peer, no terminal: everything the
    README reaches from the LAN side."""

    def test_lan_reaches_web_console_and_shell_and_the_gateway_keeps_running(self):
        r = self.start(["--peer"])
        gw_ns, lan_ns = r.wait_started()
        m = re.search(rb"stop with: kill (\d+)", r.out.since(0))
        self.assertTrue(m, "no word on how to stop it")
        self.assertEqual(int(m.group(1)), r.proc.pid)
        env = r.env
        root = os.path.join(self.run_dir, "DAXL8")

        with self.subTest("curl"):
            p = run_tool(env, tool("lan"), "--", "curl", "-sS", "http://198.18.0.2/")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn(b"<title>DAXL8 Status</title>", p.stdout)

        with self.subTest("chromium"):
            profile = tempfile.mkdtemp(prefix="daxl-chromium-")
            self.addCleanup(subprocess.run, ["rm", "-rf", profile])
            p = run_tool(env, tool("lan"), "--", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                         "--user-data-dir=" + profile, "--dump-dom", "http://198.18.0.2/", timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr[-2000:])
            self.assertIn(b"DAXL8 gateway - Status", p.stdout)

        with self.subTest("console over TCP"):
            self.console(env, [], b"DAXL8")

        with self.subTest("shell"):
            p = run_tool(env, tool("lan"), input=b"echo ns=$DAXL_LAN_NS\nip -br addr show lan0\nexit 3\n")
            self.assertEqual(p.returncode, 3, p.stderr)
            self.assertIn(b"ns=" + lan_ns, p.stdout)
            self.assertIn(b"198.18.0.1/24", p.stdout)

        with self.subTest("boardctl"):
            p = run_tool(env, tool("boardctl"), "conf", cwd="/")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn(b"cpu_type = 12\n", p.stdout)
            p = run_tool(env, tool("boardctl"), "nosuch", cwd="/")
            self.assertEqual((p.returncode, p.stdout), (1, b"error: unknown command nosuch\n"))

        # Registered with the peer, the gateway still runs without a
        # terminal; the kill it named ends it and its sandbox.
        wait_registered(self, root)
        self.assertIsNone(r.proc.poll())
        os.kill(r.proc.pid, signal.SIGTERM)
        self.assertEqual(r.proc.wait(30), 0)
        self.assertFalse(netns_exists(gw_ns.decode()) or netns_exists(lan_ns.decode()), "namespaces left")
        self.assertFalse(os.path.exists(os.path.join(root, "sandbox.env")))
        for t in ("lan", "boardctl"):
            p = run_tool(env, tool(t), "true", cwd="/")
            self.assertEqual(p.returncode, 1)
            self.assertRegex(p.stderr.decode(), r"^tools/%s: no gateway of this clone is running .*\n$" % t)

class Models(RunFolder):
    def test_another_model_gets_its_own_board_and_lan_chooses(self):
        r8 = self.start()
        r8.wait_started()
        r32 = self.start(["--model", "DAXL32", "--browser", "--peer"])
        _, lan32 = r32.wait_started()
        env = r8.env
        root8, root32 = (os.path.join(self.run_dir, m) for m in ("DAXL8", "DAXL32"))
        # Two of this clone's gateways: tools/lan and tools/boardctl ask which.
        for t in ("lan", "boardctl"):
            p = run_tool(env, tool(t), "true")
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"several gateways of this clone are running; choose one with -r", p.stderr)
        p = run_tool(env, tool("lan"), "-r", root32, "--", "sh", "-c", "echo $DAXL_LAN_NS; curl -sS http://198.18.0.2/")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.startswith(lan32 + b"\n"))
        self.assertIn(b"<title>DAXL32 Status</title>", p.stdout)
        self.console(env, ["-r", root32], b"DAXL32")
        p = run_tool(env, tool("boardctl"), "-r", root32, "conf")
        self.assertIn(b"cpu_type = 15\n", p.stdout)
        wait_registered(self, root32)  # --browser kept --peer
        # Another clone's run folder sees none of them.
        p = run_tool(dict(env, DAXL_RUN=tempfile.gettempdir() + "/daxl-run-none"), tool("lan"), "true")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"no gateway of this clone is running", p.stderr)
        # A board root of another model is refused, by name.
        p = run_tool(env, tool("run-gateway"), "--build", BUILD, "--model", "DAXL4", "--root", root8,
                     stdin=subprocess.DEVNULL)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn(("%s holds a DAXL8 board, not a DAXL4" % root8).encode(), p.stdout + p.stderr)


class Terminal(RunFolder):
    def test_serial_console_on_the_terminal_until_ctrl_bracket(self):
        r = self.start(tty=True)
        gw_ns, lan_ns = r.wait_started()
        self.assertIn(b"console on this terminal; Ctrl-] ends", r.out.since(0))
        m = r.out.mark()
        r.type(b"k")
        m = r.out.wait_for(b"Enter Password: ", start=m)
        r.type(b"wubzo\r")
        m = r.out.wait_for(b"main> ", start=m)
        r.type(b"ver\r")
        r.out.wait_for(b"main> ", start=m)
        r.type(b"\x1d")
        self.assertEqual(r.proc.wait(30), 0)
        self.assertFalse(netns_exists(gw_ns.decode()) or netns_exists(lan_ns.decode()), "namespaces left")


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
