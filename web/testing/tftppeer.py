#!/usr/bin/env python3
"""Scripted TFTP server of the per-block CRC variant (DATA = 00 03, block,
CRC-32 of the data, data), written from the protocol's description, for the
firmware download tests. Each read request takes the next scenario of the
list; every packet it gets and sends is printed as a JSON line.

    tftppeer.py --bind 198.18.0.1 --file fw.rom error silent faults

Scenarios: good (plain run), faults (duplicate block, a block ahead of its
turn, a bad CRC, a block from another port, then the right ones), error
(ERROR 1 file not found), silent (no answer at all), flood (block 1, then
silence on the transfer port while another port of this address sends the
next block, with its right CRC, every 0.4 ms for --flood seconds). A scenario
written NAME=PATH serves the file PATH instead of --file. After the last
block the server keeps listening on the transfer port for the
confirmations.
"""
import argparse
import json
import os
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fwcontainer import crc32_msb  # noqa: E402

T0 = time.monotonic()
LOCK = threading.Lock()
FLOOD = 10.0


def log(**kw):
    kw["t"] = round(time.monotonic() - T0, 4)
    with LOCK:
        print(json.dumps(kw), flush=True)


def data_packet(block, chunk, bad=False):
    crc = crc32_msb(chunk) ^ (1 if bad else 0)
    return struct.pack(">HHI", 3, block, crc) + chunk


class Transfer:
    def __init__(self, bind, client, payload, scenario, n):
        self.client = client
        self.payload = payload
        self.scenario = scenario
        self.n = n
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((bind, 0))
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind((bind, 0))

    def recv(self, timeout):
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return None
        d, src = self.sock.recvfrom(2048)
        op = struct.unpack(">H", d[:2])[0] if len(d) >= 2 else -1
        entry = {"ev": "rx", "n": self.n, "src": "%s:%d" % src, "hex": d.hex()}
        if op == 4 and len(d) >= 4:
            entry["ack"] = struct.unpack(">H", d[2:4])[0]
            if d == b"\x00\x04\x00\x00\xff\xff":
                entry["confirm"] = True
        if op == 5:
            entry["error"] = struct.unpack(">H", d[2:4])[0]
        log(**entry)
        return d

    def send(self, pkt, sock=None):
        (sock or self.sock).sendto(pkt, self.client)

    def wait_ack(self, block, timeout=5.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            d = self.recv(end - time.monotonic())
            if d and d[:2] == b"\x00\x04" and struct.unpack(">H", d[2:4])[0] == block:
                return True
        return False

    def run(self):
        blocks = [self.payload[i:i + 512] for i in range(0, len(self.payload) + 1, 512)]
        if self.scenario == "error":
            self.send(struct.pack(">HH", 5, 1) + b"File not found\0")
            return
        if self.scenario == "flood":
            self.send(data_packet(1, blocks[0]))
            self.wait_ack(1, 5.0)
            log(ev="flood", n=self.n)
            end = time.monotonic() + FLOOD
            while time.monotonic() < end:
                self.send(data_packet(2, blocks[1] if len(blocks) > 1 else b""), self.other)
                r, _, _ = select.select([self.sock], [], [], 0.0004)
                if r:
                    self.recv(0)
            log(ev="flood_end", n=self.n)
            return
        for i, chunk in enumerate(blocks, 1):
            block = i & 0xFFFF
            if self.scenario == "faults" and i == 2:
                self.send(data_packet(1, blocks[0]))             # duplicate of the last block,
                self.wait_ack(1, 3.0)                            # acknowledged again when quiet
                self.send(data_packet(3, blocks[2] if len(blocks) > 2 else b""))  # ahead of its turn
                self.send(data_packet(2, chunk, bad=True))       # damaged
                self.send(data_packet(2, chunk), self.other)     # another port
                log(ev="faults", n=self.n)
            for _ in range(5):
                self.send(data_packet(block, chunk))
                if self.wait_ack(block, 3.0):
                    break
            else:
                log(ev="gave_up", n=self.n, block=block)
                return
        log(ev="sent", n=self.n, blocks=len(blocks), bytes=len(self.payload))
        end = time.monotonic() + 3
        while time.monotonic() < end:
            self.recv(end - time.monotonic())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="198.18.0.1")
    ap.add_argument("--file", required=True)
    ap.add_argument("--flood", type=float, default=10.0)
    ap.add_argument("scenarios", nargs="*", default=["good"])
    a = ap.parse_args()
    global FLOOD
    FLOOD = a.flood
    payload = open(a.file, "rb").read()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((a.bind, 69))
    log(ev="ready")
    n = 0
    seen = {}  # client address -> scenario number: a request sent again is the same transfer
    while True:
        d, src = s.recvfrom(2048)
        if d[:2] != b"\x00\x01":
            log(ev="other", hex=d.hex())
            continue
        name, mode = d[2:].split(b"\0")[:2]
        again = src in seen
        k = seen.setdefault(src, n)
        scenario = a.scenarios[k] if k < len(a.scenarios) else "good"
        scenario, _, path = scenario.partition("=")
        log(ev="rrq", n=k, again=again, name=name.decode(errors="replace"), mode=mode.decode(errors="replace"),
            src="%s:%d" % src, scenario=scenario)
        if again:
            continue
        n += 1
        if scenario != "silent":
            data = open(path, "rb").read() if path else payload
            threading.Thread(target=Transfer(a.bind, src, data, scenario, k).run, daemon=True).start()


if __name__ == "__main__":
    main()
