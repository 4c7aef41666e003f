#!/usr/bin/env python3
"""Signalling transmit and receive paths end to end: the protocol stack runs
in the gateway namespace under a small driver (testing/sig_gw) that plays
the application on the queues; the test peer (tools/peer/sigpeer.py) runs
in the LAN namespace with tshark capturing lan0. Run inside tools/sandbox:

    ptpath_e2e.py --gw PATH/sig_gw --source DIR [unittest args]

ctest runs the classes by name: the stranger's floods (Hostile) apart, with
the host to themselves (sigproto/CMakeLists.txt); a new class goes there too.
"""

import argparse
import contextlib
import json
import socket
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ap = argparse.ArgumentParser(add_help=False)
ap.add_argument("--gw", required=True)
ap.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS, REST = ap.parse_known_args()
sys.path.insert(0, os.path.join(ARGS.source, "tools", "peer"))
import sigpeer as sp  # noqa: E402
import flood  # noqa: E402

GW = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN = os.environ.get("DAXL_LAN_IP", "198.18.0.1")
GW_MAC = bytes.fromhex(os.environ.get("DAXL_GW_MAC", "02:da:00:00:00:02").replace(":", ""))
LAN_MAC = os.environ.get("DAXL_LAN_MAC", "02:da:00:00:00:01")
LAN_IF = os.environ.get("DAXL_LAN_IF", "lan0")
STRANGER = "198.18.0.3"

# queue message codes
GEN_CMD, GEN_EVT, GEN_REQ, GEN_REP, MPPP_CMD, MPPP_EVT, MPPP_REQ, MPPP_REP = range(8)
# one loop turn of the receive thread and the capture's own jitter
TOL_MS = 45


def ai(ip=LAN, port=None, mac=None):
    """A PtAddrInfo list (host byte order values, MAC in wire order)."""
    out = bytes([2, 4]) + struct.pack("=I", int.from_bytes(bytes(map(int, ip.split("."))), "big"))
    if port is not None:
        out += bytes([7, 2]) + struct.pack("=H", port)
    if mac is not None:
        out += bytes([1, 6]) + bytes.fromhex(mac.replace(":", ""))
    return out


def qmsg(raw):
    """(sender, code, sub, addrinfo, payload) of a layout-3 queue message."""
    sender, code, plen = raw[0], raw[1], struct.unpack_from(">H", raw, 2)[0]
    sub, = struct.unpack_from("=I", raw, 4)
    zero1, len1 = struct.unpack_from("=HH", raw, 8)
    a = raw[12:12 + len1]
    zero2, len2 = struct.unpack_from("=HH", raw, 12 + len1)
    p = raw[16 + len1:16 + len1 + len2]
    assert zero1 == zero2 == 0 and plen == len1 + len2 + 12 == len(raw) - 4, raw.hex()
    return sender, code, sub, a, p


