#!/usr/bin/env python3
"""Writes the harnesses' seed corpora (fuzz/corpus/NAME/) from the tests'
own cases: the shared packet vectors (tools/vectors/packets.txt) and the
messages the test peers of tools/peer build (sigpeer, hubm, natpeer,
parmgr), laid out as each harness reads its input (see the head of
fuzz/NAME.cpp).

    fuzz/seeds.py [NAME...]     (default: every corpus)

Run it again after changing a harness's input layout; inputs the fuzzer
found are merged in with tools/fuzz --merge.
"""

import ipaddress
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tools", "peer"))

sys.path.insert(0, os.path.join(SOURCE, "web", "testing"))

import fwcontainer as fw  # noqa: E402
import hubm  # noqa: E402
import natpeer  # noqa: E402
import parmgr  # noqa: E402
import sigpeer as sp  # noqa: E402

PEER, OTHER, OWN = "198.18.0.1", "198.18.0.9", "198.18.0.2"
OWN_MAC = bytes([0x02, 0xDA, 0, 0, 0, 0x02])  # the signalling harnesses' own MAC
PEER_MAC = bytes([0x02, 0xDA, 0, 0, 0, 0x01])
MGR_MAC = bytes([0x02, 0xAA, 0, 0, 0, 0x01])


def record(ctl, data):
    """One record of fuzz::records: control byte, 16-bit length, bytes."""
    return bytes([ctl]) + struct.pack(">H", len(data)) + bytes(data)


def callid(k):
    return hubm.default_callid(k)


class NoLink:
    """Stands in for the test peer's transport: only its message builders are used."""

    def on_receive(self, _cb):
        pass


def hubm_builder():
    return hubm.Hubm(PEER, peer=NoLink())


# ------------------------------------------------------------------ sig_rx

SOURCES = {PEER: 0, OTHER: 1, OWN: 2, "127.0.0.1": 3}


def rx(pkt, src=PEER, seal=False, mc_socket=False, nat=False, in_flight=False, acks_it=False, timers=False):
    ctl = (1 if seal else 0) | (2 if mc_socket else 0) | (4 if nat else 0) | SOURCES[src] << 3
    ctl |= (0x20 if in_flight else 0) | (0x40 if acks_it else 0) | (0x80 if timers else 0)
    return bytes([ctl]) + pkt


def sig_rx():
    out = {}
    with open(os.path.join(SOURCE, "tools", "vectors", "packets.txt")) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            name, sender, _key, _cks, _code, pkt = line.split()
            out["vector_" + name] = rx(bytes.fromhex(pkt), sender if sender in SOURCES else OWN)

    def peer_pkt(ct, flags, payload, seq=1):
        return sp.build_packet(ct, flags, seq, payload, key_ip=PEER)

    h = hubm_builder()
    ack = sp.build_msg(31, h.ack_ies(8, OWN_MAC), hubm.UNREGISTERED, 1)
    out["register_ack"] = rx(peer_pkt(sp.CT_MPPP_CMD, sp.F_REL, ack), seal=True)
    reg_mc = sp.build_msg(31, sp.ie(1, OWN_MAC) + sp.ie(3, b"\x00" + callid(0)), hubm.UNREGISTERED, 1)
    out["register_multicast"] = rx(peer_pkt(sp.CT_MPPP_CMD, sp.F_MC, reg_mc), seal=True, mc_socket=True)
    poll = sp.build_msg(29, b"", callid(0), 1)
    ring = sp.build_msg(68, hubm.ring_ies(0), callid(1), 1)
    out["container"] = rx(peer_pkt(sp.CT_MPPP_CMD, sp.F_REL, sp.build_container([poll, ring])), seal=True)
    out["echo_request"] = rx(peer_pkt(sp.CT_GEN_REQ, sp.F_ECHO_REQ, b"ping"), seal=True)
    out["peer_request"] = rx(peer_pkt(sp.CT_MPPP_REQ, 0, poll), seal=True)
    out["ack_of_nothing"] = rx(peer_pkt(sp.CT_ACKNAK, sp.F_ACK, b""), seal=True)
    out["ack_of_event"] = rx(peer_pkt(sp.CT_ACKNAK, sp.F_ACK, b""), seal=True, in_flight=True, acks_it=True)
    out["nak_of_event"] = rx(peer_pkt(sp.CT_ACKNAK, sp.F_NAK, b""), seal=True, in_flight=True, acks_it=True,
                             timers=True)
    out["ack_from_other"] = rx(peer_pkt(sp.CT_ACKNAK, sp.F_ACK, b""), src=OTHER, seal=True, in_flight=True,
                               acks_it=True)
    out["event_retransmitted"] = rx(peer_pkt(sp.CT_MPPP_REQ, 0, poll), seal=True, in_flight=True, timers=True)
    bind = natpeer.bind_request((PEER, 5588), (OWN, 5588))
    out["nat_bind_request"] = rx(peer_pkt(sp.CT_GEN_REQ, sp.F_SUBCTL | sp.F_REL, bind), seal=True, nat=True)
    presence = parmgr.message(parmgr.PRESENCE_REQ, 0, 0, parmgr.ZERO_MAC, "0.0.0.0", parmgr.MANAGER_TYPE,
                              MGR_MAC, PEER)
    out["param_presence"] = rx(peer_pkt(sp.CT_GEN_REQ, sp.F_SUBCTL | sp.F_REL, presence), seal=True)
    return out


# ---------------------------------------------------------------- peer_msg

