#!/usr/bin/env python3
"""The real gateway in remote mode behind a NAT (tools/sandbox exec --nat:
the peer in the WAN namespace, the LAN namespace masquerading with random
ports). The gateway learns its outside address and port by NAT discovery at
the peer, registers with them, and every packet it sends keys its
authentication code with the address the peer sees it come from.

    nat_remote_e2e.py --daxl PATH --source DIR [unittest args]
"""
import ipaddress
import json
import os
import select
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "core"))
import daxltest  # noqa: E402
from store_image import write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
sys.path.insert(0, os.path.join(ARGS.source, "tools", "peer"))
import natpeer as npr  # noqa: E402
import sigpeer as sp  # noqa: E402

WAN = os.environ.get("DAXL_WAN_IP", "198.19.0.2")
NAT_OUTSIDE = "198.19.0.1"
IE_NAPT_SIGNAL_IP, IE_NAPT_SIGNAL_PORT, IE_FIREWALL_DETECT = 76, 77, 9

# Peers in the WAN namespace, one per address: NAT responder and call-control
# peer on one socket; every datagram is printed as a JSON line. Answers go to
# the address and port the gateway's packets arrive from (the NAT's
# mapping). "send N CODE HEX" sends a message of peer N.
PEER = r'''
import sys
sys.path.insert(0, %(peer_dir)r)
import hubm, natpeer
class Hubm(hubm.Hubm):
    gw = None
    def _on_rx(self, peer, d):
        self.gw, self.gw_port = d.src
        super()._on_rx(peer, d)
peers = []
for ip, mac in %(peers)r:
    p = natpeer.NatPeer(ip, mc=False, log=sys.stdout)
    p.responder()
    peers.append(Hubm(ip, mac=mac, peer=p).start())
print("ready", flush=True)
for line in sys.stdin:
    w = line.split()
    if w and w[0] == "send":
        h = peers[int(w[1])]
        h.send(h.gw, int(w[2]), bytes.fromhex(w[3]))
'''


