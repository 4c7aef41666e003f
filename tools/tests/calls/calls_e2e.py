"""Whole calls end to end: the real gateway (daxl_calls: daxl with the
test-only "idle" control) on a simulated board under tools/supervise in the
sandbox, the call-control peer and the tests' RTP endpoints in the LAN
namespace (lanpeer.py), the telephone played through the board's control
socket. Each row of ROWS is a small script of steps and the line events the
peer must receive for it, exactly once and in order; every row ends with the
same check that the gateway is idle again: no media-processor channel or
conference, no relay entry, multicast relay, security association or SRTP
context, every port's line, caller-ID and voice-path state as after
registration, nothing kept for retransmission and no retransmission timer.

  calls_e2e.py --daxl BUILD/tools/tests/calls/daxl_calls [--boards LIST] [--rows REGEX] [--ci]

LIST: comma-separated MODEL/BOARD (DAXL4/LCF, DAXL4/SLX, DAXL8/LCF,
DAXL8/SLX, DAXL32/LCF, DAXL32/SLX) or "all"; the default is the CI pair."""
import argparse
import json
import os
import re
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "testlib"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "peer"))
sys.path.insert(0, os.path.join(SOURCE, "core"))
import daxltest  # noqa: E402
import hubm  # noqa: E402
import media  # noqa: E402
import sigpeer as sp  # noqa: E402
from store_image import write_image  # noqa: E402

ALL_BOARDS = ["DAXL4/LCF", "DAXL4/SLX", "DAXL8/LCF", "DAXL8/SLX", "DAXL32/LCF", "DAXL32/SLX"]
CI_BOARDS = ["DAXL4/LCF", "DAXL32/SLX"]
GW_IP = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")
# Message codes of the call (the peer's and the gateway's).
CLOSE_RTP, DISCONNECT, TONE_RING, EVT_FAX = 65, 67, 68, 74
LINE_EVENTS = (hubm.EVT_OFFHOOK, hubm.EVT_ONHOOK, hubm.EVT_FLASH, hubm.EVT_DIGIT, EVT_FAX)
FIRST_PORT = {"DAXL4": 4, "DAXL8": 0, "DAXL32": 0}
PORTS = {"DAXL4": 4, "DAXL8": 8, "DAXL32": 32}


def parse_args():
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--daxl", required=True)
    ap.add_argument("--source", default=SOURCE)
    ap.add_argument("--boards", default=os.environ.get("DAXL_CALLS_BOARDS", ",".join(CI_BOARDS)))
    ap.add_argument("--rows", default="", help="only the rows whose name matches this regex")
    ap.add_argument("--ci", action="store_true", help="a row marked for some CI boards runs only there")
    a, rest = ap.parse_known_args()
    a.daxl = os.path.abspath(a.daxl)
    a.boards = ALL_BOARDS if a.boards == "all" else [b for b in a.boards.split(",") if b]
    for b in a.boards:
        if b not in ALL_BOARDS:
            ap.error("unknown board %s (one of %s)" % (b, ", ".join(ALL_BOARDS)))
    return a, [sys.argv[0]] + rest


ARGS, UNITTEST_ARGV = parse_args()


# ------------------------------------------------------------ the telephone

class Phone:
    """The analog telephones of a board, played through its control socket.
    A script is a list of (on_hook, ticks) stretches counted in the
    gateway's hook reads; after the last the line stays at its level."""

    def __init__(self, board, kind):
        self.board, self.kind = board, kind
        self.on_hook = {}

    def ctl(self, line):
        reply = self.board.ctl(line)
        if not reply.startswith("ok"):
            raise AssertionError("%s: %r" % (line, reply))

    def hook(self, port, on_hook):
        if self.kind == "LCF":
            self.ctl("lcf hook %d %s" % (port, "on" if on_hook else "off"))
        else:
            self.ctl("slx hook %d %s" % (port, "on" if on_hook else "off"))
        self.on_hook[port] = on_hook

    def script(self, port, segs):
        if self.kind == "LCF":
            self.ctl("lcf seq %d %s" % (port, " ".join("%s:%d" % ("on" if o else "off", n) for o, n in segs)))
        else:
            # The chip model counts each stretch from the one before,
            # alternating from the present level; after the last the level
            # changes once more, so the final stretch is left out.
            cur = self.on_hook.get(port, True)
            polls = [] if segs[0][0] != cur else [segs[0][1]]
            if segs[0][0] != cur:
                polls.append(1)
            rest = segs[1:] if segs[0][0] == cur else segs
            for (o, n), nxt in zip(rest, rest[1:]):
                assert o != nxt[0], "stretches must alternate"
                polls.append(n)
            self.ctl("slx hookpolls %d %s" % (port, " ".join(str(n) for n in polls)))
        self.on_hook[port] = segs[-1][0]

    def pulses(self, port, digits, brk=6, mk=4, gap=40):
        segs = []
        for d in digits:
            n = 10 if d == "0" else int(d)
            for i in range(n):
                segs.append((True, brk))
                segs.append((False, mk if i + 1 < n else gap))
        self.script(port, segs)

    def flash(self, port, ticks=20):
        self.script(port, [(True, ticks), (False, 1)])


