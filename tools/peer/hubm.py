#!/usr/bin/env python3
"""Call-control test peer, application side: registers the gateway, sends
the tone plan, polls it, echoes its event polls, and records every
application message by code and IE. Built on sigpeer.SigPeer (transport,
authentication, reliable delivery). Standard library only.

Library use:

    h = Hubm("198.18.0.1", nation=0x82FF)
    h.start()
    reg = h.wait_msg(31, timeout=10)          # the gateway's registration
    h.wait_msg(0, timeout=5)                  # its status after our ack
    h.poll("198.18.0.2", port=3)              # message 29 with call ID 3
    h.messages(29)                            # everything recorded so far
    h.stop()
"""

import argparse
import dataclasses
import ipaddress
import json
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sigpeer  # noqa: E402

# Message codes
REGISTER = 31
POLL = 29
STATUS = 0
TONE_CADENCE = 5
TONE_FREQ = 6

# IE ids
IE_MAC_ADDR = 1
IE_IP_ADDR = 2
IE_CALL_ID = 3
IE_NO_OF_PORT = 8
IE_NATION_CODE = 18
IE_SYS_CANDENCE = 19
IE_SYS_FREQUENCY = 22
IE_HUBP_MAC_ADDR = 35
IE_HUBP_IP_ADDR = 36
IE_HUBP_NET_MASK = 38
IE_GW_RESET_CAUSE = 50
IE_GW_NO = 72

# Line messages (peer to gateway) and line events (gateway to peer)
ATTRIBUTES = 7
TONE_RING = 68
MSG_WAIT = 160
CLI_DATA = 161
LOOP_DISC = 162
LINE_TEST = 227
EVT_SERVICE_SW = 7
EVT_OFFHOOK = 160
EVT_ONHOOK = 161
EVT_FLASH = 162
EVT_DIGIT = 163
EVT_LINE_TEST = 165
IE_ATTR_SLT_TYPE = 1
IE_ATTR_RING_CADENCE = 5
IE_GAIN = 25
IE_TONE_RING_TYPE = 28
IE_CID_TYPE = 35
IE_CLI_NUMBER = 0x20
IE_CLI_NAME = 0x21
IE_CLI_DATE = 0x22
IE_CLI_METHOD = 0x23
# Tone ids that ring with ring type 0, 1, 2
RING_TONES = (22, 23, 26)
# Voice-path commands of a port and their events
DTMF_RTP = 69
LINE_ATTR = 70
DTMF_PLAY = 71
DTMF_MODE = 72
EVT_FAX_TONE = 74
IE_DETECT_DTMF = 10
IE_COEFF_TYPE = 35
# Digit codes of event 163: 1-9, 10 for 0, 11 *, 12 #, 16-19 A-D
DIGIT_CODES = {**{str(d): d for d in range(1, 10)}, "0": 10, "*": 11, "#": 12,
               "A": 16, "B": 17, "C": 18, "D": 19}
DIGIT_OF_CODE = {v: k for k, v in DIGIT_CODES.items()}
# Fax tones of event 74
FAX_TONES = {1: "CNG", 4: "ANS", 16: "V21"}

UNREGISTERED = b"\xfe\xfe\xfe\xfe"
EVENT_POLL_BODY = b"\xaa\x01\x01"


def ring_ies(ring_type, on=True, cid_type=None):
    """Message 68: ring with ring type 0-2 (or off); IE 35 picks the
    caller-ID method (1 DTMF, other FSK)."""
    ies = sigpeer.ie(IE_TONE_RING_TYPE, bytes([RING_TONES[ring_type], 1 if on else 0]))
    if cid_type is not None:
        ies += sigpeer.ie(IE_CID_TYPE, bytes([cid_type]))
    return ies


def tone_ies(tone, on=True, gain=None):
    """Message 68: play a DSP tone (ids other than the ring tones; 0 stops
    everything) at a receive gain index (1-46, the gateway's default 21)."""
    ies = sigpeer.ie(IE_TONE_RING_TYPE, bytes([tone, 1 if on else 0]))
    if gain is not None:
        ies += sigpeer.ie(IE_GAIN, bytes([gain]))
    return ies


def dtmf_ies(digit):
    """Message 71: play DTMF digit 0-15 (tone 65 + digit) into the call;
    None sends the empty value 0x80."""
    return sigpeer.ie(IE_TONE_RING_TYPE, bytes([0x80 | (0 if digit is None else digit + 1)]))


