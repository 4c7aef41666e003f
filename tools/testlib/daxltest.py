"""Helpers for end-to-end tests: a simulated board root, the gateway process
(optionally under the supervisor), its console output and the board's
control socket. Tests run inside tools/sandbox (see ARCHITECTURE.md)."""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
# A bound for a gateway's start-up (to its tick timer, its listeners): a
# sanitizer build on a machine busy with other builds may take many seconds.
START_TIMEOUT = 60


def parse_args(argv=None):
    """--daxl PATH --source DIR, as daxl_e2e passes them; the rest is left
    for unittest."""
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--daxl", required=True)
    ap.add_argument("--source", default=SOURCE)
    a, rest = ap.parse_known_args(argv if argv is not None else sys.argv[1:])
    # The gateway starts in its board root: paths given relative to here.
    a.daxl = os.path.abspath(a.daxl)
    a.source = os.path.abspath(a.source)
    return a, [sys.argv[0]] + rest


def in_sandbox():
    return bool(os.environ.get("DAXL_LAN_NS"))


def lan(cmd, **kw):
    """Runs a command in the LAN namespace of the sandbox."""
    return subprocess.run(["ip", "netns", "exec", os.environ["DAXL_LAN_NS"]] + cmd, **kw)


def lan_popen(cmd, **kw):
    return subprocess.Popen(["ip", "netns", "exec", os.environ["DAXL_LAN_NS"]] + cmd, **kw)


def kill(proc):
    """Ends a process and closes the pipes it was given."""
    if proc.poll() is None:
        proc.kill()
        proc.wait(5)
    for f in (proc.stdin, proc.stdout, proc.stderr):
        if f:
            try:
                f.close()
            except OSError:
                pass


class LineReader:
    """Whole lines of a pipe, read straight from its descriptor: a buffered
    reader behind select() would hide lines it has already taken in."""

    def __init__(self, pipe):
        self.fd = pipe.fileno()
        self.buf = b""

    def line(self, timeout):
        """The next line (without its end), or None after the time-out."""
        import select
        end = time.monotonic() + timeout
        while b"\n" not in self.buf:
            left = end - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    return None
                self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode(errors="replace")


