#!/usr/bin/env python3
"""Signalling test peer: the call-control side of the gateway's UDP protocol.

Speaks the 14-byte packet header, its checksum and authentication code,
ACK/NAK, duplicate check, reliable sending (one packet in flight per
destination, resent at 0/300/470/660/870 ms, given up at 1100 ms), echo and
the multicast group. Usable as a library (class SigPeer) and from the
command line (see --help). Standard library only.

Library use:

    p = SigPeer("198.18.0.1")          # unicast 5588 + multicast 6254
    p.start()
    out = p.send_msg("198.18.0.2", code=29, ies=b"")   # reliable command
    p.wait_for(lambda: out.state == "acked", 2)
    p.ack_fault("drop", count=3)        # lose the next three ACKs we send
    p.on_receive(lambda peer, d: ...)   # every new application packet
    p.received()                        # every datagram received, decoded
    p.stop()
"""

import argparse
import collections
import dataclasses
import ipaddress
import json
import os
import random
import select
import socket
import struct
import sys
import threading
import time

# ---------------------------------------------------------------- constants

VERSION = 18
HEADER_LEN = 14
MAX_DATAGRAM = 1020
SIG_PORT = 5588
MC_PORT = 6254
MC_GROUP = "239.20.19.50"
PEER_SENDER_TYPE = 0x21   # group 2 member 1: the call-control peer
GW_SENDER_TYPE = 0x22

# class/type bytes
CT_ACKNAK = 0x12
CT_MPPP_CMD, CT_MPPP_EVT, CT_MPPP_REQ, CT_MPPP_REP = 0x21, 0x22, 0x23, 0x24
CT_PPPP_CMD, CT_PPPP_EVT, CT_PPPP_REQ, CT_PPPP_REP = 0x31, 0x32, 0x33, 0x34
CT_GEN_REQ, CT_GEN_REP = 0x53, 0x54

# flags
F_ACK, F_NAK, F_REL, F_MC = 0x01, 0x02, 0x04, 0x08
F_ECHO_REQ, F_ECHO_REP, F_SUBCTL, F_SHORT = 0x10, 0x20, 0x40, 0x80

# retransmission schedule
FIRST_TIMER_MS = 300
START_INTERVAL_MS = 150
INTERVAL_STEP_MS = 20
RETRIES = 4
DUP_WINDOW_S = 3.0


@dataclasses.dataclass(frozen=True)
class Keys:
    """Constants of the authentication code shared by every party."""
    a: int = 0x0801
    b: int = 0x4021
    c: int = 0x7FDF
    d: int = 0xFBFF
    f1: str = "192.0.2.1"   # key address of class-3 packets
    f2: str = "192.0.2.2"   # class 4
    f3: str = "192.0.2.3"   # ACK/NAK with short authentication


DEFAULT_KEYS = Keys()

# ------------------------------------------------------- checksum and code

M16 = 0xFFFF