def peer_msg():
    h = hubm_builder()
    own_mac = bytes([2, 0xDA, 0, 0, 0, 0x25])  # the peer-message harness's own MAC
    ack = sp.build_msg(31, h.ack_ies(8, own_mac), hubm.UNREGISTERED, 1)
    dial = bytes([100, 0xFF, 10, 0, 0, 0, 0, 0, 0, 0])
    ringc = bytes([100, 0xFF, 10, 40, 0, 0, 0, 0, 0, 0])
    plan = [sp.build_msg(5, sp.ie(19, b"\x01" + dial), callid(0), 1),
            sp.build_msg(5, sp.ie(19, b"\x82" + ringc), callid(0), 1),
            sp.build_msg(6, sp.ie(22, struct.pack(">HHHH", 425, 0, 440, 480)), callid(0), 1)]
    attrs = sp.build_msg(7, hubm.slt_type_ie([0xFF] * 4) + hubm.cadence_ie([(100, 1, [10, 40]), (1, 1, [40, 20])])
                         + sp.ie(27, b"\x09"), callid(0), 1)

    def m(code, ies=b"", port=0):
        return sp.build_msg(code, ies, callid(port), 1)

    out = {
        # unregistered: acknowledgement, tone plan, attributes, then ticks
        "registration": bytes([0]) + record(4, ack) + b"".join(record(4, p) for p in plan) + record(4, attrs),
        "register_from_other": bytes([0]) + record(1, ack),
        "register_daxl4": bytes([2]) + record(0, ack),
        "status_and_poll": bytes([1]) + record(0, m(0)) + record(4, m(29, b"", 3)),
        "ring_cid_msgwait": bytes([1]) + record(0, m(161, hubm.cli_ies("0212345678", "KIM", [12, 26, 9, 30], 1), 2))
        + record(4, m(68, hubm.ring_ies(0, True, 0), 2)) + record(4, m(160, hubm.msg_wait_body(True, 1), 3))
        + record(4, m(162, hubm.loop_disc_body(5), 4)),
        "ring_off": bytes([1]) + record(4, m(68, hubm.ring_ies(1, True), 1)) + record(4, m(68, hubm.ring_ies(1, False), 1)),
        "restart_by_address": bytes([1]) + record(0, m(1, sp.ie(45, b"\x02") + sp.ie(36, ipaddress.IPv4Address(PEER).packed))),
        "peer_wide_restart": bytes([1]) + record(0, m(30, sp.ie(35, PEER_MAC) + sp.ie(43, b"\x12\x34"))),
        "peer_info": bytes([1]) + record(0, m(10, sp.ie(38, bytes([255, 255, 0, 0])))),
        "peer_mac": bytes([1]) + record(0, m(112, sp.ie(1, bytes([2, 0xDA, 0, 0, 0, 0x77])))),
        "own_mac": bytes([1]) + record(0, m(86, sp.ie(1, bytes([2, 0xDA, 0, 0, 0, 0x42])))),
        "upgrade": bytes([1]) + record(0, m(8, sp.ie(2, b"\x02") + sp.ie(1, bytes([198, 18, 0, 7])))),
        "statistics": bytes([1]) + record(4, m(144, bytes([1, 4, 0, 0, 0, 1, 2, 1, 1, 3, 1, 1, 4, 1, 1, 5, 2, 0, 3,
                                                           6, 1, 2, 7, 1, 3]))),
        "line_control": bytes([1]) + record(4, m(145, bytes([1, 1, 5]))),
        "led_flash": bytes([1]) + record(0, m(4, b"\x01\x01")),
        "sub_ies": bytes([1]) + record(0, m(7, sp.ie(127, sp.ie(1, b"\x01") + sp.ie(0x85)))),
        "wildcard_callid": bytes([1]) + record(0, sp.build_msg(161, hubm.cli_ies("5"), b"\xaa\xbb\xcc\xdd", 1)),
        "line_test_slx": bytes([5]) + record(4, m(227, b"", 1)),
        "traced": bytes([1 | 16]) + record(0, m(7, sp.ie(127, sp.ie(1, b"\x01") + sp.ie(0x85)) + sp.ie(85, bytes(24))))
        + record(4, m(161, hubm.cli_ies("0212345678", "KIM"), 2)),
        "statistics_periods": bytes([1]) + record(4, m(144, bytes([1, 4, 0, 0, 0, 1, 2, 1, 1, 3, 1, 1, 4, 1, 1, 5, 2,
                                                                    0, 1, 6, 1, 1])))
        + record(4 | 8, b"") + record(4 | 8, b""),
    }
    # The voice path's messages: fax tones (sigpeer's builder), connects and
    # disconnects of a call leg and of a conference leg (IE 110 keyed by the
    # port's call ID, as the conference tests build them), the tone, DTMF,
    # line-attribute, band and echo-canceller commands.
    for tone in (sp.TONE_CNG, sp.TONE_ANS, sp.TONE_V21, sp.TONE_NONE, sp.TONE_COMPLETE):
        out["fax_tone_%d" % tone] = bytes([1]) + record(4, m(sp.FAX_TONE, sp.fax_tone_body(tone), 2))

    def leg(far, rtp, index, direction, pt=0, room=None, extra=b""):
        ies = b"" if room is None else sp.ie(110, room)
        return ies + (sp.ie(2, ipaddress.IPv4Address(far).packed) + sp.ie(23, struct.pack(">H", rtp)) +
                      sp.ie(26, bytes([index, direction])) + sp.ie(27, bytes([pt])) + extra)
    far_mac = sp.ie(1, bytes([2, 0xDA, 0, 0, 0, 5]))
    room = callid(5)
    # Set-up bit 5: the voice path up on the simulated media processor, as
    # the voice tests (connect, conference, fax, tone commands) have it.
    voice = 1 | 32
    leg1 = leg("127.0.0.5", 4000, 1, 1, extra=sp.ie(44, b"\x14") + sp.ie(82, bytes([0xAA, 0xBB, 0xCC, 0xDD])))
    leg1tx = leg("127.0.0.5", 4000, 1, 2, extra=sp.ie(44, b"\x14") + sp.ie(82, bytes([0xAA, 0xBB, 0xCC, 0xDD]))
                 + far_mac)
    for flags, name in ((1, "call_connect_disconnect"), (voice, "voice_call_connect_disconnect")):
        out[name] = bytes([flags]) + record(4, m(64, b"", 3)) + record(4, m(66, leg1, 3)) \
            + record(4, m(66, leg1tx, 3)) + record(4, m(66, leg("127.0.0.5", 4010, 1, 2), 3)) \
            + record(4, m(67, leg("127.0.0.5", 4010, 1, 2), 3)) + record(4, m(67, leg("127.0.0.5", 4000, 1, 1), 3)) \
            + record(4, m(65, b"", 3))
    for flags, name in ((1, "conference_legs"), (voice, "voice_conference_legs")):
        out[name] = bytes([flags]) + record(4, m(66, leg("127.0.0.5", 7000, 1, 1, room=room) + far_mac, 5)) \
            + record(4, m(66, leg("127.0.0.5", 7000, 1, 2, room=room) + far_mac, 5)) \
            + record(4, m(66, leg("127.0.0.6", 7100, 2, 1, 8, room=room) + far_mac, 5)) \
            + record(4, m(66, leg("127.0.0.6", 7100, 2, 2, 8, room=room) + far_mac, 5)) \
            + record(4, m(68, sp.ie(28, bytes([12, 1])), 5)) \
            + record(4, m(67, leg("0.0.0.0", 0, 1, 1, room=room), 5)) \
            + record(4, m(67, leg("0.0.0.0", 0, 1, 2, room=room), 5)) \
            + record(4, m(67, leg("0.0.0.0", 0, 2, 1, room=room), 5)) \
            + record(4, m(67, leg("0.0.0.0", 0, 2, 2, room=room), 5))
    # Fax: a data call armed for T.38 (77: fax, flag 0), then the answer tone
    # switches it; modem and G.711 pass-through; back to voice.
    connected = record(4, m(66, leg1, 5)) + record(4, m(66, leg1tx, 5))
    out["voice_fax_t38_switch"] = bytes([voice]) + connected + record(4, m(77, b"\x01\x00", 5)) \
        + record(4, m(sp.FAX_TONE, sp.fax_tone_body(sp.TONE_ANS), 5)) \
        + record(4, m(sp.FAX_TONE, sp.fax_tone_body(sp.TONE_COMPLETE), 5)) \
        + record(4, m(sp.FAX_TONE, sp.fax_tone_body(sp.TONE_V21), 5))
    out["voice_modem_and_back"] = bytes([voice]) + connected + record(4, m(77, b"\x03\x00", 5)) \
        + record(4, m(sp.FAX_TONE, sp.fax_tone_body(sp.TONE_CNG), 5)) + record(4, m(77, b"\x01\x01", 5)) \
        + record(4, m(77, b"\x02\x00", 5))
    # The tone, DTMF, line-attribute, band and echo-canceller commands
    # (their tests' cases).
    tones = [sp.ie(28, bytes([22, 1])), sp.ie(28, bytes([23, 1])), sp.ie(28, bytes([26, 1])), sp.ie(28, bytes([23, 0])),
             sp.ie(28, bytes([22, 1])) + sp.ie(28, bytes([0, 1])), sp.ie(28, bytes([22, 0])) + sp.ie(35, b"\x01"),
             sp.ie(25, b"\x19") + sp.ie(28, bytes([30, 1])), sp.ie(28, bytes([30, 0]))]
    cmds = b"".join(record(4, m(68, t, 2)) for t in tones)
    cmds += record(4, m(69, bytes([1, 2, 3]), 2)) + record(4, m(70, sp.ie(35, b"\x00"), 0)) \
        + record(4, m(70, sp.ie(35, b"\x03"), 0)) + record(4, m(72, sp.ie(10, b"\x01"), 2)) \
        + record(4, m(72, sp.ie(10, b"\x00"), 2)) + record(4, m(73, sp.ie(44, b"\x14"), 2)) \
        + record(4, m(77, b"\x01\x01", 2))
    out["voice_commands"] = bytes([1]) + cmds
    digits = record(4, m(66, leg1, 2)) + record(4, m(66, leg1tx, 2)) + b"".join(
        record(4, m(71, sp.ie(28, bytes([d])), 2)) for d in (0x85, 0x01, 0x80)) \
        + record(4, m(71, sp.ie(28, b"\x83") + sp.ie(28, b"\x80"), 2))
    out["voice_tones_on_the_processor"] = bytes([voice]) + cmds
    out["voice_digits_on_the_processor"] = bytes([voice]) + digits
    # Each voice case ends with the device closed as it stands (record 0xFF),
    # with what is under way.
    for name in out:
        if out[name][0] & 32:
            out[name] += record(0xFF, b"")
    return out


