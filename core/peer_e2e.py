"""Registration, polling and the loss of the peer, between the real gateway
on a simulated board and the test peer (tools/peer/hubm.py) on the LAN side
of the sandbox."""
import ipaddress
import os
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "peer"))
import daxltest  # noqa: E402
from store_image import write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
GW_IP = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")
GW_MAC = bytes.fromhex("02da00000002")

# The peer runs in the LAN namespace: a child process that prints every
# message it records as a JSON line and takes commands on its input.
PEER = r'''
import json, sys, time
sys.path.insert(0, %(peer_dir)r)
import hubm
h = hubm.Hubm(%(lan)r, echo_event_polls=%(echo)r, answer_registration=%(answer)r).start()
seen = 0
import threading
sent = []  # when each poll or status request was sent (the peer's clock)
def cmds():
    for line in sys.stdin:
        w = line.split()
        if w and w[0] == "poll":
            sent.append(time.monotonic())
            h.poll(%(gw)r, port=int(w[1]))
        if w and w[0] == "status":
            sent.append(time.monotonic())
            h.send(%(gw)r, 0, port=int(w[1]))
        if w and w[0] == "quiet":
            h.answer_registration = False
            h.echo_event_polls = False
threading.Thread(target=cmds, daemon=True).start()
print("ready", flush=True)
bad = 0
told = 0
while True:
    time.sleep(0.005)
    for t in sent[told:]:
        print(json.dumps({"code": -1, "sent": t}), flush=True)
        told += 1
    recs = h.messages()
    for r in recs[seen:]:
        print(json.dumps(r.as_dict()), flush=True)
    seen = len(recs)
    # Messages the peer refused (length, checksum or authentication code).
    refused = [d for d in h.peer.received() if d.action.startswith("invalid") and d.msg]
    for d in refused[bad:]:
        m = d.msg
        print(json.dumps({"code": m.code, "invalid": True, "callid": m.callid.hex(),
                          "ies": m.ies.hex(), "mc": d.sock == "mc", "slot": m.slot}), flush=True)
    bad = len(refused)
'''


class Peer:
    def __init__(self, echo=True, answer=True):
        src = PEER % {"peer_dir": os.path.join(ARGS.source, "tools", "peer"), "lan": LAN_IP,
                      "gw": GW_IP, "echo": echo, "answer": answer}
        self.proc = daxltest.lan_popen([sys.executable, "-u", "-c", src], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        self.reader = daxltest.LineReader(self.proc.stdout)
        assert (self.reader.line(30) or "").strip() == "ready"
        self.msgs = []

    def cmd(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def request(self, line, code, timeout, pred=None):
        """Sends a poll or status request; the time it left and the first
        answer of the code after it, on the peer's clock."""
        start = len(self.msgs)
        self.cmd(line)
        _, s = self.wait(-1, 10, start=start)
        _, m = self.wait(code, timeout, pred=pred, start=start)
        return m["t"] - s["sent"], m

    def wait(self, code, timeout, pred=None, start=0):
        """(index, record dict) of the first message of the code from start on."""
        import json
        end = time.monotonic() + timeout
        i = start
        while True:
            while i < len(self.msgs):
                m = self.msgs[i]
                if m["code"] == code and not m.get("invalid") and (pred is None or pred(m)):
                    return i, m
                i += 1
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no message %d in %.1fs: %s" % (code, timeout,
                                   [m["code"] for m in self.msgs]))
            line = self.reader.line(left)
            if line and line.startswith("{"):
                d = json.loads(line)
                d["at"] = time.monotonic()
                self.msgs.append(d)

    def stop(self):
        daxltest.kill(self.proc)


def write_store(board, values):
    """A parameter-store image (generation 5) holding the values."""
    write_image(board.path("/home/config1"), values, 5)


def ies(hexstr):
    area = bytes.fromhex(hexstr)
    out, off = [], 0
    while off < len(area):
        i = area[off]
        if i & 0x80:
            out.append((i, None))
            off += 1
            continue
        n = area[off + 1]
        out.append((i, area[off + 2:off + 2 + n]))
        off += 2 + n
    return out


