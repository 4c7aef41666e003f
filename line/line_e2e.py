"""Analog lines end to end: the real gateway on a simulated LCF board
registers with the test peer (tools/peer/hubm.py) in the LAN namespace of
the sandbox; the codec model's hook scripts play the telephone and its step
mode holds the main loop at each tick, so every event is placed on its tick.
Checked: the codec frames of start-up and registration, off-hook and its DSP
channel on the tick, pulse digits, flashes and hang-ups for both limit sets,
ring trip, the peer's cadence in the ring relay bit per tick, the capacity
rule, and the coefficient set chosen for the registered nation."""
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "peer"))
sys.path.insert(0, os.path.join(HERE, "..", "core"))
import daxltest  # noqa: E402
import hubm  # noqa: E402
from store_image import write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
GW_IP = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")

# The peer in the LAN namespace: every message it records as a JSON line;
# "send N CODE PORT HEX" sends a message and prints "acked N" once the
# gateway has taken it.
PEER = r'''
import json, sys, threading, time
sys.path.insert(0, %(peer_dir)r)
import hubm
h = hubm.Hubm(%(lan)r, nation=%(nation)d).start()
def acked(n, op):
    h.peer.wait_for(lambda: op.state in ("acked", "given_up"), 5)
    print("acked %%d %%s" %% (n, op.state), flush=True)
def cmds():
    for line in sys.stdin:
        w = line.split()
        if w and w[0] == "send":
            op = h.send(%(gw)r, int(w[2]), bytes.fromhex(w[4] if len(w) > 4 else ""), port=int(w[3]))
            threading.Thread(target=acked, args=(int(w[1]), op), daemon=True).start()
threading.Thread(target=cmds, daemon=True).start()
print("ready", flush=True)
seen = 0
while True:
    time.sleep(0.005)
    recs = h.messages()
    for r in recs[seen:]:
        print(json.dumps(r.as_dict()), flush=True)
    seen = len(recs)
'''