# ------------------------------------------------------------ the LAN side

class LanPeer(daxltest.LanPeer):
    """lanpeer.py in the LAN namespace: the peer's messages by index K of
    the call IDs, its records (msgs), our acknowledged sends, the RTP
    endpoints' answers."""

    def __init__(self):
        argv = [os.path.join(HERE, "lanpeer.py"), "--bind", LAN_IP, "--gateway", GW_IP]
        self.acks, self.replies = {}, []
        self.n = 0
        super().__init__("import runpy, sys; sys.argv = %r; runpy.run_path(sys.argv[0], run_name='__main__')" % argv)

    def read(self, timeout):
        line = self.reader.line(timeout)
        if not line or not line.startswith("{"):
            return
        d = json.loads(line)
        if d.get("ev") == "acked":
            self.acks[d["id"]] = d["state"]
        elif "ies" in d:
            d["area"] = bytes.fromhex(d["ies"])
            self.msgs.append(d)
        else:
            self.replies.append(d)

    def wait_reply(self, pred, timeout, what):
        end = time.monotonic() + timeout
        while True:
            for i, r in enumerate(self.replies):
                if pred(r):
                    return self.replies.pop(i)
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer of %s in %.0fs" % (what, timeout))
            self.read(left)

    def send(self, code, area=b"", k=0, acked=True):
        """Sends a message to call-ID index k; waits for the gateway's ACK."""
        self.n += 1
        n = self.n
        self.cmd(json.dumps({"op": "send", "id": n, "code": code, "ies": area.hex(), "k": k}))
        if not acked:
            return
        end = time.monotonic() + 15  # generous under host load: what counts is the ACK
        while n not in self.acks:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("message %d not acknowledged" % code)
            self.read(left)
        if self.acks[n] != "acked":
            raise AssertionError("message %d %s" % (code, self.acks[n]))

    def op(self, **c):
        self.cmd(json.dumps(c))

    def wait_code(self, code, timeout, start=0, pred=None):
        return self.wait(lambda m: m["code"] == code and (pred is None or pred(m)), timeout, start,
                         "message %d" % code)


# ------------------------------------------------------------ the table

class Step:
    """One step of a row: what the phone, the peer or the test does, and
    the line events it must bring (code, port index, body)."""

    def __init__(self, what, run, events=()):
        self.what, self.run, self.events = what, run, list(events)


def off(k, event=True):
    return Step("off-hook %d" % k, lambda c: c.phone.hook(c.port(k), False),
                [(hubm.EVT_OFFHOOK, k, b"")] if event else [])


def on(k):
    return Step("on-hook %d" % k, lambda c: c.phone.hook(c.port(k), True), [(hubm.EVT_ONHOOK, k, b"")])


def pulses(k, digits):
    return Step("pulse %s on %d" % (digits, k), lambda c: c.phone.pulses(c.port(k), digits),
                [(hubm.EVT_DIGIT, k, bytes([10 if d == "0" else int(d)])) for d in digits])


def flash(k):
    return Step("flash %d" % k, lambda c: c.phone.flash(c.port(k)), [(hubm.EVT_FLASH, k, b"")])


def send(code, area, k=0, what=None):
    return Step(what or "message %d to %d" % (code, k), lambda c: c.peer.send(code, area, k))


def check(what, fn):
    """fn(context) waits for and asserts an observation."""
    return Step(what, fn)


def until(what, pred, timeout=5.0):
    def run(c):
        end = time.monotonic() + timeout
        while not pred(c):
            if time.monotonic() > end:
                raise AssertionError("%s: not seen in %.0fs; idle state %s" % (what, timeout, c.idle_text()))
            time.sleep(0.02)
    return Step(what, run)


def state(k, **want):
    """The port's idle-control values reach these (name=value)."""
    def ok(c):
        s = c.idle()
        return all(s.get("%s[%d]" % (n, c.port(k))) == v for n, v in want.items())
    return until("port %d: %s" % (k, want), ok)


def line_status(k, status):
    """The peer's line-status request answers the port's status (0 idle,
    1 busy, 2 blocked) and every other port idle."""
    def run(c):
        start = len(c.peer.msgs)
        c.peer.send(sp.LINE_CONTROL, sp.line_control_ies(1), 0)
        _, m = c.peer.wait_code(sp.LINE_CONTROL, 5, start=start)
        got = sp.ie_list(m["area"])
        st = dict(got)[4]
        want = bytes(status if i == k else 0 for i in range(c.ports)) + bytes(32 - c.ports)
        assert st == want, "line status %s, want %s" % (st.hex(), want.hex())
    return Step("line status of %d is %d" % (k, status), run)


class Row:
    """ci: the boards the row runs on in CI (--ci); None: every CI board.
    trace: the row reads the gateway's trace lines (SETCONFIGTRACE on)."""

    def __init__(self, name, steps, scale=1, ports=1, ci=None, trace=False):
        self.name, self.steps, self.scale, self.ports, self.ci, self.trace = name, steps, scale, ports, ci, trace

    def runs_on(self, board):
        return re.search(ARGS.rows, self.name) and (not ARGS.ci or self.ci is None or board in self.ci)