def checksum(pkt):
    """Checksum of a packet in network order (header length field decides)."""
    total = HEADER_LEN + struct.unpack_from(">H", pkt, 4)[0]
    s = 0
    if total % 2:
        s += pkt[total - 1]
    for off in range(0, 2 * (total // 2), 2):
        if off in (10, 12):
            continue
        s += (pkt[off] << 8) | pkt[off + 1]
    s = (s >> 16) + (s & M16)
    s += s >> 16
    return ~s & M16


def _mul1(x, y):
    p = x * y
    s = (p >> 16) + (p & M16)
    if s > M16:
        s += 1
    return s & M16


def _mul2(x, y):
    p = x * y
    u, l = p >> 16, p & M16
    d = 2 * u
    if d > M16:
        d = (d & M16) + 2
    s = d + l
    if s > M16:
        s = (s & M16) + 2
    return s & M16


def _byt(x, y):
    b = [x >> 8, x & 0xFF, y >> 8, y & 0xFF]
    p = 0
    for i in range(4):
        p *= 2
        if b[i] == 0:
            p += 1
            b[i] = p
        elif b[i] == 255:
            p += 1
            b[i] = 255 - p
    return (b[0] << 8) | b[1], (b[2] << 8) | b[3], p


def _prelude(j, k):
    j, k, p = _byt(j, k)
    q = (p + 1) * (p + 1)
    pw = {}
    for name, mul in (("1", _mul1), ("2", _mul2)):
        j2 = mul(j, j)
        j4 = mul(j2, j2)
        j6 = mul(j2, j4)
        j8 = mul(j2, j6)
        k2 = mul(k, k)
        k4 = mul(k2, k2)
        k5 = mul(k, k4)
        k7 = mul(k2, k5)
        k9 = mul(k2, k7)
        pw[name] = (j4, j6, j8, k5, k7, k9)
    a, b = pw["1"], pw["2"]
    h4, h6, h8 = a[0] ^ b[0], a[1] ^ b[1], a[2] ^ b[2]
    h5 = _mul2(a[3] ^ b[3], q)
    h7, h9 = a[4] ^ b[4], a[5] ^ b[5]
    x0, y0, _ = _byt(h4, h5)
    v0, w, _ = _byt(h6, h7)
    s, t, _ = _byt(h8, h9)
    return x0, y0, v0, w, s, t


def _ip_octets(ip):
    return ipaddress.IPv4Address(ip).packed


def auth_code(pkt, ip, full=True, keys=DEFAULT_KEYS):
    """Authentication code of a packet (checksum field already filled)."""
    a1, a2, a3, a4 = _ip_octets(ip)
    length, seq, ack, cks = struct.unpack_from(">HHHH", pkt, 4)
    j = ((((a1 ^ a4) << 8) + (pkt[0] | pkt[2])) ^ cks ^ (length & seq)) & M16
    k = ((((a2 ^ a3) << 8) + (pkt[1] | pkt[3])) ^ cks ^ (length & ack)) & M16
    x, y, v, w, s, t = _prelude(j, k)
    n = length if full else min(length, 9)
    total = HEADER_LEN + n
    blocks = []
    if total % 2:
        blocks.append(pkt[total - 1])
    for off in range(2 * (total // 2 - 1), 13, -2):
        blocks.append((pkt[off] << 8) | pkt[off + 1])
    for off in (10, 8, 6, 4, 2, 0):
        blocks.append((pkt[off] << 8) | pkt[off + 1])
    blocks += [s, t]
    for m in blocks:
        v = ((v << 1) | (v >> 15)) & M16
        e = v ^ w
        x ^= m
        y ^= m
        f = (((e + y) & M16) | keys.a) & keys.c
        g = (((e + x) & M16) | keys.b) & keys.d
        x = _mul1(x, f)
        y = _mul2(y, g)
    return x ^ y


def key_address(ct, flags, default_ip, keys=DEFAULT_KEYS):
    """Address mixed into the key: a fixed one for some classes, else default."""
    cls = ct >> 4
    if cls == 1 and flags & (F_ACK | F_NAK) and flags & F_SHORT:
        return keys.f3
    if cls == 3:
        return keys.f1
    if cls == 4:
        return keys.f2
    return default_ip


# ------------------------------------------------------------------ header


@dataclasses.dataclass
class Header:
    version: int
    sender_type: int
    ct: int
    flags: int
    length: int
    seq: int
    ack: int
    checksum: int
    mac: int

    FMT = ">BBBBHHHHH"

    @classmethod
    def parse(cls, data):
        return cls(*struct.unpack_from(cls.FMT, data, 0))

    def pack(self):
        return struct.pack(self.FMT, self.version, self.sender_type, self.ct,
                           self.flags, self.length, self.seq, self.ack,
                           self.checksum, self.mac)

    @property
    def cls(self):
        return self.ct >> 4

    @property
    def typ(self):
        return self.ct & 0x0F

    def as_dict(self):
        return dataclasses.asdict(self)


def build_packet(ct, flags, seq, payload=b"", ack=0xFFFF, key_ip="0.0.0.0",
                 sender_type=PEER_SENDER_TYPE, version=VERSION,
                 keys=DEFAULT_KEYS, corrupt=None, length=None):
    """Whole packet with checksum and code. key_ip is the sender's address
    (replaced by a fixed key address where the class asks for one).
    corrupt: None, "checksum", "mac" or "length" (length field off by one).
    length: header payload length to write instead of len(payload)."""
    n = len(payload) if length is None else length
    hdr = Header(version, sender_type, ct, flags, n & M16, seq, ack, 0, 0)
    pkt = bytearray(hdr.pack() + bytes(payload))
    if corrupt == "length":
        struct.pack_into(">H", pkt, 4, (n + 1) & M16)
    work = pkt
    if HEADER_LEN + struct.unpack_from(">H", pkt, 4)[0] > len(pkt):
        # the codes are computed over what the header claims; pad for that
        work = pkt + bytes(HEADER_LEN + struct.unpack_from(">H", pkt, 4)[0] - len(pkt))
    struct.pack_into(">H", work, 10, checksum(work))
    ip = key_address(ct, flags, key_ip, keys)
    struct.pack_into(">H", work, 12, auth_code(work, ip, not flags & F_SHORT, keys))
    pkt[10:14] = work[10:14]
    if corrupt == "checksum":
        pkt[10] ^= 0x5A
    elif corrupt == "mac":
        pkt[12] ^= 0x5A
    return bytes(pkt)


def verify(data, src_ip, keys=DEFAULT_KEYS):
    """(length_ok, checksum_ok, mac_ok) of a received datagram."""
    if len(data) < HEADER_LEN:
        return False, False, False
    h = Header.parse(data)
    length_ok = len(data) == HEADER_LEN + h.length
    if not length_ok:
        return False, False, False
    cks_ok = checksum(data) == h.checksum
    ip = key_address(h.ct, h.flags, src_ip, keys)
    mac_ok = auth_code(data, ip, not h.flags & F_SHORT, keys) == h.mac
    return length_ok, cks_ok, mac_ok


# ---------------------------------------------- application message (9 bytes)


@dataclasses.dataclass
class Msg:
    """A peer application message: 9-byte head and the IE area."""
    callid: bytes
    slot: int
    fmt: int
    code: int
    ies: bytes

    @classmethod
    def parse(cls, payload):
        if len(payload) < 9:
            return None
        n = struct.unpack_from(">H", payload, 7)[0]
        return cls(bytes(payload[0:4]), payload[4], payload[5], payload[6],
                   bytes(payload[9:9 + n]))

    def pack(self):
        return build_msg(self.code, self.ies, self.callid, self.slot, self.fmt)

    def ie_list(self):
        return ie_list(self.ies)

    def ie(self, ie_id):
        for i, v in self.ie_list():
            if i == ie_id:
                return v
        return None


def build_msg(code, ies=b"", callid=b"\xaa\xbb\xcc\xdd", slot=0, fmt=2):
    return bytes(callid) + bytes([slot, fmt, code]) + struct.pack(">H", len(ies)) + bytes(ies)


def ie(ie_id, value=None):
    """One IE; value None gives a one-byte IE (bit 7 set)."""
    if value is None:
        return bytes([ie_id | 0x80])
    value = bytes(value)
    return bytes([ie_id, len(value)]) + value


def ie_list(area):
    """[(id, value)] of an IE area; a one-byte IE has value None."""
    out, off = [], 0
    while off < len(area):
        i = area[off]
        if i & 0x80:
            out.append((i, None))
            off += 1
            continue
        if off + 1 >= len(area):
            break
        n = area[off + 1]
        out.append((i, bytes(area[off + 2:off + 2 + n])))
        off += 2 + n
    return out



# ---------------------------------------------- voice-path commands (64-77)
# Messages of a port's media path and their IE areas. Numbers in IEs are
# big-endian; an address is given as text ("198.18.0.1").

OPEN_RTP, CLOSE_RTP, CONNECT, DISCONNECT, RTP_BAND, DATA_CALL = 64, 65, 66, 67, 73, 77
IE_MAC, IE_IP, IE_DETECT_DTMF, IE_RTP_PORT, IE_RTCP_PORT, IE_GAIN = 1, 2, 10, 23, 24, 25
IE_RTP_PORT_IDX, IE_RTP_CODEC, IE_PACKETIZATION, IE_SSRC, IE_ROOM = 26, 27, 44, 82, 110


def connect_ies(ip, rtp_port, index, direction, codec=None, packet_ms=None, gain=None, mac=None,
                ssrc=None, rtcp_port=None, room=None, detect_dtmf=None, extra=b""):
    """IE area of a connect (66): far end, RTP port, connect index 1|2 and
    direction 1 receive | 2 transmit, the optional IEs when given."""
    b = ie(IE_IP, ipaddress.IPv4Address(ip).packed) + ie(IE_RTP_PORT, struct.pack(">H", rtp_port))
    if rtcp_port is not None:
        b += ie(IE_RTCP_PORT, struct.pack(">H", rtcp_port))
    if gain is not None:
        b += ie(IE_GAIN, [gain])
    b += ie(IE_RTP_PORT_IDX, [index, direction])
    if mac is not None:
        b += ie(IE_MAC, bytes.fromhex(mac.replace(":", "")) if isinstance(mac, str) else mac)
    if codec is not None:
        b += ie(IE_RTP_CODEC, [codec])
    if packet_ms is not None:
        b += ie(IE_PACKETIZATION, [packet_ms])
    if ssrc is not None:
        b += ie(IE_SSRC, struct.pack(">I", ssrc))
    if detect_dtmf is not None:
        b += ie(IE_DETECT_DTMF, [detect_dtmf])
    if room is not None:
        b += ie(IE_ROOM, room)
    return b + bytes(extra)


def disconnect_ies(index, direction, room=None):
    """IE area of a disconnect (67)."""
    return ie(IE_RTP_PORT_IDX, [index, direction]) + (ie(IE_ROOM, room) if room is not None else b"")


def rtp_band_ies(index, direction, codec=None, packet_ms=None):
    """IE area of a codec change (73)."""
    b = ie(IE_RTP_PORT_IDX, [index, direction])
    if codec is not None:
        b += ie(IE_RTP_CODEC, [codec])
    if packet_ms is not None:
        b += ie(IE_PACKETIZATION, [packet_ms])
    return b


def data_call_body(kind, flag):
    """Body of a data call (77): two raw bytes, no IEs (kind 1 fax with flag
    0, back to voice with flag 1; kind 3 modem)."""
    return bytes([kind, flag])

def build_container(msgs, callid=b"\xaa\xbb\xcc\xdd", slot=0):
    """A code-28 container holding the given whole messages."""
    return build_msg(28, b"".join(msgs), callid, slot)


# ------------------------------------------------------ fax tones (96, 74)
# The peer's fax-tone message (96) carries the tone as its first body byte;
# the gateway's event 74 carries one byte: a fax tone it detected, 0xFD
# after a switch to T.38, 0xFF for an answer tone on a T.38 data port.

FAX_TONE, EVT_FAX = 96, 74
TONE_CNG, TONE_ANS, TONE_V21, TONE_NONE, TONE_COMPLETE = 1, 4, 16, 254, 255
EVT_FAX_SWITCHED, EVT_FAX_DATA_ANS = 0xFD, 0xFF


def fax_tone_body(tone):
    """Body of a fax-tone message (96)."""
    return bytes([tone])


def fax_event_byte(area):
    """The byte of an event 74, None when the body holds none."""
    return area[0] if len(area) >= 1 else None


# --------------------------------------------------------------- log records


@dataclasses.dataclass
class Datagram:
    t: float                 # time.monotonic() at receipt or send
    direction: str           # "rx" or "tx"
    sock: str                # "uc" (5588 socket) or "mc" (6254 socket)
    src: tuple
    dst: tuple
    data: bytes
    hdr: Header = None       # None below 14 bytes
    length_ok: bool = False
    checksum_ok: bool = False
    mac_ok: bool = False
    duplicate: bool = False
    action: str = ""         # what the peer did with it

    @property
    def valid(self):
        return self.length_ok and self.checksum_ok and self.mac_ok

    @property
    def payload(self):
        return self.data[HEADER_LEN:]

    @property
    def msg(self):
        if self.hdr is None or self.hdr.cls not in (2, 3):
            return None
        return Msg.parse(self.payload)

    def as_dict(self):
        d = {"t": round(self.t, 6), "dir": self.direction, "sock": self.sock,
             "src": "%s:%d" % self.src, "dst": "%s:%d" % self.dst,
             "len": len(self.data), "lenok": self.length_ok,
             "cksok": self.checksum_ok, "macok": self.mac_ok,
             "dup": self.duplicate, "action": self.action,
             "data": self.data.hex()}
        if self.hdr:
            d["hdr"] = {k: (hex(v) if k in ("ct", "flags", "sender_type") else v)
                        for k, v in self.hdr.as_dict().items()}
        m = self.msg
        if m:
            d["msg"] = {"callid": m.callid.hex(), "slot": m.slot, "fmt": m.fmt,
                        "code": m.code, "ies": m.ies.hex()}
        return d


@dataclasses.dataclass
class OutPacket:
    """A reliable packet the peer sends: its fate and every send time."""
    seq: int
    dst: tuple
    pkt: bytes
    sock: str
    state: str = "waiting"   # waiting, in_flight, acked, given_up
    retries: int = RETRIES
    interval: int = START_INTERVAL_MS
    due: float = None
    sends: list = dataclasses.field(default_factory=list)
    naks: int = 0


# -------------------------------------------------------------------- peer


class SigPeer:
    """One party of the signalling protocol (by default the call-control
    peer, sender type 0x21) on a unicast socket and the multicast group."""

    def __init__(self, bind_ip, port=SIG_PORT, mc=True, mc_port=MC_PORT,
                 group=MC_GROUP, keys=DEFAULT_KEYS, sender_type=PEER_SENDER_TYPE,
                 key_ip=None, short_auth=True, log=None):
        self.bind_ip = bind_ip
        self.keys = keys
        self.sender_type = sender_type
        self.key_ip = key_ip or bind_ip     # address our codes are keyed with
        self.short_auth = short_auth        # 0x80 on class 2 with format 2, class 3
        self.group = group
        self.mc_port = mc_port
        self.log_stream = log               # file for JSON lines of every datagram
        self._lock = threading.RLock()
        self._cv = threading.Condition(self._lock)
        self._seq = 0
        self._rx = []
        self._tx = []
        self._out = {}                      # seq -> OutPacket
        self._flight = collections.defaultdict(collections.deque)  # dst ip -> OutPacket
        self._dups = {}                     # (ip, port) -> (seq, cks, t)
        self._later = []                    # (due, fn) delayed actions
        self._callbacks = []
        self._faults = {}                   # kind -> [mode, count, match, delay]
        self.echo_replies = True
        self._running = False
        self._thread = None

        self.uc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.uc.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.uc.bind((bind_ip, port))
        self.port = self.uc.getsockname()[1]
        self.uc.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(bind_ip))
        self.uc.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        self.mcs = None
        if mc:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("0.0.0.0", mc_port))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                         socket.inet_aton(group) + socket.inet_aton(bind_ip))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(bind_ip))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
            self.mcs = s

    # ---- life

    def start(self):
        self._running = True
        self._thread = threading.Thread(target=self._loop, name="sigpeer", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._running = False
        if self._thread:
            self._thread.join(2)
        self.uc.close()
        if self.mcs:
            self.mcs.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- plug-in points

    def on_receive(self, callback):
        """callback(peer, Datagram) for every valid, new (not duplicate)
        packet of classes 2, 3 and 5 replies; runs on the peer's thread."""
        self._callbacks.append(callback)

    def received(self):
        with self._lock:
            return list(self._rx)

    def sent(self):
        with self._lock:
            return list(self._tx)

    def outbox(self):
        with self._lock:
            return list(self._out.values())

    def clear(self):
        with self._lock:
            self._rx.clear()
            self._tx.clear()

    def wait_for(self, pred, timeout):
        """Waits until pred() is true (checked after every datagram)."""
        end = time.monotonic() + timeout
        with self._cv:
            while not pred():
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self._cv.wait(min(left, 0.05))
            return True

    # ---- fault switches

    def ack_fault(self, mode, count=None, match=None, delay_ms=0):
        """What happens to the ACKs this peer sends: "drop", "nak" (a NAK
        instead), "delay" (delay_ms later), "corrupt" (bad checksum) or
        None (normal). count: how many ACKs (None: all). match(Datagram):
        only ACKs answering matching packets."""
        with self._lock:
            if mode is None:
                self._faults.pop("ack", None)
            else:
                self._faults["ack"] = [mode, count, match, delay_ms]

    def rx_fault(self, mode, count=None, match=None):
        """"drop": act as if matching incoming datagrams were lost."""
        with self._lock:
            if mode is None:
                self._faults.pop("rx", None)
            else:
                self._faults["rx"] = [mode, count, match, 0]

    def _take_fault(self, kind, d):
        f = self._faults.get(kind)
        if not f:
            return None, 0
        mode, count, match, delay = f
        if match is not None and not match(d):
            return None, 0
        if count is not None:
            if count <= 0:
                return None, 0
            f[1] = count - 1
        return mode, delay

    # ---- sending

    def next_seq(self):
        with self._lock:
            self._seq = 0 if self._seq >= 0xFFFE else self._seq + 1
            return self._seq

    def _sock(self, name):
        return self.mcs if name == "mc" and self.mcs else self.uc

    def _emit(self, pkt, dst, sock="uc", action="sent"):
        with self._lock:
            s = self._sock(sock)
            try:
                s.sendto(pkt, dst)
            except OSError as e:
                action = "send failed: %s" % e
            d = self._record("tx", sock, (self.bind_ip, s.getsockname()[1]), dst, pkt)
            d.action = action
            self._log(d)
            return d

    def send_raw(self, dst, data, sock="uc"):
        """Any bytes as one datagram (no checks)."""
        return self._emit(bytes(data), _addr(dst), sock)

    def send(self, dst, payload, ct=CT_MPPP_CMD, flags=None, reliable=True,
             sock="uc", corrupt=None, length=None, seq=None, ack=0xFFFF):
        """Builds and sends one packet. flags None: F_REL when reliable, plus
        F_MC to the group, plus F_SHORT where this peer authenticates short.
        A reliable packet with F_REL is kept and resent on the schedule until
        acknowledged and its OutPacket returned; otherwise it is sent once
        (whatever its flags say) and the sent Datagram returned."""
        dst = _addr(dst)
        mc = _is_mc(dst[0])
        if flags is None:
            flags = (F_REL if reliable else 0) | (F_MC if mc else 0)
            if self.short_auth and (ct >> 4 == 3 or (ct >> 4 == 2 and len(payload) > 5
                                                     and payload[5] == 2)):
                flags |= F_SHORT
        with self._lock:
            seq = self.next_seq() if seq is None else seq
            pkt = build_packet(ct, flags, seq, payload, ack, self.key_ip, self.sender_type,
                               keys=self.keys, corrupt=corrupt, length=length)
            if not (reliable and flags & F_REL):
                return self._emit(pkt, dst, sock)
            op = OutPacket(seq, dst, pkt, sock)
            self._out[seq] = op
            q = self._flight[dst[0]]
            q.append(op)
            if len(q) == 1:
                self._first_send(op)
            else:
                op.retries = RETRIES + 1     # sent when its turn comes
            self._cv.notify_all()
            return op

    def send_msg(self, dst, code, ies=b"", callid=b"\xaa\xbb\xcc\xdd", slot=0,
                 ct=CT_MPPP_CMD, **kw):
        """An application message as a class-2 command (by default)."""
        return self.send(dst, build_msg(code, ies, callid, slot), ct=ct, **kw)

    def send_container(self, dst, msgs, callid=b"\xaa\xbb\xcc\xdd", **kw):
        return self.send(dst, build_container(msgs, callid), ct=CT_MPPP_CMD, **kw)

    def send_echo(self, dst, payload=b"echo", sock="uc"):
        return self.send(dst, payload, ct=CT_GEN_REQ, flags=F_ECHO_REQ, sock=sock)

    def _first_send(self, op):
        op.state = "in_flight"
        op.retries, op.interval = RETRIES, START_INTERVAL_MS
        op.due = time.monotonic() + FIRST_TIMER_MS / 1000.0
        op.sends.append(time.monotonic())
        self._emit(op.pkt, op.dst, op.sock, "sent reliable")

    def _fire(self, op, now):
        """Retransmission timer of op ran out (or a NAK made it due)."""
        if op.retries == 0:
            self._finish(op, "given_up")
            return
        op.state = "in_flight"
        op.sends.append(now)
        self._emit(op.pkt, op.dst, op.sock, "resent")
        op.retries -= 1
        op.interval += INTERVAL_STEP_MS
        op.due = now + op.interval / 1000.0

    def _finish(self, op, state):
        op.state = state
        op.due = None
        q = self._flight[op.dst[0]]
        if op in q:
            was_head = q[0] is op
            q.remove(op)
            if was_head and q:
                q[0].due = time.monotonic()   # the next one goes out now
        self._cv.notify_all()

    # ---- receiving

    def _loop(self):
        socks = [self.uc] + ([self.mcs] if self.mcs else [])
        while self._running:
            try:
                ready, _, _ = select.select(socks, [], [], 0.005)
            except (OSError, ValueError):
                break
            for s in ready:
                try:
                    data, src = s.recvfrom(4096)
                except OSError:
                    continue
                self._handle(data, src, "uc" if s is self.uc else "mc",
                             (self.bind_ip if s is self.uc else "0.0.0.0", s.getsockname()[1]))
            self._timers()

    def _timers(self):
        now = time.monotonic()
        with self._lock:
            later, self._later = self._later, []
            for due, fn in later:
                if due <= now:
                    fn()
                else:
                    self._later.append((due, fn))
            for q in list(self._flight.values()):
                for op in list(q):
                    if op.due is not None and op.due <= now:
                        self._fire(op, now)

    def _record(self, direction, sock, src, dst, data):
        d = Datagram(time.monotonic(), direction, sock, tuple(src), tuple(dst), bytes(data))
        if len(data) >= HEADER_LEN:
            d.hdr = Header.parse(data)
        if direction == "rx":
            d.length_ok, d.checksum_ok, d.mac_ok = verify(data, src[0], self.keys)
            self._rx.append(d)
        else:
            self._tx.append(d)
        return d

    def _log(self, d):
        if self.log_stream:
            self.log_stream.write(json.dumps(d.as_dict()) + "\n")
            self.log_stream.flush()
        self._cv.notify_all()

    def _handle(self, data, src, sock, local):
        with self._lock:
            d = self._record("rx", sock, src, local, data)
            mode, _ = self._take_fault("rx", d)
            if mode == "drop":
                d.action = "dropped (fault)"
            elif d.hdr is None:
                d.action = "ignored (short)"
            else:
                self._process(d)
            self._log(d)
            deliver = d.action.startswith("delivered")
        if deliver:
            for cb in list(self._callbacks):
                cb(self, d)

    def _process(self, d):
        h = d.hdr
        if h.flags & F_REL:
            self._answer(d, d.valid)
        if not d.valid:
            d.action = "invalid" + (", nak" if h.flags & F_REL else "")
            return
        if h.flags & F_REL:
            key = d.src
            prev = self._dups.get(key)
            self._dups[key] = (h.seq, h.checksum, d.t)
            if prev and prev[0] == h.seq and prev[1] == h.checksum and d.t - prev[2] < DUP_WINDOW_S:
                d.duplicate = True
                d.action = "duplicate"
                return
        if h.cls == 1 and h.typ == 2:
            self._control(d)
        elif h.cls in (2, 3):
            d.action = "delivered"
        elif h.cls == 5 and h.typ == 3 and h.flags & F_ECHO_REQ:
            if self.echo_replies:
                self.send(d.src, d.payload, ct=CT_GEN_REP, flags=F_ECHO_REP)
                d.action = "echo replied"
            else:
                d.action = "echo ignored"
        elif h.cls == 5 and h.typ == 4:
            d.action = "delivered"
        else:
            d.action = "dropped (class)"

    def _answer(self, d, valid):
        """ACK or NAK of a packet that asked for one, from the socket it
        came in on, subject to the ACK fault switch."""
        h = d.hdr
        nak = not valid
        delay = 0
        if valid:
            mode, delay = self._take_fault("ack", d)
            if mode == "drop":
                d.action = "ack dropped"
                return
            nak = mode == "nak"
            corrupt = "checksum" if mode == "corrupt" else None
            if mode != "delay":
                delay = 0
        else:
            corrupt = None
        flags = (F_NAK if nak else F_ACK) | (h.flags & F_SHORT)
        seq = self.next_seq()
        pkt = build_packet(CT_ACKNAK, flags, seq, b"", h.seq, self.key_ip,
                           self.sender_type, keys=self.keys, corrupt=corrupt)
        sock = d.sock
        what = "nak" if nak else "ack"
        if delay:
            self._later.append((time.monotonic() + delay / 1000.0,
                                lambda: self._emit(pkt, d.src, sock, what + " (delayed)")))
        else:
            self._emit(pkt, d.src, sock, what)

    def _control(self, d):
        h = d.hdr
        op = self._out.get(h.ack)
        if op is None or op.state in ("acked", "given_up"):
            d.action = "control: no packet %d" % h.ack
            return
        if op.dst[0] != d.src[0] and not _is_mc(op.dst[0]):
            d.action = "control: from a stranger"
            return
        if h.flags & F_ACK:
            self._finish(op, "acked")
            d.action = "acked %d" % h.ack
        elif h.flags & F_NAK:
            op.naks += 1
            op.due = time.monotonic()
            d.action = "nak %d" % h.ack


def _is_mc(ip):
    if isinstance(ip, tuple):
        ip = ip[0]
    return ipaddress.IPv4Address(ip).is_multicast


def _addr(dst, default_port=SIG_PORT):
    if isinstance(dst, tuple):
        return (dst[0], int(dst[1]))
    if ":" in dst:
        h, p = dst.rsplit(":", 1)
        return (h, int(p))
    return (dst, MC_PORT if _is_mc(dst) else default_port)


# ------------------------------------------------------ line control (145)

LINE_CONTROL = 145


def line_control_ies(item, ports=()):
    """Message 145: the control item (1 line status, 2/3 unblock/block
    ports, 4/5 all, 6 release ports) and the ports it names (counted from
    the model's first port)."""
    return ie(1, bytes([item])) + (ie(2, bytes(ports)) if ports else b"")


# ----------------------------------------------------------- command line

def _int(s):
    return int(s, 0)


def _serve(peer, stream_in, stream_out):
    """Line commands (JSON objects) on stream_in; replies and the datagram
    log as JSON lines on stream_out. Commands:
      {"op":"send","to":"IP[:port]","payload":HEX,"ct":33,"flags":132,
       "reliable":true,"sock":"uc","corrupt":null,"length":null}
      {"op":"msg","to":..,"code":N,"ies":HEX,"callid":HEX,...send keys}
      {"op":"container","to":..,"msgs":[HEX,...]}
      {"op":"echo","to":..,"payload":HEX,"sock":"uc"}
      {"op":"raw","to":..,"data":HEX,"sock":"uc"}
      {"op":"ack_fault","mode":"drop|nak|delay|corrupt|null","count":N,"delay_ms":N}
      {"op":"rx_fault","mode":"drop|null","count":N}
      {"op":"outbox"}   -> {"ev":"outbox","packets":[{seq,state,sends,naks}]}
      {"op":"quit"}"""
    out_lock = threading.Lock()

    def put(obj):
        with out_lock:
            stream_out.write(json.dumps(obj) + "\n")
            stream_out.flush()

    class Stream:
        def write(self, s):
            with out_lock:
                stream_out.write(s)

        def flush(self):
            with out_lock:
                stream_out.flush()

    peer.log_stream = Stream()
    put({"ev": "ready", "ip": peer.bind_ip, "port": peer.port})
    for line in stream_in:
        line = line.strip()
        if not line:
            continue
        try:
            c = json.loads(line)
            op = c.pop("op")
            rid = c.pop("id", None)
            res = _serve_op(peer, op, c)
            if res is None:
                break
            res["id"] = rid
            put(res)
        except Exception as e:   # report and go on: the test decides
            put({"ev": "error", "error": repr(e), "line": line})
    put({"ev": "bye"})


def _send_kw(c):
    kw = {}
    for k in ("ct", "flags", "reliable", "sock", "corrupt", "length", "seq"):
        if k in c and c[k] is not None:
            kw[k] = c[k]
    return kw


def _result(r):
    if isinstance(r, OutPacket):
        return {"ev": "ok", "seq": r.seq}
    return {"ev": "ok", "seq": r.hdr.seq if r.hdr else None}


def _serve_op(peer, op, c):
    if op == "quit":
        return None
    if op == "send":
        return _result(peer.send(c["to"], bytes.fromhex(c.get("payload", "")), **_send_kw(c)))
    if op == "msg":
        return _result(peer.send_msg(c["to"], c["code"], bytes.fromhex(c.get("ies", "")),
                                     bytes.fromhex(c.get("callid", "aabbccdd")),
                                     c.get("slot", 0), **_send_kw(c)))
    if op == "container":
        return _result(peer.send_container(c["to"], [bytes.fromhex(m) for m in c["msgs"]],
                                           **_send_kw(c)))
    if op == "echo":
        return _result(peer.send_echo(c["to"], bytes.fromhex(c.get("payload", "6563686f")),
                                      c.get("sock", "uc")))
    if op == "raw":
        return _result(peer.send_raw(c["to"], bytes.fromhex(c["data"]), c.get("sock", "uc")))
    if op == "ack_fault":
        peer.ack_fault(c.get("mode"), c.get("count"), None, c.get("delay_ms", 0))
        return {"ev": "ok"}
    if op == "rx_fault":
        peer.rx_fault(c.get("mode"), c.get("count"))
        return {"ev": "ok"}
    if op == "outbox":
        return {"ev": "outbox", "packets": [
            {"seq": o.seq, "state": o.state, "naks": o.naks,
             "sends": [round(t, 6) for t in o.sends]} for o in peer.outbox()]}
    raise ValueError("unknown op " + op)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bind", default=os.environ.get("DAXL_LAN_IP", "127.0.0.1"))
    ap.add_argument("--port", type=int, default=SIG_PORT)
    ap.add_argument("--no-mc", action="store_true", help="no multicast socket")
    ap.add_argument("--mc-port", type=int, default=MC_PORT)
    ap.add_argument("--group", default=MC_GROUP)
    ap.add_argument("--keys", help="A,B,C,D (hex or decimal)")
    ap.add_argument("--f1"), ap.add_argument("--f2"), ap.add_argument("--f3")
    ap.add_argument("--sender-type", type=_int, default=PEER_SENDER_TYPE)
    ap.add_argument("--key-ip", help="address our codes are keyed with (default --bind)")
    ap.add_argument("--long-auth", action="store_true", help="never set flag 0x80")
    ap.add_argument("--ack-fault", help="drop|nak|corrupt|delay:MS, optionally ,N for N ACKs")
    ap.add_argument("--wait", type=float, default=1.0, help="seconds to listen after the action")
    sub = ap.add_subparsers(dest="cmd", required=True)
    sub.add_parser("listen", help="log and answer what arrives for --wait seconds")
    sub.add_parser("serve", help="JSON commands on stdin, log on stdout (see _serve)")
    s = sub.add_parser("send", help="one application message")
    s.add_argument("to")
    s.add_argument("code", type=_int)
    s.add_argument("ies", nargs="?", default="", help="IE area in hex")
    s.add_argument("--callid", default="aabbccdd")
    s.add_argument("--ct", type=_int, default=CT_MPPP_CMD)
    s.add_argument("--flags", type=_int)
    s.add_argument("--unreliable", action="store_true")
    s.add_argument("--corrupt", choices=["checksum", "mac", "length"])
    c = sub.add_parser("container", help="a code-28 container of CODE:IEHEX messages")
    c.add_argument("to")
    c.add_argument("msgs", nargs="+")
    e = sub.add_parser("echo", help="an echo request")
    e.add_argument("to")
    e.add_argument("payload", nargs="?", default="6563686f")
    r = sub.add_parser("raw", help="raw bytes in hex as one datagram")
    r.add_argument("to")
    r.add_argument("data")
    a = ap.parse_args(argv)

    keys = DEFAULT_KEYS
    if a.keys:
        keys = dataclasses.replace(keys, **dict(zip("abcd", (_int(x) for x in a.keys.split(",")))))
    for f in ("f1", "f2", "f3"):
        if getattr(a, f):
            keys = dataclasses.replace(keys, **{f: getattr(a, f)})
    peer = SigPeer(a.bind, a.port, not a.no_mc, a.mc_port, a.group, keys, a.sender_type,
                   a.key_ip, not a.long_auth, log=sys.stdout)
    if a.ack_fault:
        mode, _, rest = a.ack_fault.partition(":")
        delay, count = 0, None
        if mode == "delay":
            ms, _, n = rest.partition(",")
            delay, count = int(ms), (int(n) if n else None)
        else:
            mode, _, n = a.ack_fault.partition(",")
            count = int(n) if n else None
        peer.ack_fault(mode, count, None, delay)
    peer.start()
    try:
        if a.cmd == "serve":
            _serve(peer, sys.stdin, sys.stdout)
            return 0
        if a.cmd == "send":
            peer.send_msg(a.to, a.code, bytes.fromhex(a.ies), bytes.fromhex(a.callid),
                          ct=a.ct, flags=a.flags, reliable=not a.unreliable,
                          corrupt=a.corrupt)
        elif a.cmd == "container":
            msgs = []
            for m in a.msgs:
                code, _, ies_hex = m.partition(":")
                msgs.append(build_msg(_int(code), bytes.fromhex(ies_hex)))
            peer.send_container(a.to, msgs)
        elif a.cmd == "echo":
            peer.send_echo(a.to, bytes.fromhex(a.payload))
        elif a.cmd == "raw":
            peer.send_raw(a.to, bytes.fromhex(a.data))
        time.sleep(a.wait)
        for o in peer.outbox():
            print(json.dumps({"ev": "outbox", "seq": o.seq, "state": o.state,
                              "sends": [round(t, 6) for t in o.sends], "naks": o.naks}))
    finally:
        peer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
