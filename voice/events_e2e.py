"""DSP events and the tone, ring and DTMF commands end to end: the real
gateway on a simulated LCF board, registered with the test peer
(tools/peer/hubm.py) in the LAN namespace of the sandbox. Digits, fax tones
and voice detection are raised at the simulated media processor ("mp"
control commands); the peer receives the digits as event 163, checked
again on the wire with tshark; the peer's tone, ring, DTMF and DTMF-mode
messages show in the processor's command log and in the line codec's ring
relay bits."""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "peer"))
sys.path.insert(0, os.path.join(HERE, "..", "line"))
import daxltest  # noqa: E402
import hubm  # noqa: E402
import media  # noqa: E402
import line_e2e  # noqa: E402  (the registered gateway and its peer)
import sigpeer  # noqa: E402

ARGS, UNITTEST_ARGV = line_e2e.ARGS, line_e2e.UNITTEST_ARGV
PORT = 2


Processor = media.Processor


class Capture:
    """tshark on the LAN end of the link, printing each of the gateway's
    signalling datagrams as it passes; their application messages are
    decoded with the peer's header reader."""

    def __init__(self):
        self.p = daxltest.lan_popen(["tshark", "-l", "-i", "lan0", "-f",
                                     "udp and src host %s and port 5588" % line_e2e.GW_IP,
                                     "-d", "udp.port==5588,data", "-T", "fields", "-e", "data.data"],
                                    stderr=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        for ln in self.p.stderr:
            if "Capturing on" in ln:
                break
        self.reader = daxltest.LineReader(self.p.stdout)
        self.msgs = []
        self.seqs = set()

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait(10)
        self.p.stdout.close()
        self.p.stderr.close()

    def wait(self, pred, timeout=10):
        """(code, body) of the application messages seen until pred holds,
        each once (a resent packet keeps its sequence number)."""
        end = time.monotonic() + timeout
        while not pred(self.msgs):
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("captured %s" % self.msgs)
            ln = self.reader.line(left)
            if not ln or not ln.strip():
                continue
            data = bytes.fromhex(ln.strip().replace(":", ""))
            if len(data) < sigpeer.HEADER_LEN + 9:
                continue
            seq = sigpeer.Header.parse(data).seq
            if seq in self.seqs:
                continue
            self.seqs.add(seq)
            m = sigpeer.Msg.parse(data[sigpeer.HEADER_LEN:])
            self.msgs.append((m.code, m.ies))
        return self.msgs


class Events(line_e2e.LineBoard):
    def start_port(self):
        board, peer, gw = self.start()
        mp = Processor(board)
        # A tone makes the port's channel; it starts after the channel's set-up.
        peer.send(hubm.TONE_RING, hubm.tone_ies(30, gain=25), port=PORT)
        ch = mp.channel(PORT)
        self.created = mp.wait(lambda c: c[0] == ch and c[1] == 0x8009)
        return board, peer, gw, mp, ch

    def ticks(self, board, n):
        """Waits until the main loop has run n more ticks."""
        t = int(board.get("tick"))
        end = time.monotonic() + 10
        while int(board.get("tick")) < t + n:
            self.assertLess(time.monotonic(), end, "the main loop stands still")
            time.sleep(0.01)

    def digits(self, peer, start=0):
        return [m["area"] for m in peer.msgs[start:]
                if m["code"] == hubm.EVT_DIGIT and m["callid"] == line_e2e.callid(PORT)]

    def test_digits_reach_the_peer_and_short_ones_do_not(self):
        cap = Capture()
        self.addCleanup(cap.stop)
        board, peer, gw, mp, ch = self.start_port()
        mp.ctl("dtmf %d 5 1000 400" % ch)
        peer.wait(hubm.EVT_DIGIT, 5)
        self.assertEqual(self.digits(peer), [b"\x05"])
        # 279 units: rejected with the console's lines, nothing reported.
        n = len(gw.output())
        mp.ctl("dtmf %d 0 70000 279" % ch)
        gw.wait_line(r"Error port 02 dtmf detect : 10", start=n)
        gw.wait_line(r"Error Time Stamp : 279", start=n)
        # 280 units, and one whose end stamp lies below its start. (A digit
        # is reported at the tick after its end; real digits are further
        # apart than a tick.)
        mp.ctl("dtmf %d 11 90000 280" % ch)
        peer.wait(hubm.EVT_DIGIT, 5, pred=lambda m: m["area"] == b"\x0c")
        mp.ctl("dtmf %d 15 4000000000 500000000" % ch)
        peer.wait(hubm.EVT_DIGIT, 5, pred=lambda m: m["area"] == b"\x13")
        self.assertEqual(self.digits(peer), [b"\x05", b"\x0c", b"\x13"])
        # A fax tone in the middle of a digit drops it.
        mp.ctl("tone %d 3 100" % ch)
        mp.ctl("tone %d 32 200" % ch)
        mp.ctl("tone %d 255 900" % ch)
        mp.ctl("dtmf %d 9 0 300" % ch)
        peer.wait(hubm.EVT_DIGIT, 5, pred=lambda m: m["area"] == b"\x09")
        self.assertEqual(self.digits(peer), [b"\x05", b"\x0c", b"\x13", b"\x09"])
        # On the wire: the same events 163 in the same order.
        def digits(msgs):
            return [body for code, body in msgs if code == hubm.EVT_DIGIT]
        wire = digits(cap.wait(lambda msgs: len(digits(msgs)) >= 4))
        self.assertEqual(wire, [b"\x05", b"\x0c", b"\x13", b"\x09"])

    def test_fax_tone_and_voice_detection(self):
        board, peer, gw, mp, ch = self.start_port()
        n = len(gw.output())
        mp.ctl("fax %d cng end" % ch)
        gw.wait_line(r"<<<<<<<<< AUTO FAX MODE >>>>>>>>>>>", start=n)
        gw.wait_line(r"Set up Passthru Fax Option", start=n)
        # The G.711 fax pass-through at neutral gain, then the voice options.
        got = mp.wait(lambda c: c[1] == 0x8001)
        mine = [c for c in got if c[0] == ch]
        self.assertIn((ch, 0x8005, [0, 0]), [(c[0], c[1], c[2][:2]) for c in mine])
        self.assertEqual(mine[-1][1], 0x8001)
        # Voice detected: the voice/silence detector's word 4 set to 0.
        n = len(gw.output())
        mp.ctl("voice %d voice" % ch)
        gw.wait_line(r"Voice detection occurred\. >>>>>>>>>> port=2", start=n)
        got = mp.wait(lambda c: c[1] == 0x8037)
        self.assertEqual([c[2][0] for c in got if c[1] == 0x8037], [0])

    def test_tone_dtmf_and_mode_commands(self):
        board, peer, gw, mp, ch = self.start_port()
        mine = [(c[1], c[2][0]) for c in self.created if c[0] == ch and c[1] in (0x8005, 0x8009)]
        self.assertEqual(mine[-2][0], 0x8005)
        self.assertEqual(mine[-2][1], 0xFFA6, "gain index 25")
        # The same tone again: the gain only.
        peer.send(hubm.TONE_RING, hubm.tone_ies(30, gain=25), port=PORT)
        got = mp.wait(lambda c: c[1] == 0x8005)
        self.assertNotIn(0x8009, [c[1] for c in got])
        # Off stops it.
        peer.send(hubm.TONE_RING, hubm.tone_ies(30, on=False), port=PORT)
        mp.wait(lambda c: c[0] == ch and c[1] == 0x8014)
        # DTMF passed in-band: not reported; detected again: reported.
        peer.send(hubm.DTMF_MODE, hubm.dtmf_mode_ies(False), port=PORT)
        got = mp.wait(lambda c: c[1] == 0x8092)
        self.assertEqual([(c[1], c[2][0]) for c in got if c[0] == ch],
                         [(0x8002, 0x0031), (0x805B, 0x001E), (0x8092, 0x0000)])
        mp.ctl("dtmf %d 1 0 400" % ch)
        self.ticks(board, 5)
        peer.send(hubm.DTMF_MODE, hubm.dtmf_mode_ies(True), port=PORT)
        got = mp.wait(lambda c: c[1] == 0x805B)
        self.assertEqual([(c[1], c[2][0]) for c in got if c[0] == ch], [(0x8002, 0x0030), (0x805B, 0x001F)])
        mp.ctl("dtmf %d 2 0 400" % ch)
        peer.wait(hubm.EVT_DIGIT, 5)
        self.assertEqual(self.digits(peer), [b"\x02"])
        # A digit played into a connected call: tone 65 + digit.
        peer.send(66, sigpeer.ie(2, bytes([198, 18, 0, 1])) + sigpeer.ie(23, b"\x4e\x20")
                  + sigpeer.ie(26, b"\x01\x02") + sigpeer.ie(27, b"\x00") + sigpeer.ie(44, b"\x14"), port=PORT)
        mp.wait(lambda c: c[1] == 0x8000 and c[2][:1] == [1])
        peer.send(hubm.DTMF_PLAY, hubm.dtmf_ies(4), port=PORT)
        got = mp.wait(lambda c: c[1] == 0x8009)
        tone = [c[2] for c in got if c[1] == 0x8009][-1]
        # Its first segment: 770 Hz and 1336 Hz, the digit 5 of the keypad.
        self.assertEqual((tone[8], tone[10]), (770, 1336))

    def test_ring_on_and_off(self):
        board, peer, gw = self.start()
        self.assertEqual(board.ctl("lcf step on"), "ok\n")
        self.step(board, 0)
        peer.send(hubm.TONE_RING, hubm.ring_ies(1), port=PORT)
        k = self.step(board, 40)
        peer.send(hubm.TONE_RING, hubm.tone_ies(0, on=False), port=PORT)
        e = self.step(board, 40)
        h = self.history(board, 1)
        bit = 1 << 2 * (PORT % 4)
        self.assertTrue(any(h[x][3] & bit for x in range(k - 30, k + 1) if x in h), "rings")
        self.assertFalse(any(h[x][3] & bit for x in range(e - 20, e + 1) if x in h), "stopped")
        board.ctl("lcf step off")


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