def dtmf_mode_ies(detect):
    """Message 72: detect and report DTMF (True) or pass it in-band."""
    return sigpeer.ie(IE_DETECT_DTMF, bytes([1 if detect else 0]))


def line_attr_ies(coeff_type=None):
    """Message 70: the line's codec coefficient type (0: 600 Ohm)."""
    return b"" if coeff_type is None else sigpeer.ie(IE_COEFF_TYPE, bytes([coeff_type]))


def cadence_ie(rows):
    """Attribute IE 5: 2 or 3 rows of (unit, repeat, up to 8 durations);
    unit 100 means durations in 100 ms steps, else in ticks."""
    v = b""
    for unit, repeat, durations in rows:
        d = list(durations)[:8]
        v += bytes([unit, repeat] + d + [0] * (8 - len(d)))
    return sigpeer.ie(IE_ATTR_RING_CADENCE, v)


def slt_type_ie(bits):
    """Attribute IE 1: line-type bits, bit (port % 8) of byte port / 8,
    1 = tone telephone, 0 = pulse telephone."""
    return sigpeer.ie(IE_ATTR_SLT_TYPE, bytes(bits))


def cli_ies(number=None, name=None, date=None, method=None):
    """Message 161: caller number, name, date (month, day, hour, minute)
    and method (1 DTMF, other FSK)."""
    ies = b""
    if number is not None:
        ies += sigpeer.ie(IE_CLI_NUMBER, number.encode() if isinstance(number, str) else number)
    if name is not None:
        ies += sigpeer.ie(IE_CLI_NAME, name.encode() if isinstance(name, str) else name)
    if date is not None:
        ies += sigpeer.ie(IE_CLI_DATE, bytes(date))
    if method is not None:
        ies += sigpeer.ie(IE_CLI_METHOD, bytes([method]))
    return ies


def msg_wait_body(on, mode):
    """Message 160: [on][mode], mode 0 lamp, 1 FSK, 2 polarity."""
    return bytes([1 if on else 0, mode])


def loop_disc_body(units):
    """Message 162: loop-disconnect time in 100 ms units (0: 500 ms)."""
    return bytes([units])


# The upgrade order (message 8) numbers its own IEs.
UPGRADE = 8
UPGR_IE_SERVER, UPGR_IE_FILENAME, UPGR_IE_MODE, UPGR_IE_METHOD = 1, 2, 3, 4
UPGR_TFTP, UPGR_FTP = 1, 2


def upgrade_ies(server, method, mode=0, name=b""):
    """The IE area of an upgrade order: the server's IPv4 address, the
    method (1 TFTP, 2 FTP), the mode (1: TFTP from the fixed server and
    file, FTP passive) and the file name (when given)."""
    ies = sigpeer.ie(UPGR_IE_SERVER, ipaddress.IPv4Address(server).packed)
    ies += sigpeer.ie(UPGR_IE_METHOD, bytes([method])) + sigpeer.ie(UPGR_IE_MODE, bytes([mode]))
    if name:
        ies += sigpeer.ie(UPGR_IE_FILENAME, name)
    return ies


def default_callid(k):
    return bytes([0xC0, 0x00, 0x01, k])


@dataclasses.dataclass
class Record:
    """One application message the gateway sent us."""
    t: float          # time.monotonic() at receipt
    src: tuple        # (ip, port)
    sock: str         # "uc" or "mc"
    multicast: bool   # sent to the group
    callid: bytes
    slot: int
    code: int
    ies: bytes        # the IE area (raw body for event codes)
    raw: bytes

    def ie_list(self):
        return sigpeer.ie_list(self.ies)

    def ie(self, ie_id):
        for i, v in self.ie_list():
            if i == ie_id:
                return v
        return None

    def as_dict(self):
        return {"t": round(self.t, 6), "src": "%s:%d" % self.src, "sock": self.sock,
                "mc": self.multicast, "callid": self.callid.hex(), "slot": self.slot,
                "code": self.code, "ies": self.ies.hex()}