def silent_peer_resets(k):
    """The peer goes silent while port k is off-hook: polling supervision
    resets the gateway (cause 33), the supervisor starts it again, it
    registers with start point 3 and its ports come back idle."""
    def run(c):
        start = len(c.peer.msgs)
        c.peer.op(op="silent", on=True)
        c.peer.wait_reply(lambda r: r.get("op") == "silent", 5, "silent")
        c.gw.wait_line(r"\[supervisor\] reboot", timeout=30)
        c.peer.op(op="silent", on=False)
        c.peer.wait_reply(lambda r: r.get("op") == "silent", 5, "silent")
        c.phone.on_hook.clear()  # the new start finds every line on-hook
        _, reg = c.peer.wait_code(hubm.REGISTER, 30, start=start)
        assert dict(sp.ie_list(reg["area"])).get(hubm.IE_GW_RESET_CAUSE) == b"\x03", reg
        c.wait_registered(start)
    return Step("silent peer", run)


def tone(tone_id, on=True):
    """Message 68's tone IE: a tone id (22, 23, 26 ring; 0 stops all)."""
    return sp.ie(hubm.IE_TONE_RING_TYPE, bytes([tone_id, 1 if on else 0]))


def sees_call(k):
    # The port's DSP channel opens a little after the off-hook is reported:
    # wait for all three, then assert what is still missing.
    def seen(bad, c):
        return (any(b.startswith("line[%d] 2" % c.port(k)) for b in bad),
                any(b.startswith("conid[%d] %d" % (c.port(k), c.port(k))) for b in bad),
                any(b.startswith("channel ") for b in bad))  # the port's DSP channel

    def run(c):
        end = time.monotonic() + 10.0
        bad = c.left_behind()
        while not all(seen(bad, c)) and time.monotonic() < end:
            time.sleep(0.05)
            bad = c.left_behind()
        assert all(seen(bad, c)), (seen(bad, c), bad)
    return run


MSG_WAIT_LAMP = 0
DSCP, IE_DIFF_SERV = 46, 89
# Payload type and packet bytes of 20 ms per codec (the peer's codec IE is the payload type).
CODECS = {"G.711 A-law": (8, 160), "G.729": (18, 20)}


def ring_and_answer(k):
    """The far end's call rings port k, the telephone answers."""
    return [send(TONE_RING, tone(23), k, "ring"), state(k, ringing=1), off(k), state(k, ringing=0, line=2),
            send(TONE_RING, tone(0), k, "ring off")]


def connect(k, pt, ssrc):
    """Both directions of leg 1 to a new RTP endpoint of the LAN, 20 ms, DSCP marked."""
    def run(c):
        c.rtp_port += 2
        c.far = c.rtp_port
        c.peer.op(op="rtp_open", port=c.far)
        c.peer.wait_reply(lambda r: r.get("op") == "rtp_open" and r.get("port") == c.far, 5, "rtp_open")
        c.peer.send(hubm.ATTRIBUTES, sp.ie(IE_DIFF_SERV, [DSCP]))
        c.log0 = media.netc_next(c.board)
        for d in (1, 2):
            c.peer.send(sp.CONNECT, sp.connect_ies(LAN_IP, c.far, 1, d, codec=pt, packet_ms=20,
                                                   ssrc=ssrc if d == 2 else None), k)
        end = time.monotonic() + 5
        while media.relay_entries(c.board) != 4:
            assert time.monotonic() < end, c.board.ctl("netc")
            time.sleep(0.02)
    return Step("connect %d, payload type %d" % (k, pt), run)


def media_both_ways(k, pt, size, ssrc):
    """The DSP's packets reach the far end from the leg's port with the
    payload type, SSRC and DSCP (tshark and the endpoint agree); the far
    end's reach the DSP side."""
    def run(c):
        adds = media.relay_adds(c.board, c.log0)
        tx = [a for a in adds if a[7] == "1" and a[0] == "0"]
        rx = [a for a in adds if a[7] == "2" and a[0] == "0"]
        assert len(tx) == 1 and len(rx) == 1, adds
        leg = int(tx[0][2])
        assert (tx[0][3], int(tx[0][4]), tx[0][6]) == (LAN_IP, c.far, "%02x" % (DSCP << 2)), tx
        assert int(rx[0][4]) == leg, rx
        ena = [w for w in c.board.mp_commands(c.port(k)) if w[2] == 0x8000][-1]
        assert ena[5] == pt << 8 | 0x80, "payload type word %#x" % ena[5]
        cap = media.Capture(c.far)
        try:
            rtp = struct.pack(">BBHII", 0x80, pt, 1, 160, ssrc) + bytes(size)
            frame = media.udp_frame(GW_IP, 60000, "16.0.0.1", 50000 + 4 * c.port(k), rtp)
            for _ in range(3):
                r = c.board.ctl("netc inject dsp %s" % frame.hex())
                assert r.startswith("forwarded"), r
            pkts = cap.packets(3)
        finally:
            cap.stop()
        want = [GW_IP, str(leg), LAN_IP, str(c.far), str(DSCP), "0x%08x" % ssrc, str(pt)]
        assert pkts == [want] * 3, (pkts, want)
        c.peer.op(op="rtp_stats", port=c.far)
        st = c.peer.wait_reply(lambda r: r.get("ev") == "rtp" and r.get("port") == c.far, 5, "rtp_stats")
        got = [(s["src"], s["pt"], s["ssrc"], s["count"], s["tos"]) for s in st["streams"]]
        assert got == [("%s:%d" % (GW_IP, leg), pt, ssrc, 3, DSCP << 2)], got
        rx0 = media.relay_rx_packets(c.board)
        c.peer.op(op="rtp_send", port=c.far, to="%s:%d" % (GW_IP, leg), pt=pt, ssrc=0x5EED0000 + pt, n=5, ms=20)
        end = time.monotonic() + 5
        while media.relay_rx_packets(c.board) < rx0 + 5:
            assert time.monotonic() < end, "far end's media to the DSP: %s" % c.board.ctl("netc")
            time.sleep(0.02)
    return Step("media both ways on %d" % k, run)


