"""A port's media path end to end: the real gateway on a simulated board in
the sandbox, registered with the test peer (tools/peer) in the LAN
namespace. The line goes off-hook on the simulated codec, which opens the
port's DSP channel; the peer connects both directions of leg 1 to an RTP
endpoint on the LAN with a codec and packet interval. The simulated media
processor shows the channel's commands, the relay stand-in the entries of
each direction with their ports and ToS, tshark the media the relay sends
to the far end; disconnect and close remove it all. A receive connect's
SSRC keeps a stranger's stream out and lets the far end's in from any port.
With SRTP a far end on the LAN (RFC 3711, tools/testlib/srtp.py) and the
relay each read the other's media with the key the peer handed over, and
neither with another. Refused channel destroys: three and a success clear
the count, four in a row reset the gateway, which the supervisor starts
again."""
import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "line"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "peer"))
TESTLIB = os.path.join(HERE, "..", "tools", "testlib")
sys.path.insert(0, TESTLIB)
import line_e2e  # noqa: E402
from line_e2e import ARGS, UNITTEST_ARGV, LAN_IP  # noqa: E402
import daxltest  # noqa: E402
import hubm  # noqa: E402
import media  # noqa: E402
import sigpeer as sp  # noqa: E402

GW_IP = "198.18.0.2"
GW_HEX = "c6120002"
FAR_PORT = 40000
PORT = 2  # its leg 1: network side 8010/8011, DSP side 50008/50009
DSCP = 46
IE_DIFF_SERV = 89
IE_SPI, IE_SHARED_KEY, IE_IPSEC_PARA = 83, 85, 86
SRTP = 0x10

def params_bytes(cmd):
    """The parameter bytes of a media-processor command after its first word."""
    return b"".join(struct.pack("<H", w) for w in cmd[5:])


def last_of(cmds, fcode):
    found = [c for c in cmds if c[2] == fcode]
    return found[-1] if found else None


# The far end: an RTP endpoint on the LAN that takes three datagrams, names
# where they came from and answers with one of its own.
FAR_END = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((%r, %d))
s.settimeout(20)
print("ready", flush=True)
for _ in range(3):
    data, peer = s.recvfrom(2048)
print("from %%s:%%d" %% peer, flush=True)
s.sendto(bytes([0x80, 8, 0, 1]) + bytes(168), peer)
s.recvfrom(2048)
"""


class MediaBoard(line_e2e.LineBoard):
    def adds(self, board, since=0):
        return media.relay_adds(board, since)

    def entries(self, board):
        return media.relay_entries(board)

    def wait_for(self, what, pred, timeout=30):
        end = time.monotonic() + timeout
        while not pred():
            self.assertLess(time.monotonic(), end, what)
            time.sleep(0.02)

    def open_port(self, board, peer):
        peer.send(sp.OPEN_RTP, b"", port=PORT)
        self.wait_for("the DSP channel", lambda: PORT in board.mp_channels())

    def capture_rx(self, board):
        """Arms the relay's capture of the next frame towards the DSP on the
        leg's port, after the crypto engine; its reader gives the frame."""
        dump = board.path("/proc/driver/relay_dump")
        with open(dump, "w") as f:
            f.write("ip=%s port=8010 dest dir=rx no" % GW_HEX)

        def frame():
            with open(dump, errors="replace") as f:
                text = f.read()
            return bytes.fromhex(text.split("packet:")[1]) if "packet:" in text else None
        return frame


