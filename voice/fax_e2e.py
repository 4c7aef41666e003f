"""Fax switching, conferences and paging end to end: the real gateway on a
simulated LCF board, registered with the test peer (tools/peer/hubm.py) in
the LAN namespace of the sandbox. Fax tones are raised at the simulated
media processor ("mp" control commands); the peer answers the fax event
(74) with its fax-tone message (96); what the gateway asks of the media
processor shows in its command log, the relay's entries in the relay
model's log, the rooms in "get conf_rooms", and the paging socket's groups
in `ip maddr`; on a DAXL32 the 31 rooms filled by 31 ports, the 32nd port's
conference refused, and the rooms and the processor's conferences empty
again once they are left."""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "peer"))
sys.path.insert(0, os.path.join(HERE, "..", "line"))
import events_e2e  # noqa: E402  (the media processor's log reader)
import hubm  # noqa: E402
import line_e2e  # noqa: E402  (the registered gateway and its peer)
import sigpeer  # noqa: E402

ARGS, UNITTEST_ARGV = line_e2e.ARGS, line_e2e.UNITTEST_ARGV
FAR = line_e2e.LAN_IP
OPEN, CONNECT, DISCONNECT, DATA_CALL = sigpeer.OPEN_RTP, sigpeer.CONNECT, sigpeer.DISCONNECT, sigpeer.DATA_CALL
ATTRIBUTES = 7
FOIP = 7  # connection type of a fax channel
DUAL_FILTER = 0x80E3  # the dual-filter echo canceller's command (the gateway's default canceller)
DEVICE = 0xFFFF


def connect_ies(ip, rtp, index, direction, room=None):
    return sigpeer.connect_ies(ip, rtp, index, direction, codec=0, room=room)


class Processor(events_e2e.Processor):
    """The simulated media processor, with its channels and conferences."""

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

    def test_fax_tone_switches_a_data_call_to_t38_once(self):
        port = 2
        n = len(self.gw.output())
        self.peer.send(ATTRIBUTES, sigpeer.ie(127, sigpeer.ie(1, [1])))  # T.38 allowed
        self.gw.wait_line(r"Board Attribute : T38 Enable", start=n)
        ch = self.call(port)
        self.peer.send(DATA_CALL, sigpeer.data_call_body(1, 0), port=port)  # armed: fax echo canceller
        self.mp.wait(lambda c: c[0] == ch and c[1] == DUAL_FILTER)
        self.mp.ctl("fax %d cng end" % ch)
        self.peer.wait(sigpeer.EVT_FAX, 5, pred=lambda m: m["area"] == bytes([sigpeer.TONE_CNG]))
        start = len(self.peer.msgs)
        self.mp.commands()
        # Answer tone, then complete: one switch.
        self.peer.send(sigpeer.FAX_TONE, sigpeer.fax_tone_body(sigpeer.TONE_ANS), port=port)
        self.peer.send(sigpeer.FAX_TONE, sigpeer.fax_tone_body(sigpeer.TONE_COMPLETE), port=port)
        # The set-up thread ends with the UDPTL encapsulation.
        got = self.mp.wait(lambda c: c[1] == 0x8000 and c[2][:1] == [0x0002], timeout=10)
        self.peer.wait(sigpeer.EVT_FAX, 5, pred=lambda m: m["area"] == bytes([sigpeer.EVT_FAX_SWITCHED]),
                       start=start)
        self.peer.pump(0.5)
        self.assertEqual(self.fax_events(port, start), [sigpeer.EVT_FAX_DATA_ANS, sigpeer.EVT_FAX_SWITCHED])
        # Voice path off on the voice channel, the channel replaced on the
        # device, then the fax options, the set-up thread's rows on the new one.
        i = next(k for k, c in enumerate(got) if c[0] == ch and c[1] == 0x8000)
        self.assertEqual([(c[0], c[1]) for c in got[i + 1:i + 3]], [(DEVICE, 0x0011), (DEVICE, 0x0010)])
        fax = [c for c in got[i + 3:] if c[0] != DEVICE]
        new = fax[0][0]
        self.assertTrue(all(c[0] == new for c in fax), fax)
        self.assertEqual(self.mp.channels()[new][0], FOIP)
        codes = [c[1] for c in fax]
        self.assertEqual(codes[:2], [0x8003, 0x8026])  # the library's fax options and level
        self.assertEqual(codes[2:5], [0x8003, 0x8026, 0x8085])  # rows 91, 92, 65
        self.assertEqual(fax[2][2][0], 0x2300, "TCF off")
        # Rows 91, 92, 65, then the channel's IP header towards the relay,
        # then row 8 and the UDPTL encapsulation.
        self.assertEqual(codes[-2:], [0x8001, 0x8000])
        self.assertEqual(fax[-2][2][:2], [0x1413, 0x3C00])
        self.assertGreater(len(codes), 7, "the IP header between the rows")
        dsp_side = 50000 + 4 * port  # the relay's DSP-side RTP port of leg 1
        self.assertTrue(any(w in (dsp_side, ((dsp_side & 0xFF) << 8) | dsp_side >> 8)
                            for c in fax[5:-2] for w in c[2]), [(hex(c[1]), c[2]) for c in fax[5:-2]])
        self.assertEqual(sum(1 for c in got if c[0] == DEVICE and c[1] == 0x0011), 1, "one switch")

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
        # A tone into the conference, then the legs go.
        self.peer.send(hubm.TONE_RING, sigpeer.ie(28, [30, 1]), port=port)
        self.mp.wait(lambda c: c[1] == 0x8009)
        for index in (1, 2):
            for d in (1, 2):
                self.peer.send(DISCONNECT, sigpeer.disconnect_ies(index, d, room=key), port=port)
        end = time.monotonic() + 5
        while self.board.get("conf_rooms") != "none" or self.mp.conferences():
            self.assertLess(time.monotonic(), end, self.board.get("conf_rooms"))
            time.sleep(0.02)
        # The port has its own channel again, with the conference's tone.
        ch = self.mp.channel(port)
        self.mp.wait(lambda c: c[0] == ch and c[1] == 0x8009)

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


