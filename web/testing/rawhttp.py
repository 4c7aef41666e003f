#!/usr/bin/env python3
"""A raw HTTP client for the end-to-end tests, run in the sandbox's LAN
namespace: sends the request read from standard input to the gateway, in
one piece or cut into segments (each sent alone, a pause between them),
then reads until the gateway closes or the time runs out. Prints one JSON
line: the answer (hex), whether the gateway closed, and the seconds from
the last byte sent to the close.

    rawhttp.py [--host IP] [--port N] [--segments N] [--gap S] [--timeout S]
"""
import argparse
import json
import os
import socket
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default=os.environ.get("DAXL_GW_IP", "198.18.0.2"))
    ap.add_argument("--port", type=int, default=80)
    ap.add_argument("--segments", type=int, default=1)
    ap.add_argument("--gap", type=float, default=0.02)
    ap.add_argument("--timeout", type=float, default=20.0)
    a = ap.parse_args()
    request = sys.stdin.buffer.read()
    s = socket.create_connection((a.host, a.port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    n = max(1, min(a.segments, len(request)))
    cuts = [len(request) * i // n for i in range(n + 1)]
    for i in range(n):
        if i:
            time.sleep(a.gap)
        try:
            s.sendall(request[cuts[i]:cuts[i + 1]])
        except OSError:
            break  # the gateway closed first
    sent = time.monotonic()
    answer, closed = b"", False
    end = sent + a.timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        s.settimeout(left)
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        answer += chunk
    print(json.dumps({"answer": answer.hex(), "closed": closed, "after": round(time.monotonic() - sent, 3)}),
          flush=True)
    s.close()


if __name__ == "__main__":
    main()
