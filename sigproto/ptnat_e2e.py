#!/usr/bin/env python3
"""NAT discovery and the parameter sub-protocol end to end: the protocol
stack runs in the gateway namespace under the driver testing/sig_gw (NAT
discovery on). Inside tools/sandbox the NAT peer and parameter managers
(tools/peer/natpeer.py, parmgr.py) run in the LAN namespace against the
gateway's responder; inside `tools/sandbox exec --nat` the NAT peer runs in
the WAN namespace, behind the masquerading LAN namespace, and answers the
gateway's own discovery:

    ptnat_e2e.py --gw PATH/sig_gw --source DIR [unittest args]
"""

import argparse
import os
import subprocess
import sys
import time
import unittest

ap = argparse.ArgumentParser(add_help=False)
ap.add_argument("--gw", required=True)
ap.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS, REST = ap.parse_known_args()
sys.path.insert(0, os.path.join(ARGS.source, "tools", "peer"))
import natpeer as npr  # noqa: E402
import parmgr as pm  # noqa: E402
import sigpeer as sp  # noqa: E402

GW = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN = os.environ.get("DAXL_LAN_IP", "198.18.0.1")
GW_MAC = os.environ.get("DAXL_GW_MAC", "02:da:00:00:00:02")
SECOND = "198.18.0.3"      # a second manager on the LAN
THIRD = ("198.18.0.9", 7000)
WAN = os.environ.get("DAXL_WAN_IP", "198.19.0.2")
NAT_OUTSIDE = "198.19.0.1"
IN_WAN = bool(os.environ.get("DAXL_WAN_NS"))
TAG = bytes.fromhex("aabbccdd0002a00000")


