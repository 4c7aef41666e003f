#!/usr/bin/env python3
"""Parameter-manager test peer: presence, session start and end, value set
and get, restart requests of the parameter sub-protocol (general-class
packets, payload byte 0 = 2), and the decoding of the replies.

    m = ParamManager("198.18.0.1").start()
    m.presence("198.18.0.2")                       # unicast, reply by unicast
    d, rep = m.wait_reply(PRESENCE_REP, 2)
    m.session_start(GW, 7, dst_mac=..., dst_ip="198.18.0.2")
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
from natpeer import SubCtlPeer  # noqa: E402

SUBPROTO = 2
PRESENCE_REQ, PRESENCE_REP = 0x11, 0x14
SESSION_START_REQ, SESSION_START_REP = 0x21, 0x24
SESSION_END_REQ, SESSION_END_REP = 0x22, 0x28
VALUE_SET_REQ, VALUE_SET_REP = 0x41, 0x44
VALUE_GET_REQ, VALUE_GET_REP = 0x42, 0x48
RESTART_REQ, RESTART_REP = 0x82, 0x88
REQUESTS = (PRESENCE_REQ, SESSION_START_REQ, SESSION_END_REQ, VALUE_SET_REQ, VALUE_GET_REQ,
            RESTART_REQ)
REPLIES = (PRESENCE_REP, SESSION_START_REP, SESSION_END_REP, VALUE_SET_REP, VALUE_GET_REP,
           RESTART_REP)

T_SESSION, T_DST_TYPE, T_DST_MAC, T_DST_IP = 0x31, 0x32, 0x33, 0x34
T_SRC_TYPE, T_SRC_MAC, T_SRC_IP = 0x35, 0x36, 0x37
T_MODE, T_RESULT = 17, 33
HEADER_SIZES = {T_SESSION: 2, T_DST_TYPE: 2, T_DST_MAC: 6, T_DST_IP: 4,
                T_SRC_TYPE: 2, T_SRC_MAC: 6, T_SRC_IP: 4}

GATEWAY_TYPE = 0x0522      # CPU configuration 1, CPU number 1, application 34
MANAGER_TYPE = 0x0901      # a manager: CPU configuration 2, CPU number 1, application 1
ZERO_MAC = bytes(6)


def device_type(cpu_conf, cpu_num, app):
    return ((cpu_conf & 7) << 2 | (cpu_num & 3)) << 8 | app


def _mac(m):
    if isinstance(m, str):
        return bytes.fromhex(m.replace(":", ""))
    return bytes(m)


def _ip(ip):
    return ipaddress.IPv4Address(ip).packed


# ------------------------------------------------------------- encoding


def tlv(t, value):
    value = bytes(value)
    return bytes([t, len(value)]) + value


def header(session, dst_type, dst_mac, dst_ip, src_type, src_mac, src_ip):
    """The seven header TLVs '1' to '7'."""
    return (tlv(T_SESSION, struct.pack(">H", session)) + tlv(T_DST_TYPE, struct.pack(">H", dst_type))
            + tlv(T_DST_MAC, _mac(dst_mac)) + tlv(T_DST_IP, _ip(dst_ip))
            + tlv(T_SRC_TYPE, struct.pack(">H", src_type)) + tlv(T_SRC_MAC, _mac(src_mac))
            + tlv(T_SRC_IP, _ip(src_ip)))


def message(code, session, dst_type, dst_mac, dst_ip, src_type, src_mac, src_ip,
            mode=None, result=None, values=b""):
    """Byte 0 = 2, the code, the header, the mode TLV 17 (requests) or the
    result TLV 33 (replies) when given, then value TLVs."""
    b = bytes([SUBPROTO, code]) + header(session, dst_type, dst_mac, dst_ip, src_type, src_mac, src_ip)
    if mode is not None:
        b += tlv(T_MODE, [mode])
    if result is not None:
        b += tlv(T_RESULT, [result])
    return b + bytes(values)


@dataclasses.dataclass
class ParamMsg:
    code: int
    session: int = 0
    dst_type: int = 0
    dst_mac: bytes = ZERO_MAC
    dst_ip: str = "0.0.0.0"
    src_type: int = 0
    src_mac: bytes = ZERO_MAC
    src_ip: str = "0.0.0.0"
    mode: int = None
    result: int = None
    rest: list = dataclasses.field(default_factory=list)   # [(type, value)] after the header

    def as_dict(self):
        d = dataclasses.asdict(self)
        d["dst_mac"], d["src_mac"] = self.dst_mac.hex(), self.src_mac.hex()
        d["rest"] = [[t, v.hex()] for t, v in self.rest]
        return d


def parse(payload):
    """A parameter message, or None when it is not one or a TLV is malformed
    (a header TLV of the wrong size, any TLV past the end)."""
    if len(payload) < 2 or payload[0] != SUBPROTO:
        return None
    m = ParamMsg(payload[1])
    off = 2
    in_header = True
    while off + 2 <= len(payload):
        t, n = payload[off], payload[off + 1]
        if off + 2 + n > len(payload):
            return None
        v = bytes(payload[off + 2:off + 2 + n])
        off += 2 + n
        if in_header and t in HEADER_SIZES:
            if n != HEADER_SIZES[t]:
                return None
            if t in (T_SESSION, T_DST_TYPE, T_SRC_TYPE):
                setattr(m, {T_SESSION: "session", T_DST_TYPE: "dst_type",
                            T_SRC_TYPE: "src_type"}[t], struct.unpack(">H", v)[0])
            elif t in (T_DST_MAC, T_SRC_MAC):
                setattr(m, "dst_mac" if t == T_DST_MAC else "src_mac", v)
            else:
                setattr(m, "dst_ip" if t == T_DST_IP else "src_ip", str(ipaddress.IPv4Address(v)))
            continue
        in_header = False
        if t == T_MODE and n == 1 and m.mode is None:
            m.mode = v[0]
        elif t == T_RESULT and n == 1 and m.result is None:
            m.result = v[0]
        else:
            m.rest.append((t, v))
    return m if off == len(payload) else None


def is_param(d):
    return (d.hdr is not None and d.hdr.cls == 5 and d.hdr.flags & sp.F_SUBCTL
            and len(d.payload) >= 2 and d.payload[0] == SUBPROTO)


# ------------------------------------------------------------------ peer


class ParamManager(SubCtlPeer):
    """A manager with its own device type, MAC and IPv4 (the bind address,
    which the gateway checks against the datagram's source)."""

    def __init__(self, bind_ip, *a, dev_type=MANAGER_TYPE, mac="02:aa:00:00:00:01", **kw):
        super().__init__(bind_ip, *a, **kw)
        self.dev_type = dev_type
        self.mac = _mac(mac)
        self.src_ip = bind_ip

    def request(self, to, code, session=0, dst_type=GATEWAY_TYPE, dst_mac=ZERO_MAC,
                dst_ip="0.0.0.0", unicast_reply=True, values=b"", mode=None, flags=None):
        """One request. unicast_reply sets TLV 17 = 1 (reply by unicast);
        False leaves TLV 17 out (reply to the group); mode gives TLV 17 any
        value. Unicast requests go reliable (0x44), group ones with 0x48."""
        to = sp._addr(to)
        if mode is None and unicast_reply:
            mode = 1
        payload = message(code, session, dst_type, dst_mac, dst_ip, self.dev_type, self.mac,
                          self.src_ip, mode=mode, values=values)
        if flags is None:
            flags = sp.F_SUBCTL | (sp.F_MC if sp._is_mc(to[0]) else sp.F_REL)
        return self.send(to, payload, ct=sp.CT_GEN_REQ, flags=flags)

    def presence(self, to, session=0, dst_type=0, dst_mac=ZERO_MAC, dst_ip="0.0.0.0", **kw):
        return self.request(to, PRESENCE_REQ, session, dst_type, dst_mac, dst_ip, **kw)

    def session_start(self, to, session, dst_mac, dst_ip, **kw):
        return self.request(to, SESSION_START_REQ, session, dst_mac=dst_mac, dst_ip=dst_ip, **kw)

    def session_end(self, to, session, dst_mac, dst_ip, **kw):
        return self.request(to, SESSION_END_REQ, session, dst_mac=dst_mac, dst_ip=dst_ip, **kw)

    def value_set(self, to, session, dst_mac, dst_ip, values=tlv(65, b"\x01"), **kw):
        return self.request(to, VALUE_SET_REQ, session, dst_mac=dst_mac, dst_ip=dst_ip,
                            values=values, **kw)

    def value_get(self, to, session, dst_mac, dst_ip, values=tlv(65, b""), **kw):
        return self.request(to, VALUE_GET_REQ, session, dst_mac=dst_mac, dst_ip=dst_ip,
                            values=values, **kw)

    def restart(self, to, session, dst_mac, dst_ip, **kw):
        return self.request(to, RESTART_REQ, session, dst_mac=dst_mac, dst_ip=dst_ip, **kw)

    def replies(self, code=None):
        """Decoded parameter replies delivered so far: [(Datagram, ParamMsg)]."""
        out = []
        for d in self.delivered(is_param):
            m = parse(d.payload)
            if m and m.code in REPLIES and (code is None or m.code == code):
                out.append((d, m))
        return out

    def wait_reply(self, code, timeout, after=0):
        """The first reply of that code beyond the first `after` ones, or None."""
        got = []

        def find():
            r = self.replies(code)
            got[:] = r[after:after + 1]
            return bool(got)
        self.wait_for(find, timeout)
        return got[0] if got else None


# ----------------------------------------------------------- command line

OPS = {"presence": PRESENCE_REQ, "start": SESSION_START_REQ, "end": SESSION_END_REQ,
       "set": VALUE_SET_REQ, "get": VALUE_GET_REQ, "restart": RESTART_REQ}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bind", default=os.environ.get("DAXL_LAN_IP", "127.0.0.1"))
    ap.add_argument("--port", type=int, default=sp.SIG_PORT)
    ap.add_argument("--mac", default="02:aa:00:00:00:01")
    ap.add_argument("--type", type=lambda s: int(s, 0), default=MANAGER_TYPE)
    ap.add_argument("--wait", type=float, default=2.0)
    ap.add_argument("op", choices=sorted(OPS))
    ap.add_argument("to", help="gateway IPv4 or the group")
    ap.add_argument("--session", type=int, default=0)
    ap.add_argument("--dst-type", type=lambda s: int(s, 0), default=GATEWAY_TYPE)
    ap.add_argument("--dst-mac", default="00:00:00:00:00:00")
    ap.add_argument("--dst-ip", default="0.0.0.0")
    ap.add_argument("--group-reply", action="store_true", help="leave TLV 17 out")
    a = ap.parse_args(argv)
    m = ParamManager(a.bind, a.port, dev_type=a.type, mac=a.mac).start()
    try:
        m.request(a.to, OPS[a.op], a.session, a.dst_type, a.dst_mac, a.dst_ip,
                  unicast_reply=not a.group_reply)
        time.sleep(a.wait)
        for d, rep in m.replies():
            print(json.dumps({"src": "%s:%d" % d.src, "sock": d.sock, "flags": d.hdr.flags,
                              "macok": d.mac_ok, **rep.as_dict()}))
        return 0
    finally:
        m.stop()


if __name__ == "__main__":
    sys.exit(main())