# ---------------------------------------------------------------- sig_stun

def sig_stun():
    req = natpeer.bind_request((PEER, 5588), (OWN, 5588))
    req_resp = natpeer.bind_request((PEER, 5588), (OWN, 5588), resp=(PEER, 5588), change=6)
    rep = natpeer.bind_reply((PEER, 5588), (OWN, 5588), ("203.0.113.1", 40000), ("198.18.0.3", 5588))
    err = natpeer.bind_error((PEER, 5588), (OWN, 5588), 4)
    return {
        "request": record(0x40, req),
        "request_response_address": record(0x40, req_resp),
        "procedure_reply": record(0x02 | 0x01, rep),
        "procedure_type2": record(0x06 | 0x01, rep) + record(0x21, rep),
        "procedure_error": record(0x04 | 0x01, err),
        "procedure_given_up": record(0x02 | 0x20, req),
    }


# --------------------------------------------------------------- sig_param

def sig_param():
    def msg(code, session=0, dst_type=parmgr.GATEWAY_TYPE, dst_mac=OWN_MAC, dst_ip=OWN, **kw):
        return parmgr.message(code, session, dst_type, dst_mac, dst_ip, parmgr.MANAGER_TYPE, MGR_MAC, PEER, **kw)

    start = msg(parmgr.SESSION_START_REQ, 7, mode=1)
    return {
        "presence": record(0, msg(parmgr.PRESENCE_REQ, 0, 0, parmgr.ZERO_MAC, "0.0.0.0")),
        "presence_multicast": record(4, msg(parmgr.PRESENCE_REQ, 0, 0, parmgr.ZERO_MAC, "0.0.0.0", mode=0)),
        "session": record(8, start) + record(8, msg(parmgr.VALUE_SET_REQ, 7, values=parmgr.tlv(65, b"\x01")))
        + record(8, msg(parmgr.VALUE_GET_REQ, 7, values=parmgr.tlv(65, b""))) + record(8, msg(parmgr.SESSION_END_REQ, 7)),
        "session_idle": record(8, start) + record(0x10 | 8, msg(parmgr.VALUE_SET_REQ, 7)),
        "session_other_host": record(8, start) + record(1 | 8, msg(parmgr.SESSION_END_REQ, 7)),
        "restart": record(8, start) + record(8 | 0x20, msg(parmgr.RESTART_REQ, 7)),
    }


# ------------------------------------------------------------ dns_response

def dns_name(name):
    return b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\x00"


def dns_reply(name, answers, rcode=0, qd=1, ident=0x1234):
    head = struct.pack(">HHHHHH", ident, 0x8180 | rcode, qd, len(answers), 0, 0)
    return head + dns_name(name) + struct.pack(">HH", 1, 1) + b"".join(answers)


def a_rr(owner, ip, ttl=60):
    return owner + struct.pack(">HHIH", 1, 1, ttl, 4) + ipaddress.IPv4Address(ip).packed


def cname_rr(owner, target, ttl=60):
    return owner + struct.pack(">HHIH", 5, 1, ttl, len(target)) + target


def dns_response():
    q = b"\xc0\x0c"  # pointer to the question's name
    return {
        "one_address": bytes([0]) + dns_reply("hubm.example", [a_rr(q, "198.18.0.1")]),
        "two_addresses": bytes([4]) + dns_reply("hubm.example", [a_rr(q, "198.18.0.1"), a_rr(q, "198.18.0.7")]),
        "cname_chain": bytes([1 | 4]) + dns_reply("a.b.c.example.org", [
            cname_rr(q, dns_name("x.example")), a_rr(dns_name("x.example"), "198.18.0.5")]),
        "name_error": bytes([3]) + dns_reply("ftp.daxl.test", [], rcode=3),
        "other_question": bytes([0]) + dns_reply("other.example", [a_rr(q, "198.18.0.1")]),
        "short_label": bytes([2]) + dns_reply("x", [a_rr(q, "198.18.0.9")]),
    }


# -------------------------------------------------------------- lcf_frames

def hook_ticks(ticks, bits0=0x55, bits1=0x55):
    """Hook frames of ticks ticks on the 8-line board (chips 1 and 2):
    hook bits in byte 2, 1 = on-hook."""
    return (bytes([1, 0x38, bits0]) + bytes([2, 0x38, bits1])) * ticks


def lcf_frames():
    off0 = 0x55 & ~0x01
    pulses = b""
    for _ in range(3):  # digit 3: breaks of 6 ticks, makes of 4
        pulses += hook_ticks(6) + hook_ticks(4, off0)
    return {
        "idle": bytes([0]) + hook_ticks(50),
        "off_then_on": bytes([0]) + hook_ticks(10) + hook_ticks(80, off0) + hook_ticks(120),
        "flash": bytes([1]) + hook_ticks(80, off0) + hook_ticks(40) + hook_ticks(60, off0),
        "pulse_digit": bytes([0]) + hook_ticks(80, off0) + pulses + hook_ticks(150, off0),
        "ring_trip": bytes([2 | 1 << 2]) + hook_ticks(100) + hook_ticks(60, off0),
        "all_off_hook": bytes([3 | 0xFC]) + hook_ticks(100, 0, 0),
    }


# ------------------------------------------------------------- slx_mailbox

def w(v):
    """A 16-bit register as the transport answers it (host order)."""
    return struct.pack("<H", v)