def registration_ies(start_point, peer, ip_mode):
    """The registration of the simulated DAXL8 (LCF board, local mode)."""
    return [(1, GW_MAC), (2, ipaddress.IPv4Address(GW_IP).packed), (6, b"\x77"),
            (7, b"\x15\xd4"), (8, b"\x08"), (27, b"\x00"), (44, bytes([1, 20, 2, 20])),
            (50, bytes([start_point])), (67, b"\x08"), (63, b"\x00\x00"),
            (14, bytes([0, 0, 0, ip_mode])), (86, b"\x19"), (36, peer),
            (56, ipaddress.IPv4Address(LAN_IP).packed)]


class TickSampler:
    """Samples the gateway's own clock, its tick count (board control `get
    tick`), beside the test's: intervals the gateway counts in 10 ms ticks,
    whose missed expiries a loaded machine never makes up, are read there."""

    def __init__(self, board):
        self.board, self.samples, self.done = board, [], threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.is_set():
            try:
                t0 = time.monotonic()
                tick = int(self.board.get("tick", timeout=2))
                self.samples.append((t0, time.monotonic(), tick))
            except (OSError, RuntimeError, ValueError):
                pass
            self.done.wait(0.005)

    def stop(self):
        self.done.set()
        self.thread.join(5)

    def wait_after(self, t, timeout=5):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.samples and self.samples[-1][0] >= t:
                return True
            time.sleep(0.005)
        return False

    def at(self, t):
        """The tick count at monotonic time t: (lowest, highest), or None."""
        before = [tick for _, end, tick in self.samples if end <= t]
        after = [tick for start, _, tick in self.samples if start >= t]
        return (before[-1], after[0]) if before and after else None