class Gw:
    """sig_gw in the gateway namespace."""

    def __init__(self, *args):
        self.p = subprocess.Popen(["ip", "netns", "exec", os.environ["DAXL_GW_NS"], ARGS.gw, *args],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        assert self.line() == "ready"

    def line(self):
        return self.p.stdout.readline().strip()

    def cmd(self, text):
        self.p.stdin.write(text + "\n")
        return self.line()

    def stun_state(self):
        """(state, mapped (ip, port), peer behind NAT)."""
        _, state, ip, port, nat = self.cmd("stunstate").split()
        return int(state), (ip, int(port)), int(nat)

    def stun_wait(self, timeout=15):
        """Polls until the procedure is no longer running (a ceiling for a
        busy machine); the state and the time.monotonic() it was seen."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            st = self.stun_state()
            if st[0] != 8:
                return st, time.monotonic()
            time.sleep(0.02)
        return self.stun_state(), time.monotonic()

    def wait_unkept(self, ip, timeout=20):
        """Waits until no reliable packet to ip is kept for retransmission
        (the last one acknowledged or given up): the path is free again."""
        end = time.monotonic() + timeout
        while True:
            _, _, _, dest, _, _ = self.cmd("rbuf " + ip).split()
            if int(dest) == 0:
                return
            assert time.monotonic() < end, "packets to %s still kept after %.0f s" % (ip, timeout)
            time.sleep(0.02)

    def close(self):
        self.p.stdin.write("quit\n")
        self.p.stdin.close()
        rc = self.p.wait(5)
        self.p.stdout.close()
        assert rc == 0, "sig_gw ended with %d" % rc   # a sanitizer's report too


def setUpModule():
    if IN_WAN:
        return
    subprocess.run(["ip", "addr", "replace", SECOND + "/24", "dev", os.environ.get("DAXL_LAN_IF", "lan0")],
                   check=True)


@unittest.skipIf(IN_WAN, "LAN-side tests")
class Responder(unittest.TestCase):
    def setUp(self):
        self.gw = Gw("--nat")
        self.peer = npr.NatPeer(LAN).start()
        self.me = (LAN, sp.SIG_PORT)

    def tearDown(self):
        self.peer.stop()
        self.gw.close()

    def test_replies_and_error_codes(self):
        own = (GW, sp.SIG_PORT)
        bad_src = npr.addr_tlv(1, LAN, sp.SIG_PORT, length=7)[:9]
        # (case, request arguments, answer type, from port, TLV order, error code, echo)
        cases = [
            ("plain", {}, npr.REP, 5588, [1, 2, 129, 130], None, None),
            ("no sender TLV", {"omit": {1}}, npr.ERR, 5588, [1, 2, 132], 2, None),
            ("sender TLV of length 7", {"omit": {1}, "payload_head": bad_src}, npr.ERR, 5588,
             [1, 2, 132], 2, None),
            ("sender TLV of family 2", {"omit": {1}, "payload_head": npr.addr_tlv(1, LAN, 5588, family=2)},
             npr.ERR, 5588, [1, 2, 132], 2, None),
            ("change flags 1, no second responder", {"change": 1}, npr.ERR, 5588, [1, 2, 132], 8, None),
            ("change flags 4", {"change": 4}, npr.ERR, 5588, [1, 2, 132], 4, None),
            ("change flags 2: from the other port", {"change": 2}, npr.REP, 6254, [1, 2, 129, 130],
             None, None),
            ("response address: the gateway's own", {"resp": own}, npr.ERR, 5588, [1, 2, 132], 4, None),
            ("response address: a third party", {"resp": THIRD}, npr.ERR, 5588, [1, 2, 132], 4, None),
            ("response address: the source", {"resp": (LAN, 5588)}, npr.REP, 5588,
             [1, 2, 129, 130, 131], None, (LAN, 5588)),
            ("response address and change flags 1", {"resp": (LAN, 5588), "change": 1}, npr.ERR, 5588,
             [1, 2, 132], 8, None),
            ("change request TLV of length 3", {"extra": npr.u16_tlv(66, 1, length=3) + b"\0"}, npr.REP,
             5588, [1, 2, 129, 130], None, None),
            ("TLV past the end", {"extra": npr.addr_tlv(65, *THIRD)[:7]}, npr.REP, 5588,
             [1, 2, 129, 130], None, None),
        ]
        for what, kw, typ, port, order, code, echo in cases:
            with self.subTest(what):
                self.peer.clear()
                head = kw.pop("payload_head", None)
                if head is not None:
                    req = npr.drop_tlvs(npr.bind_request(self.me, (GW, 5588)), {1})
                    kw = {"payload": req[:2] + head + req[2:]}
                op = self.peer.request(GW, **kw)
                got = self.peer.wait_nat(lambda d, m: m.type in (npr.REP, npr.ERR), 10)
                self.assertIsNotNone(got, "no answer")
                d, m = got
                self.assertTrue(self.peer.wait_for(lambda: op.state == "acked", 10), "not acknowledged")
                self.assertEqual((m.type, d.src, m.order, m.tlvs.get(132)), (typ, (GW, port), order, code))
                self.assertEqual((d.hdr.ct, d.hdr.flags, d.mac_ok, m.bad), (sp.CT_GEN_REP, 0x44, True, []))
                self.assertEqual((m.addr(1), m.addr(2)), (own, self.me))
                if typ == npr.REP:
                    self.assertEqual((m.addr(129), m.addr(130), m.addr(131)),
                                     (self.me, ("0.0.0.0", 6254), echo))
                time.sleep(0.1)   # a window for a second answer
                # one answer, never a reflection elsewhere
                self.assertEqual(len(self.peer.nat_received()), 1)

    def test_off_without_nat_discovery(self):
        self.gw.close()
        self.gw = Gw()
        op = self.peer.request(GW)
        self.assertTrue(self.peer.wait_for(lambda: op.state == "acked", 10), op.state)
        self.assertIsNone(self.peer.wait_nat(lambda d, m: True, 1.0))


@unittest.skipIf(IN_WAN, "LAN-side tests")
class Params(unittest.TestCase):
    def setUp(self):
        self.gw = Gw("--nat")
        self.a = pm.ParamManager(LAN, mac="02:aa:00:00:00:01").start()
        self.b = pm.ParamManager(SECOND, mac="02:aa:00:00:00:03").start()

    def tearDown(self):
        self.b.stop()
        self.a.stop()
        self.gw.close()

    def reply(self, mgr, code, after=0, timeout=10):
        got = mgr.wait_reply(code, timeout, after)
        self.assertIsNotNone(got, "no reply 0x%02x" % code)
        return got

    def test_presence_by_unicast_and_by_the_group(self):
        self.a.presence(GW)
        d, m = self.reply(self.a, pm.PRESENCE_REP)
        self.assertEqual((d.src, d.sock, d.hdr.ct, d.hdr.flags, d.mac_ok), ((GW, 5588), "uc", 0x54, 0x44, True))
        self.assertEqual((m.result, m.session, m.src_type, m.src_ip, m.dst_ip, m.dst_type, m.dst_mac),
                         (0, 0, 0x0522, GW, LAN, pm.MANAGER_TYPE, self.a.mac))
        self.assertEqual(m.src_mac.hex(":"), GW_MAC)
        # to the group without the reply-mode TLV: the answer goes to the group
        self.a.presence(sp.MC_GROUP, unicast_reply=False)
        d, m = self.reply(self.a, pm.PRESENCE_REP, after=1)
        self.assertEqual((d.dst, d.sock, d.hdr.flags, d.mac_ok), (("0.0.0.0", 6254), "mc", 0x40, True))
        # device type patterns: configuration mask 1 matches, application 35 does not
        self.a.presence(GW, dst_type=0x0400)
        self.reply(self.a, pm.PRESENCE_REP, after=2)
        self.a.presence(GW, dst_type=0x0523)
        self.assertIsNone(self.a.wait_reply(pm.PRESENCE_REP, 0.7, after=3))

    def test_one_session_value_set_ends_it_restart_ignored(self):
        dst = {"dst_mac": GW_MAC, "dst_ip": GW}
        self.a.session_start(GW, 7, **dst)
        self.assertEqual(self.reply(self.a, pm.SESSION_START_REP)[1].result, 0)
        # another manager is refused while the session stands
        self.b.session_start(GW, 9, **dst)
        _, m = self.reply(self.b, pm.SESSION_START_REP)
        self.assertEqual((m.result, m.session), (1, 9))
        self.b.session_end(GW, 7, **dst)
        self.assertEqual(self.reply(self.b, pm.SESSION_END_REP)[1].result, 1)
        self.b.presence(GW, session=7)
        self.assertEqual(self.reply(self.b, pm.PRESENCE_REP)[1].result, 1)
        # a manager claiming A's address from another source gets nothing
        self.b.src_ip = LAN
        self.b.session_end(GW, 7, **dst)
        self.assertIsNone(self.b.wait_reply(pm.SESSION_END_REP, 0.7, after=1))
        self.b.src_ip = SECOND
        # value get of the session peer: no values, result 0
        self.a.value_get(GW, 7, **dst)
        _, m = self.reply(self.a, pm.VALUE_GET_REP)
        self.assertEqual((m.result, m.session, m.rest), (0, 7, []))
        # value set of the session peer: failed, and the session ends
        self.a.value_set(GW, 7, **dst)
        _, m = self.reply(self.a, pm.VALUE_SET_REP)
        self.assertEqual((m.result, m.session, m.rest), (1, 7, []))
        self.b.session_start(GW, 9, **dst)
        _, m = self.reply(self.b, pm.SESSION_START_REP, after=1)
        self.assertEqual((m.result, m.session), (0, 9))
        # restart: acknowledged, never answered
        op = self.b.restart(GW, 9, **dst)
        self.assertIsNone(self.b.wait_reply(pm.RESTART_REP, 1.0))
        self.assertEqual(op.state, "acked")
        self.b.session_end(GW, 9, **dst)
        self.assertEqual(self.reply(self.b, pm.SESSION_END_REP, after=1)[1].result, 0)


@unittest.skipUnless(IN_WAN, "needs tools/sandbox exec --nat")
class ThroughNat(unittest.TestCase):
    """The gateway behind the NAT discovers its outside address at a peer in
    the WAN namespace."""

    def setUp(self):
        self.gw = Gw("--nat")
        self.peer = npr.NatPeer(WAN, mc=False).start()

    def tearDown(self):
        self.peer.stop()
        self.gw.close()

    def from_gw(self, after=0.0):
        return [d for d in self.peer.received() if d.t > after and d.src[0] == NAT_OUTSIDE]

    def test_mapped_address_keys_every_later_packet(self):
        # Before discovery the gateway keys its codes with its inside address,
        # which the peer cannot check against what it sees.
        self.assertEqual(self.gw.cmd("evt %s 5588 1 %s" % (WAN, TAG.hex())), "ok 0")
        self.assertTrue(self.peer.wait_for(lambda: self.from_gw(), 10))
        self.assertFalse(self.from_gw()[0].mac_ok)
        self.gw.wait_unkept(WAN)    # its retransmission gives up; the path is free again

        self.peer.responder()
        t0 = time.monotonic()
        self.assertEqual(self.gw.cmd("stun 0 %s 5588" % WAN), "ok 0")
        (state, mapped, nat), _ = self.gw.stun_wait()
        self.assertEqual((state, mapped[0], nat), (16, NAT_OUTSIDE, 0))
        req, m = self.peer.nat_received(lambda d, m: m.type == npr.REQ)[0]
        # the mapped address is the request's source as the peer saw it
        self.assertEqual(req.src, mapped)
        self.assertEqual((m.addr(1), m.addr(2), req.mac_ok), ((GW, 5588), (WAN, 5588), True))

        # Every later packet verifies against its datagram source.
        self.assertEqual(self.gw.cmd("evt %s 5588 3 %s" % (WAN, TAG.hex())), "ok 0")
        op = self.peer.send_msg(mapped, 29)
        self.assertTrue(self.peer.wait_for(lambda: op.state == "acked", 10), op.state)
        self.assertTrue(self.peer.wait_for(
            lambda: len([d for d in self.from_gw(t0) if d.hdr.ct == sp.CT_MPPP_EVT]) >= 3, 10))
        time.sleep(0.2)   # a window for a stray packet
        later = self.from_gw(t0)
        kinds = sorted({"0x%02x" % d.hdr.ct for d in later})
        self.assertEqual(kinds, ["0x12", "0x22", "0x53"])
        self.assertEqual([d for d in later if not d.valid or d.src != mapped], [])

    def test_ends_without_result(self):
        # Seconds from the request's arrival at the peer to the end seen: an
        # end comes no earlier than its cause (the error reply at once, the
        # 4 s reply timer, the give-up 1.1 s after the first send), and
        # before the next cause would end it, however busy the machine.
        # (case, peer set-up, earliest, latest end)
        cases = [
            ("error reply", lambda: self.peer.responder(error=4), 0.0, 3.5),
            ("acknowledged, not answered", lambda: self.peer.responder(silent=True), 3.7, 15.0),
            ("not even acknowledged", lambda: self.peer.rx_fault("drop"), 0.9, 3.5),
        ]
        for what, arrange, lo, hi in cases:
            with self.subTest(what):
                self.peer.clear()
                arrange()
                self.assertEqual(self.gw.cmd("stun 0 %s 5588" % WAN), "ok 0")
                (state, mapped, _), seen = self.gw.stun_wait()
                self.assertEqual((state, mapped), (32, ("0.0.0.0", 0)))
                # (also a request the peer acts as if it lost)
                reqs = [d for d in self.peer.received() if npr.is_nat(d) and npr.parse(d.payload).type == npr.REQ]
                self.assertTrue(reqs, "no request reached the peer")
                took = seen - reqs[0].t
                self.assertTrue(lo <= took <= hi, "ended %.2f s after the request" % took)
                self.peer.rx_fault(None)
                self.peer.responder_off()
                self.gw.wait_unkept(WAN)


if __name__ == "__main__":
    if not os.environ.get("DAXL_LAN_NS"):
        print("needs tools/sandbox")
        sys.exit(0)
    if os.environ.get("NAT_E2E_PEER_SIDE") != "1":
        # the test lives beside its peers: in the WAN namespace behind the
        # NAT when there is one, else on the LAN
        os.environ["NAT_E2E_PEER_SIDE"] = "1"
        ns = os.environ.get("DAXL_WAN_NS") or os.environ["DAXL_LAN_NS"]
        os.execvp("ip", ["ip", "netns", "exec", ns, sys.executable, os.path.abspath(__file__)]
                  + sys.argv[1:])
    unittest.main(argv=[sys.argv[0]] + REST)