def cmd_read(payload_words):
    """Answers to a command read: inbox space, outbox fill, the reply."""
    n = 4 + 2 * len(payload_words)
    return w(0x0080) + w((n // 2) << 8) + w(0) * 2 + b"".join(w(x) for x in payload_words)


def slx_mailbox():
    evt = w(0x0400) + bytes([0x02, 0x20, 0x00, 0x07, 0x01, 0x20, 0x00, 0x08])
    revision = cmd_read([0x0C2F, 3021, 0x01FF])
    return {
        "events": bytes([0, 0]) + evt,
        "events_cut": bytes([2, 0, 0, 0]) + w(0x0300) + bytes([2, 0x20, 4, 7, 1, 2]) + w(0x0200) + bytes([3, 4, 1, 0x20])
        + w(0),
        "revision": bytes([0, 4]) + revision,
        "chip_start": bytes([0, 1]) + w(0x0010) + revision + w(0x0080) + w(0x0001),
        "init": bytes([1, 4, 2]) + revision + w(0x0080) * 16,
        "command_read": bytes([0, 3 | 3 << 3]) + cmd_read([1, 2, 3]),
        "mailbox_reset": bytes([0, 5]) + w(1) + w(0),
        "gpio": bytes([0, 7]) + cmd_read([0x00FF]) + w(0x0080) * 4 + cmd_read([0x0001]),
        "bbd": bytes([2, 4, 2, 6]) + revision + w(0x0080) * 8 + (w(0x0080) * 4 + cmd_read([0] * 8)) * 8,
        # the tick's poll: fill register, interrupt and hardware status, then the mailbox
        "poll_status": bytes([0, 8]) + w(0x00FF) + w(0x0001) + w(0x0A02) + w(0) * 4,
        "poll_events": bytes([1, 8, 8]) + w(0x00FF) + w(0x0004) + w(0x0400) + evt + w(0x0000) + w(0x0000)
        + w(0x00FF) + w(0x0005) + w(0x0001) + w(0x0000),
    }


# ---------------------------------------------------------- relay_security

def relay_security():
    """Connect IE areas as the security tests build them: 86 flags, 83 SPI,
    84 mode, 85 key (enciphered key material; the harness's driver model
    deciphers whatever it gets)."""
    key = bytes(range(0xA0, 0xA0 + 24))

    def sec(flags, spi=True, mode=None, k=key):
        ie = bytes([86, 1, flags])
        if spi:
            ie += bytes([83, 4, 0x12, 0x34, 0x56, 0x78])
        if mode is not None:
            ie += bytes([84, 1, mode])
        if k is not None:
            ie += bytes([85, len(k)]) + k
        return ie

    return {
        "ipsec_3des": bytes([1]) + sec(0x01, mode=2),
        "ipsec_des_second_sa": bytes([2]) + sec(0x08 | 0x01, mode=1),
        "srtp": bytes([3]) + sec(0x10 | 0x04),
        "srtp_conference": bytes([3 | 8]) + sec(0x10 | 0x04, spi=False),
        "srtp_own_address": bytes([0x10]) + sec(0x10 | 0x04),
        "short_key": bytes([4]) + sec(0x10, k=key[:10]),
        "no_key": bytes([5 | 0x20]) + sec(0x01, mode=2, k=None),
    }


# ------------------------------------------------------------ config_store

def store_image(generation, records, end=True):
    """A store image before its CRC (the harness seals it): CRC placeholder,
    generation, records {name length, value length, 0, 0, name NUL, value
    NUL}, the end header; the harness pads it with 0xFF."""
    b = struct.pack("<HH", 0, generation)
    for name, value in records:
        n, v = name.encode() + b"\0", value.encode() + b"\0"
        b += bytes([len(n), len(v), 0, 0]) + n + v
    return b + (bytes(4) if end else b"")


def config_store():
    recs = [("RESET_CNT", "05"), ("RESET_05", "lost polling, LC:3, TC:1"), ("UPGRADE", "NO"), ("TCP_MAINT_PORT", "5003")]
    return {
        "empty_alone": bytes([1]) + store_image(4, []),
        "records_twin_same": bytes([1 | 1 << 1]) + store_image(9, recs),
        "records_twin_newer": bytes([1 | 2 << 1]) + store_image(65278, recs),
        "records_twin_blank": bytes([1 | 3 << 1]) + store_image(7, recs),
        "no_end": bytes([1]) + store_image(5, recs, end=False),
        "unsealed": bytes([0 | 1 << 1]) + store_image(5, recs),
    }


# -------------------------------------------------------------- icmp_reply

def icmp_frame(dst=OWN_MAC, src=PEER_MAC, ethertype=0x0800, ihl=5, proto=1, ip_src=PEER, icmp_type=0,
               ident=0xF55A, seq=7, options=b""):
    ip = bytes([0x40 | ihl, 0]) + struct.pack(">HHHBBH", 20 + len(options) + 8, 1, 0, 64, proto, 0)
    ip += ipaddress.IPv4Address(ip_src).packed + ipaddress.IPv4Address(OWN).packed + options
    return dst + src + struct.pack(">H", ethertype) + ip + struct.pack(">BBHHH", icmp_type, 0, 0, ident, seq)


def icmp_reply():
    return {
        "reply": bytes([1]) + icmp_frame(),
        "ip_options": bytes([0]) + icmp_frame(ihl=6, options=bytes(4)),
        "other_sequence": bytes([1]) + icmp_frame(seq=8),
        "echo_request": bytes([0]) + icmp_frame(icmp_type=8),
        "udp": bytes([0]) + icmp_frame(proto=17),
        "arp": bytes([0]) + icmp_frame(ethertype=0x0806)[:42],
        "short": bytes([0]) + icmp_frame()[:20],
    }


# -------------------------------------------------------------- lldp_frame

def lldp_tlv(t, value):
    value = bytes(value)
    return bytes([t << 1 | len(value) >> 8, len(value) & 0xFF]) + value


def lldp_frame():
    """The frames of the agent's receive tests: a switch's LLDPDU with an
    LLDP-MED network policy, and its malformed variants."""
    bridge, switch = bytes.fromhex("0180c200000e"), bytes.fromhex("02aa00000001")
    eth = bridge + switch + b"\x88\xcc"
    chassis = lldp_tlv(1, b"\x04" + switch)
    port = lldp_tlv(2, b"\x05gi1/0/1")
    ttl = lldp_tlv(3, struct.pack(">H", 120))
    policy = lldp_tlv(127, bytes.fromhex("0012bb02") + b"\x01" + bytes.fromhex("40c96e"))
    caps = lldp_tlv(127, bytes.fromhex("0012bb01") + bytes.fromhex("003303"))
    end = b"\x00\x00"
    whole = eth + chassis + port + ttl + policy + end
    return {
        "policy": bytes([0]) + whole,
        "policy_then_tick": bytes([2]) + eth + chassis + port + ttl + lldp_tlv(5, b"switch") + caps + policy + end,
        "med_off": bytes([1]) + whole,
        "ttl_second": bytes([0]) + eth + chassis + ttl + port + policy + end,
        "policy_past_frame": bytes([0]) + eth + chassis + port + ttl + bytes.fromhex("fe200012bb020140c96e"),
        "cut": bytes([0]) + whole[:-5],
        "shutdown": bytes([2]) + eth + chassis + port + lldp_tlv(3, b"\x00\x00") + end,
        "management_address": bytes([0]) + eth + chassis + port + ttl
        + lldp_tlv(8, bytes([5, 1, 198, 18, 0, 1, 2, 0, 0, 0, 1, 0])) + end,
        "neighbour_report": bytes([4]) + eth + lldp_tlv(1, bytes([5, 1, 198, 18, 0, 1]))
        + lldp_tlv(2, b"\x03" + switch) + ttl + lldp_tlv(4, b"uplink") + lldp_tlv(7, bytes.fromhex("00140004"))
        + lldp_tlv(8, bytes.fromhex("0706") + switch + bytes.fromhex("02 0000000c 03 2b0601")) + caps
        + lldp_tlv(9, b"\xc0\xff") + end,
    }


# ------------------------------------------------------------ http_request

def http_post(body, ctype="application/x-www-form-urlencoded", cookie=""):
    r = "POST /form.htm HTTP/1.0\r\nHost: gw\r\nContent-Type: " + ctype
    r += "\r\nContent-Length: %d\r\n" % len(body)
    if cookie:
        r += "Cookie: DAXLSID=" + cookie + "\r\n"
    return (r + "\r\n").encode() + body


def multipart(parts, boundary="----daxltestBOUNDARY7"):
    body = b""
    for name, value, filename in parts:
        body += b"--" + boundary.encode() + b'\r\nContent-Disposition: form-data; name="' + name.encode() + b'"'
        if filename:
            body += b'; filename="' + filename.encode() + b'"\r\nContent-Type: application/octet-stream'
        body += b"\r\n\r\n" + value + b"\r\n"
    body += b"--" + boundary.encode() + b"--\r\n"
    return http_post(body, "multipart/form-data; boundary=" + boundary)


def http_request():
    """The web server tests' requests (web/http_nstest.cpp,
    web/http_post_nstest.cpp); "@T@" is the client's form token."""
    def get(path, extra=""):
        return ("GET " + path + " HTTP/1.0\r\nHost: gw\r\n" + extra + "\r\n").encode()
    return {
        "get_default": bytes([0]) + get("/"),
        "get_index": bytes([0]) + get("/index.htm"),
        "get_settings": bytes([0]) + get("/settings.htm"),
        "get_script": bytes([1]) + get("/daxl.js"),
        "get_css_query": bytes([0]) + get("/daxl.css?x=1"),
        "get_log": bytes([0]) + get("/log.htm"),
        "get_logout": bytes([1]) + get("/logout.htm", "Cookie: a=b; DAXLSID=" + "0" * 32 + "\r\n"),
        "get_dotdot": bytes([0]) + get("/../etc/passwd.htm"),
        "get_unknown_type": bytes([0]) + get("/x.exe"),
        "get_password_page": bytes([1]) + get("/lanset.htm"),
        "unknown_method": bytes([0]) + b"PUT /index.htm HTTP/1.0\r\n\r\n",
        "headers_unended": bytes([0]) + b"GET /index.htm HTTP/1.0\r\nHost: gw\r\n",
        "post_settings": bytes([0]) + http_post(b"CSRF=@T@&IF0IPADDRESS=198.51.100.7&REDIRECT=index.htm"),
        "post_no_token": bytes([0]) + http_post(b"IF0IPADDRESS=198.51.100.7&.REDIRECT=x%2Ehtm"),
        "post_encoded": bytes([0]) + http_post(b"CSRF=@T@&SIGIPADDRESS=198%2E18%2E0%2E1&X=%zz%4&Y=+a+"),
        "post_login": bytes([1]) + http_post(b".PASSWORD=secret&.REDIRECT=index.htm"),
        "post_lan": bytes([0]) + http_post(b"CSRF=@T@&LAN1_AUTONEGO=DISABLED&LAN1_SPEED=100MBPS&LAN1_MODE=FULL"
                                           b"&REDIRECT=lanset.htm"),
        "post_logview": bytes([0]) + http_post(b"CSRF=@T@&LOGVIEW=1&LOGALL=1"),
        "post_short_body": bytes([0]) + http_post(b"CSRF=@T@&A=1")[:-3],
        "multipart_upload": bytes([0]) + multipart([("CSRF", b"@T@", ""), ("UPLOADTYPE", b"Normal", ""),
                                                   ("FILE", bytes(range(256)) * 6, "daxl.rom")]),
        "multipart_fields": bytes([0]) + multipart([("CSRF", b"@T@", ""), ("IF0IPADDRESS", b"198.51.100.9", ""),
                                                   (".REDIRECT", b"index.htm", "")]),
        "multipart_no_boundary": bytes([0]) + http_post(b"--x\r\n", "multipart/form-data"),
    }


# ------------------------------------------------------------ console_line

def console_line():
    """The line editor's and the shell's cases (console/cread_test.cpp,
    console/cmd_table_test.cpp)."""
    return {
        "key_table": bytes([0]) + b"ab\x01x\rab\x01\x0fx\rac\x1b[Db\x1b[Cd\rac\x1bODb\rbc\x1b[Ha\x1b[Fd\r"
        b"abxc\x1b[D\x1b[D\x1b[3~\rabc\x1b[2~\rab\x1bxc\rabxy\x08\x7fc\rabcxyz\x02\x02\x02\x0b\r",
        "recall": bytes([0]) + b"one\rtwo\rthree\r\x10\x10\x10\x10\x03\x1b[A\x1b[A\x1b[B\r\x10\x0e\r!2\r",
        "lists": bytes([0]) + b"ver;help ver\r'a;b' c\\;d;\r;;\r",
        "completion": bytes([0]) + b"he\t\rv\t\t\r\t",
        "lower_case": bytes([1]) + b"VeR\rHELP\r",
        "simple_editor": bytes([2]) + b"abc\x08d\r\x1b[A\x1b[B\x1b[A\r",
        "masked": bytes([4]) + b"secret word\r",
        "long_line": bytes([0]) + b"a" * 1601 + b"\r" + b"b " * 30 + b"\r",
        # the IP configuration dialog (console/uart_ipcfg.cpp's questions)
        "ipcfg_fixed_saved": bytes([8]) + b"1n198.51.100.7\r198.51.100.1\r255.255.255.0\r198.51.100.2\r"
        b"100\r5\rs",
        "ipcfg_dhcp_cancelled": bytes([8]) + b"3y\r198.51.100.2\rdel\rdel\ri",
        "ipcfg_refused": bytes([8]) + b"2n300.1.1.1\r\r1.2.3\r255.255.255.255\r\r4095\r8\rx\x03",
    }


# ------------------------------------------------------------------ dsp_rx

def mce_rec(index, length, cls, typ, fcode, count, words):
    return struct.pack("<BBBBHH", index, length, cls, typ, fcode, count) + b"".join(struct.pack("<H", x) for x in words)


def frames(*fs):
    """Frames as fuzz::records: the set-up byte as control byte."""
    return b"".join(record(f[0], f[1:]) for f in fs)


def dsp_frame(recs, kind=0, stranger=False, extra_claimed=0, channel=0xFFFF):
    b = bytes([kind | (4 if stranger else 0) | extra_claimed << 3]) + struct.pack(">H", channel)
    for r in recs:
        b += struct.pack(">H", len(r)) + r
    return b


def dsp_rx():
    """The transport tests' frames (dsp/transport_test.cpp)."""
    return {
        "two_records": dsp_frame([mce_rec(3, 10, 2, 2, 0x8001, 3, [0, 0, 0]),
                                  mce_rec(0, 14, 2, 2, 0x8000, 5, [0, 0, 9, 8, 0])], channel=5),
        "boot_reply": dsp_frame([mce_rec(4, 0, 4, 0x14, 0, 4, [0, 0, 0x1234, 7])]),
        "kind_two": dsp_frame([mce_rec(1, 10, 6, 2, 0x0010, 3, [0, 0, 0])], kind=1),
        "kind_three": dsp_frame([mce_rec(1, 10, 6, 2, 0x0010, 3, [0, 0, 0])], kind=2),
        "no_kind": dsp_frame([mce_rec(1, 10, 6, 2, 0x0006, 3, [0, 0, 0])], kind=3),
        "stranger": dsp_frame([mce_rec(1, 10, 6, 2, 0x0001, 3, [0, 0, 0])], stranger=True),
        "claims_more": dsp_frame([mce_rec(1, 10, 6, 2, 0x0002, 3, [0, 0, 0])], extra_claimed=10),
        "words_past_slot": dsp_frame([mce_rec(1, 255, 6, 2, 0x0004, 750, [0xEEEE] * 750)]),
        "short_command": dsp_frame([mce_rec(1, 2, 6, 2, 0x0005, 0, [])]),
        "event": dsp_frame([mce_rec(0, 12, 3, 3, 0x0019, 4, [0, 0, 0x31, 2])], channel=2),
        "alert": dsp_frame([mce_rec(0, 8, 0xC1, 0x75, 0, 1, [0])]),
        "odd_lengths": dsp_frame([mce_rec(1, 7, 2, 2, 0x8001, 1, [0]), mce_rec(0, 9, 2, 2, 0x8002, 2, [0, 1]),
                                  mce_rec(0, 10, 2, 2, 0x8003, 2, [0, 1])]),
    }


# ---------------------------------------------------------------- svc_line

SVC_KEYWORDS = (
    "reguni regmul rdmdi lcf watchdog fax nms psu mexit voice tmodem settr clrtr pulsedial printtime cidoffhook "
    "pddelay dtmftune fifoe fifod vaiee vaidd ptone stone chcreate chdestroy sgain rdsw looprtp loopno looprelay "
    "openloop dutrace duprt duled during dureg durdt durcs durop durco durga durtc durtr dumwt cib cob duinit duint "
    "durdv dudisint duchbbd durdcmd durdall dubbdw dubbdc dubbdr cidlevel cidstart dtmf state ud hver getver dfec "
    "dualfilter srtpinfo echo ecenable ecdisable setvoisidet voisidet idance lldp payload hwtest nsupp rcount crtest "
    "cssrc bssrc link").split()


def svc_line():
    """Every keyword's usage ("?") and the interpreter's and handlers' test
    lines (console/svc_cmd_test.cpp, console/svc_handlers_test.cpp)."""
    lines = [k + "?" for k in SVC_KEYWORDS] + [
        "du", "dtmfdton", "udena", "udxyz", "linkx", "dtmftune123", "cidlevel192", "cidstart15", "pddelay07",
        "printtime1", "tmodem", "tmodem42", "pulsedial1", "dudisint1",
        "voice tx ena 05", "voice tx xyz05", "voice codec u", "dtmf pcm 05 3", "dtmf ip 06 9", "dtmf vena 07",
        "fax popt 5", "fax dg 1200", "fax tcf on", "fax ecm on", "echo ctail 100", "echo nlp 2",
        "echo can para 1234 x", "echo can para beef", "echo can ena 03", "dfec query 09", "dfec atten on",
        "srtpinfo 04", "ud trace 0 0a1b2c3d4e5f 192.0.2.10", "ud trace 1 A1B2C3D4E5F6", "hwtest on",
        "nsupp base tx on", "nsupp dect rx off", "crtest on", "rcount maybe", "idance 7", "watchdog off",
        "psu on 001", "psu off 300", "lldp", "link 1 auto",
    ]
    return {"line_%02d" % i: l.encode() for i, l in enumerate(lines)}


# -------------------------------------------------------------- dsp_events

def dsp_events():
    """The library's event tests' events (dsp/event_test.cpp): channel 5
    carries the VoIP connection, 0xFFFF is the device; and the transport's
    frames."""
    cases = [
        (0xFFFF, 6, 0x9305, [0x1111, 0x2222]), (5, 2, 0x800D, [3, 0x5678, 0x1234, 9]), (5, 2, 0x8010, [4]),
        (5, 2, 0x800F, [18]), (5, 2, 0x800E, [0xBEEF, 0xDEAD]), (5, 2, 0x8027, [2, 1]), (5, 2, 0x801F, []),
        (5, 2, 0x8020, [1, 2, 7, 101, 0xAAAA, 0xBBBB]), (5, 2, 0x803D, [2]), (5, 2, 0x8017, [0x47]),
        (5, 2, 0x80AD, [6, 0x4142, 0x4344]), (5, 2, 0x805C, [0x2003, 0x0102]), (0xFFFF, 6, 0x8123, [1, 2, 3]),
    ]
    out = dsp_rx()
    for i, (channel, cls, fcode, words) in enumerate(cases):
        w = [0] + words  # w3, then w4...
        out["event_%02d" % i] = dsp_frame([mce_rec(0, 6 + 2 * len(w), cls, 3, fcode, len(w), w)], channel=channel)
    out["response"] = dsp_frame([mce_rec(1, 10, 2, 2, 0x0010, 3, [0, 0, 0])], channel=5)
    # The voice path's read hook: code-version texts and an alert in either
    # word order (the boot ROM's records carry no length), a reply of odd
    # length (voice/bringup_test.cpp).
    text = b"MP805\rMSP_5_2_13\rSPU_5_2_13\rT38_1_4_0"
    tw = [text[i] | (text[i + 1] << 8 if i + 1 < len(text) else 0) for i in range(0, len(text), 2)]
    out["hook_versions"] = dsp_frame([mce_rec(0, 8 + 2 * len(tw), 6, 4, 0x0025, 1 + len(tw), [0] + tw)])
    out["hook_versions_rom"] = dsp_frame([mce_rec(0, 0, 4, 0x14, 0x0025, 1 + len(tw), [0] + tw)])
    out["hook_alert_rom"] = dsp_frame([mce_rec(0, 0, 4, 0x75, 0, 2, [0, 0x42])])
    out["hook_reply_odd"] = dsp_frame([mce_rec(5, 9, 6, 4, 0x0022, 2, [0, 0x41])])

    # Each input is frames, one record each.
    out = {k: frames(v) for k, v in out.items()}

    # The voice path's port channels 0-3 (its event tests): a digit and its
    # end (280 ms accepted, 279 not), fax tones and their end, voice and
    # silence detection, the answer tones of the far end, caller ID done.
    def event(channel, fcode, words):
        w = [0] + words
        return dsp_frame([mce_rec(0, 6 + 2 * len(w), 2, 3, fcode, len(w), w)], channel=channel)

    def tone(channel, t, stamp):
        return event(channel, 0x800D, [t, stamp & 0xFFFF, stamp >> 16, 0])
    for port in range(4):
        out["voice_digit_%d" % port] = frames(tone(port, 5, 1000), tone(port, 255, 1280))
    out["voice_digit_short"] = frames(tone(2, 5, 1000), tone(2, 255, 1279))
    out["voice_digit_wrap"] = frames(tone(2, 5, 0xFFFFFF00), tone(2, 255, 0x20))
    out["voice_digit_bypass_ad"] = frames(tone(1, 12, 0), tone(1, 255, 300), tone(1, 13, 400), tone(1, 255, 700))
    out["voice_digit_then_tone"] = frames(tone(2, 5, 0), tone(2, 7, 100), tone(2, 255, 400))
    for t in (32, 34, 16):
        out["voice_fax_tone_%d" % t] = frames(tone(3, t, 10), tone(3, 255, 100))
    out["voice_fax_tone_idle"] = frames(tone(0, 32, 10), tone(0, 255, 100))
    for w4, name in ((0x52, "voice"), (0x50, "silence"), (0x51, "silence2")):
        out["voice_detect_" + name] = frames(event(1, 0x8017, [w4]))
    for w4, name in ((0x2403, "rcng"), (0x2003, "rans"), (0x0005, "udptl")):
        out["voice_far_" + name] = frames(event(3, 0x805C, [w4, 0]))
    out["voice_fax_state"] = frames(event(3, 0x8011, [3]), event(3, 0x8011, [40]))
    out["voice_cid_done"] = frames(event(2, 0x803D, [0]))
    return out


# --------------------------------------------------------------- firmware

def pattern(n, seed):
    x, out = seed | 1, bytearray(n)
    for i in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


PAGES = fw.archive([("index.htm", b"<html>ok</html>"), ("logo.gif", pattern(300, 3)), ("zHtmlEnd.dat", b"ZV41X ____")])


def containers():
    """The installer tests' containers (web/container_test.cpp)."""
    one = fw.Container().add(6, b"v=1", name="a.conf")
    every = (fw.Container().add(1, b"bootapp").add(4, PAGES).add(5, pattern(2000, 1), name="app")
             .add(6, b"LINES=8\n", name="daxl.conf").add(7, b"spi driver", name="spi.ko", block=(60, 1), char=(61, 2))
             .add(7, pattern(3000, 2), name="relay.ko", gzip=True).add(9, b"#!/bin/sh\necho hi\n", name="go.sh")
             .add(10, b"tarbytes", name="x.tar").add(11, b"addon", name="p"))
    bad_gzip = fw.entry(6, b"short stream", name="g.conf", gzip_it=True)
    bad_gzip = bad_gzip[:32] + struct.pack(">I", 9999) + bad_gzip[36:]  # inflated size beyond the stream
    return {
        "every_kind": every.build(),
        "one_config": one.build(),
        "crc_bit_flipped": one.build(crc=(zlib_crc(one) ^ 0x400)),
        "length_short": one.build(length=len(b"".join(one.entries)) - 1),
        "header_cut": one.build()[:20],
        "revision_0": fw.Container(revision=0).add(6, b"r", name="r.conf").build(),
        "failing_entry_stops": (fw.Container().add(6, b"before", name="b.conf").add_raw(bad_gzip)
                                .add_raw(fw.entry(6, b"x", name="m.conf", magic=b"XXXX")).add(2, b"msp")
                                .add(6, b"after", name="after.conf").build()),
        "names_outside": (fw.Container().add(6, b"v", name="../../x.conf").add(4, fw.archive(
            [("a.htm", b"A"), ("../../etc/b.htm", b"B"), ("d;x", b"D")])).build()),
        "pages_end_at_marker": fw.Container().add(4, fw.archive([("one.htm", b"1"), ("zHtmlEnd.dat", b"")], 5) +
                                                  b"m" * 200 + b"TRAILING").build(),
        "kernel": fw.Container().add(8, pattern(5000, 4)).build(),
        "boot_loader": fw.Container().add(0, pattern(3000, 5)).build(),
    }


def zlib_crc(c):
    import zlib
    return zlib.crc32(b"".join(c.entries)) & 0xFFFFFFFF


def fw_container():
    out = {}
    for k, v in containers().items():
        out[k] = bytes([0]) + v
    out["every_kind_slot1"] = bytes([2]) + containers()["every_kind"]
    out["revision_0_newer_board"] = bytes([4]) + containers()["revision_0"]
    out["boot_loader_moves_env"] = bytes([16]) + containers()["boot_loader"]
    out["sealed_unchecked_header"] = bytes([1]) + b"eKORAROM" + b"\0" * 24 + fw.entry(6, b"s=1", name="s.conf")
    return out


def fw_archive():
    return {
        "pages": bytes([0]) + PAGES,
        "pages_marker_first": bytes([0]) + fw.archive([("zHtmlEnd.dat", b"x"), ("late.htm", b"L")]),
        "pages_cut": bytes([0]) + fw.archive([("big.htm", b"b" * 10)])[:-3],
        "pages_names": bytes([0]) + fw.archive([("../../etc/b.htm", b"B"), ("d;x", b"D"), ("", b"E")]),
        "prompts_set_1": bytes([1 | 1 << 1]) + fw.archive([("p1.wav", pattern(200, 6)), ("prompt.ver", b"ZV42X ____")]),
        "prompts_count_short": bytes([1]) + fw.archive([("a.wav", b"A")], 3),
        "empty": bytes([0]),
    }


def tftp_data(block, data, crc=True):
    head = struct.pack(">HH", 3, block)
    return head + (struct.pack(">I", fw.crc32_msb(data)) if crc else b"") + data


def tftp_reply():
    """The TFTP client's tests (web/tftp_test.cpp), carrying a container."""
    image = containers()["one_config"]
    blocks = [image[i:i + 512] for i in range(0, len(image), 512)] or [b""]
    if len(blocks[-1]) == 512:
        blocks.append(b"")
    good = b"".join(record(1, tftp_data(i + 1, b)) for i, b in enumerate(blocks))
    big = fw.Container().add(5, pattern(1300, 31), name="app").build()
    bb = [big[i:i + 512] for i in range(0, len(big), 512)]
    disorder = (record(1, tftp_data(1, bb[0])) + record(1, tftp_data(1, bb[0])) + record(1, tftp_data(3, bb[2])) +
                record(1, tftp_data(2, bb[1])[:4] + b"\0\0\0\0" + bb[1]) + record(2, tftp_data(2, bb[1])) +
                record(1, tftp_data(2, bb[1])) + record(1, tftp_data(3, bb[2])))
    return {
        "crc_container": bytes([0]) + good,
        "crc_sealed": bytes([2]) + b"".join(record(1, tftp_data(i + 1, b, crc=True)) for i, b in enumerate(blocks)),
        "crc_disorder_damage": bytes([0]) + disorder,
        "plain_whole_block": bytes([1]) + record(0, tftp_data(1, pattern(512, 32), crc=False)) +
        record(1, tftp_data(2, b"", crc=False)),
        "error_not_found": bytes([0]) + record(0, struct.pack(">HH", 5, 1) + b"no such file\0"),
        "error_code_high": bytes([0]) + record(0, struct.pack(">HH", 5, 0x0102) + b"x\0"),
        "silence": bytes([0]),
        "other_opcode": bytes([0]) + record(0, struct.pack(">HH", 4, 1)) + record(0, tftp_data(1, b"short")),
    }


def ftp_login(passive=False):
    out = record(0, b"220 ready\r\n") + record(4, b"331 password\r\n") + record(4, b"230 in\r\n")
    out += record(4, b"200 binary\r\n")
    if passive:
        out += record(4, b"227 Entering Passive Mode (127,0,0,1,4,1)\r\n")
    else:
        out += record(4, b"200 port ok\r\n")
    return out


def ftp_reply():
    """The FTP client's tests (web/ftpcli_test.cpp), carrying a container."""
    image = containers()["one_config"]
    size = str(len(image)).encode()
    announced = (ftp_login() + record(4, b"150 " + size + b" bytes\r\n") + record(1, image) + record(2, b"") +
                 record(0, b"226 done\r\n") + record(4, b"221 bye\r\n"))
    return {
        "active_announced": bytes([0]) + announced,
        "joined_replies": bytes([0]) + record(0, b"220-Welcome\r\n220-to the\r\n") + record(0, b"220 server\r\n") +
        record(4, b"331 pw\r\n") + record(4, b"230 ok\r\n") + record(4, b"200 ok\r\n") + record(4, b"200 port\r\n") +
        record(5, image) + record(2, b"") + record(4, b"150 Opening data connection.\r\n226 Transfer complete.\r\n"),
        "more_than_announced": bytes([0]) + ftp_login() + record(4, b"150 " + size + b"\r\n") +
        record(1, image + b"EXTRA") + record(2, b"") + record(0, b"226 done\r\n") + record(4, b"221 bye\r\n"),
        "less_than_announced": bytes([0]) + ftp_login() + record(4, b"150 " + str(len(image) + 10).encode() +
                                                                 b"\r\n") + record(1, image) + record(2, b"") +
        record(0, b"226 done\r\n"),
        "greeting_421": bytes([0]) + record(0, b"421 Too many connections\r\n") + record(4, b"221 bye\r\n"),
        "passive": bytes([1]) + ftp_login(True) + record(4, b"150 " + size + b"\r\n") + record(1, image) +
        record(2, b"") + record(0, b"226 done\r\n"),
        "passive_elsewhere": bytes([1]) + ftp_login()[:-len(record(4, b"200 port ok\r\n"))] +
        record(4, b"227 Entering Passive Mode (10,10,10,1,4,1)\r\n"),
        "control_closed": bytes([0]) + ftp_login() + record(4, b"150 12\r\n") + record(1, b"abc") + record(3, b""),
    }


def psu_frames():
    """The monitor's frames and texts (console/psu_mon_test.cpp)."""
    def frame(text):
        return b"\n\n" + text + b"\n\n\x18"
    texts = [b"MC007 AC OK", b"PSU1 MC12", b"PSU1 " + b"w" * 21 + b" MC3", b"PSU1 " + b"w" * 20 + b" MC3",
             b"PSU1 FAIL OK", b"CAB MC9 MC12 X", b"MC5 xMC7 z", b"MCX100 AB C", b"MC1000 FAN OK", b"MC-1 X OK",
             b"MC001XY", b"MC001XYZ"]
    out = {"text_%02d" % i: bytes([0]) + frame(t) for i, t in enumerate(texts)}
    out["repeat_then_new"] = bytes([0]) + frame(b"MC007 AC OK") * 2 + frame(b"MC007 AC FAIL")
    out["broken_frames"] = bytes([0]) + b"\nX" + b"\n\nAB\x18" + b"\n\n\n\nZ" + b"\n\nAB\nQ" + b"\n\nAB\n\n\n" + b"\x18"
    out["overlong"] = bytes([0]) + frame(b"a" * 105)
    out["cabinet_7_confirmed"] = bytes([1, 0, 7]) + frame(b"MC007 AC OK") + frame(b"MC007 BATT LOW")
    out["cabinet_7_other"] = bytes([1, 0, 7]) + frame(b"MC008 AC OK")
    return out


def shell_cmd():
    """The shell's lines (console/shell_e2e.py, the diagnostics' tests): the
    built-ins, the fixed words and some service lines, one seed each."""
    lines = ["ver", "ver foo", "ver ker", "ver msp", "bdissue", "nr", "nr view", "nr set", "trace cmd", "trace t1",
             "tr ace cmd", "tr off", "httpport 8080", "httpport 0", "maintport 2323", "maintport 1720", "log",
             "log view", "log view last dump", "log clear", "ts", "ping 127.0.0.1", "arping 127.0.0.1",
             "clearpw\ry", "clearpw\rn", "history", "history reset", "ver\rbdissue\r!1", "!!", "sys ls -l",
             "sys ping 127.0.0.1", "help", "? ver", "help nosuch", "srtp", "srtp all rtp", "srtp tx rtcp", "reset",
             "reset log", "reset foo", "reset del", "pid set 34", "pid set 34 -05", "pid get 1", "rp", "rport",
             "rc", "rs", "rd", "mr 0", "mr.4 10000000 16", "mw.1 10000000 ff", "phy", "phy 0 1", "eth",
             "factory\rn", "sys x;bdissue", "wubza", "state", "hver", "getver", "lldp", "rcount", "link",
             "reguni 0 1", "exit", "x"]
    return {"line_%02d" % i: l.encode() for i, l in enumerate(lines)}


CORPORA = {
    "lldp_frame": lldp_frame,
    "icmp_reply": icmp_reply,
    "config_store": config_store,
    "relay_security": relay_security,
    "sig_rx": sig_rx, "peer_msg": peer_msg, "sig_stun": sig_stun, "sig_param": sig_param,
    "dns_response": dns_response, "lcf_frames": lcf_frames, "slx_mailbox": slx_mailbox,
    "http_request": http_request, "console_line": console_line, "dsp_rx": dsp_rx, "svc_line": svc_line,
    "dsp_events": dsp_events,
    "fw_container": fw_container, "fw_archive": fw_archive, "tftp_reply": tftp_reply, "ftp_reply": ftp_reply,
    "psu_frames": psu_frames, "shell_cmd": shell_cmd,
}


def main(argv):
    names = argv or sorted(CORPORA)
    for name in names:
        d = os.path.join(HERE, "corpus", name)
        # Inputs that showed a fault (regress_*) stay; the rest is made anew.
        os.makedirs(d, exist_ok=True)
        for f in os.listdir(d):
            if not f.startswith("regress_"):
                os.remove(os.path.join(d, f))
        seeds = CORPORA[name]()
        for k, v in seeds.items():
            with open(os.path.join(d, k), "wb") as f:
                f.write(v)
        print(f"{name}: {len(seeds)} seeds, {sum(len(v) for v in seeds.values())} bytes")


if __name__ == "__main__":
    main(sys.argv[1:])