class MediaPath(MediaBoard):
    def test_off_hook_connect_media_disconnect_close(self):
        board, peer, gw = self.start()
        peer.send(hubm.ATTRIBUTES, sp.ie(IE_DIFF_SERV, [DSCP]))
        n = len(peer.msgs)
        board.ctl("lcf hook %d off" % PORT)
        peer.wait(160, 5, start=n)
        self.wait_for("the off-hook opens the DSP channel", lambda: PORT in board.mp_channels())
        log0 = media.netc_next(board)

        peer.send(sp.CONNECT, sp.connect_ies(LAN_IP, FAR_PORT, 1, 1, codec=8, packet_ms=20), port=PORT)
        peer.send(sp.CONNECT, sp.connect_ies(LAN_IP, FAR_PORT, 1, 2, codec=8, packet_ms=20, ssrc=0x11223344,
                                             mac="02:da:00:00:00:01"), port=PORT)
        self.wait_for("four relay entries", lambda: self.entries(board) == 4)

        # The DSP channel: RTP from the own address and leg port to the
        # relay's DSP side, Ethernet towards the relay, 20 ms of G.711 A-law
        # both ways, the transmit SSRC of the connect. The transmit connect
        # adds its relay entries before it sends the channel's rows: its
        # enable row comes last.
        def enabled_with_ssrc():
            ena = last_of(board.mp_commands(PORT), 0x8000)
            return ena is not None and struct.pack("<HH", ena[9], ena[10]) == bytes.fromhex("11223344")
        self.wait_for("the transmit connect's enable row", enabled_with_ssrc)
        cmds = board.mp_commands(PORT)
        ip = params_bytes(last_of(cmds, 0x9000))
        self.assertEqual(ip[1], DSCP << 2, "ToS of the DSP's packets")
        self.assertEqual((socket.inet_ntoa(ip[12:16]), struct.unpack(">H", ip[20:22])[0]), (GW_IP, 8010))
        self.assertEqual((socket.inet_ntoa(ip[16:20]), struct.unpack(">H", ip[22:24])[0]), ("16.0.0.1", 50008))
        self.assertEqual(len([c for c in cmds if c[2] == 0x9000]), 1, "set once, by the first connect")
        self.assertEqual(params_bytes(last_of(cmds, 0x9010))[:6], bytes.fromhex("000000000001"))
        opt = last_of(cmds, 0x8001)
        self.assertEqual((opt[4], opt[5]), (0x1413, 0x3C00), "20 ms, both directions unmuted")
        ena = last_of(cmds, 0x8000)
        self.assertEqual(ena[5], 8 << 8 | 0x80, "payload type 8")

        # The relay: receive (network to DSP) on 8010/8011, transmit to the
        # far end from 8010/8011, all with the DSCP.
        adds = self.adds(board, log0)
        rx = sorted((int(a[4]), a[0]) for a in adds if a[7] == "2")
        tx = sorted((a[1], int(a[2]), a[3], int(a[4]), a[0]) for a in adds if a[7] == "1")
        self.assertEqual(rx, [(8010, "0"), (8011, "1")])
        self.assertEqual(tx, [(GW_IP, 8010, LAN_IP, FAR_PORT, "0"), (GW_IP, 8011, LAN_IP, FAR_PORT + 1, "1")])
        self.assertTrue(all(a[6] == "%02x" % (DSCP << 2) for a in adds), adds)

        # Media the DSP sends reaches the far end from the leg's port, with
        # the DSCP; the far end's media reaches the DSP side.
        far = daxltest.lan_popen([sys.executable, "-c", FAR_END % (LAN_IP, FAR_PORT)], stdout=subprocess.PIPE,
                                 text=True)
        self.addCleanup(far.wait)
        self.addCleanup(far.kill)
        self.assertEqual(far.stdout.readline().strip(), "ready")
        cap = media.Capture(FAR_PORT)
        self.addCleanup(cap.stop)
        rtp = struct.pack(">BBHII", 0x80, 8, 1, 160, 0x11223344) + bytes(160)
        frame = media.udp_frame(GW_IP, 60000, "16.0.0.1", 50008, rtp)
        for _ in range(3):
            self.assertTrue(board.ctl("netc inject dsp %s" % frame.hex()).startswith("forwarded"))
        pkts = cap.packets(3)
        self.assertEqual(len(pkts), 3, pkts)
        for p in pkts:
            self.assertEqual(p, [GW_IP, "8010", LAN_IP, str(FAR_PORT), str(DSCP), "0x11223344", "8"])
        self.assertEqual(far.stdout.readline().split(), ["from", "%s:8010" % GW_IP])
        self.wait_for("the far end's media relayed to the DSP",
                      lambda: re.search(r"packets rx (\d+)", board.ctl("netc")).group(1) != "0")

        # Disconnect both directions, then close: nothing is left.
        peer.send(sp.DISCONNECT, sp.disconnect_ies(1, 2), port=PORT)
        self.wait_for("transmit entries removed", lambda: self.entries(board) == 2)
        self.assertEqual(last_of(board.mp_commands(PORT), 0x8001)[4] & 8, 8, "transmit muted")
        peer.send(sp.DISCONNECT, sp.disconnect_ies(1, 1), port=PORT)
        self.wait_for("receive entries removed", lambda: self.entries(board) == 0)
        peer.send(sp.CLOSE_RTP, b"", port=PORT)
        self.wait_for("the channel is destroyed", lambda: PORT not in board.mp_channels())
        self.assertIn("0 entries, 0 multicast sockets, 0 SAs, 0 SRTP contexts", board.ctl("netc"))
        board.ctl("lcf hook %d on" % PORT)