def release_and_hang_up(k):
    """The far end releases (both directions), the telephone hangs up, the port is closed."""
    return [send(DISCONNECT, sp.disconnect_ies(1, 2), k, "disconnect transmit"),
            send(DISCONNECT, sp.disconnect_ies(1, 1), k, "disconnect receive"),
            until("relay entries removed", lambda c: media.relay_entries(c.board) == 0),
            on(k), send(CLOSE_RTP, b"", k, "close")]


def connected_call(name, k=1):
    pt, size = CODECS[name]
    ssrc = 0x11220000 + pt
    return Row("incoming call connected, %s 20 ms, media both ways, far end releases" % name,
               ring_and_answer(k) + [connect(k, pt, ssrc), media_both_ways(k, pt, size, ssrc)]
               + release_and_hang_up(k))


def dsp(what, fn, events=(), k=1):
    """fn(context, the media processor, the DSP channel of port k)."""
    return Step(what, lambda c: fn(c, c.mp, c.mp.channel(c.port(k))), events)


FOIP, DUAL_FILTER, DEVICE = 7, 0x80E3, 0xFFFF  # fax channel type, fax echo canceller, device commands


def leg_port(port):
    """The network-side RTP port of a port's leg 1 in the gateway's port plan."""
    return 8002 + 4 * port


def connect_ports(k, j):
    """Both directions of port k's leg 1 to port j's leg on the gateway's own address."""
    def run(c):
        for d in (1, 2):
            c.peer.send(sp.CONNECT, sp.connect_ies(GW_IP, leg_port(c.port(j)), 1, d, codec=8, packet_ms=20,
                                                   ssrc=0x22330000 + k if d == 2 else None), k)
    return Step("connect %d to %d" % (k, j), run)


def media_between(k, j):
    """What port k's DSP sends reaches the relay's receive side of port j."""
    def run(c):
        end = time.monotonic() + 5
        while media.relay_entries(c.board) != 8:
            assert time.monotonic() < end, c.board.ctl("netc")
            time.sleep(0.02)
        rx0 = media.relay_rx_packets(c.board)
        rtp = struct.pack(">BBHII", 0x80, 8, 1, 160, 0x22330000 + k) + bytes(160)
        frame = media.udp_frame(GW_IP, 60000, "16.0.0.1", 50000 + 4 * c.port(k), rtp)
        for _ in range(3):
            r = c.board.ctl("netc inject dsp %s" % frame.hex())
            assert r.startswith("forwarded"), r
        while media.relay_rx_packets(c.board) < rx0 + 3:
            assert time.monotonic() < end, "media of %d to %d: %s" % (k, j, c.board.ctl("netc"))
            time.sleep(0.02)
    return Step("media %d to %d" % (k, j), run)


def two_ports(k=1, j=2):
    return Row("two ports of one gateway connected to each other", [off(k)] + ring_and_answer(j) + [
        connect_ports(k, j), connect_ports(j, k), media_between(k, j), media_between(j, k)]
        + [send(DISCONNECT, sp.disconnect_ies(1, d), p) for p in (k, j) for d in (2, 1)]
        + [until("relay entries removed", lambda c: media.relay_entries(c.board) == 0), on(k), on(j)]
        + [send(CLOSE_RTP, b"", p, "close %d" % p) for p in (k, j)])


def fax_switch_once(c, mp):
    """The voice channel replaced once, on the device, by a fax channel
    ending its set-up with the UDPTL encapsulation."""
    got = mp.wait(lambda x: x[1] == 0x8000 and x[2][:1] == [0x0002], timeout=10)
    c.peer.drain(0.5)
    got += mp.commands()
    assert sum(1 for x in got if x[0] == DEVICE and x[1] == 0x0011) == 1, "one switch"
    chans = {int(w[1]): int(w[3]) for w in (l.split() for l in c.board.ctl("mp state").splitlines())
             if w and w[0] == "channel"}
    assert list(chans.values()) == [FOIP], chans  # (the id may be the voice channel's again)


