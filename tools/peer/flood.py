#!/usr/bin/env python3
"""A hostile sender on the LAN: datagrams of one kind to the gateway's
signalling port at a steady rate, built with the shared constants as an
attacker who knows them would (sigpeer, parmgr). It never acknowledges
anything; it counts what comes back.

Kinds:
  echo    authenticated echo requests (payload 64 bytes)
  junk    reliable peer commands with a wrong checksum (each earns a NAK)
  param   authenticated parameter presence requests asking for a reply by
          unicast, which is sent reliably and never acknowledged here

    flood.py --bind 198.18.0.3 --to 198.18.0.2 --kind echo --rate 2000 --seconds 5

prints one JSON line at the end: {"sent": N, "answers": N, "by_ct": {...}}.
Standard library only.
"""

import argparse
import json
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sigpeer as sp  # noqa: E402
import parmgr  # noqa: E402

STRANGER_TYPE = 0x31   # a module of another group
STRANGER_MAC = "02:da:00:00:00:03"


def datagrams(kind, me, count=256):
    """count datagrams of the kind, each with its own sequence number (the
    duplicate check holds none of them back)."""
    out = []
    for i in range(count):
        seq = 1 + i
        if kind == "echo":
            body = bytes((i + k) & 0xFF for k in range(64))
            out.append(sp.build_packet(sp.CT_GEN_REQ, sp.F_ECHO_REQ, seq, body, key_ip=me,
                                       sender_type=STRANGER_TYPE))
        elif kind == "junk":
            body = sp.build_msg(29, bytes([0x5A]) * 55)
            out.append(sp.build_packet(sp.CT_MPPP_CMD, sp.F_REL | sp.F_SHORT, seq, body, key_ip=me,
                                       corrupt="checksum"))
        elif kind == "param":
            body = parmgr.message(parmgr.PRESENCE_REQ, 0, 0, parmgr.ZERO_MAC, "0.0.0.0",
                                  parmgr.MANAGER_TYPE, STRANGER_MAC, me, mode=1)
            out.append(sp.build_packet(sp.CT_GEN_REQ, sp.F_SUBCTL | sp.F_REL, seq, body, key_ip=me,
                                       sender_type=STRANGER_TYPE))
        else:
            raise ValueError("unknown kind " + kind)
    return out


def flood(bind, to, kind, rate, seconds, port=sp.SIG_PORT):
    """Sends for the given time; returns the counts."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((bind, sp.SIG_PORT))
    s.setblocking(False)
    pkts = datagrams(kind, bind)
    dst = (to, port)
    sent = 0
    got = {"answers": 0, "by_ct": {}}

    def take(wait):
        """Everything that came back within wait seconds."""
        r, _, _ = select.select([s], [], [], wait)
        while r:
            try:
                d = s.recv(2048)
            except BlockingIOError:
                return
            got["answers"] += 1
            if len(d) >= sp.HEADER_LEN:
                key = "%02x/%02x" % (d[2], d[3])
                got["by_ct"][key] = got["by_ct"].get(key, 0) + 1

    t0 = time.monotonic()
    while True:
        now = time.monotonic()
        if now - t0 >= seconds:
            break
        due = int((now - t0) * rate)
        while sent < due:
            try:
                s.sendto(pkts[sent % len(pkts)], dst)
            except BlockingIOError:
                break
            sent += 1
        take(0.001)
    took = time.monotonic() - t0
    end = time.monotonic() + 0.5   # what is still on its way back
    while time.monotonic() < end:
        take(0.05)
    s.close()
    return dict(got, sent=sent, seconds=round(took, 3))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bind", default="198.18.0.3")
    ap.add_argument("--to", default="198.18.0.2")
    ap.add_argument("--kind", default="echo", choices=("echo", "junk", "param"))
    ap.add_argument("--rate", type=float, default=1000)
    ap.add_argument("--seconds", type=float, default=5)
    a = ap.parse_args(argv)
    print(json.dumps(flood(a.bind, a.to, a.kind, a.rate, a.seconds)), flush=True)


if __name__ == "__main__":
    main()
