"""Modem and G.711 fax modes, conferences and paging end to end: the real
gateway on a simulated LCF board, registered with the test peer
(tools/peer/hubm.py) in the LAN namespace of the sandbox. What the gateway
asks of the media processor shows in its command log, the relay's entries
in the relay model's log, the rooms in "get conf_rooms", and the paging
socket's groups in `ip maddr`."""
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "peer"))
sys.path.insert(0, os.path.join(HERE, "..", "line"))
import hubm  # noqa: E402
import line_e2e  # noqa: E402  (the registered gateway and its peer)
import sigpeer  # noqa: E402

ARGS, UNITTEST_ARGV = line_e2e.ARGS, line_e2e.UNITTEST_ARGV
FAR = line_e2e.LAN_IP
OPEN, CONNECT, DISCONNECT, DATA_CALL = sigpeer.OPEN_RTP, sigpeer.CONNECT, sigpeer.DISCONNECT, sigpeer.DATA_CALL
ATTRIBUTES = 7
RECORD = re.compile(r"\[idx \d+ len \d+ (\d+)/(\d+) 0x([0-9a-f]{4})((?: [0-9a-f]{4})*)\]")
FOIP = 7  # connection type of a fax channel
DUAL_FILTER = 0x80E3  # the dual-filter echo canceller's command (the gateway's default canceller)
DEVICE = 0xFFFF


def connect_ies(ip, rtp, index, direction, room=None):
    return sigpeer.connect_ies(ip, rtp, index, direction, codec=0, room=room)