def fax_in_call(k=1):
    return Row("a fax tone during a call switches it to T.38 once", [
        send(hubm.ATTRIBUTES, sp.ie(127, sp.ie(1, [1])), 0, "T.38 allowed")] + ring_and_answer(k) + [
        connect(k, 0, 0x11220000),
        send(sp.DATA_CALL, sp.data_call_body(1, 0), k, "data call"),
        dsp("fax echo canceller", lambda c, mp, ch: mp.wait(lambda x: x[0] == ch and x[1] == DUAL_FILTER)),
        dsp("CNG detected", lambda c, mp, ch: mp.ctl("fax %d cng end" % ch),
            [(EVT_FAX, k, bytes([sp.TONE_CNG]))]),
        send(sp.FAX_TONE, sp.fax_tone_body(sp.TONE_ANS), k, "answer tone"),
        Step("fax complete", lambda c: c.peer.send(sp.FAX_TONE, sp.fax_tone_body(sp.TONE_COMPLETE), k),
             [(EVT_FAX, k, bytes([sp.EVT_FAX_DATA_ANS])), (EVT_FAX, k, bytes([sp.EVT_FAX_SWITCHED]))]),
        Step("switched once", lambda c: fax_switch_once(c, c.mp)),
        ] + release_and_hang_up(k))


def dtmf_in_call(k=1):
    return Row("a DTMF digit during a call reaches the peer once", ring_and_answer(k) + [
        connect(k, 8, 0x11220008),
        dsp("digit 5 detected", lambda c, mp, ch: mp.ctl("dtmf %d 5 1000 400" % ch), [(hubm.EVT_DIGIT, k, b"\x05")]),
        ] + release_and_hang_up(k))


def outgoing_call(k=1):
    """Off-hook, dial tone, pulse and DTMF digits, the far end answers, a
    hook flash reported, the far end releases, on-hook."""
    return Row("outgoing call: dial tone, pulse and DTMF digits, connect, hook flash", [
        off(k), send(TONE_RING, tone(1), k, "dial tone"), state(k, ring_tone=1),
        pulses(k, "205"), send(TONE_RING, tone(0), k, "tone off"), state(k, ring_tone=0),
        dsp("DTMF digit 7", lambda c, mp, ch: mp.ctl("dtmf %d 7 1000 400" % ch), [(hubm.EVT_DIGIT, k, b"\x07")], k=k),
        connect(k, 8, 0x11220208), flash(k),
        ] + release_and_hang_up(k))


def connect_on_hook(k=1):
    """The peer connects a port whose telephone is on-hook. The connect
    opens the port's channel when it has none, so the voice path is set up
    (the line status, answered in order after the connect, says busy); the
    line stays on-hook, nothing is reported, and the disconnect and close
    leave nothing behind."""
    def voice_path_up(c):
        s = c.idle()
        assert (s["line[%d]" % c.port(k)], s["voice[%d]" % c.port(k)]) == (0, 1), s
        assert media.relay_entries(c.board) == 4, c.board.ctl("netc")
    return Row("a connect for a port that is on-hook", [
        send(sp.CONNECT, sp.connect_ies(LAN_IP, 40000, 1, 1, codec=8, packet_ms=20), k, "connect receive"),
        send(sp.CONNECT, sp.connect_ies(LAN_IP, 40000, 1, 2, codec=8, packet_ms=20), k, "connect transmit"),
        line_status(k, 1), check("voice path up, line on-hook", voice_path_up),
        send(DISCONNECT, sp.disconnect_ies(1, 2), k, "disconnect transmit"),
        send(DISCONNECT, sp.disconnect_ies(1, 1), k, "disconnect receive"),
        until("relay entries removed", lambda c: media.relay_entries(c.board) == 0),
        send(CLOSE_RTP, b"", k, "close"), line_status(k, 0)])


CID_SETUP, CID_GEN = 0x803A, (0x8039, 0x803B)  # caller-ID set-up and generation (with a flag byte, without)


def caller_id_sent(number, name, date):
    """The port's channel gets the caller-ID message (MDMF: date and time,
    number, name); the processor reports the generation done."""
    def fn(c, mp, ch):
        got = mp.wait(lambda x: x[0] == ch and x[1] in CID_GEN, timeout=10)
        assert any(x[0] == ch and x[1] == CID_SETUP for x in got), "no caller-ID set-up: %s" % got
        words = [x for x in got if x[0] == ch and x[1] in CID_GEN][-1][2]
        data = b"".join(struct.pack("<H", w) for w in words)  # the words of a host-order message
        for typ, value in ((1, date), (2, number), (7, name)):
            assert bytes([typ, len(value)]) + value.encode() in data, (typ, data.hex())
        assert 0x80 in data[:2], data.hex()  # MDMF (after the flag byte of 0x8039)
        mp.ctl("cid %d 0" % ch)
    return fn