class Rooms(line_e2e.LineBoard):
    def test_every_room_taken_the_next_refused_then_all_drained(self):
        board, peer, gw = self.start(model="DAXL32")
        mp = Processor(board)

        def rooms():
            v = board.get("conf_rooms")
            return [] if v == "none" else [r for r in v.split(";") if r]

        def connect(port, message, ies):
            for d in (1, 2):
                peer.send(message, ies(d, hubm.default_callid(port)), port=port)

        def join(port):
            peer.send(OPEN, port=port)
            mp.channel(port)
            connect(port, CONNECT, lambda d, key: connect_ies(FAR, 7000 + 10 * port, 1, d, room=key))

        def leave(port):
            connect(port, DISCONNECT, lambda d, key: sigpeer.disconnect_ies(1, d, room=key))

        def wait(pred, what):
            end = time.monotonic() + 60
            while not pred():
                self.assertLess(time.monotonic(), end, "%s: %s" % (what, rooms()))
                time.sleep(0.05)

        n0 = len(gw.output())
        for port in range(31):
            join(port)
        wait(lambda: len(rooms()) == 31 and all("members 1" in r for r in rooms()) and
             len(mp.conferences()) == 31, "31 rooms")
        join(31)
        gw.wait_line(r"Dev_Connect_Conference : port=31, all conference rooms in use", start=n0)
        self.assertEqual(len(rooms()), 31)
        self.assertNotIn(hubm.default_callid(31).hex(), board.get("conf_rooms"))
        self.assertEqual(len(mp.conferences()), 31)
        # The refused port keeps its own channel, its line still reachable.
        self.assertEqual([ts for _, ts, conf in mp.channels().values() if conf < 0], [31])
        for port in range(31):
            leave(port)
        wait(lambda: not rooms() and not mp.conferences(), "every room left")
        self.assertEqual([ts for _, ts, _ in mp.channels().values()], [31])
        # A room is free for the 32nd now.
        join(31)
        wait(lambda: [r for r in rooms() if "key %s port 31 " % hubm.default_callid(31).hex() in r], "room of port 31")


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