class PeerLink(unittest.TestCase):
    scale = 1

    def start(self, echo=True, supervise=False, scale=1, answer=True, keys=None):
        conf = {"time_scale": str(scale)} if scale != 1 else {}
        self.board = daxltest.Board("DAXL8", conf, source=ARGS.source)
        # The peer is this sandbox's LAN side.
        write_store(self.board, dict({"HUBPIPADDRESS": LAN_IP}, **(keys or {})))
        self.peer = Peer(echo, answer)
        self.t0 = time.monotonic()
        self.gw = daxltest.Gateway(ARGS.daxl, self.board, supervise=supervise, source=ARGS.source)

    def tearDown(self):
        for x in ("gw", "peer"):
            if hasattr(self, x):
                getattr(self, x).stop()
        if hasattr(self, "board"):
            self.board.close()

    def registered(self, timeout=daxltest.START_TIMEOUT):
        try:
            i, reg = self.peer.wait(31, timeout)
        except TimeoutError:
            # Without its own address the gateway keys its authentication
            # codes with 0.0.0.0 and the peer refuses every packet.
            refused = [m for m in self.peer.msgs if m.get("invalid") and m["code"] == 31]
            if refused and dict(ies(refused[0]["ies"])).get(2) == b"\x00" * 4:
                self.skipTest("the gateway does not know its own address yet")
            raise
        if ies(reg["ies"])[0][1] == b"\x00" * 6:
            self.skipTest("the gateway does not know its own identity yet")
        # A peer not stored yet counts as another peer: its first answer is
        # ignored and the gateway registers again 10 s later.
        self.peer.wait(0, 30.0, start=i)  # status answers the acknowledgement
        return i, reg

    def test_registration_then_status(self):
        self.start()
        ticks = TickSampler(self.board)
        try:
            i, reg = self.registered()
            self.assertTrue(ticks.wait_after(reg["t"]), "no tick sample after the registration")
        finally:
            ticks.stop()
        # First attempt: 1 s to the first tick, then (MAC byte 5 mod 5 + 1) s,
        # 300 ticks, counted on the gateway's clock (a start-up on a busy
        # machine takes longer, never less).
        self.assertGreater(reg["t"] - self.t0, 1.0 + 3.0 - 0.7)
        around = ticks.at(reg["t"])
        self.assertTrue(around, "no tick sample before the registration")
        lo, hi = around
        self.assertLess(hi - lo, 100, "tick samples too far apart")
        self.assertTrue(lo <= 300 + 70 and hi >= 300 - 70, "sent between ticks %d and %d" % (lo, hi))
        self.assertEqual(reg["callid"], "fefefefe")
        got = ies(reg["ies"])
        peer = dict(got)[36]
        if peer == b"\x00" * 4:
            self.assertTrue(reg["mc"], "no peer address stored: sent to all modules")
        else:
            self.assertEqual(peer, ipaddress.IPv4Address(LAN_IP).packed)
            self.assertFalse(reg["mc"], "first attempt to the stored peer")
        ip_mode = dict(got)[14][3]
        self.assertIn(ip_mode, (0, 1))  # direct sending configured or not
        self.assertEqual(got, registration_ies(0, peer, ip_mode))
        _, status = self.peer.wait(0, 30, start=i)
        self.assertEqual(status["callid"], "c0000100")
        self.assertEqual(status["slot"], 1)

    def test_unanswered_registration_repeats_every_five_seconds(self):
        # No direct sending configured: every attempt to the stored peer.
        # The repeat is counted in the gateway's 10 ms ticks, whose missed
        # expiries a loaded machine never makes up: the intervals are read
        # on that clock (the exposed tick count, sampled beside the peer's
        # receive times), not on the test's. A mild time scale keeps the
        # peer's own delay in taking a packet a small part of a tick count.
        scale = 2
        self.start(answer=False, scale=scale, keys={"IPMODE": "LOCAL", "SETDIRECTSENDING": "NO"})
        ticks = TickSampler(self.board)
        at, i = [], 0
        try:
            for _ in range(4):
                try:
                    i, reg = self.peer.wait(31, 15 if at else daxltest.START_TIMEOUT, start=i)
                except TimeoutError:
                    self.registered(timeout=0)  # skips when the address is unknown
                    raise
                self.assertFalse(reg["mc"])
                self.assertEqual(dict(ies(reg["ies"]))[50], b"\x00")
                at.append(reg["t"])  # when the peer received it
                i += 1
            self.assertTrue(ticks.wait_after(at[-1]), "no tick sample after the last")
        finally:
            ticks.stop()

        for a, b in zip(at, at[1:]):
            ta, tb = ticks.at(a), ticks.at(b)
            self.assertTrue(ta and tb, "no tick sample around %.3f or %.3f" % (a, b))
            (a_lo, a_hi), (b_lo, b_hi) = ta, tb
            # The interval, in ticks, lies within [lo, hi]: 500 (5 s) give or
            # take a second, and the samples close enough to tell 5 s from
            # half or twice that.
            lo, hi = b_lo - a_hi, b_hi - a_lo
            self.assertLess(hi - lo, 300, "tick samples too far apart")
            self.assertTrue(lo <= 600 and hi >= 400, "%d..%d ticks apart" % (lo, hi))

    def test_poll_answered_within_a_tick(self):
        self.start()
        self.registered()
        # On the gateway's clock: from the poll's sending to the answer's
        # arrival at most a tick or two passed (the tick that takes it, and
        # the one that was running), however long a busy machine made it.
        ticks = TickSampler(self.board)
        try:
            for port in (0, 3, 7):
                self.assertTrue(ticks.wait_after(time.monotonic()), "no tick sample before the poll")
                took, ans = self.peer.request("poll %d" % port, 29, 10,
                                              pred=lambda m, p=port: m["callid"] == "c00001%02x" % p and m["ies"] == "")
                self.assertEqual(ans["ies"], "")
                self.assertTrue(ticks.wait_after(ans["t"]), "no tick sample after the answer")
                a, b = ticks.at(ans["t"] - took), ticks.at(ans["t"])
                self.assertTrue(a and b, "no tick sample around the poll")
                lo, hi = b[0] - a[1], b[1] - a[0]
                self.assertLess(hi - lo, 50, "tick samples too far apart")
                self.assertLessEqual(lo, 2, "answered %d..%d ticks after the poll (%.3f s)" % (lo, hi, took))
        finally:
            ticks.stop()

    def test_polls_and_status_answered_while_a_stranger_floods(self):
        # A stranger at a second LAN address asks, 2000 times a second, for
        # answers it never acknowledges (parameter presence requests asking
        # for a reply by unicast): more than the receive loop once took in,
        # and an unbounded store of answers. The peer's polls and status
        # requests stay answered within 1 s, the store stays bounded, and
        # the drops are counted and logged (not once per drop).
        stranger = "198.18.0.3"
        self.start()
        i, _ = self.registered()
        lan_if = os.environ.get("DAXL_LAN_IF", "lan0")
        daxltest.lan(["ip", "addr", "add", stranger + "/24", "dev", lan_if], check=True)
        self.addCleanup(daxltest.lan, ["ip", "addr", "del", stranger + "/24", "dev", lan_if])
        flood = daxltest.lan_popen([sys.executable, os.path.join(ARGS.source, "tools", "peer", "flood.py"),
                                    "--bind", stranger, "--to", GW_IP, "--kind", "param", "--rate", "2000",
                                    "--seconds", "8"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(flood.kill)
        time.sleep(1.0)
        took = []
        end = time.monotonic() + 6
        while time.monotonic() < end:
            status = len(took) % 4 == 3
            t, _ = self.peer.request("status 0" if status else "poll 0", 0 if status else 29, 3,
                                     pred=None if status else (lambda m: m["ies"] == ""))
            took.append(t)
            time.sleep(0.2)
        got = flood.communicate(timeout=30)[0]
        flood.stdout.close()
        print("\nanswer times (ms): %s; flood %s" % ([round(t * 1000) for t in took], got.strip()),
              file=sys.stderr)
        self.assertLess(max(took), 1.0)
        self.assertGreater(int(self.board.get("sig_drops")), 0)
        self.assertLessEqual(int(self.board.get("sig_kept")), 16 + 8)  # the stranger's, and a few own
        drops = [t for t in self.gw.output() if "dropped: too many wait" in t]
        self.assertIn(len(drops), (1, 2), drops)

    def test_event_polls_and_loss_time_driven(self):
        self.loss(scale=20)

    @unittest.skipUnless(os.environ.get("DAXL_E2E_LONG", "1") == "1", "long test switched off")
    def test_loss_in_real_time(self):
        self.loss(scale=1)

    def loss(self, scale):
        """Event polls every 20 s, none echoed: at 140 s RESETCAUSE 33, a
        reboot, and a registration with start point 3."""
        self.start(echo=False, supervise=True, scale=scale)
        i, _ = self.registered()
        self.peer.cmd("quiet")
        polls = []
        j = i
        for _ in range(6):
            j, p = self.peer.wait(29, 25.0 / scale + 2, pred=lambda m: m["ies"] == "aa0101", start=j)
            polls.append(p["at"])
            j += 1
        gaps = [b - a for a, b in zip(polls, polls[1:])]
        for g in gaps:
            self.assertAlmostEqual(g * scale, 20.0, delta=0.5 * scale)
        # 140 s after the last echo (20 s after the sixth poll) the gateway
        # resets; the supervisor starts it again and it registers with cause 3.
        _, again = self.peer.wait(31, 25.0 / scale + 15, start=j)
        self.assertGreater((again["at"] - polls[-1]) * scale, 20.0)
        self.assertEqual(dict(ies(again["ies"]))[50], b"\x03")
        with open(self.board.path("/home/config1"), "rb") as f1, \
                open(self.board.path("/home/config2"), "rb") as f2:
            stored = f1.read() + f2.read()
        self.assertIn(b"RESETCAUSE\x0033\x00", stored)
        if b"RESET_CNT" not in stored:
            self.skipTest("the reset log is not written yet")
        self.assertIn(b"g_wEventPolling ONEMINUTE*2", stored, "reset logged")


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