class Board:
    """A board root in a temporary directory (removed by close())."""

    def __init__(self, model="DAXL8", conf=None, source=SOURCE):
        self.dir = tempfile.mkdtemp(prefix="daxl-e2e-")
        args = [os.path.join(source, "tools", "mkboard"), "--force", "--model", model]
        conf = dict(conf or {})
        # On a time-scaled board a busy machine's stall of a fraction of a
        # second is seconds of board time: its watchdog then only records a
        # starvation, unless the test asks for the reset.
        if float(conf.get("time_scale", 1)) > 1:
            conf.setdefault("watchdog_reset", "0")
        for k, v in conf.items():
            args += ["--set", f"{k}={v}"]
        subprocess.run(args + [self.dir], check=True)

    def path(self, board_path):
        return self.dir + board_path

    def ctl(self, line, timeout=5.0):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(os.path.join(self.dir, "board.sock"))
            s.sendall((line + "\n").encode())
            out = b""
            while True:
                b = s.recv(65536)
                if not b:
                    break
                out += b
        return out.decode(errors="replace")

    def get(self, name, timeout=5.0):
        """A value exposed by the program ("get NAME")."""
        reply = self.ctl("get " + name, timeout)
        m = re.match(r"\s*%s = (.*)" % re.escape(name), reply)
        if not m:
            raise RuntimeError("no value %s: %r" % (name, reply))
        return m.group(1).strip()

    def calls(self):
        return self.ctl("calls").splitlines()

    def gpio_log(self, since=None):
        """(board time ms, request) of each GPIO request the board still
        holds (the newest, board.conf model_log), or of those from the
        request numbered `since` (gpio_next) on."""
        out = []
        for line in self.ctl("gpio log" if since is None else "gpio since %d" % since).splitlines():
            t, req, _arg, _res = line.split()
            out.append((float(t), int(req)))
        return out

    def gpio_next(self):
        """The number the GPIO model's next request will get."""
        return int(self.ctl("gpio next"))

    def mp_channels(self):
        """The simulated media processor's voice channels: {timeslot: channel}."""
        out = {}
        for line in self.ctl("mp state").splitlines():
            m = re.match(r"channel (\d+) type \d+ timeslot (\d+) conf -1$", line)
            if m:
                out[int(m.group(2))] = int(m.group(1))
        return out

    def mp_commands(self, timeslot, frames=10000):
        """Command words (w0 = length, w1 = class/type, w2 = function code,
        w3, then the parameters) the media processor received on the channel
        of a timeslot (a port), in order; [] without such a channel."""
        chan = self.mp_channels().get(timeslot)
        if chan is None:
            return []
        out = []
        for line in self.ctl("mp log %d" % frames).splitlines():
            m = re.match(r"\d+ rx kind \d+ ch 0x([0-9a-f]{4}) ", line)
            if not m or int(m.group(1), 16) != chan:
                continue
            for ln, cls, typ, fc, rest in re.findall(
                    r"\[idx \d+ len (\d+) (\d+)/(\d+) 0x([0-9a-f]{4})([^\]\(]*)\]", line):
                out.append([int(ln), int(cls) << 8 | int(typ), int(fc, 16), 0] + [int(x, 16) for x in rest.split()])
        return out

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Gateway:
    """The daxl process in a board root; its output is collected line by
    line (console lines end in \\r or \\n)."""

    def __init__(self, daxl, board, supervise=False, source=SOURCE):
        self.board = board
        daxl = os.path.abspath(daxl)  # it runs in the board root
        cmd = [daxl]
        if supervise:
            cmd = [os.path.join(source, "tools", "supervise"), board.dir, daxl]
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, cwd=board.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.lines = []  # (monotonic time, text)
        self._cv = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        buf = b""
        while True:
            chunk = self.proc.stdout.read1(4096) if hasattr(self.proc.stdout, "read1") \
                else self.proc.stdout.read(1)
            if not chunk:
                break
            buf += chunk
            parts = re.split(rb"[\r\n]", buf)
            buf = parts.pop()
            with self._cv:
                for p in parts:
                    if p:
                        self.lines.append((time.monotonic(), p.decode(errors="replace")))
                self._cv.notify_all()
        with self._cv:
            if buf:
                self.lines.append((time.monotonic(), buf.decode(errors="replace")))
            self._cv.notify_all()

    def output(self):
        with self._cv:
            return [t for _, t in self.lines]

    def wait_line(self, pattern, timeout=10.0, start=0):
        """Waits for a line matching the regex; returns (index, time, match)."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cv:
            i = start
            while True:
                while i < len(self.lines):
                    m = rx.search(self.lines[i][1])
                    if m:
                        return i, self.lines[i][0], m
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no line /%s/ in %.1fs; last lines: %r" %
                                       (pattern, timeout, [t for _, t in self.lines[-15:]]))
                self._cv.wait(left)

    def wait_ctl(self, timeout=10.0):
        """Waits until the board's control socket answers."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.board.ctl("help", timeout=1.0)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)

    def wait_exit(self, timeout=10.0):
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)
        self._reader.join(2)
        if not self._reader.is_alive():
            self.proc.stdout.close()