class Gw:
    """The gateway side: sig_gw in the gateway namespace."""

    def __init__(self, *args, stderr=None):
        self.p = subprocess.Popen(
            ["ip", "netns", "exec", os.environ["DAXL_GW_NS"], ARGS.gw, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, text=True, bufsize=1)
        assert self.line() == "ready"

    def line(self):
        return self.p.stdout.readline().strip()

    def cmd(self, text):
        self.p.stdin.write(text + "\n")
        return self.line()

    def send(self, code, sub, sender, addr, payload):
        r = self.cmd("send %d %d %d %s %s" % (code, sub, sender, addr.hex() or "-",
                                             payload.hex() or "-"))
        assert r == "ok 0", r

    def evt(self, n=1, tag=b"\xaa\xbb\xcc\xdd\x00\x02\xa0\x00\x00", ip=LAN, port=5588):
        r = self.cmd("evt %s %d %d %s" % (ip, port, n, tag.hex()))
        assert r == "ok 0", r

    def wait_unkept(self, ip, timeout=30):
        """Waits until no reliable packet to ip is kept for retransmission:
        each acknowledged or given up, nothing more will be sent."""
        end = time.monotonic() + timeout
        while int(self.cmd("rbuf " + ip).split()[3]):
            assert time.monotonic() < end, "packets to %s still kept after %.0f s" % (ip, timeout)
            time.sleep(0.02)

    def drain(self):
        self.p.stdin.write("drain\n")
        out = []
        while True:
            ln = self.line()
            if ln == "end":
                return [qmsg(bytes.fromhex(ln[4:])) for ln in out]
            out.append(ln)

    def close(self):
        self.p.stdin.write("quit\n")
        self.p.stdin.close()
        self.p.wait(5)
        self.p.stdout.close()


class Capture:
    """tshark on the LAN end of the link; packets() decodes the signalling
    datagrams with the peer's own header reader."""

    def __init__(self):
        self.file = tempfile.mktemp(suffix=".pcap")
        self.p = subprocess.Popen(["tshark", "-q", "-i", LAN_IF, "-w", self.file, "-f", "udp"],
                                  stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        for ln in self.p.stderr:
            if "Capturing on" in ln:
                break
        time.sleep(0.2)

    def packets(self, pred=None, timeout=30):
        """Ends the capture once what it holds satisfies pred (the capture
        is read as it is written; a busy machine may be late to write it),
        and returns its packets."""
        end = time.monotonic() + timeout
        while pred is not None and not pred(self._read(live=True)) and time.monotonic() < end:
            time.sleep(0.1)
        self.p.terminate()
        self.p.wait(10)
        self.p.stderr.close()
        pkts = self._read()
        os.unlink(self.file)
        return pkts

    def _read(self, live=False):
        # (a file still being written may end in a packet cut short)
        out = subprocess.run(
            ["tshark", "-r", self.file, "-T", "fields", "-E", "separator=\t",
             "-d", "udp.port==5588,data", "-d", "udp.port==6254,data",
             "-e", "frame.time_epoch", "-e", "eth.dst", "-e", "ip.src", "-e", "udp.srcport",
             "-e", "ip.dst", "-e", "udp.dstport", "-e", "udp.checksum", "-e", "ip.dsfield", "-e", "ip.flags.df",
             "-e", "data.data"], capture_output=True, text=True, check=not live).stdout
        pkts = []
        for ln in out.splitlines():
            f = ln.split("\t")
            if len(f) < 10 or not f[9]:
                continue
            data = bytes.fromhex(f[9].replace(":", ""))
            pkts.append(dict(t=float(f[0]), eth_dst=f[1], src=(f[2], int(f[3])),
                             dst=(f[4], int(f[5])), udp_cks=int(f[6], 16),
                             dsfield=int(f[7], 16), df=f[8] in ("1", "True"), data=data,
                             hdr=sp.Header.parse(data) if len(data) >= 14 else None))
        return pkts


@contextlib.contextmanager
def stranger_address():
    """A second address on the LAN side, for a sender the gateway does not know."""
    subprocess.run(["ip", "addr", "add", STRANGER + "/24", "dev", LAN_IF], check=True)
    try:
        yield STRANGER
    finally:
        subprocess.run(["ip", "addr", "del", STRANGER + "/24", "dev", LAN_IF])


def from_gw(pkts, ct=None):
    return [p for p in pkts if p["src"][0] == GW and p["hdr"] and (ct is None or p["hdr"].ct == ct)]


def rel_ms(times):
    return [round((t - times[0]) * 1000) for t in times]


class PathTest(unittest.TestCase):
    gw_args = ()

    def setUp(self):
        self.cap = Capture()
        self.gw = Gw(*self.gw_args, stderr=getattr(self, "err", None))
        self.peer = sp.SigPeer(LAN).start()

    def tearDown(self):
        self.peer.stop()
        self.gw.close()
        if self.cap.p.poll() is None:
            self.cap.p.terminate()
            self.cap.p.wait(5)

    def quiet(self, seconds=0.35):
        """Nothing from the gateway for a while: returns what came."""
        n = len(self.peer.received())
        time.sleep(seconds)
        return self.peer.received()[n:]

    def answers(self, seq):
        return [d for d in self.peer.received() if d.hdr and d.hdr.ct == sp.CT_ACKNAK
                and d.hdr.ack == seq]

    def once(self, dst, payload, flags, **kw):
        """One datagram with these flags, not retransmitted; its sequence."""
        return self.peer.send(dst, payload, flags=flags, reliable=False, **kw).hdr.seq

    def captured(self, pred=None):
        """The capture's packets once it holds every datagram the peer has
        received from the gateway so far (and satisfies pred)."""
        n = len([d for d in self.peer.received() if d.src[0] == GW])
        return self.cap.packets(lambda p: len(from_gw(p)) >= n and (pred is None or pred(p)))

    def settled(self, events):
        """Waits until the peer has received this many events of the
        gateway (so the transmit thread has taken each from its queue) and
        none is kept for retransmission any more."""
        self.assertTrue(self.peer.wait_for(lambda: len({d.hdr.seq for d in self.peer.received()
                                                         if d.hdr and d.hdr.ct == sp.CT_MPPP_EVT}) >= events, 10))
        self.gw.wait_unkept(LAN)

    def wait_answer(self, seq, timeout=10):
        self.assertTrue(self.peer.wait_for(lambda: self.answers(seq), timeout), "no answer")
        return self.answers(seq)[0]


class Receive(PathTest):
    def test_command_acked_at_once_from_its_socket_and_queued(self):
        msg = sp.build_msg(64, sp.ie(23, b"\x1f\x40") + sp.ie(0x85), b"\x11\x22\x33\x44", 3)
        op = self.peer.send(GW, msg)
        self.assertEqual(op.pkt[3], 0x84)
        a = self.wait_answer(op.seq)
        self.assertEqual(op.state, "acked")
        self.assertEqual((a.src, a.sock, a.hdr.flags, a.hdr.sender_type, a.hdr.version, a.valid),
                         ((GW, 5588), "uc", 0x81, 0x22, 18, True))
        # At once: well before the peer's first retransmission (300 ms), with
        # room for a sanitizer build on a busy machine.
        self.assertLess(a.t - op.sends[0], 0.15)
        self.assertEqual(len(op.sends), 1)
        self.assertEqual(self.gw.drain(), [(5, MPPP_CMD, 2, ai(LAN, 5588), msg)])  # the sender goes with a command
        self.assertEqual(self.gw.cmd("version"), "version 18")

    def test_damaged_packets_get_nak_and_nothing_is_queued(self):
        msg = sp.build_msg(29)
        for corrupt in ("checksum", "mac", "length"):
            with self.subTest(corrupt=corrupt):
                a = self.wait_answer(self.once(GW, msg, 0x84, corrupt=corrupt))
                self.assertEqual((a.hdr.flags, a.valid), (0x82, True))
                self.assertEqual(self.gw.drain(), [])
        # another sender type's code key: a packet keyed with a foreign address
        self.peer.key_ip = "198.18.0.77"
        self.assertEqual(self.wait_answer(self.once(GW, msg, 0x04)).hdr.flags, 0x02)
        self.assertEqual(self.gw.drain(), [])

    def test_without_ack_flag_nothing_comes_back(self):
        good = self.peer.send(GW, sp.build_msg(29), flags=0x80, reliable=False)
        self.peer.send(GW, sp.build_msg(30), flags=0x80, reliable=False, corrupt="checksum")
        self.peer.send_raw(GW + ":5588", b"\x12\x21\x21\x04\x00\x00\x00\x01\xff\xff\x00\x00\x00")
        self.assertEqual(self.quiet(), [])
        self.assertEqual([m[4] for m in self.gw.drain()], [good.payload])

    def test_datagram_sizes(self):
        # (payload length, answered with ACK, queued)
        for n, acked in ((1006, True), (1007, False)):
            with self.subTest(payload=n):
                payload = sp.build_msg(29, b"\x00" * (n - 9))
                seq = self.once(GW, payload, 0x04)
                if acked:
                    self.assertEqual(self.wait_answer(seq).hdr.flags, 0x01)
                    self.assertEqual([len(m[4]) for m in self.gw.drain()], [n])
                else:
                    self.assertEqual(self.quiet(), [])   # dropped whole, not cut
                    self.assertEqual(self.gw.drain(), [])

    def test_repeat_within_window_acked_again_not_queued_again(self):
        pkt = sp.build_packet(sp.CT_MPPP_CMD, 0x84, 4711, sp.build_msg(68, b"\x01\x01"), key_ip=LAN)
        for _ in range(2):
            self.peer.send_raw(GW, pkt)
            time.sleep(0.1)
        self.assertTrue(self.peer.wait_for(lambda: len(self.answers(4711)) == 2, 10))
        self.assertEqual(len(self.gw.drain()), 1)
        time.sleep(3.0)   # the window is over: the same packet is new again
        self.peer.send_raw(GW, pkt)
        self.assertTrue(self.peer.wait_for(lambda: len(self.answers(4711)) == 3, 10))
        self.assertEqual(len(self.gw.drain()), 1)

    def test_classes_and_sender_types(self):
        msg = sp.build_msg(29)
        # (class/type, sender type, answer flags, queued as (code, sub) or None)
        cases = [
            (0x21, 0x21, 0x81, (MPPP_CMD, 2)),
            (0x21, 0xA1, 0x81, (MPPP_CMD, 2)),   # bit 7 of the sender type ignored
            (0x21, 0x31, 0x81, None),            # a command from another party
            (0x22, 0x21, 0x81, None),            # peer events are dropped
            (0x23, 0x21, 0x81, (MPPP_REQ, 2)),
            (0x24, 0x21, 0x81, (MPPP_REP, 2)),
            (0x31, 0x21, 0x81, None),            # class 3 from the peer
            (0x31, 0x12, 0x81, (GEN_CMD, 10)),
            (0x32, 0x12, 0x81, (GEN_EVT, 14)),
            (0x33, 0x12, 0x81, (GEN_REQ, 22)),
            (0x34, 0x12, 0x81, (GEN_REP, 30)),
            (0x41, 0x21, 0x81, None),
            (0x61, 0x21, 0x81, None),
        ]
        for ct, st, flags, queued in cases:
            with self.subTest(ct=hex(ct), sender=hex(st)):
                self.peer.sender_type = st
                seq = self.once(GW, msg, 0x84, ct=ct)
                self.assertEqual(self.wait_answer(seq).hdr.flags, flags)
                got = [(m[1], m[2]) for m in self.gw.drain()]
                self.assertEqual(got, [queued] if queued else [])

    def test_container_is_split_in_order(self):
        inner = [sp.build_msg(64 + i, sp.ie(33, bytes([i]))) for i in range(9)]
        op = self.peer.send_container(GW, inner)
        self.wait_answer(op.seq)
        got = self.gw.drain()
        self.assertEqual([m[4] for m in got], inner)
        self.assertEqual({(m[0], m[1], m[2]) for m in got}, {(5, MPPP_CMD, 2)})
        # (container IE area, inner messages queued)
        two = inner[0] + inner[1]
        cases = [
            (two + b"\x01\x02\x03", inner[:2]),              # tail under 9 bytes
            (two + inner[2][:-1], inner[:2]),                 # last one cut short
            (inner[0] + b"\xaa" * 7 + b"\xff\xff", inner[:1]),  # claims past the end
        ]
        for area, want in cases:
            with self.subTest(area=area.hex()):
                op = self.peer.send(GW, sp.build_msg(28, area))
                self.wait_answer(op.seq)
                self.assertEqual([m[4] for m in self.gw.drain()], want)

    def test_echo_to_unicast_and_group(self):
        for dst, sock in ((GW, "uc"), (sp.MC_GROUP, "uc"), (sp.MC_GROUP, "mc")):
            with self.subTest(dst=dst, sock=sock):
                n = len(self.peer.received())
                self.peer.send_echo(dst, b"ping-" + dst.encode(), sock=sock)
                self.assertTrue(self.peer.wait_for(lambda: len(self.peer.received()) > n, 10))
                r = self.peer.received()[n]
                self.assertEqual((r.src, r.hdr.ct, r.hdr.flags, r.payload, r.valid),
                                 ((GW, 5588), sp.CT_GEN_REP, 0x20, b"ping-" + dst.encode(), True))
        self.assertEqual(self.gw.drain(), [])

    def test_echo_of_every_size_answered_and_acknowledged(self):
        # Mend: replies to 999 to 1006 payload bytes did not fit the queue
        # message to the transmit thread and went unanswered and unacknowledged.
        for n in (0, 998, 999, 1006):
            with self.subTest(payload=n):
                body = bytes((i * 7) & 0xFF for i in range(n))
                m = len(self.peer.received())
                seq = self.once(GW, body, sp.F_ECHO_REQ | sp.F_REL, ct=sp.CT_GEN_REQ)
                self.assertEqual(self.wait_answer(seq).hdr.flags, sp.F_ACK)
                self.assertTrue(self.peer.wait_for(
                    lambda: [d for d in self.peer.received()[m:] if d.hdr.ct == sp.CT_GEN_REP], 10))
                r = [d for d in self.peer.received()[m:] if d.hdr.ct == sp.CT_GEN_REP]
                self.assertEqual(len(r), 1)
                self.assertEqual((r[0].src, r[0].hdr.flags, r[0].payload, r[0].valid),
                                 ((GW, 5588), sp.F_ECHO_REP, body, True))
        self.assertEqual(self.gw.drain(), [])

    def test_multicast_registration_ownership(self):
        other = bytes.fromhex("02da00000099")
        mine = sp.build_msg(31, sp.ie(1, GW_MAC) + sp.ie(2, b"\xc6\x12\x00\x02"), b"\xfe" * 4)
        theirs = sp.build_msg(31, sp.ie(1, other), b"\xfe" * 4)
        # (payload, damaged, answer: None, ACK or NAK)
        cases = [
            (theirs, None, None),
            # Mend: a damaged packet for another module was refused with a NAK
            # by every module; ownership is now tested first.
            (theirs, "checksum", None),
            (theirs, "mac", None),
            # IE 1 lies past the IE area the header declares
            (sp.build_msg(31, sp.ie(2, b"abcd"), b"\xfe" * 4) + sp.ie(1, GW_MAC), None, None),
            (sp.build_msg(31, b"\x01\x06" + GW_MAC[:3], b"\xfe" * 4), None, None),   # short MAC
            # a one-byte IE before IE 1 (85 stands alone; 01 06 is IE 1)
            (sp.build_msg(31, b"\x85" + sp.ie(1, GW_MAC), b"\xfe" * 4), None, 0x81),
            (sp.build_msg(31, b"\x85" + sp.ie(1, other), b"\xfe" * 4), None, None),
            (mine, None, 0x81),
            (mine, "checksum", 0x82),
            (mine, "mac", 0x82),
            (sp.build_msg(29, sp.ie(1, other)), None, 0x81),      # other codes: every module's
            (sp.build_msg(29, sp.ie(1, other)), "checksum", 0x82),
        ]
        for payload, corrupt, answer in cases:
            with self.subTest(payload=payload.hex(), corrupt=corrupt):
                seq = self.once(sp.MC_GROUP, payload, 0x8C, corrupt=corrupt)
                if answer:
                    a = self.wait_answer(seq)
                    self.assertEqual((a.src, a.hdr.flags), ((GW, 6254), answer))
                    queued = [(5, MPPP_CMD, 4, ai(LAN, 5588), payload)] if answer == 0x81 else []
                    self.assertEqual(self.gw.drain(), queued)
                else:
                    self.assertEqual(self.quiet(0.4), [])
                    self.assertEqual(self.gw.drain(), [])

    def test_full_application_queue_holds_back_the_ack(self):
        def big(i):   # 1006 bytes: the application queue holds 80 of them
            return sp.build_msg(29, sp.ie(33, struct.pack(">H", i)) + bytes(993))
        ops = [self.peer.send(GW, big(i)) for i in range(90)]
        self.assertTrue(self.peer.wait_for(
            lambda: any(o.state == "in_flight" and len(o.sends) >= 2 for o in ops), 10))
        got = self.gw.drain()
        self.assertTrue(self.peer.wait_for(lambda: all(o.state == "acked" for o in ops), 10))
        got += self.gw.drain()
        ids = [struct.unpack(">H", sp.Msg.parse(m[4]).ie(33))[0] for m in got]
        self.assertEqual(ids, list(range(90)))   # each once, in order

    def test_stranger_cannot_end_a_retransmission(self):
        self.peer.ack_fault("drop")
        with stranger_address():
            stranger = sp.SigPeer(STRANGER, mc=False).start()
            self.gw.evt(1)
            self.assertTrue(self.peer.wait_for(lambda: self.peer.received(), 10))
            seq = self.peer.received()[0].hdr.seq
            for flags in (sp.F_ACK, sp.F_NAK):
                stranger.send_raw(GW, sp.build_packet(sp.CT_ACKNAK, flags, stranger.next_seq(), b"",
                                                      seq, STRANGER))
            stranger.stop()
        self.settled(1)
        # neither ended nor hastened: the whole schedule ran
        sends = from_gw(self.captured(), sp.CT_MPPP_EVT)
        self.assertEqual(len(sends), 5)
        self.assertAlmostEqual(rel_ms([p["t"] for p in sends])[1], 300, delta=TOL_MS)


class Hostile(PathTest):
    """A stranger on the LAN (a second address) that knows the constants."""

    def setUp(self):
        self.err = tempfile.TemporaryFile(mode="w+")
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.err.close()

    def gw_stderr(self):
        self.err.seek(0)
        return self.err.read()

    def test_unacknowledged_answers_are_bounded_the_peer_unaffected(self):
        # Mend: every request asking for a reliable answer added one to the
        # store for good while the asker never acknowledged, and only one
        # per destination is in flight. 40 presence requests asking for a
        # unicast reply: 16 answers are kept, the rest dropped and counted.
        mem0 = self.gw.cmd("mem")
        self.assertEqual(mem0, "mem 0 1 1 0 0")
        with stranger_address():
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((STRANGER, 5588))
            for d in flood.datagrams("param", STRANGER, 40):
                s.sendto(d, (GW, 5588))
            end = time.monotonic() + 20   # until all 40 are taken: 16 kept, 24 dropped
            while self.gw.cmd("rbuf " + STRANGER).split()[5] != "24" and time.monotonic() < end:
                time.sleep(0.02)
            self.assertEqual(self.gw.cmd("rbuf " + STRANGER), "rbuf 16 16 16 16 24")
            # the peer's traffic goes on at once, both ways
            op = self.peer.send_msg(GW, 29)
            self.gw.evt(1)
            self.assertTrue(self.peer.wait_for(lambda: op.state == "acked" and len(
                [d for d in self.peer.received() if d.action == "delivered"]) == 1, 10))
            self.assertEqual(len(op.sends), 1)

            def schedule_seen(pkts):   # the first answer's five sends, the next one's first
                return (len([p for p in from_gw(pkts, sp.CT_GEN_REP) if p["dst"][0] == STRANGER]) >= 6
                        and len([p for p in from_gw(pkts, sp.CT_ACKNAK) if p["dst"][0] == STRANGER]) >= 40)
            pkts = self.captured(schedule_seen)
            s.close()
            # The asker acknowledges what comes now: the answers kept follow
            # one by one and the store is as it was.
            asker = sp.SigPeer(STRANGER, mc=False, sender_type=flood.STRANGER_TYPE).start()
            try:
                self.gw.wait_unkept(STRANGER, timeout=120)
            finally:
                asker.stop()
        self.assertEqual(self.gw.cmd("rbuf " + STRANGER), "rbuf 0 0 0 0 24")
        self.assertEqual(self.gw.cmd("mem"), mem0)
        # every request acknowledged; the answers kept follow the schedule:
        # the first five times, the next when it is given up at 1100 ms
        acks = [p for p in from_gw(pkts, sp.CT_ACKNAK) if p["dst"][0] == STRANGER]
        self.assertEqual(len(acks), 40)
        replies = [p for p in from_gw(pkts, sp.CT_GEN_REP) if p["dst"][0] == STRANGER]
        # On a busy host the capture may run on past the next answer's first
        # send (given up in turn): the schedule is that of the first two.
        seqs = sorted({p["hdr"].seq for p in replies})
        self.assertGreaterEqual(len(seqs), 2)
        first = [p["t"] for p in replies if p["hdr"].seq == seqs[0]]
        second = [p["t"] for p in replies if p["hdr"].seq == seqs[1]]
        t = rel_ms(first + second[:1])
        for got, want in zip(t, [0, 300, 470, 660, 870, 1100]):
            self.assertAlmostEqual(got, want, delta=TOL_MS)
        self.assertEqual(len(t), 6)
        log = [ln for ln in self.gw_stderr().splitlines() if "dropped: too many wait" in ln]
        self.assertEqual(log, ["ptPktTx: reliable packet to %s dropped: too many wait in answer to that "
                               "address (1 dropped)" % STRANGER])

    def test_own_packets_bounded_while_the_peer_is_silent(self):
        # 300 events for a peer that takes nothing in: at most 256 wait for
        # it, the rest are dropped, counted and logged; once it answers,
        # every packet kept reaches it, none is lost unaccounted, and the
        # store and the timers are as they were.
        tag = b"\x5b\x0b\x00\x00\x00\x02\xa0\x00\x00"
        mem0 = self.gw.cmd("mem")
        drops0 = int(self.gw.cmd("rbuf " + LAN).split()[5])
        self.peer.rx_fault("drop")
        self.gw.evt(300, tag)
        kept = []
        while True:   # until the transmit thread has taken every event
            r = [int(x) for x in self.gw.cmd("rbuf " + LAN).split()[1:]]
            kept.append(r[2])
            seen = self.event_counters(tag)
            if r[2] + r[4] - drops0 + max(len(seen) - 1, 0) >= 300:
                break
            time.sleep(0.02)
        self.assertLessEqual(max(kept), 256)
        drops = int(self.gw.cmd("rbuf " + LAN).split()[5]) - drops0
        self.assertGreater(drops, 0)
        self.assertLessEqual(drops, 300 - 256)
        self.peer.rx_fault(None)
        self.gw.wait_unkept(LAN, timeout=120)
        self.assertEqual(len(self.event_counters(tag)) + drops, 300)
        self.assertEqual(self.gw.cmd("mem"), mem0)
        log = [ln for ln in self.gw_stderr().splitlines() if "dropped: too many wait" in ln]
        self.assertEqual(log, ["ptPktTx: reliable packet to %s dropped: too many wait for that address "
                               "(%d dropped)" % (LAN, drops0 + 1)])

    def event_counters(self, tag):
        """The counters of the tagged events the peer has received, each once."""
        return {d.payload[-2:] for d in self.peer.received()
                if d.hdr and d.hdr.ct == sp.CT_MPPP_EVT and d.payload[:-2] == tag}

    def test_flood_leaves_the_peer_answered(self):
        # Mend: one datagram per socket and loop turn, and a pause after
        # every few, capped the intake at a few hundred a second; the
        # kernel then dropped the peer's datagrams with the stranger's.
        # 3000 echo requests a second for 3 s, the peer's commands meanwhile.
        with stranger_address():
            f = subprocess.Popen([sys.executable, os.path.join(ARGS.source, "tools", "peer", "flood.py"),
                                  "--bind", STRANGER, "--to", GW, "--kind", "echo", "--rate", "3000",
                                  "--seconds", "3"], stdout=subprocess.PIPE, text=True)
            time.sleep(0.5)
            ops = []
            for i in range(10):
                ops.append(self.peer.send_msg(GW, 64, sp.ie(33, struct.pack(">H", i))))
                time.sleep(0.2)
            out, _ = f.communicate(timeout=20)
        got = json.loads(out)
        print("\nflood: %s" % got, file=sys.stderr)
        self.assertTrue(self.peer.wait_for(lambda: all(o.state == "acked" for o in ops), 10))
        # at most a chance loss: nearly every command and echo went through at once
        self.assertLessEqual(sum(len(o.sends) - 1 for o in ops), 1)
        self.assertGreaterEqual(got["by_ct"].get("54/20", 0), 0.95 * got["sent"])
        self.assertEqual(len(self.gw.drain()), 10)


class NatDiscovery(PathTest):
    """With NAT discovery on, a bind request is keyed with the sender
    address its TLV 1 names, and its ACK with the address TLV 2 names."""
    gw_args = ("--nat",)

    @staticmethod
    def tlv(t, ip, port=5588):
        return bytes([t, 8, 0, 1]) + struct.pack(">H", port) + bytes(map(int, ip.split(".")))

    def test_bind_request_keys(self):
        seen_as, behind = "203.0.113.7", "10.9.9.9"
        body = b"\x01\x01" + self.tlv(1, behind) + self.tlv(2, seen_as)
        # (address the request is keyed with, answer); both answers are keyed
        # with the address the request was sent to as TLV 2 names it
        for key, flags in ((behind, sp.F_ACK), (LAN, sp.F_NAK)):
            with self.subTest(key=key):
                self.peer.key_ip = key
                seq = self.once(GW, body, 0x44, ct=sp.CT_GEN_REQ)
                a = self.wait_answer(seq)
                self.assertEqual(a.hdr.flags, flags)
                self.assertEqual(sp.auth_code(a.data, seen_as), a.hdr.mac)


class NotQueued(PathTest):
    gw_args = ("--no-reader",)

    def test_command_not_acked_until_it_can_be_queued(self):
        op = self.peer.send_msg(GW, 29)
        self.assertEqual(self.quiet(0.4), [])
        self.assertEqual(self.gw.cmd("open").split()[0], "ok")
        self.assertTrue(self.peer.wait_for(lambda: op.state == "acked", 10))
        self.assertGreater(len(op.sends), 1)
        self.assertEqual(len(self.gw.drain()), 1)


class Transmit(PathTest):
    def test_schedule_without_ack_and_the_packet_behind(self):
        self.peer.ack_fault("drop")
        self.gw.evt(2)
        self.settled(2)   # both given up
        sends = from_gw(self.captured(), sp.CT_MPPP_EVT)
        by_seq = {}
        for p in sends:
            by_seq.setdefault(p["hdr"].seq, []).append(p["t"])
        first, second = sorted(by_seq.values(), key=lambda t: t[0])
        t0 = first[0]
        print("\nsends at (ms):", rel_ms([t0] + first)[1:], rel_ms([t0] + second)[1:],
              file=sys.stderr)
        for got, want in zip(rel_ms([t0] + first)[1:], [0, 300, 470, 660, 870]):
            self.assertAlmostEqual(got, want, delta=TOL_MS)
        self.assertEqual(len(first), 5)
        # the second goes out when the first is given up (1100 ms), then
        # follows 170/190/210/230 ms
        for got, want in zip(rel_ms([t0] + second)[1:], [1100, 1270, 1460, 1670, 1900]):
            self.assertAlmostEqual(got, want, delta=TOL_MS)
        self.assertEqual(len(second), 5)

    def test_nak_brings_resend_at_once_ack_ends_it(self):
        self.peer.ack_fault("nak", count=1)
        self.gw.evt(1)
        self.settled(1)   # acknowledged
        t = [p["t"] for p in from_gw(self.captured(), sp.CT_MPPP_EVT)]
        self.assertEqual(len(t), 2)
        self.assertLess(rel_ms(t)[1], TOL_MS)

    def test_ack_ends_retransmission_and_next_follows(self):
        self.peer.ack_fault("drop", count=1)
        self.gw.evt(2)
        self.settled(2)   # both acknowledged
        sends = from_gw(self.captured(), sp.CT_MPPP_EVT)
        seqs = [p["hdr"].seq for p in sends]
        self.assertEqual(len(seqs), 3, seqs)   # first twice (one ACK lost), second once
        self.assertEqual(seqs[0], seqs[1])
        self.assertAlmostEqual(rel_ms([p["t"] for p in sends])[1], 300, delta=TOL_MS)
        delivered = [d.payload for d in self.peer.received() if d.action == "delivered"]
        self.assertEqual(len(delivered), 2)

    def test_messages_to_packets(self):
        body = sp.build_msg(160)          # format byte 2
        uc = ai(LAN, 5588)
        # (code, sub, sender, class/type sent or None, flags)
        cases = [
            (MPPP_EVT, 1, 0, 0x22, 0x04),    # the peer's version is not known yet
            (MPPP_EVT, 1, 2, 0x22, 0x04),
            (MPPP_REQ, 1, 0, 0x23, 0x00),
            (MPPP_REP, 1, 0, 0x24, 0x00),
            (MPPP_CMD, 1, 0, None, 0),
            (GEN_CMD, 10, 0, 0x31, 0x84),
            (GEN_CMD, 19, 0, None, 0),
            (GEN_EVT, 19, 0, 0x32, 0x84),
            (GEN_EVT, 19, 5, None, 0),
            (GEN_REQ, 23, 0, 0x53, 0x10),
            (GEN_REQ, 23, 1, None, 0),
            (GEN_REQ, 27, 3, 0x33, 0x80),
            (GEN_REP, 35, 0, 0x34, 0x80),
            (GEN_REP, 31, 0, None, 0),
        ]
        for code, sub, sender, ct, flags in cases:
            with self.subTest(code=code, sub=sub, sender=sender):
                n = len(self.peer.received())
                self.gw.send(code, sub, sender, uc, body)
                if ct is None:
                    self.assertEqual(self.quiet(0.15), [])
                    continue
                self.assertTrue(self.peer.wait_for(lambda: len(self.peer.received()) > n, 10))
                d = self.peer.received()[n]
                self.assertEqual((d.hdr.ct, d.hdr.flags, d.payload, d.valid),
                                 (ct, flags, body, True))
                self.assertEqual(d.hdr.sender_type, 0x00 if sender in (1, 2, 3) else 0x22)
        # once the peer's version (18) is known, class-2 packets with format
        # byte 2 use short authentication
        op = self.peer.send_msg(GW, 29)
        self.assertTrue(self.peer.wait_for(lambda: op.state == "acked", 10))
        n = len(self.peer.received())
        self.gw.send(MPPP_EVT, 1, 0, uc, body)
        self.assertTrue(self.peer.wait_for(lambda: len(self.peer.received()) > n, 10))
        d = [x for x in self.peer.received()[n:] if x.hdr.ct == 0x22][0]
        self.assertEqual((d.hdr.flags, d.valid), (0x84, True))

    def test_destinations_and_sending_paths(self):
        body = sp.build_msg(160)
        # (sub, address info, flags, destination, raw path: the frame built by
        # hand carries no don't-fragment bit, the kernel's does)
        cases = [
            (1, ai(LAN, 5588), 0x04, (LAN, 5588), False),
            (1, ai(LAN), 0x04, (LAN, 5588), False),
            (1, ai(LAN, 5588, LAN_MAC), 0x04, (LAN, 5588), True),
            (3, ai(sp.MC_GROUP, 6254, LAN_MAC), 0x08, (sp.MC_GROUP, 6254), False),
            (3, ai(sp.MC_GROUP), 0x08, (sp.MC_GROUP, 6254), False),
        ]
        for sub, a, _, _, _ in cases:
            self.gw.send(MPPP_EVT, sub, 0, a, body)
            time.sleep(0.1)
        self.gw.send(MPPP_EVT, 1, 0, bytes([7, 2, 0x15, 0xd4]), body)   # no IPv4: dropped
        self.assertEqual(self.gw.cmd("tos 184"), "ok 0")
        self.gw.send(MPPP_REP, 1, 0, ai(LAN, 5588), body)
        # (each sent once: the test's peer takes no part in the group)
        pkts = from_gw(self.captured(lambda p: len(from_gw(p)) >= len(cases) + 1))
        self.assertEqual(len(pkts), len(cases) + 1)
        for p, (sub, a, flags, dst, raw) in zip(pkts, cases):
            with self.subTest(addr=a.hex()):
                self.assertEqual((p["dst"], p["hdr"].flags & 0x7F), (dst, flags))
                self.assertEqual(p["df"], not raw)
                self.assertTrue(all(sp.verify(p["data"], GW)))
                if raw:
                    self.assertEqual(p["eth_dst"], LAN_MAC)
        self.assertEqual(pkts[-1]["dsfield"], 184)
        self.assertEqual(pkts[0]["dsfield"], 0)


class Loss(PathTest):
    """30 % of the datagrams lost in each direction (nftables on the LAN
    side): a burst of reliable commands from the peer and of reliable
    events from the gateway, at the same time."""
    N = 200
    RULES = """table ip sigloss {
      chain rx { type filter hook input priority 0; ip saddr %s numgen random mod 10 < 3 drop; }
      chain tx { type filter hook output priority 0; ip daddr %s numgen random mod 10 < 3 drop; }
    }"""

    def setUp(self):
        super().setUp()
        subprocess.run(["nft", "-f", "-"], input=self.RULES % (GW, GW), text=True, check=True)

    def tearDown(self):
        subprocess.run(["nft", "delete", "table", "ip", "sigloss"])
        super().tearDown()

    def test_burst_both_ways(self):
        n = self.N
        ops = [self.peer.send_msg(GW, 64, sp.ie(33, struct.pack(">H", i))) for i in range(n)]
        self.gw.evt(n, tag=b"\xaa\xbb\xcc\xdd\x00\x02\xa0\x00\x02")
        self.assertTrue(self.peer.wait_for(
            lambda: all(o.state in ("acked", "given_up") for o in ops), 600))
        last = None
        while last != len(self.peer.received()):   # until the gateway falls silent
            last = len(self.peer.received())
            time.sleep(2.0)
        queued = {}
        for m in self.gw.drain():
            i = struct.unpack(">H", sp.Msg.parse(m[4]).ie(33))[0]
            queued[i] = queued.get(i, 0) + 1
        cmd = {"acked": 0, "given_up": 0, "given_up_queued": 0}
        for i, o in enumerate(ops):
            cmd[o.state] += 1
            if o.state == "acked":
                self.assertEqual(queued.get(i), 1, "command %d" % i)
            else:
                self.assertLessEqual(queued.get(i, 0), 1, "command %d" % i)
                cmd["given_up_queued"] += queued.get(i, 0)
        self.assertEqual(sum(queued.values()), cmd["acked"] + cmd["given_up_queued"])

        pkts = self.captured()
        seq_of, sends, acked_at = {}, {}, {}
        for p in from_gw(pkts, sp.CT_MPPP_EVT):
            i = struct.unpack(">H", p["data"][-2:])[0]
            seq_of[p["hdr"].seq] = i
            sends.setdefault(i, []).append(p["t"])
        for p in pkts:
            h = p["hdr"]
            if p["src"][0] == LAN and h and h.ct == sp.CT_ACKNAK and h.ack in seq_of:
                acked_at.setdefault(seq_of[h.ack], p["t"])
        delivered = {}
        for d in self.peer.received():
            if d.action == "delivered" and d.hdr.ct == sp.CT_MPPP_EVT:
                i = struct.unpack(">H", d.payload[-2:])[0]
                delivered[i] = delivered.get(i, 0) + 1
        evt = {"acked": 0, "given_up": 0, "given_up_delivered": 0, "never_arrived": 0}
        for i in range(n):
            t = sends.get(i, [])
            self.assertGreaterEqual(len(t), 1, "event %d never sent" % i)
            self.assertLessEqual(len(t), 5, "event %d" % i)
            self.assertLessEqual(delivered.get(i, 0), 1, "event %d" % i)
            if i in acked_at:
                evt["acked"] += 1
                # nothing after the ACK but a copy already under way
                self.assertLessEqual(sum(x > acked_at[i] + 0.005 for x in t), 0, "event %d" % i)
            else:
                self.assertEqual(len(t), 5, "event %d: not acknowledged, not given up" % i)
                evt["given_up"] += 1
                evt["given_up_delivered"] += delivered.get(i, 0)
            if not delivered.get(i):
                evt["never_arrived"] += 1
        print("\nloss 30%%: %d peer commands: %s; %d gateway events: %s"
              % (n, cmd, n, evt), file=sys.stderr)


if __name__ == "__main__":
    if not os.environ.get("DAXL_LAN_NS"):
        print("needs tools/sandbox")
        sys.exit(0)
    if os.environ.get("SIG_E2E_LAN") != "1":
        # the test itself lives on the LAN side, beside the peer
        os.environ["SIG_E2E_LAN"] = "1"
        os.execvp("ip", ["ip", "netns", "exec", os.environ["DAXL_LAN_NS"], sys.executable,
                         os.path.abspath(__file__)] + sys.argv[1:])
    unittest.main(argv=[sys.argv[0]] + REST)
