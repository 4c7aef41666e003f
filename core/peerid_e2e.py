"""The peer moves to a new address while traffic flows: the real gateway
(local static mode, direct sending to the peer's MAC) is registered with
peer A (198.18.0.1) and polled by it every few milliseconds; A hands it over
to the call manager B (198.18.0.5, a MAC of its own on a macvlan of the LAN
side), the gateway registers with B and B polls it too, while A's polls keep
coming. Every frame the gateway sends to B's address goes to B's MAC, and
the gateway lives on. Under the thread sanitizer (ctest
PeerIdentityConcurrency.*) any unsynchronised read of the peer identity by
the protocol threads ends the gateway with a report."""
import ipaddress
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
import daxltest  # noqa: E402
from store_image import write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
GW_IP = os.environ.get("DAXL_GW_IP", "198.18.0.2")
A_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")
A_MAC = os.environ.get("DAXL_LAN_MAC", "02:da:00:00:00:01")
B_IP, B_MAC, B_IF = "198.18.0.5", "02:da:00:00:00:05", "lanb"

# Both peers in the LAN namespace; every message they record is printed as
# a JSON line with the peer's name. "send P CODE HEX" sends a message of P,
# "poll P" starts P's stream of polls.
PEERS = r'''
import json, sys, threading, time
sys.path.insert(0, %(peer_dir)r)
import hubm
peers = {"A": hubm.Hubm(%(a)r, mac=%(amac)r), "B": hubm.Hubm(%(b)r, mac=%(bmac)r)}
for p in peers.values():
    p.start()
def poller(name):
    while True:
        peers[name].poll(%(gw)r)
        time.sleep(0.005)
def cmds():
    for line in sys.stdin:
        w = line.split()
        if w and w[0] == "send":
            peers[w[1]].send(%(gw)r, int(w[2]), bytes.fromhex(w[3] if len(w) > 3 else ""))
        elif w and w[0] == "poll":
            threading.Thread(target=poller, args=(w[1],), daemon=True).start()
threading.Thread(target=cmds, daemon=True).start()
print("ready", flush=True)
seen = {k: 0 for k in peers}
while True:
    time.sleep(0.005)
    for k, p in peers.items():
        recs = p.messages()
        for r in recs[seen[k]:]:
            d = r.as_dict()
            d["peer"] = k
            print(json.dumps(d), flush=True)
        seen[k] = len(recs)
'''


ie, tlv = daxltest.ie, daxltest.tlv


class Peers(daxltest.LanPeer):
    def __init__(self):
        super().__init__(PEERS % {"peer_dir": os.path.join(ARGS.source, "tools", "peer"), "a": A_IP,
                                  "amac": A_MAC, "b": B_IP, "bmac": B_MAC, "gw": GW_IP})

    def wait_msg(self, peer, code, timeout, pred=None):
        return self.wait(lambda m: m["peer"] == peer and m["code"] == code and (pred is None or pred(m)),
                         timeout, what="message %d at %s" % (code, peer))[1]


class Capture:
    """tshark on the gateway's eth0: the Ethernet destination of every frame
    the gateway sends to an address."""

    def __init__(self, dst):
        self.file = tempfile.mktemp(suffix=".pcap")
        self.p = subprocess.Popen(["tshark", "-q", "-i", "eth0", "-w", self.file, "-f", "udp and dst host " + dst],
                                  stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        for ln in self.p.stderr:
            if "Capturing on" in ln:
                break

    def eth_dst(self):
        time.sleep(0.3)
        self.p.terminate()
        self.p.wait(10)
        self.p.stderr.close()
        out = subprocess.run(["tshark", "-r", self.file, "-T", "fields", "-e", "eth.dst"],
                             capture_output=True, text=True, check=True).stdout
        os.unlink(self.file)
        return out.split()


class PeerMoves(unittest.TestCase):
    def test_gateway_follows_the_peer_to_its_new_address_while_traffic_flows(self):
        daxltest.lan(["ip", "link", "add", B_IF, "link", os.environ.get("DAXL_LAN_IF", "lan0"), "type", "macvlan",
                      "mode", "bridge"], check=True)
        self.addCleanup(daxltest.lan, ["ip", "link", "del", B_IF])
        daxltest.lan(["ip", "link", "set", B_IF, "address", B_MAC], check=True)
        daxltest.lan(["ip", "addr", "add", B_IP + "/24", "dev", B_IF], check=True)
        daxltest.lan(["ip", "link", "set", B_IF, "up"], check=True)

        # The router is another host, so the gateway sends straight to A's MAC too.
        board = daxltest.Board("DAXL8", conf={"gatewayip": "198.18.0.254"})
        self.addCleanup(board.close)
        keys = {"HUBPIPADDRESS": A_IP, "IPMODE": "LOCAL", "SETDIRECTSENDING": "YES", "IF0DHCP": "FIXED"}
        write_image(board.path("/home/config1"), keys, 4)
        write_image(board.path("/home/config2"), keys, 5)
        peers = Peers()
        self.addCleanup(peers.stop)
        cap = Capture(B_IP)
        gw = daxltest.Gateway(ARGS.daxl, board)
        self.addCleanup(gw.stop)

        try:
            self.follow(peers, gw)
        except TimeoutError as e:
            self.fail("%s\ngateway %s, last lines:\n%s" % (e, gw.proc.poll(), "\n".join(gw.output()[-60:])))
        self.assertIsNone(gw.proc.poll(), gw.output()[-40:])
        reports = [ln for ln in gw.output() if "ThreadSanitizer" in ln]
        self.assertEqual(reports, [], "\n".join(gw.output()[-80:]))
        dsts = cap.eth_dst()
        self.assertGreater(len(dsts), 10)
        self.assertEqual(sorted(set(dsts)), [B_MAC], "every frame to B goes to B's MAC")

    def follow(self, peers, gw):
        # Registered with A (its status reply), then A's polls flow.
        peers.wait_msg("A", 31, 20)
        peers.wait_msg("A", 0, 10)
        peers.cmd("poll A")
        peers.wait_msg("A", 29, 10)
        peers.drain(0.5)

        # A hands the gateway over to B, the central call manager of region 0.
        b = ipaddress.IPv4Address(B_IP).packed
        bmac = bytes.fromhex(B_MAC.replace(":", ""))
        handover = tlv(45, b"\x02") + tlv(36, b) + tlv(127, tlv(49, b) + tlv(53, bmac) + tlv(51, b"\x01"))
        peers.cmd("send A 1 " + handover.hex())
        reg = peers.wait_msg("B", 31, 10)
        self.assertEqual(ie(reg["area"], 50), b"\x01", "registers again after a restart")
        peers.wait_msg("B", 0, 10)
        peers.cmd("poll B")
        peers.wait_msg("B", 29, 10, pred=lambda m: m["src"].startswith(GW_IP))
        peers.drain(2.0)


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