class ByteStream:
    """Bytes arriving on a descriptor, collected by a thread; tests wait for
    an exact byte string or a pattern and take what came."""

    def __init__(self, fd):
        self.fd = fd
        self.data = b""
        self.eof = False
        self._cv = threading.Condition()
        self._go = threading.Event()
        self._go.set()
        self._t = threading.Thread(target=self._read, daemon=True)
        self._t.start()

    def hold(self):
        """Stops reading after the read under way: the writer's side fills."""
        self._go.clear()

    def release(self):
        self._go.set()

    def _read(self):
        while True:
            self._go.wait()
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            with self._cv:
                if not chunk:
                    self.eof = True
                    self._cv.notify_all()
                    return
                self.data += chunk
                self._cv.notify_all()

    def wait_for(self, what, timeout=10.0, start=0):
        """Waits until the bytes from start on hold `what` (bytes, or a
        compiled regex on bytes); returns the offset just past it."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                if isinstance(what, bytes):
                    i = self.data.find(what, start)
                    if i >= 0:
                        return i + len(what)
                else:
                    m = what.search(self.data, start)
                    if m:
                        return m.end()
                left = deadline - time.monotonic()
                if left <= 0 or self.eof:
                    raise TimeoutError("no %r in %r" % (what, self.data[start:][-400:]))
                self._cv.wait(min(left, 0.2))

    def wait_eof(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._cv:
            while not self.eof:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("stream still open; last bytes %r" % self.data[-200:])
                self._cv.wait(left)

    def mark(self):
        with self._cv:
            return len(self.data)

    def since(self, start):
        with self._cv:
            return self.data[start:]


class SerialConsole:
    """The board's serial console: a pseudo-terminal whose slave the board
    model opens as /dev/ttyS0 (board.conf serial_pty). The test holds the
    master (and keeps a slave open, so the master survives restarts)."""

    def __init__(self):
        import pty
        self.master, self._slave = pty.openpty()
        self.path = os.ttyname(self._slave)
        self.out = ByteStream(self.master)

    def conf(self):
        return {"serial_pty": self.path}

    def type(self, data):
        os.write(self.master, data)

    def close(self):
        for fd in (self._slave, self.master):
            try:
                os.close(fd)
            except OSError:
                pass


class TcpClient:
    """A TCP client on the LAN side (socat in the LAN namespace) to the
    gateway; bytes both ways are passed unchanged."""

    def __init__(self, port=5003, host=None):
        host = host or os.environ.get("DAXL_GW_IP", "198.18.0.2")
        self.proc = lan_popen(["socat", "-t", "0.2", "-", "TCP:%s:%d" % (host, port)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.out = ByteStream(self.proc.stdout.fileno())

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def close(self):
        kill(self.proc)


PROMPT = b"\n\rmain> "


def onlcr(b):
    """Bytes as the serial console's terminal shows them (LF to CR LF)."""
    return b.replace(b"\n", b"\r\n")


def login_banner(model):
    """The console's login banner of a model (bytes)."""
    return (b"\r\n###############################################\r\n  eKORA %s Gateway\r\n  %s-6.1Ga (26 Jan 2016) \r\n"
            b"###############################################\r\n\r\nEnter Password: " % (model, model))