def incoming_call(k=2):
    """The incoming call whole: caller ID, ringing, ring trip, connect,
    media both ways, a digit from the telephone, the far end releases."""
    ssrc = 0x11220108
    return Row("incoming call: caller ID, ring trip, connect, media both ways, a digit, far end releases", [
        send(hubm.CLI_DATA, hubm.cli_ies(number="0312345678", name="KIM", date=[12, 26, 22, 30]), k, "caller ID"),
        send(TONE_RING, tone(23), k, "ring"), state(k, ringing=1),
        dsp("caller ID on the line", caller_id_sent("0312345678", "KIM", "12262230"), k=k),
        off(k), state(k, ringing=0, ring_out=0, line=2), send(TONE_RING, tone(0), k, "ring off"),
        connect(k, 8, ssrc), media_both_ways(k, 8, 160, ssrc),
        dsp("digit 7 pressed", lambda c, mp, ch: mp.ctl("dtmf %d 7 1000 400" % ch), [(hubm.EVT_DIGIT, k, b"\x07")],
            k=k),
        ] + release_and_hang_up(k), ci=["DAXL4/LCF"])


def console(what, pattern, timeout=15.0, count=1):
    """The gateway's console shows count lines matching pattern from the
    row's start on (c.mark)."""
    def run(c):
        at = c.mark
        for _ in range(count):
            i, _, _ = c.gw.wait_line(pattern(c) if callable(pattern) else pattern, timeout=timeout, start=at)
            at = i + 1
    return Step(what, run)


def restarted_and_registered():
    """The supervisor started the gateway again and it registered."""
    def run(c):
        c.gw.wait_line(r"\[supervisor\] reboot", timeout=30, start=c.mark)
        c.phone.on_hook.clear()  # the new start finds every line on-hook
        c.wait_registered(c.msgs0)
    return Step("restarted and registered", run)


def silent_processor(k=1):
    """The media processor stops answering during a connected call: each
    request times out (30 s, the main loop waiting: with the watchdog armed
    the keeper's bridge of 4.9 s ends first; this board only records the
    starved watchdog), the call's teardown and those of the other off-hook
    ports fail to destroy their connections, and the fourth failure in a
    row resets the gateway; the supervisor starts it again."""
    others = [0, 2, 3]
    ssrc = 0x11230008

    def first(c):
        c.mark, c.msgs0 = len(c.gw.lines), len(c.peer.msgs)
    return Row("the media processor stops answering during a call", [Step("row start", first)]
               + [off(j) for j in others] + ring_and_answer(k) + [
        connect(k, 8, ssrc),
        Step("the media processor goes silent", lambda c: c.mp.ctl("drop any -1")),
        send(TONE_RING, tone(1), k, "a tone in the call"),
        console("a request times out", lambda c: r"TIMEOUT: Request on Conn %d Chnl \d+" % c.port(k)),
        until("the call goes on", lambda c: media.relay_entries(c.board) == 4),
        ] + release_and_hang_up(k)[:3] + [
        on(k), console("the destroy fails", lambda c: r"Unable to destroy connection : port=%d\b" % c.port(k)),
        send(CLOSE_RTP, b"", k, "close")] + [on(j) for j in others[:-1]] + [
        on(others[-1]),
        console("four failures in a row", r"Unable to destroy connection", count=4),
        console("the reset", r"Vmp_Destroy_Channel >>> ERROR!!! RESET!!!"),
        restarted_and_registered()], scale=100, ci=["DAXL32/SLX"], trace=True)


def dropped_registrations(c):
    """Sequence numbers of the registrations with start point 3 that the
    silent peer did not take."""
    c.peer.op(op="dropped")
    d = c.peer.wait_reply(lambda r: r.get("ev") == "dropped", 5, "dropped")
    return sorted({seq for seq, code, ies in d["msgs"] if code == hubm.REGISTER
                   and dict(sp.ie_list(bytes.fromhex(ies))).get(hubm.IE_GW_RESET_CAUSE) == b"\x03"})


def silent_peer_in_call(k=1):
    """The peer goes silent during a connected call: every 140 s the
    gateway registers again with start point 3 and keeps the call, until
    its attempt count (shared with the registration's own attempts) is
    above 10 and the loss resets it; the supervisor starts it again and it
    registers with start point 3."""
    ssrc = 0x11240008

    def silent(c):
        c.mark, c.msgs0 = len(c.gw.lines), len(c.peer.msgs)
        c.retries = int(c.board.ctl("retries"))
        c.peer.op(op="silent", on=True)
        c.peer.wait_reply(lambda r: r.get("op") == "silent", 5, "silent")

    def call_kept(c):
        end = time.monotonic() + 30
        while not dropped_registrations(c):
            assert time.monotonic() < end, "no registration while the peer is silent"
            time.sleep(0.2)
        assert media.relay_entries(c.board) == 4, c.board.ctl("netc")
        assert c.idle()["voice[%d]" % c.port(k)] == 1, c.idle_text()

    def reset(c):
        c.gw.wait_line(r"\[supervisor\] reboot", timeout=90, start=c.mark)
        regs = dropped_registrations(c)
        c.peer.op(op="silent", on=False)
        c.peer.wait_reply(lambda r: r.get("op") == "silent", 5, "silent")
        assert len(regs) == 10 - c.retries, (regs, c.retries)
        c.phone.on_hook.clear()  # the new start finds every line on-hook
        _, reg = c.peer.wait_code(hubm.REGISTER, 30, start=c.msgs0)
        assert dict(sp.ie_list(reg["area"])).get(hubm.IE_GW_RESET_CAUSE) == b"\x03", reg
        c.wait_registered(c.msgs0)

    return Row("the peer goes silent during a connected call", ring_and_answer(k) + [
        connect(k, 8, ssrc), Step("the peer goes silent", silent),
        Step("registers again, keeping the call", call_kept),
        Step("the attempts run out, then the reset", reset)], scale=100, ci=[])

