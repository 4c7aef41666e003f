"""The peer's core commands between the real gateway on a simulated board
and the test peer (tools/peer/hubm.py) on the LAN side of the sandbox:
registration completed by the tone plan, the status reply per model, the
soft restart, a restart that changes the own address and a MAC change (both
reset, under the supervisor), and the peer's time."""
import os
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
import daxltest  # noqa: E402
from store_image import stored, write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
GW_IP = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")

# The peer in the LAN namespace: prints every message it records as a JSON
# line; "send CODE PORT HEX" sends a message with the IE area HEX; "as IP
# CODE HEX" sends one from another host of the LAN (wildcard call ID) and
# prints {"acked": CODE} once the gateway acknowledged it.
PEER = r'''
import json, sys, threading, time
sys.path.insert(0, %(peer_dir)r)
import hubm
h = hubm.Hubm(%(lan)r).start()
others = {}
def cmds():
    for line in sys.stdin:
        w = line.split()
        if w and w[0] == "send":
            h.send(%(gw)r, int(w[1]), bytes.fromhex(w[3] if len(w) > 3 else ""), port=int(w[2]))
        elif w and w[0] == "as":
            o = others.get(w[1]) or others.setdefault(w[1], hubm.Hubm(w[1], answer_registration=False,
                                                                       echo_event_polls=False).start())
            op = o.send(%(gw)r, int(w[2]), bytes.fromhex(w[3] if len(w) > 3 else ""), callid=b"\xaa\xbb\xcc\xdd")
            o.peer.wait_for(lambda: op.state in ("acked", "given_up"), 3)
            print(json.dumps({"acked" if op.state == "acked" else "lost": int(w[2])}), flush=True)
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


ie = daxltest.ie


class Peer(daxltest.LanPeer):
    def __init__(self):
        super().__init__(PEER % {"peer_dir": os.path.join(ARGS.source, "tools", "peer"), "lan": LAN_IP,
                                 "gw": GW_IP})

    def send(self, code, area=b"", port=0):
        self.cmd("send %d %d %s" % (code, port, area.hex()))

    def wait(self, code, timeout, pred=None, start=0):
        """A message of the code (None: any record) for which pred holds."""
        return super().wait(lambda m: (code is None or m.get("code") == code) and (pred is None or pred(m)),
                            timeout, start, what="message %s" % code)


class PeerCommands(unittest.TestCase):
    def start(self, model="DAXL8", supervise=False, direct="NO"):
        board = daxltest.Board(model)
        self.addCleanup(board.close)
        keys = {"HUBPIPADDRESS": LAN_IP, "IPMODE": "LOCAL", "SETDIRECTSENDING": direct, "IF0DHCP": "FIXED"}
        write_image(board.path("/home/config1"), keys, 4)
        write_image(board.path("/home/config2"), keys, 5)
        peer = Peer()
        self.addCleanup(peer.stop)
        gw = daxltest.Gateway(ARGS.daxl, board, supervise=supervise)
        self.addCleanup(gw.stop)
        return board, peer, gw

    def registered(self, board, peer, start=0):
        """Waits for the registration, the status reply and the applied plan."""
        i, reg = peer.wait(31, 15, start=start)
        j, status = peer.wait(0, 10, start=i)
        end = time.monotonic() + 5
        while board.get("setcadence") != "1":
            self.assertLess(time.monotonic(), end, "tone plan not applied")
            time.sleep(0.02)
        return j, reg, status

    def test_registration_completes_with_the_tone_plan_and_status_per_model(self):
        for model, first, n in (("DAXL4", 4, 4), ("DAXL8", 0, 8), ("DAXL32", 0, 32)):
            with self.subTest(model):
                board, peer, gw = self.start(model)
                _, _, status = self.registered(board, peer)
                a = status["area"]
                rtp = ie(a, 23)
                self.assertEqual(len(rtp), 5 * n)
                for k in range(n):
                    p = first + k
                    self.assertEqual(rtp[5 * k:5 * k + 5], struct.pack(">BHH", k + 1, 8002 + 4 * p, 8004 + 4 * p))
                self.assertEqual(ie(a, 8), bytes([n]))
                self.assertEqual(ie(a, 12), b"61Ga")
                self.assertEqual(ie(a, 7), struct.pack(">H", 5588))
                # hubm's plan: dial tone 100 ms units, 10 on (1000 ms), 425 Hz.
                self.assertEqual(board.get("tone0"), "255 1 425/232 0/0 1000/0")
                self.assertEqual(board.get("tone1"), "255 1 440/232 480/232 1000/4000")
                gw.stop()
                peer.stop()

    def test_soft_restart_registers_again_with_cause_1(self):
        board, peer, _ = self.start()
        j, _, _ = self.registered(board, peer)
        restart = bytes([45, 1, 2, 36, 4]) + bytes(int(x) for x in LAN_IP.split("."))
        peer.send(1, restart)
        _, reg = peer.wait(31, 10, start=j + 1)
        self.assertEqual(ie(reg["area"], 50), b"\x01")
        self.registered(board, peer, start=j + 1)

    def test_a_stranger_on_the_lan_changes_nothing(self):
        # A second address of the LAN side plays a host that is neither the
        # peer nor a call manager the peer named.
        stranger = "198.18.0.9"
        lan_if = os.environ.get("DAXL_LAN_IF", "lan0")
        daxltest.lan(["ip", "addr", "add", stranger + "/24", "dev", lan_if], check=True)
        self.addCleanup(daxltest.lan, ["ip", "addr", "del", stranger + "/24", "dev", lan_if])
        board, peer, gw = self.start()
        j, _, _ = self.registered(board, peer)
        before = stored(board)

        tlv = daxltest.tlv
        s = bytes(int(x) for x in stranger.split("."))
        p = bytes(int(x) for x in LAN_IP.split("."))
        own = bytes.fromhex(os.environ.get("DAXL_GW_MAC", "02:da:00:00:00:02").replace(":", ""))
        smac, pmac = bytes.fromhex("02da00000009"), bytes.fromhex("02da00000001")
        ids = b"".join(bytes([0, 0xC9, 0, 0, k]) for k in range(8))
        orders = [
            # acknowledgements naming itself a call manager, or with the peer's address
            (31, tlv(1, own) + tlv(3, ids) + tlv(35, smac) + tlv(36, s) + tlv(127, tlv(49, s) + tlv(50, s))),
            (31, tlv(1, own) + tlv(3, ids) + tlv(35, smac) + tlv(36, p)),
            (112, tlv(1, smac)),                                   # a new peer MAC
            (1, tlv(45, b"\x02") + tlv(36, s)),                    # restart by its address
            (1, tlv(35, pmac)),                                    # restart by the peer's MAC
            (10, tlv(35, smac) + tlv(36, s) + tlv(38, b"\xff\xff\x00\x00")),  # peer information
        ]
        for code, area in orders:
            peer.cmd("as %s %d %s" % (stranger, code, area.hex()))
            peer.wait(None, 5, pred=lambda m, c=code: m.get("acked") == c or m.get("lost") == c)
        time.sleep(1)

        self.assertEqual(stored(board), before, "nothing stored changed")
        self.assertEqual(board.get("setcadence"), "1", "still registered")
        i = len(peer.msgs)
        peer.send(29)
        peer.wait(29, 5, start=i)
        self.assertEqual([m["code"] for m in peer.msgs[j + 1:] if m.get("code") in (31, 0)], [],
                         "no registration or status since")

    def test_peer_time_reaches_the_clock_offset_and_the_uptime_text(self):
        board, peer, _ = self.start()
        self.registered(board, peer)
        peer.send(7, bytes([29, 7, 21, 12, 26, 0, 20, 18, 30]))
        end = time.monotonic() + 5
        while board.get("uptime") == "":
            self.assertLess(time.monotonic(), end)
            time.sleep(0.02)
        self.assertEqual(board.get("uptime"), "20:18:30, 21(Mon) Dec 2026")
        kp = board.ctl("kpriv")
        want = int(time.mktime((2026, 12, 21, 20, 18, 30, 0, 0, 0)) - time.time())
        off = int(kp.split("clock offset last ")[1].split()[0])
        self.assertAlmostEqual(off, want, delta=3)

    def test_mac_change_and_address_change_reset_with_the_new_value(self):
        board, peer, gw = self.start(supervise=True, direct="YES")
        j, _, _ = self.registered(board, peer)
        peer.send(7, bytes([29, 7, 21, 12, 26, 0, 20, 18, 30]))
        # A new own MAC: reset, and back with it in the boot environment and
        # in the next registration.
        i = len(peer.msgs)
        peer.send(86, bytes([1, 6, 2, 0xda, 0, 0, 0, 0x42]))
        gw.wait_line(r"call reset_gw 9", 10)
        _, reg = peer.wait(31, 20, start=i, pred=lambda m: ie(m["area"], 1) == bytes.fromhex("02da00000042"))
        self.assertIn("02:da:00:00:00:42", board.ctl("bootenv"))
        entries = [v for k, v in stored(board).items() if k.startswith("RESET_")]
        self.assertTrue(any(v.startswith("2026 12/21 20:18  Mac_Change") for v in entries), entries)
        # A new own address: stored in the boot environment and the store
        # with the restart cause, then the reset.
        self.registered(board, peer, start=i)
        restart = bytes([45, 1, 2, 36, 4]) + bytes(int(x) for x in LAN_IP.split(".")) + bytes([2, 4, 198, 18, 0, 7])
        n = len(gw.output())
        peer.send(1, restart)
        gw.wait_line(r"Cmd_Restart ip changed", 10, start=n)
        gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ", 10, start=n)
        self.assertIn("ipaddr=198.18.0.7", board.ctl("bootenv").replace(" ", ""))
        self.assertEqual(stored(board).get("IF0IPADDRESS"), "198.18.0.7")
        self.assertEqual(stored(board).get("DIRECTSEND"), "YES")

if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