class ConsoleGateway:
    """Mixin of unittest.TestCase: the gateway on a board whose serial
    console the test holds (self.serial, self.board, self.gw), started up
    to its tick timer and its TCP maintenance listener."""

    def start_console(self, daxl, model="DAXL8", conf=None, supervise=False, prepare=None):
        self.serial = SerialConsole()
        self.addCleanup(self.serial.close)
        c = self.serial.conf()
        c.update(conf or {})
        self.board = Board(model, c)
        self.addCleanup(self.board.close)
        if prepare:
            prepare(self.board)
        self.gw = Gateway(daxl, self.board, supervise=supervise)
        self.addCleanup(self.gw.stop)
        self.model = model.encode()
        # Whole lines, to their line feed: the terminal passes a line's end
        # on apart from its text, and a test's mark must fall after it.
        self.serial.out.wait_for(re.compile(rb"\[DEBUG\] Timer_1_HISR: [^\n]*\n"), timeout=START_TIMEOUT)
        # The web server thread's first line comes when that thread runs.
        self.serial.out.wait_for(re.compile(rb"Http server thread started[^\n]*\n"), timeout=START_TIMEOUT)
        self.gw.wait_line(r"TCP maintenance port : 5003", timeout=START_TIMEOUT)

    def welcomed(self, port=5003):
        """A TCP client at the password prompt (connecting again while the
        gateway still counts the one before)."""
        deadline = time.monotonic() + 10
        while True:
            c = TcpClient(port)
            self.addCleanup(c.close)
            try:
                c.out.wait_for(b"TCP_PASS : ", timeout=3)
                return c
            except TimeoutError:
                c.close()
                if time.monotonic() > deadline:
                    raise

    def remote_login(self):
        """A TCP client through the maintenance password and the console login."""
        c = self.welcomed()
        c.send(b"kvostad\r")
        m = c.out.wait_for(b"OK! You are accepted!\n\r")
        c.send(b" ")  # any key starts the login; the key is not part of the password
        end = c.out.wait_for(login_banner(self.model), start=m)
        self.assertEqual(c.out.since(m), login_banner(self.model))
        c.send(b"wubzo\r")
        c.out.wait_for(b"*****\n\r\r\n" + PROMPT, start=end)
        self.assertEqual(c.out.since(end), b"*****\n\r\r\n" + PROMPT)
        return c

    def run_line(self, c, typed, timeout=10):
        """Types a line; what came back up to the next prompt."""
        m = c.out.mark()
        c.send(typed)
        end = c.out.wait_for(PROMPT, start=m, timeout=timeout)
        return c.out.since(m)[:end - m]

    def serial_login(self):
        m = self.serial.out.mark()
        self.serial.type(b"k")
        self.serial.out.wait_for(onlcr(login_banner(self.model)), start=m)
        m = self.serial.out.mark()
        self.serial.type(b"wubzo\r")
        self.serial.out.wait_for(onlcr(PROMPT), start=m)

    def serial_line(self, typed, want, timeout=10):
        m = self.serial.out.mark()
        self.serial.type(typed)
        self.serial.out.wait_for(onlcr(want), start=m, timeout=timeout)
        return self.serial.out.since(m)

def ie_list(area):
    """(id, value) of every IE of an IE area (an id with bit 7 set is one byte)."""
    out, off = [], 0
    while off < len(area):
        i = area[off]
        if i & 0x80:
            out.append((i, b""))
            off += 1
            continue
        if off + 1 >= len(area):
            break
        n = area[off + 1]
        out.append((i, area[off + 2:off + 2 + n]))
        off += 2 + n
    return out


def ie(area, ie_id):
    """The value of the first IE with the id, or None."""
    return next((v for i, v in ie_list(area) if i == ie_id), None)


def tlv(ie_id, value):
    return bytes([ie_id, len(value)]) + value


class LanPeer:
    """A Python program (source text) run in the LAN namespace: it prints
    "ready", then one JSON record per line (hex "ies" become bytes "area");
    cmd() writes a line to its standard input."""

    def __init__(self, source, ready_timeout=30):
        import json  # noqa: F401
        self.proc = lan_popen([sys.executable, "-u", "-c", source], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
        self.reader = LineReader(self.proc.stdout)
        assert (self.reader.line(ready_timeout) or "").strip() == "ready"
        self.msgs = []

    def cmd(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def read(self, timeout):
        import json
        line = self.reader.line(timeout)
        if line and line.startswith("{"):
            d = json.loads(line)
            if "ies" in d:
                d["area"] = bytes.fromhex(d["ies"])
            self.msgs.append(d)

    def wait(self, match, timeout, start=0, what="a message"):
        """(index, record) of the first record from start on for which match
        holds; raises TimeoutError."""
        end = time.monotonic() + timeout
        i = start
        while True:
            while i < len(self.msgs):
                if match(self.msgs[i]):
                    return i, self.msgs[i]
                i += 1
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %s in %.1fs: %s" % (what, timeout, [
                    (m.get("peer", ""), m.get("code")) for m in self.msgs][-40:]))
            self.read(left)

    def drain(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.read(end - time.monotonic())

    def stop(self):
        kill(self.proc)