# A far end on the LAN driven line by line on its standard input:
#   send HOST PORT HEX            a datagram from the far end's port
#   from SPORT HOST PORT HEX      the same from another port
#   recv N                        N datagrams (20 s at most), "got PORT HEX" each
#   srtp KEY SALT                 an SRTP session (RFC 3711, tools/testlib/srtp.py)
#   sendp HOST PORT HEX           an RTP packet protected by it
#   sendc HOST PORT HEX           an RTCP packet protected by it
#   recvp N                       N datagrams unprotected: "plain HEX" or "auth_fail"
FAR_DRIVEN = """
import socket, sys
sys.path.insert(0, %r)
import srtp
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((%r, %d))
s.settimeout(20)
sess = None
print("ready", flush=True)
for line in sys.stdin:
    w = line.split()
    if w[0] == "send":
        s.sendto(bytes.fromhex(w[3]), (w[1], int(w[2])))
    elif w[0] == "from":
        o = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        o.bind((%r, int(w[1])))
        o.sendto(bytes.fromhex(w[4]), (w[2], int(w[3])))
        o.close()
    elif w[0] == "srtp":
        sess = srtp.Session(bytes.fromhex(w[1]), bytes.fromhex(w[2]))
    elif w[0] == "sendp":
        s.sendto(sess.protect_rtp(bytes.fromhex(w[3])), (w[1], int(w[2])))
    elif w[0] == "sendc":
        s.sendto(sess.protect_rtcp(bytes.fromhex(w[3])), (w[1], int(w[2])))
    elif w[0] in ("recv", "recvp"):
        for _ in range(int(w[1])):
            data, peer = s.recvfrom(2048)
            if w[0] == "recv":
                print("got %%d %%s" %% (peer[1], data.hex()), flush=True)
                continue
            try:
                print("plain %%s %%s" %% (sess.unprotect_rtp(data).hex(), data.hex()), flush=True)
            except srtp.AuthError:
                print("auth_fail %%s" %% data.hex(), flush=True)
    print("done", flush=True)
"""


