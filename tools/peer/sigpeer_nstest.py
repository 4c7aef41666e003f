"""The peer's command line (serve mode) in the LAN namespace against a
library peer in the gateway namespace: unicast, multicast group and echo
across the sandbox link. Run inside tools/sandbox."""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sigpeer as sp  # noqa: E402

GW_IP = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")


class Served:
    """sigpeer.py serve in the LAN namespace."""

    def __init__(self, *args):
        self.p = subprocess.Popen(
            ["ip", "netns", "exec", os.environ["DAXL_LAN_NS"], sys.executable,
             os.path.join(HERE, "sigpeer.py"), "--bind", LAN_IP, *args, "serve"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.expect(lambda o: o.get("ev") == "ready")

    def cmd(self, **c):
        self.p.stdin.write(json.dumps(c) + "\n")
        return self.expect(lambda o: o.get("ev") in ("ok", "outbox", "error"))

    def expect(self, pred):
        for line in self.p.stdout:
            o = json.loads(line)
            self.lines.append(o)
            if pred(o):
                return o
        raise AssertionError("peer ended")

    def close(self):
        self.p.stdin.write('{"op":"quit"}\n')
        self.p.stdin.close()
        self.p.wait(5)
        self.p.stdout.close()


@unittest.skipUnless(os.environ.get("DAXL_LAN_NS"), "needs tools/sandbox")
class AcrossTheLink(unittest.TestCase):
    def setUp(self):
        self.gw = sp.SigPeer(GW_IP, sender_type=sp.GW_SENDER_TYPE).start()
        self.lan = Served()

    def tearDown(self):
        self.lan.close()
        self.gw.stop()

    def test_unicast_multicast_and_echo(self):
        r = self.lan.cmd(op="msg", to=GW_IP, code=29, ies="0101")
        self.assertEqual(r["ev"], "ok")
        seq = r["seq"]
        ack = self.lan.expect(lambda o: o.get("dir") == "rx" and o["hdr"]["ack"] == seq)
        self.assertEqual((ack["hdr"]["ct"], ack["src"], ack["macok"]),
                         ("0x12", GW_IP + ":5588", True))
        # to the group: received on the 6254 socket, answered from it
        r = self.lan.cmd(op="msg", to=sp.MC_GROUP, code=31, ies="")
        ack = self.lan.expect(lambda o: o.get("dir") == "rx" and o["hdr"]["ack"] == r["seq"])
        self.assertEqual(ack["src"], GW_IP + ":6254")
        self.lan.cmd(op="echo", to=sp.MC_GROUP, payload="0102")
        rep = self.lan.expect(lambda o: o.get("dir") == "rx" and o["hdr"]["flags"] == "0x20")
        self.assertEqual(rep["data"][28:], "0102")
        out = self.lan.cmd(op="outbox")
        self.assertEqual([p["state"] for p in out["packets"]], ["acked", "acked"])
        got = [(d.sock, d.msg.code) for d in self.gw.received() if d.action == "delivered"]
        self.assertEqual(got, [("uc", 29), ("mc", 31)])

    def test_gateway_multicast_reaches_the_lan_peer(self):
        self.gw.send(sp.MC_GROUP, sp.build_msg(160), ct=sp.CT_MPPP_EVT, flags=sp.F_MC)
        d = self.lan.expect(lambda o: o.get("dir") == "rx")
        self.assertEqual((d["sock"], d["dst"], d["macok"]), ("mc", "0.0.0.0:6254", True))


if __name__ == "__main__":
    unittest.main()
