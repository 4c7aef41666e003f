#!/usr/bin/env python3
"""The call-control peer of the 32-port load (bench/calls_load.cpp), run in
the sandbox's LAN namespace. Standard input, one word a line:

  connect   connects every port (66, both directions of leg 1, G.711
            A-law at 20 ms) to an RTP endpoint of its own on --bind,
            ports 40000 + 2k; prints "connected N" once all N connects
            are acknowledged
  poll      from now on polls every 5 s (an idle gateway stays registered)
  load      from now on polls every 5 s and sends every port, in turn, a
            tone on, a DTMF digit and the tone off (one command every
            --gap ms over all ports)
  stop      stops sending, waits for the last answers and prints one JSON
            line: commands sent and acknowledged (or given up), polls and
            their answers, per call-ID index the line events received
            (hubm records each once: its duplicate check drops repeats)
            and the distinct packets that carried them, and the RTP
            packets each port's endpoint received

"registered" is printed once the tone plan is acknowledged."""
import argparse
import collections
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peer"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubm  # noqa: E402
import rtp  # noqa: E402
import sigpeer as sp  # noqa: E402

TONE_RING, DTMF_DIGIT = 68, 71
RTP_BASE = 40000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", required=True)
    ap.add_argument("--gateway", required=True)
    ap.add_argument("--ports", type=int, default=32)
    ap.add_argument("--gap", type=float, default=10.0, help="ms between two commands")
    a = ap.parse_args()
    h = hubm.Hubm(a.bind).start()
    h.wait_msg(hubm.STATUS, 60)
    print("registered", flush=True)
    sent, polls = [], []
    endpoints = {}
    polling, running = threading.Event(), threading.Event()
    quit_ = threading.Event()

    def send(code, ies, k):
        sent.append(h.send(a.gateway, code, ies, k))

    def load():
        k, step = 0, 0
        next_poll = time.monotonic()
        while not quit_.is_set():
            now = time.monotonic()
            if not polling.is_set():
                next_poll = now
            elif now >= next_poll:
                polls.append(now)
                h.poll(a.gateway, 0)
                next_poll += 5.0
            if not running.is_set():
                time.sleep(0.01)
                continue
            # Tone 1 on (68), a DTMF digit played into the call (71: digit + 1), tone 1 off.
            ies = (bytes([1, 1]), bytes([0x80 | (step % 10 + 1)]), bytes([1, 0]))[step % 3]
            send(TONE_RING if step % 3 != 1 else DTMF_DIGIT, sp.ie(hubm.IE_TONE_RING_TYPE, ies), k)
            k += 1
            if k == a.ports:
                k, step = 0, step + 1
            time.sleep(a.gap / 1000.0)

    threading.Thread(target=load, daemon=True).start()
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        if w[0] == "connect":
            conns = []
            for k in range(a.ports):
                endpoints[k] = rtp.Endpoint(a.bind, RTP_BASE + 2 * k)
                for d in (1, 2):
                    conns.append(h.send(a.gateway, sp.CONNECT, sp.connect_ies(
                        a.bind, RTP_BASE + 2 * k, 1, d, codec=8, packet_ms=20,
                        ssrc=0x10AD0000 + k if d == 2 else None), k))
            h.peer.wait_for(lambda: all(o.state in ("acked", "given_up") for o in conns), 30)
            print("connected %d" % sum(1 for o in conns if o.state == "acked"), flush=True)
        elif w[0] == "poll":
            polling.set()
        elif w[0] == "load":
            polling.set()
            running.set()
        elif w[0] == "stop":
            quit_.set()
            time.sleep(0.1)
            h.peer.wait_for(lambda: all(o.state in ("acked", "given_up") for o in sent), 10)
            time.sleep(0.5)
            events = collections.defaultdict(collections.Counter)
            for r in h.messages():
                if r.code in (hubm.EVT_OFFHOOK, hubm.EVT_ONHOOK, hubm.EVT_FLASH, hubm.EVT_DIGIT):
                    events[r.callid.hex()][r.code] += 1
            # Packets of line events by sequence number: a retransmission
            # repeats one; a second packet of one event would be a new one.
            seqs = collections.defaultdict(set)
            for d in h.peer.received():
                m = d.msg
                if d.valid and m and m.code in (hubm.EVT_OFFHOOK, hubm.EVT_FLASH):
                    seqs[(m.callid.hex(), m.code)].add(d.hdr.seq)
            resent = sum(1 for d in h.peer.received() if d.duplicate)
            states = collections.Counter(o.state for o in sent)
            answers = [r for r in h.messages(hubm.POLL) if r.ies != hubm.EVENT_POLL_BODY]
            print(json.dumps({"sent": len(sent), "states": dict(states), "polls": len(polls),
                              "poll_answers": len(answers),
                              "resent": resent,
                              "media": {k: sum(x["count"] for x in e.streams()) for k, e in endpoints.items()},
                              "events": {c: dict(v) for c, v in events.items()},
                              "packets": {"%s/%d" % k: len(v) for k, v in seqs.items()}}), flush=True)
            break
    h.stop()


if __name__ == "__main__":
    main()