class FarEnd:
    def __init__(self, test):
        self.p = daxltest.lan_popen([sys.executable, "-c", FAR_DRIVEN % (TESTLIB, LAN_IP, FAR_PORT, LAN_IP)],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        test.addCleanup(lambda: daxltest.kill(self.p))
        test.assertEqual(self.p.stdout.readline().strip(), "ready")

    def do(self, line):
        """The lines the far end answers the command with."""
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        out = []
        for ln in self.p.stdout:
            if ln.strip() == "done":
                return out
            out.append(ln.split())
        raise AssertionError("the far end ended: %s" % out)


def rtp(ssrc, seq, payload, pt=8):
    return struct.pack(">BBHII", 0x80, pt, seq, 160 * seq, ssrc) + payload


def netc_counts(board):
    text = board.ctl("netc")
    m = re.search(r"packets rx (\d+) tx (\d+) drop (\d+) drop_ssrc (\d+)", text)
    a = re.search(r"srtp: (\d+) packets, (\d+) authentication failures", text)
    return {"rx": int(m.group(1)), "tx": int(m.group(2)), "drop": int(m.group(3)), "drop_ssrc": int(m.group(4)),
            "srtp": int(a.group(1)), "auth_fail": int(a.group(2))}


class Receive(MediaBoard):
    def test_the_far_ends_stream_from_any_port_and_no_stranger(self):
        """The receive connect's SSRC (IE 82) is the relay's SSRC check: a
        stranger's stream is dropped, the far end's passes from whatever port
        it sends (behind NAT), with the connect's far-end port or another."""
        board, peer, gw = self.start()
        self.open_port(board, peer)
        peer.send(sp.CONNECT, sp.connect_ies(LAN_IP, FAR_PORT, 1, 1, codec=8, packet_ms=20, ssrc=0x5EED0001),
                  port=PORT)
        self.wait_for("the receive entries", lambda: self.entries(board) == 2)
        self.wait_for("the SSRC check", lambda: "IOCTL_SET_SSRC(21)" in board.ctl("netc log"))
        far = FarEnd(self)
        cases = [("a stranger's stream from the far end's port", "send", None, 0x12345678, False),
                 ("a stranger's stream from another port", "from", 41002, 0x12345678, False),
                 ("the far end's stream from the connect's port", "send", None, 0x5EED0001, True),
                 ("the far end's stream from another port (NAT)", "from", 41000, 0x5EED0001, True)]
        for seq, (what, how, sport, ssrc, passes) in enumerate(cases, 1):
            with self.subTest(what):
                before = netc_counts(board)
                frame = self.capture_rx(board)
                pkt = rtp(ssrc, seq, bytes([seq]) * 160)
                far.do(("send %s 8010 %s" if how == "send" else "from %d %%s 8010 %%s" % sport) % (GW_IP, pkt.hex()))
                key = "rx" if passes else "drop_ssrc"
                self.wait_for(what, lambda: netc_counts(board)[key] == before[key] + 1)
                after = netc_counts(board)
                self.assertEqual(after["rx"] - before["rx"], 1 if passes else 0)
                if passes:
                    self.wait_for("the capture", lambda: frame() is not None)
                    got = frame()
                    self.assertEqual(got[-len(pkt):], pkt, "the far end's packet, as it came")
                    self.assertEqual(struct.unpack(">H", got[34:36])[0], sport or FAR_PORT, "its source port")


class SrtpMedia(MediaBoard):
    """SRTP end to end: the peer hands the gateway the key material in IE 85
    enciphered with the key-transport key; a far end that holds the key reads
    the gateway's media and the gateway's relay reads the far end's; with
    another key each side sees authentication failures and no audio."""

    TRANSPORT = b"0123456789abcdefghijklmn"  # the installation's key-transport key
    PLAIN = bytes(range(0x40, 0x58))  # master key bytes 0-15, salt bytes 8-21

    def start(self, **kw):
        return super().start(files={"/etc/ipsec_keys": "default=%s\n" % self.TRANSPORT.decode()}, **kw)

    def key_ies(self):
        """IEs 86, 83 and 85: SRTP, an SPI, the key material enciphered with
        3DES-CBC by the openssl command (the IV: the transport key's first 8
        bytes)."""
        enc = subprocess.run(["openssl", "enc", "-des-ede3-cbc", "-nopad", "-K", self.TRANSPORT.hex(), "-iv",
                              self.TRANSPORT[:8].hex()], input=self.PLAIN, capture_output=True, check=True).stdout
        self.assertEqual(len(enc), 24)
        return sp.ie(IE_IPSEC_PARA, [SRTP]) + sp.ie(IE_SPI, struct.pack(">I", 0x1000)) + sp.ie(IE_SHARED_KEY, enc)

    def test_each_side_reads_the_other_only_with_the_key(self):
        board, peer, gw = self.start()
        self.open_port(board, peer)
        far_ssrc, gw_ssrc = 0x5EED0002, 0x11223344
        peer.send(sp.CONNECT, sp.connect_ies(LAN_IP, FAR_PORT, 1, 1, codec=8, packet_ms=20, ssrc=far_ssrc,
                                             extra=self.key_ies()), port=PORT)
        peer.send(sp.CONNECT, sp.connect_ies(LAN_IP, FAR_PORT, 1, 2, codec=8, packet_ms=20, ssrc=gw_ssrc,
                                             extra=self.key_ies()), port=PORT)
        self.wait_for("four relay entries", lambda: self.entries(board) == 4)
        self.wait_for("two SRTP contexts", lambda: "2 SRTP contexts" in board.ctl("netc"))
        key, salt = self.PLAIN[:16], self.PLAIN[8:22]
        wrong = bytes(16)
        far = FarEnd(self)

        # The gateway's media, as the DSP sends it, leaves protected: the far
        # end reads it with the key and the salt, and not with another key.
        for seq, (what, k, readable) in enumerate([("the key", key, True), ("another key", wrong, False)], 1):
            with self.subTest("the far end with " + what):
                far.do("srtp %s %s" % (k.hex(), salt.hex()))
                voice = bytes([0xD5 ^ seq]) * 160
                pkts = [rtp(gw_ssrc, 3 * seq + i, voice) for i in range(3)]
                for p in pkts:
                    frame = media.udp_frame(GW_IP, 60000, "16.0.0.1", 50008, p)
                    self.assertTrue(board.ctl("netc inject dsp %s" % frame.hex()).startswith("forwarded"))
                got = far.do("recvp 3")
                self.assertEqual([g[0] for g in got], ["plain" if readable else "auth_fail"] * 3, got)
                for p, g in zip(pkts, got):
                    wire = bytes.fromhex(g[-1])
                    self.assertEqual(len(wire), len(p) + 10, "an 80-bit tag")
                    self.assertEqual(wire[:12], p[:12], "the header in the clear")
                    self.assertNotIn(voice[:16], wire, "the voice enciphered")
                    if readable:
                        self.assertEqual(bytes.fromhex(g[1]), p)

        # The far end's media: with the key the relay unprotects it and the
        # DSP gets the plain packet; with another key every packet fails its
        # authentication and none reaches the DSP.
        for seq, (what, k, readable) in enumerate([("the key", key, True), ("another key", wrong, False)], 1):
            with self.subTest("the gateway, the far end with " + what):
                far.do("srtp %s %s" % (k.hex(), salt.hex()))
                before = netc_counts(board)
                frame = self.capture_rx(board)
                pkts = [rtp(far_ssrc, 3 * seq + i, bytes([seq]) * 160) for i in range(3)]
                for p in pkts:
                    far.do("sendp %s 8010 %s" % (GW_IP, p.hex()))
                key_ = "rx" if readable else "auth_fail"
                self.wait_for(what, lambda: netc_counts(board)[key_] >= before[key_] + 3)
                after = netc_counts(board)
                if readable:
                    self.assertEqual(after["auth_fail"], before["auth_fail"])
                    self.wait_for("the capture", lambda: frame() is not None)
                    self.assertEqual(frame()[42:], pkts[0], "the DSP gets the plain packet")
                else:
                    self.assertEqual(after["rx"], before["rx"], "no audio")
                    self.assertIsNone(frame(), "nothing towards the DSP")

        # The far end's RTCP comes to the leg's RTCP port under the same
        # context; the relay unprotects it too.
        far.do("srtp %s %s" % (key.hex(), salt.hex()))
        before = netc_counts(board)
        far.do("sendc %s 8011 %s" % (GW_IP, struct.pack(">BBHI", 0x80, 201, 1, far_ssrc).hex()))
        self.wait_for("the far end's RTCP", lambda: netc_counts(board)["rx"] == before["rx"] + 1)
        self.assertEqual(netc_counts(board)["auth_fail"], before["auth_fail"])

        # The disconnects take the contexts out of the relay.
        peer.send(sp.DISCONNECT, sp.disconnect_ies(1, 2), port=PORT)
        peer.send(sp.DISCONNECT, sp.disconnect_ies(1, 1), port=PORT)
        self.wait_for("no context left", lambda: "0 entries, 0 multicast sockets, 0 SAs, 0 SRTP contexts"
                      in board.ctl("netc"))


class RefusedDestroys(line_e2e.LineBoard):
    def cycle(self, board, peer, port):
        """Opens and closes a port's channel."""
        peer.send(sp.OPEN_RTP, b"", port=port)
        end = time.monotonic() + 5
        while port not in board.mp_channels():
            self.assertLess(time.monotonic(), end, "channel of port %d" % port)
            time.sleep(0.02)
        peer.send(sp.CLOSE_RTP, b"", port=port)

    def test_three_then_a_success_clear_the_count_four_reset(self):
        board, peer, gw = self.start(supervise=True)
        board.ctl("mp refuse 0x0011 7 3")
        for port in (0, 1, 2):
            self.cycle(board, peer, port)
        self.cycle(board, peer, 3)  # a success
        end = time.monotonic() + 5
        while 3 in board.mp_channels():
            self.assertLess(time.monotonic(), end, "port 3's channel destroyed")
            time.sleep(0.02)
        board.ctl("mp refuse 0x0011 7 4")
        for port in (4, 5, 6):
            self.cycle(board, peer, port)
        time.sleep(0.5)
        self.assertNotIn("ERROR!!! RESET!!!", "".join(gw.output()), "three in a row after a success")
        n = len(peer.msgs)
        self.cycle(board, peer, 7)
        gw.wait_line(re.escape("Vmp_Destroy_Channel >>> ERROR!!! RESET!!! "), timeout=10)
        # The supervisor starts the gateway again: it registers anew.
        peer.wait(31, 30, start=n)


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
