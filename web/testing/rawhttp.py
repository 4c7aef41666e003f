#!/usr/bin/env python3
"""A raw HTTP client for the end-to-end tests, run in the sandbox's LAN
namespace: sends the request read from standard input to the gateway, in
one piece or cut into segments (each sent alone, a pause between them; with
--head N the first N bytes go at once before the segments of the rest),
then reads until the gateway closes or the time runs out. Prints one JSON
line: the answer (hex), whether the gateway closed, the seconds from the
last byte sent to the close, the bytes sent before the gateway closed, and
the seconds from the first byte to the close.

    rawhttp.py [--host IP] [--port N] [--head N] [--segments N] [--gap S] [--timeout S]
"""
import argparse
import json
import os
import select
import socket
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default=os.environ.get("DAXL_GW_IP", "198.18.0.2"))
    ap.add_argument("--port", type=int, default=80)
    ap.add_argument("--head", type=int, default=0)
    ap.add_argument("--segments", type=int, default=1)
    ap.add_argument("--gap", type=float, default=0.02)
    ap.add_argument("--timeout", type=float, default=20.0)
    a = ap.parse_args()
    request = sys.stdin.buffer.read()
    s = socket.create_connection((a.host, a.port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    head, rest = request[:a.head], request[a.head:]
    n = max(1, min(a.segments, len(rest)))
    pieces = ([head] if head else []) + [rest[len(rest) * i // n:len(rest) * (i + 1) // n] for i in range(n)]
    start = time.monotonic()
    done = 0
    answer, closed = b"", False
    for i, piece in enumerate(pieces):
        if i:
            # The pause watches the connection: the gateway may answer or
            # close before the request is whole.
            end = time.monotonic() + a.gap
            while not closed and time.monotonic() < end:
                r, _, _ = select.select([s], [], [], max(0.0, end - time.monotonic()))
                if not r:
                    break
                try:
                    chunk = s.recv(65536)
                except OSError:
                    chunk = b""
                answer += chunk
                closed = not chunk
            if closed:
                break
        try:
            s.sendall(piece)
            done += len(piece)
        except OSError:
            break  # the gateway closed first
    sent = time.monotonic()
    end = sent + a.timeout
    while not closed:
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
    now = time.monotonic()
    print(json.dumps({"answer": answer.hex(), "closed": closed, "after": round(now - sent, 3), "sent": done,
                      "elapsed": round(now - start, 3)}), flush=True)
    s.close()


if __name__ == "__main__":
    main()