class Peer:
    def __init__(self, nation):
        src = PEER % {"peer_dir": os.path.join(ARGS.source, "tools", "peer"), "lan": LAN_IP, "gw": GW_IP,
                      "nation": nation}
        self.proc = daxltest.lan_popen([sys.executable, "-u", "-c", src], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        self.reader = daxltest.LineReader(self.proc.stdout)
        assert (self.reader.line(30) or "").strip() == "ready"
        self.msgs = []
        self.acks = set()
        self.n = 0

    def _take(self, timeout):
        line = self.reader.line(timeout)
        if not line:
            return
        if line.startswith("{"):
            d = json.loads(line)
            d["area"] = bytes.fromhex(d["ies"])
            self.msgs.append(d)
        elif line.startswith("acked "):
            w = line.split()
            if w[2] == "acked":
                self.acks.add(int(w[1]))

    def send(self, code, area=b"", port=0):
        """Sends and waits until the gateway has queued it (its ACK)."""
        self.n += 1
        n = self.n
        self.proc.stdin.write("send %d %d %d %s\n" % (n, code, port, area.hex()))
        self.proc.stdin.flush()
        end = time.monotonic() + 5
        while n not in self.acks:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("message %d not acknowledged" % code)
            self._take(left)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            self._take(left)

    def wait(self, code, timeout, pred=None, start=0):
        end = time.monotonic() + timeout
        i = start
        while True:
            while i < len(self.msgs):
                m = self.msgs[i]
                if m["code"] == code and (pred is None or pred(m)):
                    return i, m
                i += 1
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no message %d in %.1fs: %s" % (code, timeout, [m["code"] for m in self.msgs]))
            self._take(left)

    def events(self, start=0):
        return [(m["code"], m["area"], m["callid"]) for m in self.msgs[start:] if m["code"] in (160, 161, 162, 163)]

    def stop(self):
        daxltest.kill(self.proc)


def callid(port):
    return hubm.default_callid(port).hex()


class LineBoard(unittest.TestCase):
    """A registered gateway on a simulated board, and the codecs' step mode."""

    def start(self, model="DAXL8", nation=0x82FF, issue=0, conf=None, supervise=False, files=None):
        """files: {board path: text} written before the gateway starts."""
        board = daxltest.Board(model, conf=dict({"board_issue": str(issue), "watchdog_reset": "0"}, **(conf or {})))
        self.addCleanup(board.close)
        for path, text in (files or {}).items():
            os.makedirs(os.path.dirname(board.path(path)), exist_ok=True)
            with open(board.path(path), "w") as f:
                f.write(text)
        keys = {"HUBPIPADDRESS": LAN_IP, "IPMODE": "LOCAL", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED"}
        write_image(board.path("/home/config1"), keys, 4)
        write_image(board.path("/home/config2"), keys, 5)
        peer = Peer(nation)
        self.addCleanup(peer.stop)
        gw = daxltest.Gateway(ARGS.daxl, board, supervise=supervise, source=ARGS.source)
        self.addCleanup(gw.stop)
        peer.wait(31, 15)
        peer.wait(0, 10)
        end = time.monotonic() + 15
        while board.get("setcadence") != "1":
            self.assertLess(time.monotonic(), end, "tone plan not applied")
            time.sleep(0.02)
        return board, peer, gw

    def step(self, board, n):
        """Lets n ticks run; the tick number the codecs stand at after them."""
        reply = board.ctl("lcf step %d" % n, timeout=30)
        self.assertTrue(reply.startswith("ok tick "), reply)
        return int(reply.split()[2])

    def history(self, board, chip):
        rows = {}
        for line in board.ctl("lcf history %d" % chip, timeout=30).splitlines():
            w = line.split()
            rows[int(w[1])] = [int(x, 16) for x in w[6:10]]
        return rows


class Lines(LineBoard):
    def test_codec_frames_of_start_up_and_registration(self):
        # Every frame from the start-up on: the model keeps them all however
        # many ticks a busy machine lets pass before the read (its newest 400
        # hold the start-up only for about 90 ticks after the registration).
        board, peer, gw = self.start(conf={"model_log": "100000"})
        frames = [line.split() for line in board.ctl("lcf frames", timeout=30).splitlines()]
        writes = [bytes.fromhex(f[3]) for f in frames if f[0] == "W"]
        self.assertEqual(writes[0], bytes([15, 0x98]))
        self.assertEqual(writes[1], bytes([15, 0x1E, 0x01, 0x42, 0x00, 0xFF, 0xFF, 0x00, 0x00]))
        # Start-up: four channel writes of nine blocks, all chips at once.
        blocks = writes[2:38]
        for c in range(4):
            got = blocks[9 * c:9 * c + 9]
            self.assertEqual([b[1] for b in got], [n | c << 6 for n in (0, 1, 2, 4, 5, 6, 7, 8, 9)])
            self.assertTrue(all(b[0] == 15 for b in got))
            # The documented Korean rows: TH1, AX, AR.
            self.assertEqual(got[0][2:], bytes.fromhex("0800800081088880"))
            self.assertEqual(got[7][2:], bytes.fromhex("13B67A52"))
            self.assertEqual(got[8][2:], bytes.fromhex("AA659525"))
        sops = writes[38:46]
        self.assertEqual(sops, [bytes([p // 4 + 1, 0x15 | (p % 4) << 6, p, p, 0, 0, 0x09, 0xFC]) for p in range(8)])
        self.assertEqual(writes[46:48], [bytes([c, 0x1B, 0xFF, 0xFF, 0, 0]) for c in (1, 2)])
        # Registration (nation 0x82FF): the Korean set again, then the SOPs,
        # between the tick's I/O frames.
        later = [w for w in writes[48:] if w[1] != 0x1B]
        self.assertEqual(later[:36], blocks)
        self.assertEqual(later[36:44], sops)
        gw.wait_line(r"IPKTS_SetLcfVarsKorea >>> U_KOR_ID_08")

    def test_the_nation_chooses_the_set(self):
        for nation, issue, name in ((0x44FF, 3, "IPKTS_SetLcfVarsEurope >>> U_EU_I3_ID_08"),
                                    (0x61FF, 0, "IPKTS_SetLcfVarsAustralia >>> U_AUSTRALIA_ID_08_QEV"),
                                    (0x91FF, 0, "IPKTS_SetLcfVarsKorea >>> U_KOR_ID_08")):
            with self.subTest(hex(nation)):
                board, peer, gw = self.start(nation=nation, issue=issue)
                gw.wait_line(name)
                gw.stop()
                peer.stop()

    def test_off_hook_on_its_tick_digits_flash_and_hang_up(self):
        board, peer, gw = self.start()
        self.assertEqual(board.ctl("lcf step on"), "ok\n")
        k = self.step(board, 0)
        # Pulse telephones on every port.
        peer.send(hubm.ATTRIBUTES, hubm.slt_type_ie([0, 0, 0, 0]))
        board.ctl("lcf hook 2 off")
        self.assertEqual(self.step(board, 10), k + 10)
        peer.pump(0.3)
        self.assertEqual(peer.events(), [], "10 off-hook ticks do not confirm")
        self.step(board, 1)
        i, m = peer.wait(160, 3)
        self.assertEqual(m["callid"], callid(2))
        self.assertIn(2, board.mp_channels(), "the answer opened the port's DSP channel")
        row = self.history(board, 1)[k + 11]
        self.assertFalse(row[0] & 0x40, "LED of port 2 on in the tick of the event")
        # Digit 3 (breaks of 6, makes of 4): sent on the 21st tick of the last make.
        board.ctl("lcf seq 2 on:6 off:4 on:6 off:4 on:6 off:1")
        self.step(board, 26 + 20)
        peer.pump(0.3)
        self.assertEqual([e[0] for e in peer.events(i + 1)], [])
        self.step(board, 1)
        _, m = peer.wait(163, 3, start=i + 1)
        self.assertEqual(m["area"], b"\x03")
        board.ctl("lcf step off")
        # The rest running free: digits, a flash, a hang-up.
        n = len(peer.msgs)
        board.ctl("lcf dial 2 205 5 5 40")
        board.ctl("lcf seq 2 on:20 off:30 on:60")
        peer.wait(161, 10, start=n)
        self.assertEqual(peer.events(n), [(163, b"\x02", callid(2)), (163, b"\x0a", callid(2)),
                                          (163, b"\x05", callid(2)), (162, b"", callid(2)),
                                          (161, b"", callid(2))])
        # The channel's close is a request to the media processor: its
        # answer may come after the on-hook event.
        deadline = time.monotonic() + 10
        while 2 in board.mp_channels():
            self.assertLess(time.monotonic(), deadline, "the hang-up closed it")
            time.sleep(0.05)

    def test_pulse_limits_of_nation_7fff(self):
        board, peer, gw = self.start(nation=0x7FFF)
        peer.send(hubm.ATTRIBUTES, hubm.slt_type_ie([0, 0, 0, 0]))
        n = len(peer.msgs)
        board.ctl("lcf seq 6 off:30 on:12 off:10 on:12 off:40 on:14 off:40 on:20 off:30 on:120")
        peer.wait(161, 10, start=n)
        # Breaks of 12 count; one of 14 is dropped; 20 is a flash.
        self.assertEqual([(e[0], e[1]) for e in peer.events(n)],
                         [(160, b""), (163, b"\x02"), (162, b""), (161, b"")])

    def test_ring_trip(self):
        board, peer, gw = self.start()
        self.assertEqual(board.ctl("lcf step on"), "ok\n")
        self.step(board, 0)
        peer.send(hubm.TONE_RING, hubm.ring_ies(1), port=3)
        self.step(board, 30)
        board.ctl("lcf hook 3 off")
        # Loop-detect time 2 on an 8-line board of issue 0: the third tick.
        self.step(board, 2)
        peer.pump(0.3)
        self.assertEqual(peer.events(), [])
        self.step(board, 1)
        _, m = peer.wait(160, 3)
        self.assertEqual(m["callid"], callid(3))
        board.ctl("lcf step off")

    def test_cadence_per_tick_and_capacity(self):
        board, peer, gw = self.start()
        # Row 1: 1 s on, 3 s off (100 ms units).
        peer.send(hubm.ATTRIBUTES, hubm.cadence_ie([(100, 1, [4, 2, 4, 20]), (100, 1, [10, 30])]))
        self.assertEqual(board.ctl("lcf step on"), "ok\n")
        k = self.step(board, 0)
        # The loop waits in tick k + 1's hook read, after that tick's
        # messages: five rings are handled one per tick from k + 2 (a ring
        # command ends the batch). Ports 0-3 start on ticks t..t+3, port 4
        # waits for capacity.
        for p in range(5):
            peer.send(hubm.TONE_RING, hubm.ring_ies(1), port=p)
        t = k + 2
        self.step(board, 700)
        h1, h2 = self.history(board, 1), self.history(board, 2)

        def ring(port, tick):
            row = (h1 if port < 4 else h2)[tick]
            return bool(row[3] & (1 << 2 * (port % 4)))

        # Port 0: the first burst 98 ticks from its command's tick, shown once
        # the generator is ready (10 ticks), then 294 off, 98 on.
        got = [ring(0, x) for x in range(t, t + 600)]
        want = [10 <= x < 97 or 391 <= x < 489 for x in range(600)]
        self.assertEqual(got, want)
        # Port 4 starts on the tick port 0 pauses (its pause outlasts the burst).
        first4 = min(x for x in range(t, t + 600) if ring(4, x))
        self.assertEqual(first4, t + 97)
        # The rule holds for the waiting ring's first burst; later cycles
        # run free.
        for x in range(t, t + 194):
            self.assertLessEqual(sum(ring(p, x) for p in range(5)), 4, "tick %d" % x)
        board.ctl("lcf step off")


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
