#!/usr/bin/env python3
"""NAT-discovery test peer: the bind protocol inside general-class packets
(flags 0x44, payload byte 0 = 1).

A responder answers the gateway's bind requests (switches: leave TLVs out,
answer with an error code, stay silent, name another mapped address); a
client sends bind requests to the gateway's responder and decodes its
replies. Built on the signalling test peer (sigpeer.SigPeer).

    p = NatPeer("198.19.0.2").start()
    p.responder(omit={129})                 # replies without the mapped TLV
    r = p.request("198.18.0.2", change=2)   # bind request to the gateway
    rep = p.wait_nat(lambda m: m.type == REP, 2)
"""

import argparse
import dataclasses
import ipaddress
import json
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sigpeer as sp  # noqa: E402

SUBPROTO = 1
REQ, REP, ERR = 1, 2, 3

T_SRC, T_DST, T_RESP, T_CHANGE = 1, 2, 65, 66
T_MAPPED, T_OTHER, T_ECHO, T_ERR = 129, 130, 131, 132
ADDR_TYPES = (T_SRC, T_DST, T_RESP, T_MAPPED, T_OTHER, T_ECHO)
U16_TYPES = (T_CHANGE, T_ERR)

E_NO_SRC, E_INVALID, E_NO_2ND = 2, 4, 8
OTHER_PORT = 6254
FLAGS = sp.F_REL | sp.F_SUBCTL      # 0x44

# ------------------------------------------------------------- encoding


def addr_tlv(t, ip, port, family=1, length=8):
    """An address TLV: type, length, 0, family, port, IPv4 (10 bytes)."""
    return struct.pack(">BBBBH4s", t, length, 0, family, port,
                       ipaddress.IPv4Address(ip).packed)


def u16_tlv(t, v, length=2):
    return struct.pack(">BBH", t, length, v)


def _addr_tlvs(pairs):
    return b"".join(addr_tlv(t, *a) for t, a in pairs if a is not None)


def bind_request(src, dst, resp=None, change=None):
    """src, dst, resp: (ip, port). TLVs 1, 2, then 65 and 66 when given."""
    b = bytes([SUBPROTO, REQ]) + _addr_tlvs([(T_SRC, src), (T_DST, dst), (T_RESP, resp)])
    if change is not None:
        b += u16_tlv(T_CHANGE, change)
    return b


def bind_reply(src, dst, mapped, other, echo=None):
    """TLVs 1, 2, 129, 130, then 131 when the request named a response address."""
    return bytes([SUBPROTO, REP]) + _addr_tlvs(
        [(T_SRC, src), (T_DST, dst), (T_MAPPED, mapped), (T_OTHER, other), (T_ECHO, echo)])


def bind_error(src, dst, code):
    return bytes([SUBPROTO, ERR]) + _addr_tlvs([(T_SRC, src), (T_DST, dst)]) + u16_tlv(T_ERR, code)


def drop_tlvs(msg, types):
    """The message without the TLVs of the given types."""
    out, off = bytearray(msg[:2]), 2
    while off + 2 <= len(msg):
        n = 2 + msg[off + 1]
        if msg[off] not in types:
            out += msg[off:off + n]
        off += n
    return bytes(out)


@dataclasses.dataclass
class NatMsg:
    type: int
    tlvs: dict          # type -> (ip, port) for addresses, int for u16 TLVs
    order: list         # TLV types in the order they came
    bad: list           # TLV types refused (wrong length or family, past the end)

    def addr(self, t):
        return self.tlvs.get(t)


def parse(payload):
    """A NAT-discovery payload, or None when it is not one. A TLV whose
    length is not its type's size, or that runs past the end, is listed in
    .bad and not taken."""
    if len(payload) < 2 or payload[0] != SUBPROTO:
        return None
    m = NatMsg(payload[1], {}, [], [])
    off = 2
    while off + 2 <= len(payload):
        t, n = payload[off], payload[off + 1]
        v = payload[off + 2:off + 2 + n]
        m.order.append(t)
        if off + 2 + n > len(payload):
            m.bad.append(t)
        elif t in ADDR_TYPES:
            if n != 8 or v[1] != 1:
                m.bad.append(t)
            else:
                port, ip = struct.unpack(">H4s", v[2:8])
                m.tlvs.setdefault(t, (str(ipaddress.IPv4Address(ip)), port))
        elif t in U16_TYPES:
            if n != 2:
                m.bad.append(t)
            else:
                m.tlvs.setdefault(t, struct.unpack(">H", v)[0])
        off += 2 + n
    return m


def is_nat(d):
    """A received Datagram carrying a NAT-discovery message."""
    return (d.hdr is not None and d.hdr.cls == 5 and d.hdr.flags & sp.F_SUBCTL
            and len(d.payload) >= 2 and d.payload[0] == SUBPROTO)


def nat_key_ip(d):
    """Address the sender keyed a NAT-discovery packet with: its TLV 1."""
    m = parse(d.payload)
    src = m.addr(T_SRC) if m else None
    return src[0] if src else d.src[0]


# ------------------------------------------------------------------ peer


class SubCtlPeer(sp.SigPeer):
    """A SigPeer that also takes general requests with the sub-control flag
    (the gateway's bind requests and parameter requests) and verifies a
    NAT-discovery packet's code with its sender-address TLV."""

    def _record(self, direction, sock, src, dst, data):
        d = super()._record(direction, sock, src, dst, data)
        if direction == "rx" and d.hdr is not None and is_nat(d):
            key = nat_key_ip(d)
            d.length_ok, d.checksum_ok, d.mac_ok = sp.verify(data, key, self.keys)
        return d

    def _process(self, d):
        super()._process(d)
        if d.action == "dropped (class)" and d.hdr.ct == sp.CT_GEN_REQ and d.hdr.flags & sp.F_SUBCTL:
            d.action = "delivered"

    def delivered(self, pred=None):
        return [d for d in self.received()
                if d.action == "delivered" and (pred is None or pred(d))]