ROWS = [
    Row("seizure and hang-up", [
        off(1), state(1, line=2), check("the idle check sees the call", sees_call(1)), line_status(1, 1), on(1)]),
    outgoing_call(),
    Row("incoming call: caller ID, ringing, ring trip, far end releases", [
        send(hubm.CLI_DATA, hubm.cli_ies(number="0312345678", name="KIM", date=[12, 26, 22, 30]), 2, "caller ID"),
        send(TONE_RING, tone(23), 2, "ring"),
        state(2, ringing=1, ring_out=1), off(2), state(2, ringing=0, ring_out=0, line=2),
        send(TONE_RING, tone(0), 2, "ring and tones off"),
        on(2), send(CLOSE_RTP, b"", 2, "close")]),
    Row("message waiting on, a call while it is on, message waiting off", [
        send(hubm.MSG_WAIT, hubm.msg_wait_body(True, MSG_WAIT_LAMP), 1, "lamp on"), state(1, msg_active=1),
        off(1), on(1),
        send(hubm.MSG_WAIT, hubm.msg_wait_body(False, MSG_WAIT_LAMP), 1, "lamp off"), state(1, msg_active=0)]),
    connect_on_hook(),
    Row("release and close of an idle port", [
        send(sp.LINE_CONTROL, sp.line_control_ies(6, [1]), 0, "forced release"),
        send(CLOSE_RTP, b"", 1, "close"),
        send(DISCONNECT, sp.ie(26, b"\x01\x02"), 1, "disconnect"), line_status(1, 0)]),
    connected_call("G.711 A-law"),
    connected_call("G.729"),
    dtmf_in_call(),
    fax_in_call(),
    two_ports(),
    Row("the peer goes silent during a call", [off(1), silent_peer_resets(1)], scale=20),
    incoming_call(),
    silent_processor(),
    silent_peer_in_call(),
]


# ------------------------------------------------------------ the fixture