class Hubm:
    def __init__(self, bind_ip, mac="02:da:00:00:00:01", nation=0x82FF, slot=1, gw_no=None,
                 callid=default_callid, netmask="255.255.255.0", answer_registration=True,
                 tone_plan=True, echo_event_polls=True, extra_ack_ies=b"", peer=None,
                 gw_port=sigpeer.SIG_PORT):
        self.bind_ip = bind_ip
        self.mac = bytes.fromhex(mac.replace(":", ""))
        self.nation = nation
        self.slot = slot
        self.gw_no = gw_no
        self.callid = callid
        self.netmask = netmask
        self.answer_registration = answer_registration
        self.tone_plan = tone_plan
        self.echo_event_polls = echo_event_polls
        self.extra_ack_ies = extra_ack_ies
        self.gw_port = gw_port  # the gateway's signalling port
        self.peer = peer or sigpeer.SigPeer(bind_ip)
        self.peer.on_receive(self._on_rx)
        self._lock = threading.Lock()
        self._cv = threading.Condition(self._lock)
        self._log = []
        self.acks = []  # (gateway ip, ack message bytes) of every ack sent

    # ---- life
    def start(self):
        self.peer.start()
        return self

    def stop(self):
        self.peer.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- records
    def messages(self, code=None, since=0.0):
        with self._lock:
            return [r for r in self._log if (code is None or r.code == code) and r.t >= since]

    def clear(self):
        with self._lock:
            self._log.clear()

    def wait_msg(self, code, timeout, pred=None, since=0.0):
        """The first message of the code (received at or after since) for
        which pred holds; raises TimeoutError."""
        end = time.monotonic() + timeout
        with self._cv:
            while True:
                for r in self._log:
                    if r.code == code and r.t >= since and (pred is None or pred(r)):
                        return r
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no message %d in %.1fs (have %s)" %
                                       (code, timeout, [x.code for x in self._log]))
                self._cv.wait(min(left, 0.05))

    # ---- messages we build
    def ack_ies(self, ports, gw_mac):
        """The registration data: the gateway's MAC, one call ID per port,
        nation code, our MAC and address, mask (and GW_NO when set)."""
        ids = b"".join(b"\x00" + self.callid(k) for k in range(ports))
        ies = sigpeer.ie(IE_MAC_ADDR, gw_mac)
        ies += sigpeer.ie(IE_CALL_ID, ids)
        ies += sigpeer.ie(IE_NATION_CODE, struct.pack(">H", self.nation))
        ies += sigpeer.ie(IE_HUBP_MAC_ADDR, self.mac)
        ies += sigpeer.ie(IE_HUBP_IP_ADDR, ipaddress.IPv4Address(self.bind_ip).packed)
        ies += sigpeer.ie(IE_HUBP_NET_MASK, ipaddress.IPv4Address(self.netmask).packed)
        if self.gw_no is not None:
            ies += sigpeer.ie(IE_GW_NO, struct.pack(">H", self.gw_no))
        return ies + self.extra_ack_ies

    def register_ack(self, gw_ip, ports, gw_mac):
        msg = sigpeer.build_msg(REGISTER, self.ack_ies(ports, gw_mac), UNREGISTERED, self.slot)
        with self._lock:
            self.acks.append((gw_ip, msg))
        return self.peer.send((gw_ip, self.gw_port), msg, ct=sigpeer.CT_MPPP_CMD)

    def send_tone_plan(self, gw_ip):
        """Two cadence blocks (first, last) and the frequencies of the tones."""
        dial = bytes([100, 0xFF, 10, 0, 0, 0, 0, 0, 0, 0])
        ring = bytes([100, 0xFF, 10, 40, 0, 0, 0, 0, 0, 0])
        cid = self.callid(0)
        dst = (gw_ip, self.gw_port)
        self.peer.send_msg(dst, TONE_CADENCE, sigpeer.ie(IE_SYS_CANDENCE, b"\x01" + dial), cid, self.slot)
        self.peer.send_msg(dst, TONE_CADENCE, sigpeer.ie(IE_SYS_CANDENCE, b"\x82" + ring), cid, self.slot)
        freqs = struct.pack(">HHHH", 425, 0, 440, 480)
        return self.peer.send_msg(dst, TONE_FREQ, sigpeer.ie(IE_SYS_FREQUENCY, freqs), cid, self.slot)

    def poll(self, gw_ip, port=0, callid=None):
        """A peer poll carrying the call ID of a port index."""
        return self.peer.send_msg((gw_ip, self.gw_port), POLL, b"", callid or self.callid(port), self.slot)

    def upgrade(self, gw_ip, server, method, mode=0, name=b""):
        """Orders a firmware download (message 8)."""
        return self.send(gw_ip, UPGRADE, upgrade_ies(server, method, mode, name))

    def send(self, gw_ip, code, ies=b"", port=0, callid=None):
        return self.peer.send_msg((gw_ip, self.gw_port), code, ies, callid or self.callid(port), self.slot)

    # ---- line messages (port = call-ID index)
    def ring(self, gw_ip, port, ring_type, on=True, cid_type=None):
        return self.send(gw_ip, TONE_RING, ring_ies(ring_type, on, cid_type), port)

    def attributes(self, gw_ip, ies):
        return self.send(gw_ip, ATTRIBUTES, ies)

    def cli_data(self, gw_ip, port, **kw):
        return self.send(gw_ip, CLI_DATA, cli_ies(**kw), port)

    def msg_wait(self, gw_ip, port, on, mode):
        return self.send(gw_ip, MSG_WAIT, msg_wait_body(on, mode), port)

    def loop_disconnect(self, gw_ip, port, units):
        return self.send(gw_ip, LOOP_DISC, loop_disc_body(units), port)

    def tone(self, gw_ip, port, tone, on=True, gain=None):
        return self.send(gw_ip, TONE_RING, tone_ies(tone, on, gain), port)

    def dtmf(self, gw_ip, port, digit):
        return self.send(gw_ip, DTMF_PLAY, dtmf_ies(digit), port)

    def dtmf_mode(self, gw_ip, port, detect):
        return self.send(gw_ip, DTMF_MODE, dtmf_mode_ies(detect), port)

    def line_attributes(self, gw_ip, port, coeff_type=None):
        return self.send(gw_ip, LINE_ATTR, line_attr_ies(coeff_type), port)

    def events(self, code=None, port=None, since=0.0):
        """Line and voice events received, optionally of one code and
        call-ID index."""
        return [r for r in self.messages(code, since)
                if r.code in (EVT_OFFHOOK, EVT_ONHOOK, EVT_FLASH, EVT_DIGIT, EVT_SERVICE_SW, EVT_FAX_TONE)
                and (port is None or r.callid == self.callid(port))]

    def digits(self, port=None, since=0.0):
        """The digits of the events 163 received, as text ('?' for a code
        no digit has)."""
        return "".join(DIGIT_OF_CODE.get(r.ies[0] if r.ies else -1, "?")
                       for r in self.events(EVT_DIGIT, port, since))

    # ---- receive
    def _on_rx(self, peer, d):
        m = d.msg
        if m is None:
            return
        dst = d.dst[0] if isinstance(d.dst, tuple) else d.dst
        rec = Record(d.t, d.src, d.sock, ipaddress.IPv4Address(dst).is_multicast or d.sock == "mc",
                     m.callid, m.slot, m.code, m.ies, bytes(d.payload))
        with self._cv:
            self._log.append(rec)
            self._cv.notify_all()
        gw_ip = d.src[0]
        if m.code == REGISTER and self.answer_registration:
            ports = rec.ie(IE_NO_OF_PORT)
            mac = rec.ie(IE_MAC_ADDR)
            n = ports[0] if ports else 8
            threading.Thread(target=self._register, args=(gw_ip, n, mac or b"\x00" * 6),
                             daemon=True).start()
        elif m.code == POLL and m.ies == EVENT_POLL_BODY and self.echo_event_polls:
            self.peer.send_msg((gw_ip, self.gw_port), POLL, EVENT_POLL_BODY, m.callid, self.slot)

    def _register(self, gw_ip, ports, mac):
        op = self.register_ack(gw_ip, ports, mac)
        if self.tone_plan:
            self.peer.wait_for(lambda: op.state in ("acked", "given_up"), 3)
            self.send_tone_plan(gw_ip)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bind", default="198.18.0.1")
    ap.add_argument("--nation", type=lambda s: int(s, 0), default=0x82FF)
    ap.add_argument("--poll", type=float, default=0, help="poll every N s (0: never)")
    ap.add_argument("--gateway", default="198.18.0.2")
    ap.add_argument("--no-register", action="store_true")
    a = ap.parse_args(argv)
    h = Hubm(a.bind, nation=a.nation, answer_registration=not a.no_register).start()
    seen = 0
    next_poll = time.monotonic() + a.poll if a.poll else None
    try:
        while True:
            time.sleep(0.1)
            recs = h.messages()
            for r in recs[seen:]:
                print(json.dumps(r.as_dict()), flush=True)
            seen = len(recs)
            if next_poll and time.monotonic() >= next_poll:
                h.poll(a.gateway)
                next_poll += a.poll
    except KeyboardInterrupt:
        pass
    finally:
        h.stop()


if __name__ == "__main__":
    main()