class NatPeer(SubCtlPeer):
    """Responder to the gateway's bind requests and client of its responder."""

    def __init__(self, bind_ip, *a, **kw):
        super().__init__(bind_ip, *a, **kw)
        self._resp = None
        self.other = ("0.0.0.0", OTHER_PORT)
        self.on_receive(self._on_nat)

    # ---- responder

    def responder(self, omit=(), error=None, silent=False, mapped=None, other=None,
                  extra=b"", count=None):
        """Answer the gateway's bind requests from now on. omit: TLV types to
        leave out; error: answer with an error reply of that code; silent:
        acknowledge and never answer; mapped: (ip, port) to report instead of
        the datagram source; extra: bytes appended to every reply; count:
        how many requests get this treatment (None: all), then normal."""
        with self._lock:
            self._resp = dict(omit=set(omit), error=error, silent=silent, mapped=mapped,
                              extra=bytes(extra), count=count)
            if other is not None:
                self.other = other

    def responder_off(self):
        with self._lock:
            self._resp = None

    def _on_nat(self, peer, d):
        if not is_nat(d) or d.hdr.ct != sp.CT_GEN_REQ:
            return
        m = parse(d.payload)
        with self._lock:
            cfg = self._resp
            if cfg is None or m.type != REQ:
                return
            if cfg["count"] is not None:
                cfg["count"] -= 1
                if cfg["count"] <= 0:
                    self._resp = dict(omit=set(), error=None, silent=False, mapped=None,
                                      extra=b"", count=None)
        if cfg["silent"]:
            return
        own = (self.bind_ip, self.port)
        change = m.tlvs.get(T_CHANGE, 0)
        if cfg["error"] is not None:
            reply = bind_error(own, d.src, cfg["error"])
        else:
            resp = m.addr(T_RESP)
            reply = bind_reply(own, resp or d.src, cfg["mapped"] or d.src, self.other, resp)
        reply = drop_tlvs(reply, cfg["omit"]) + cfg["extra"]
        to = m.addr(T_RESP) or d.src
        sock = "mc" if change & 2 and self.mcs else "uc"
        self.send(to, reply, ct=sp.CT_GEN_REP, flags=FLAGS, sock=sock)

    # ---- client

    def request(self, dst, resp=None, change=None, src=None, omit=(), extra=b"",
                payload=None, flags=FLAGS):
        """A bind request to the gateway's responder. src: the sender-address
        TLV (default: our own address); omit/extra/payload shape bad requests."""
        dst = sp._addr(dst)
        msg = payload if payload is not None else (
            drop_tlvs(bind_request(src or (self.bind_ip, self.port), dst, resp, change), set(omit))
            + bytes(extra))
        return self.send(dst, msg, ct=sp.CT_GEN_REQ, flags=flags)

    def nat_received(self, pred=None):
        """Decoded NAT messages delivered so far: [(Datagram, NatMsg)]."""
        out = []
        for d in self.delivered(is_nat):
            m = parse(d.payload)
            if pred is None or pred(d, m):
                out.append((d, m))
        return out

    def wait_nat(self, pred, timeout):
        """The first delivered NAT message (d, m) with pred(d, m), or None."""
        got = []

        def find():
            got[:] = self.nat_received(pred)[:1]
            return bool(got)
        self.wait_for(find, timeout)
        return got[0] if got else None


# ----------------------------------------------------------- command line


def _hostport(s):
    h, _, p = s.rpartition(":")
    return (h, int(p))


def _as_json(d, m):
    return {"src": "%s:%d" % d.src, "sock": d.sock, "flags": d.hdr.flags, "macok": d.mac_ok,
            "type": m.type, "order": m.order, "bad": m.bad,
            "tlvs": {str(k): (list(v) if isinstance(v, tuple) else v) for k, v in m.tlvs.items()}}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bind", default=os.environ.get("DAXL_LAN_IP", "127.0.0.1"))
    ap.add_argument("--port", type=int, default=sp.SIG_PORT)
    ap.add_argument("--no-mc", action="store_true")
    ap.add_argument("--wait", type=float, default=2.0)
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("respond", help="answer bind requests for --wait seconds")
    r.add_argument("--omit", type=int, action="append", default=[])
    r.add_argument("--error", type=lambda s: int(s, 0))
    r.add_argument("--silent", action="store_true")
    r.add_argument("--mapped", type=_hostport)
    q = sub.add_parser("request", help="one bind request; prints the answer")
    q.add_argument("to")
    q.add_argument("--resp", type=_hostport)
    q.add_argument("--change", type=lambda s: int(s, 0))
    q.add_argument("--src", type=_hostport)
    q.add_argument("--omit", type=int, action="append", default=[])
    q.add_argument("--extra", default="", help="hex bytes appended to the request")
    a = ap.parse_args(argv)
    peer = NatPeer(a.bind, a.port, not a.no_mc).start()
    try:
        if a.cmd == "respond":
            peer.responder(set(a.omit), a.error, a.silent, a.mapped)
            time.sleep(a.wait)
            for d, m in peer.nat_received():
                print(json.dumps(_as_json(d, m)))
            return 0
        peer.request(a.to, a.resp, a.change, a.src, set(a.omit), bytes.fromhex(a.extra))
        got = peer.wait_nat(lambda d, m: m.type in (REP, ERR), a.wait)
        if got is None:
            print(json.dumps({"answer": None}))
            return 1
        print(json.dumps(_as_json(*got)))
        return 0
    finally:
        peer.stop()


if __name__ == "__main__":
    sys.exit(main())