class Processor:
    """The simulated media processor through the board's control socket."""

    def __init__(self, board):
        self.board = board
        self.seen = 0

    def channel(self, timeslot, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for ch, (_, ts, conf) in self.channels().items():
                if ts == timeslot and conf < 0:
                    return ch
            time.sleep(0.02)
        raise TimeoutError("no channel for timeslot %d" % timeslot)

    def commands(self):
        """(channel, function code, [w4, ...]) received since the last call."""
        out, top = [], self.seen
        for line in self.board.ctl("mp log 3000").splitlines():
            w = line.split()
            if len(w) < 6 or not w[0].isdigit():
                continue
            seq = int(w[0])
            top = max(top, seq + 1)
            if seq < self.seen or w[1] != "rx":
                continue
            for m in RECORD.finditer(line):
                out.append((int(w[5], 16), int(m.group(3), 16), [int(x, 16) for x in m.group(4).split()]))
        self.seen = top
        return out

    def wait(self, pred, timeout=5):
        got, end = [], time.monotonic() + timeout
        while True:
            got += self.commands()
            if any(pred(c) for c in got):
                return got
            if time.monotonic() > end:
                raise TimeoutError("no such command in %s" % [(c[0], hex(c[1])) for c in got])
            time.sleep(0.02)

    def channels(self):
        """{channel: (type, timeslot, conference)} as the processor holds them."""
        out = {}
        for line in self.board.ctl("mp state").splitlines():
            w = line.split()
            if w and w[0] == "channel":
                out[int(w[1])] = (int(w[3]), int(w[5]), int(w[7]))
        return out

    def conferences(self):
        """{conference: participant count}."""
        return {int(w[1]): int(w[3]) for w in (l.split() for l in self.board.ctl("mp state").splitlines())
                if w and w[0] == "conference"}


class Voice(line_e2e.LineBoard):
    def setUp(self):
        self.board, self.peer, self.gw = self.start()
        self.mp = Processor(self.board)

    def fax_events(self, port, start=0):
        cid = line_e2e.callid(port)
        return [sigpeer.fax_event_byte(m["area"]) for m in self.peer.msgs[start:]
                if m["code"] == sigpeer.EVT_FAX and m["callid"] == cid]

    def call(self, port, rtp=7000, index=1):
        """The port's channel and one leg connected both ways to the peer's host."""
        self.peer.send(OPEN, port=port)
        ch = self.mp.channel(port)
        for d in (1, 2):
            self.peer.send(CONNECT, connect_ies(FAR, rtp, index, d), port=port)
        self.mp.wait(lambda c: c[0] == ch and c[1] == 0x8001)  # the voice options of the connect
        return ch

    def test_modem_and_g711_fax_pass_through(self):
        # (what, port, body of the data call, echo canceller word: off for a
        # modem, the fax canceller's for G.711 fax)
        cases = [("modem", 3, sigpeer.data_call_body(3, 0), lambda w: w == 0),
                 ("g711 fax", 4, sigpeer.data_call_body(1, 0), lambda w: w != 0)]
        for what, port, body, canceller in cases:
            with self.subTest(what):
                ch = self.call(port, rtp=7000 + port * 10)
                self.mp.commands()
                self.peer.send(DATA_CALL, body, port=port)
                got = self.mp.wait(lambda c: c[0] == ch and c[1] == DUAL_FILTER)
                mine = [c for c in got if c[0] == ch]
                # The fixed jitter buffer, then the echo canceller with the
                # voice path off around it.
                i = [c[1] for c in mine].index(0x8090)
                self.assertEqual([c[1] for c in mine[i:i + 3]], [0x8090, 0x8000, DUAL_FILTER])
                self.assertTrue(canceller(mine[i + 2][2][0]), hex(mine[i + 2][2][0]))
                # A fax-tone message switches neither.
                self.peer.send(sigpeer.FAX_TONE, sigpeer.fax_tone_body(sigpeer.TONE_COMPLETE), port=port)
                self.peer.pump(0.3)
                self.assertNotIn(0x0011, [c[1] for c in self.mp.commands()])
                self.assertEqual(self.fax_events(port), [])

    def test_conference_with_two_far_ends(self):
        port = 2
        key = hubm.default_callid(port)
        self.peer.send(OPEN, port=port)
        self.mp.channel(port)
        for index, rtp in ((1, 7000), (2, 7100)):
            for d in (1, 2):
                self.peer.send(CONNECT, connect_ies(FAR, rtp, index, d, room=key), port=port)
        end = time.monotonic() + 5
        while "members 2" not in self.board.get("conf_rooms"):
            self.assertLess(time.monotonic(), end, self.board.get("conf_rooms"))
            time.sleep(0.02)
        self.assertEqual(self.board.get("conf_rooms"), "room 1 key %s port 2 conf 1001 line 3002 members 2 "
                         "parts 2004 2005;" % key.hex())
        # The port's own channel is gone: its line and the two far ends are
        # the conference's participants.
        chans = self.mp.channels()
        self.assertEqual(len(chans), 3, chans)
        self.assertTrue(all(conf >= 0 for _, _, conf in chans.values()), chans)
        self.assertEqual(sorted(ts for _, ts, _ in chans.values())[-1], port, "the line's timeslot")
        self.assertEqual(list(self.mp.conferences().values()), [3])
        relay = self.board.ctl("netc log 400")
        for leg_port in (8010, 8012):  # legs 1 and 2 of port 2
            self.assertIn(":%d" % leg_port, relay)
        # The legs go.
        for index in (1, 2):
            for d in (1, 2):
                self.peer.send(DISCONNECT, sigpeer.disconnect_ies(index, d, room=key), port=port)
        end = time.monotonic() + 5
        while self.board.get("conf_rooms") != "none" or self.mp.conferences():
            self.assertLess(time.monotonic(), end, self.board.get("conf_rooms"))
            time.sleep(0.02)
        self.assertEqual(self.mp.channels(), {}, "participants and conference destroyed")
        relay = self.board.ctl("netc log 400")
        self.assertIn("IOCTL_DEL_RELAY", relay, "the legs' relay entries removed")

    def test_paging_connect_joins_the_group(self):
        port = 3
        group = "239.1.2.3"
        self.peer.send(OPEN, port=port)
        self.mp.channel(port)
        self.mp.commands()
        self.peer.send(CONNECT, connect_ies(group, 9000, 1, 1), port=port)
        got = self.mp.wait(lambda c: c[0] == DEVICE and c[1] == 0x0111)  # the DSP's receive list
        row = next(c for c in got if c[1] == 0x0111)
        self.assertEqual(row[2][2:4], [0x015E, 0x0302], "01:00:5e:01:02:03")
        maddr = subprocess.run(["ip", "maddr", "show", "dev", "eth0"], capture_output=True, text=True,
                               check=True).stdout
        self.assertIn("inet  %s" % group, maddr)
        self.assertRegex(self.board.ctl("netc log 400"), r"IOCTL_ADD_RELAY_MC.*239\.1\.2\.3")


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