class CallBoard:
    """The gateway of one model and board type under the supervisor, its
    peer, its telephones; the idle state taken after registration."""

    def __init__(self, tc, model, kind, scale, trace=False):
        self.model, self.kind = model, kind
        self.first, self.ports = FIRST_PORT[model], PORTS[model]
        conf = {"board_type": kind, "watchdog_reset": "0"}
        if scale != 1:
            conf["time_scale"] = str(scale)
        self.board = daxltest.Board(model, conf=conf)
        tc.addCleanup(self.board.close)
        keys = {"HUBPIPADDRESS": LAN_IP, "IPMODE": "LOCAL", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED"}
        if trace:
            keys["SETCONFIGTRACE"] = "ON"  # the gateway's trace lines, for rows that read them
        write_image(self.board.path("/home/config1"), keys, 4)
        write_image(self.board.path("/home/config2"), keys, 5)
        self.peer = LanPeer()
        tc.addCleanup(self.peer.stop)
        self.gw = daxltest.Gateway(ARGS.daxl, self.board, supervise=True)
        tc.addCleanup(self.gw.stop)
        self.phone = Phone(self.board, kind)
        self.rtp_port = 40000
        self.mp = media.Processor(self.board)
        self.wait_registered(0)
        # Pulse telephones on every port: digits are dialled as pulses.
        # The first attributes flash every LED for 200 ticks; the idle
        # state is what stands once the flash is over (ticks a busy
        # machine runs late, behind the board's clock).
        self.peer.send(hubm.ATTRIBUTES, hubm.slt_type_ie([0, 0, 0, 0]))
        self.scale = scale
        end = time.monotonic() + 30
        while self.board.ctl("lamps").split() != ["1", "0"]:
            assert time.monotonic() < end, "the lamps' flash never ended: %s" % self.board.ctl("lamps")
            time.sleep(0.02)
        self.baseline = self.settled()

    def port(self, k):
        return self.first + k

    def wait_registered(self, start):
        i, _ = self.peer.wait_code(hubm.REGISTER, daxltest.START_TIMEOUT, start=start)
        self.peer.wait_code(hubm.STATUS, 15, start=i)
        end = time.monotonic() + 15
        while True:
            try:
                if self.board.get("setcadence") == "1":
                    return
            except (OSError, RuntimeError):
                pass
            if time.monotonic() > end:
                raise AssertionError("tone plan not applied")
            time.sleep(0.02)

    def idle(self):
        out = {}
        for line in self.board.ctl("idle").splitlines():
            name, _, value = line.partition(" ")
            out[name] = int(value)
        return out

    def idle_text(self):
        return " ".join("%s=%d" % kv for kv in sorted(self.idle().items()) if kv[1])

    def settled(self, timeout=30.0):
        """The idle values once two reads 60 ticks apart on the board's clock
        agree (a busy machine's stall of the main loop is no tick: the LEDs
        the flash left stand until the next line tick)."""
        end = time.monotonic() + timeout
        a = self.idle()
        while True:
            t0 = int(self.board.get("tick"))
            while int(self.board.get("tick")) < t0 + 60 and time.monotonic() < end:
                time.sleep(0.05 / self.scale)
            b = self.idle()
            if a == b or time.monotonic() > end:
                return b
            a = b

    def left_behind(self):
        """What is not idle: a list of texts, empty when all is idle."""
        bad = []
        mp = self.board.ctl("mp state")
        bad += [l for l in mp.splitlines() if l.startswith(("channel ", "conference "))]
        relay = self.board.ctl("netc").splitlines()[0]
        m = re.search(r"(\d+) entries, (\d+) multicast sockets, (\d+) SAs, (\d+) SRTP contexts", relay)
        if not m or any(int(x) for x in m.groups()):
            bad.append("relay: " + relay)
        now = self.idle()
        for name in sorted(set(now) | set(self.baseline)):
            if now.get(name) != self.baseline.get(name):
                bad.append("%s %s (idle: %s)" % (name, now.get(name), self.baseline.get(name)))
        for p in range(self.first, self.first + self.ports):
            if now.get("line[%d]" % p) != 0 or now.get("conid[%d]" % p) != 0xFFFFFFFF:
                bad.append("port %d not on-hook and closed" % p)
        if now.get("sig_kept") or now.get("sig_retx_timers"):
            bad.append("retransmissions pending")
        return bad

    def assert_idle(self, timeout=5.0):
        end = time.monotonic() + timeout
        while True:
            bad = self.left_behind()
            if not bad:
                return
            if time.monotonic() > end:
                raise AssertionError("left behind: %s" % "; ".join(bad))
            time.sleep(0.05)


def recover(cb):
    """After a failed row: every telephone on-hook and every port closed,
    so that the rows after it start from idle (a gateway in its restart
    is given the time to come back)."""
    try:
        _recover(cb)
    except OSError:
        time.sleep(5)


def _recover(cb):
    for port in list(cb.phone.on_hook):
        cb.phone.hook(port, True)
    for k in range(cb.ports):
        cb.peer.send(CLOSE_RTP, b"", k, acked=False)
    time.sleep(1.5)


def run_row(tc, cb, row):
    try:
        steps(tc, cb, row)
    except BaseException:
        if os.environ.get("DAXL_CALLS_CONSOLE"):  # the gateway's console lines, for a failed row
            with open(os.environ["DAXL_CALLS_CONSOLE"], "w") as f:
                f.writelines("%.3f %s\n" % ln for ln in cb.gw.lines)
        recover(cb)
        raise


def steps(tc, cb, row):
    start = len(cb.peer.msgs)
    at = start  # each expected event is waited for after the one before
    want = []
    for step in row.steps:
        step.run(cb)
        if os.environ.get("DAXL_CALLS_TRACE"):
            s = cb.idle()
            print("  %-40s %s" % (step.what, " ".join("%s=%d" % kv for kv in sorted(s.items())
                                                     if kv[1] and kv[1] != cb.baseline.get(kv[0]))), flush=True)
        want += step.events
        for code, k, body in step.events:
            i, _ = cb.peer.wait_code(code, 10, start=at, pred=lambda m, k=k: m["callid"] == hubm.default_callid(k).hex())
            at = i + 1
    cb.peer.drain(0.2)  # nothing more may come
    got = [(m["code"], m["callid"], m["area"]) for m in cb.peer.msgs[start:] if m["code"] in LINE_EVENTS]
    tc.assertEqual(got, [(c, hubm.default_callid(k).hex(), b) for c, k, b in want], "line events of the row")
    cb.assert_idle()


class Calls(unittest.TestCase):
    def run_rows(self, model, kind, scale):
        rows = [r for r in ROWS if r.scale == scale and r.runs_on("%s/%s" % (model, kind))]
        cb = CallBoard(self, model, kind, scale, trace=any(r.trace for r in rows))
        board = "%s/%s%s" % (model, kind, "" if scale == 1 else " x%d" % scale)
        for row in rows:
            # Each row by name as it runs: the long run takes minutes.
            sys.stderr.write("\n  %s %s ... " % (board, row.name))
            sys.stderr.flush()
            t0, failed = time.monotonic(), True
            with self.subTest(board="%s/%s" % (model, kind), row=row.name):
                run_row(self, cb, row)
                failed = False
            sys.stderr.write("%s (%.1f s)" % ("FAILED" if failed else "ok", time.monotonic() - t0))
        sys.stderr.write("\n")


def _add(board, scale):
    model, kind = board.split("/")
    name = "test_%s_%s%s" % (model, kind, "" if scale == 1 else "_scaled%d" % scale)
    setattr(Calls, name, lambda self: self.run_rows(model, kind, scale))


for _b in ARGS.boards:
    for _s in sorted({r.scale for r in ROWS if r.runs_on(_b)}):
        _add(_b, _s)


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
