#!/usr/bin/env python3
"""The LAN side of the call tests, one process in the sandbox's LAN
namespace: the call-control peer (tools/peer/hubm.py) and the tests' RTP
endpoints (rtp.py). Commands are JSON lines on standard input; every
message the gateway sends, every acknowledgement of ours and every answer
is a JSON line on standard output.

  {"op":"send","id":N,"code":C,"ies":HEX,"k":K}  message to call-ID index K;
                                                -> {"ev":"acked","id":N,"state":S}
  {"op":"silent","on":true|false}     stop (or resume) answering: the event
                                      polls are not echoed, nothing received
                                      is taken or acknowledged
  {"op":"rtp_open","port":P}          an RTP endpoint on LAN_IP:P
  {"op":"rtp_send","port":P,"to":"IP:PORT","pt":PT,"ssrc":S,"n":N,"ms":20}
  {"op":"rtp_stats","port":P}         -> {"ev":"rtp","port":P,"streams":[...]}
  {"op":"outbox"}                     -> {"ev":"outbox","waiting":N}
  {"op":"dropped"}                    -> {"ev":"dropped","msgs":[[SEQ,CODE,IES_HEX],...]}
                                      what the silent peer did not take
"""
import argparse
import json
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peer"))
sys.path.insert(0, HERE)
import hubm  # noqa: E402
import rtp  # noqa: E402

out_lock = threading.Lock()


def put(obj):
    with out_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", required=True)
    ap.add_argument("--gateway", required=True)
    ap.add_argument("--nation", type=lambda s: int(s, 0), default=0x82FF)
    a = ap.parse_args()
    h = hubm.Hubm(a.bind, nation=a.nation).start()
    endpoints = {}

    def acked(n, op):
        h.peer.wait_for(lambda: op.state in ("acked", "given_up"), 5)
        put({"ev": "acked", "id": n, "state": op.state})

    def commands():
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                c = json.loads(line)
                op = c["op"]
                if op == "send":
                    o = h.send(a.gateway, c["code"], bytes.fromhex(c.get("ies", "")), port=c.get("k", 0))
                    threading.Thread(target=acked, args=(c["id"], o), daemon=True).start()
                elif op == "silent":
                    h.echo_event_polls = not c["on"]
                    h.peer.rx_fault("drop" if c["on"] else None)
                    put({"ev": "ok", "op": op})
                elif op == "rtp_open":
                    endpoints[c["port"]] = rtp.Endpoint(a.bind, c["port"])
                    put({"ev": "ok", "op": op, "port": c["port"]})
                elif op == "rtp_send":
                    ip, _, port = c["to"].rpartition(":")
                    endpoints[c["port"]].send_stream((ip, int(port)), c["pt"], c["ssrc"], c.get("n", 10),
                                                     c.get("ms", 20))
                    put({"ev": "ok", "op": op, "port": c["port"]})
                elif op == "rtp_stats":
                    put({"ev": "rtp", "port": c["port"], "streams": endpoints[c["port"]].streams()})
                elif op == "dropped":
                    msgs = [[d.hdr.seq, d.msg.code, d.msg.ies.hex()] for d in h.peer.received()
                            if d.action == "dropped (fault)" and d.msg]
                    put({"ev": "dropped", "msgs": msgs})
                elif op == "outbox":
                    waiting = [o.seq for o in h.peer.outbox() if o.state in ("waiting", "in_flight")]
                    put({"ev": "outbox", "waiting": len(waiting)})
                else:
                    put({"ev": "error", "error": "unknown op " + op})
            except Exception as e:  # the test decides what a refused line means
                put({"ev": "error", "error": repr(e), "line": line})
        os._exit(0)

    threading.Thread(target=commands, daemon=True).start()
    # Every new message is printed as soon as the peer has recorded it (the
    # peer's own receive callback records it before ours runs).
    arrived = threading.Event()
    h.peer.on_receive(lambda peer, d: arrived.set())
    with out_lock:
        print("ready", flush=True)
    done = 0
    while True:
        arrived.wait(1.0)
        arrived.clear()
        recs = h.messages()
        for r in recs[done:]:
            put(dict(r.as_dict(), ev="msg"))
        done = len(recs)

if __name__ == "__main__":
    main()