class Peer:
    def __init__(self, peers=((WAN, "02:da:00:00:00:01"),)):
        src = PEER % {"peer_dir": os.path.join(ARGS.source, "tools", "peer"), "peers": list(peers)}
        self.proc = subprocess.Popen(["ip", "netns", "exec", os.environ["DAXL_WAN_NS"],
                                      sys.executable, "-u", "-c", src],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.fd = self.proc.stdout.fileno()
        self.buf = b""
        while not self.buf.startswith(b"ready\n"):
            self.buf += os.read(self.fd, 65536)
        self.buf = self.buf[len(b"ready\n"):]
        self.rx, self.tx = [], []

    def wait(self, pred, timeout):
        """The first received datagram (as a dict) for which pred holds."""
        end = time.monotonic() + timeout
        i = 0
        while True:
            while i < len(self.rx):
                if pred(self.rx[i]):
                    return self.rx[i]
                i += 1
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("not received in %.1fs: %s" % (timeout, [
                    (round(d["t"], 2), d["dir"], d["src"], d["dst"], d.get("hdr", {}).get("ct"), d.get("hdr", {}).get("seq"), d.get("hdr", {}).get("ack"),
                     d.get("msg", {}).get("code"), d["action"], d["macok"]) for d in sorted(self.rx + self.tx, key=lambda d: d["t"])]))
            # raw reads: a buffered readline would hide lines from select
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                self.buf += os.read(self.fd, 65536)
                *lines, self.buf = self.buf.split(b"\n")
                for line in lines:
                    if line.startswith(b"{"):
                        d = json.loads(line)
                        (self.rx if d["dir"] == "rx" else self.tx).append(d)

    def drain(self, seconds):
        """Collects what arrives for the next seconds."""
        try:
            self.wait(lambda d: False, seconds)
        except TimeoutError:
            pass

    def send(self, n, code, area):
        self.proc.stdin.write("send %d %d %s\n" % (n, code, area.hex()))
        self.proc.stdin.flush()

    def stop(self):
        self.proc.kill()
        self.proc.wait(5)
        self.proc.stdin.close()
        self.proc.stdout.close()


def is_nat(d):
    h = d.get("hdr")
    payload = bytes.fromhex(d["data"])[sp.HEADER_LEN:]
    return bool(h and int(h["ct"], 16) in (sp.CT_GEN_REQ, sp.CT_GEN_REP) and int(h["flags"], 16) & sp.F_SUBCTL and payload[:1] == b"\x01")


def code(n, at=None):
    return lambda d: d.get("msg", {}).get("code") == n and (at is None or d["dst"].startswith(at + ":"))


def nat_at(at):
    return lambda d: is_nat(d) and d["dst"].startswith(at + ":")


def ie(d, ie_id):
    for i, v in sp.ie_list(bytes.fromhex(d["msg"]["ies"])):
        if i == ie_id:
            return v
    return None


@unittest.skipUnless(os.environ.get("DAXL_WAN_NS"), "needs tools/sandbox exec --nat")
class RemoteBehindNat(unittest.TestCase):
    def test_registration_carries_the_mapped_address_that_keys_every_packet(self):
        board = daxltest.Board("DAXL8")
        self.addCleanup(board.close)
        keys = {"HUBPIPADDRESS": WAN, "IPMODE": "REMOTE", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED"}
        write_image(board.path("/home/config1"), keys, 4)
        write_image(board.path("/home/config2"), keys, 5)
        peer = Peer()
        self.addCleanup(peer.stop)
        gw = daxltest.Gateway(ARGS.daxl, board)
        self.addCleanup(gw.stop)

        # Discovery: the request comes through the NAT from a random port.
        req = peer.wait(is_nat, 20)
        host, port = req["src"].rsplit(":", 1)
        mapped = (host, int(port))
        self.assertEqual(host, NAT_OUTSIDE)

        # The registration names that address and port, and the peer behind
        # no NAT of its own.
        reg = peer.wait(code(31), 20)
        self.assertEqual(reg["src"], req["src"])
        self.assertEqual(ie(reg, IE_NAPT_SIGNAL_IP), ipaddress.IPv4Address(NAT_OUTSIDE).packed)
        self.assertEqual(ie(reg, IE_NAPT_SIGNAL_PORT), struct.pack(">H", mapped[1]))
        self.assertEqual(ie(reg, IE_FIREWALL_DETECT), b"\x00")

        # The registration completes (our ack, the status reply, the tone
        # plan's acknowledgements).
        peer.wait(code(0), 10)
        end = time.monotonic() + 5
        while board.get("setcadence") != "1":
            self.assertLess(time.monotonic(), end, "tone plan not applied")
            time.sleep(0.02)
        peer.drain(0.5)

        # Discovery's packets are keyed with the inside address they carry;
        # every other packet with the outside address it arrives from.
        later = [d for d in peer.rx if not is_nat(d)]
        self.assertEqual(sorted({d["hdr"]["ct"] for d in later}), ["0x12", "0x22"])
        self.assertEqual([(d["src"], d["hdr"]["ct"], d["macok"]) for d in peer.rx
                          if d["src"] != req["src"] or not d["macok"]], [])

    def test_a_soft_restart_towards_another_peer_discovers_a_fresh_mapping(self):
        second, second_mac = "198.19.0.3", "02:da:00:00:00:03"
        ns = os.environ["DAXL_WAN_NS"]
        subprocess.run(["ip", "-n", ns, "addr", "add", second + "/24", "dev", "wan0"], check=True)
        self.addCleanup(subprocess.run, ["ip", "-n", ns, "addr", "del", second + "/24", "dev", "wan0"])
        board = daxltest.Board("DAXL8")
        self.addCleanup(board.close)
        keys = {"HUBPIPADDRESS": WAN, "IPMODE": "REMOTE", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED"}
        write_image(board.path("/home/config1"), keys, 4)
        write_image(board.path("/home/config2"), keys, 5)
        peer = Peer(((WAN, "02:da:00:00:00:01"), (second, second_mac)))
        self.addCleanup(peer.stop)
        gw = daxltest.Gateway(ARGS.daxl, board)
        self.addCleanup(gw.stop)

        first = peer.wait(nat_at(WAN), 20)
        peer.wait(code(0, WAN), 20)
        end = time.monotonic() + 5
        while board.get("setcadence") != "1":
            self.assertLess(time.monotonic(), end, "tone plan not applied")
            time.sleep(0.02)

        # The first peer hands the gateway over to the second (a central
        # call manager it names), with a restart.
        b = ipaddress.IPv4Address(second).packed
        sub = sp.ie(49, b) + sp.ie(53, bytes.fromhex(second_mac.replace(":", ""))) + sp.ie(51, b"\x01")
        peer.send(0, 1, sp.ie(45, b"\x02") + sp.ie(36, b) + sp.ie(127, sub))

        # Discovery runs again, towards the second peer, through a mapping
        # of its own; the registration there carries that mapping.
        req = peer.wait(nat_at(second), 20)
        host, port = req["src"].rsplit(":", 1)
        self.assertEqual(host, NAT_OUTSIDE)
        self.assertNotEqual(req["src"], first["src"], "a new destination, a new mapping")
        reg = peer.wait(code(31, second), 20)
        self.assertEqual(reg["src"], req["src"])
        self.assertEqual(ie(reg, 50), b"\x01", "registers after a restart")
        self.assertEqual(ie(reg, IE_NAPT_SIGNAL_IP), ipaddress.IPv4Address(NAT_OUTSIDE).packed)
        self.assertEqual(ie(reg, IE_NAPT_SIGNAL_PORT), struct.pack(">H", int(port)))
        peer.wait(code(0, second), 10)


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
