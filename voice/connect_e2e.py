"""A port's media path end to end: the real gateway on a simulated board in
the sandbox, registered with the test peer (tools/peer) in the LAN
namespace. The line goes off-hook on the simulated codec, which opens the
port's DSP channel; the peer connects both directions of leg 1 to an RTP
endpoint on the LAN with a codec and packet interval. The simulated media
processor shows the channel's commands, the relay stand-in the entries of
each direction with their ports and ToS, tshark the media the relay sends
to the far end; disconnect and close remove it all. Refused channel
destroys: three and a success clear the count, four in a row reset the
gateway, which the supervisor starts again."""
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
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
import line_e2e  # noqa: E402
from line_e2e import ARGS, UNITTEST_ARGV, LAN_IP  # noqa: E402
import daxltest  # noqa: E402
import hubm  # noqa: E402
import media  # noqa: E402
import sigpeer as sp  # noqa: E402

GW_IP = "198.18.0.2"
FAR_PORT = 40000
PORT = 2  # its leg 1: network side 8010/8011, DSP side 50008/50009
DSCP = 46
IE_DIFF_SERV = 89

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


class MediaPath(line_e2e.LineBoard):
    def adds(self, board, since=0):
        return media.relay_adds(board, since)

    def entries(self, board):
        return media.relay_entries(board)

    def wait_for(self, what, pred, timeout=5):
        end = time.monotonic() + timeout
        while not pred():
            self.assertLess(time.monotonic(), end, what)
            time.sleep(0.02)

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
        # both ways, the transmit SSRC of the connect.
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
        self.assertEqual(struct.pack("<HH", ena[9], ena[10]), bytes.fromhex("11223344"))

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
