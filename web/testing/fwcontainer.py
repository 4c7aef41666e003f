#!/usr/bin/env python3
"""Firmware containers and file archives for the tests, built from the
format's description with Python's zlib and gzip alone (never with the
gateway's code), so the installer is checked against an independent writer.

    c = Container(revision=1)
    c.add(5, b"image bytes")                      # application image
    c.add(6, b"x=1\\n", name="daxl.conf")          # /etc/daxl.conf
    c.add(7, data, name="drv.ko", gzip=True)       # inflated size in the name field
    c.add(7, data, name="spi.ko", block=(60, 1), char=(61, 2))
    blob = c.build()
"""
import gzip
import struct
import sys
import zlib

MAGIC = b"eKORAROM"
ENTRY_MAGIC = b"ALYH"


def entry(etype, data, name=b"", version=b"0001", gzip_it=False, block=None, char=None, magic=ENTRY_MAGIC,
          length=None):
    if isinstance(name, str):
        name = name.encode()
    field = bytearray(name[:20].ljust(20, b"\0"))
    payload = data
    if gzip_it:
        payload = gzip.compress(data, mtime=0)
        field[16:20] = struct.pack(">I", len(data))
    if block:
        field[16], field[17] = block
    if char:
        field[18], field[19] = char
    head = magic + struct.pack(">HH", etype, 1 if gzip_it else 0) + version[:4].ljust(4, b"_") + bytes(field)
    head += struct.pack(">I", len(payload) if length is None else length)
    return head + payload


def header(count, body, revision=1, crc=None, length=None):
    crc = zlib.crc32(body) & 0xFFFFFFFF if crc is None else crc
    length = len(body) if length is None else length
    return (MAGIC + b"\0\0" + bytes([revision]) + b"\0" + b"\0" * 4 + struct.pack(">H", count) + b"\0\0" +
            b"\0" * 4 + struct.pack(">II", length, crc))


class Container:
    def __init__(self, revision=1):
        self.revision = revision
        self.entries = []

    def add(self, etype, data, name=b"", gzip=False, **kw):
        self.entries.append(entry(etype, data, name=name, gzip_it=gzip, **kw))
        return self

    def add_raw(self, raw):
        self.entries.append(raw)
        return self

    def build(self, count=None, crc=None, length=None):
        body = b"".join(self.entries)
        return header(len(self.entries) if count is None else count, body, self.revision, crc, length) + body


def archive(files, count=None):
    """A FileArchive: [(name, data)], count first."""
    out = struct.pack(">H", len(files) if count is None else count)
    for name, data in files:
        n = name.encode() if isinstance(name, str) else name
        out += struct.pack(">HI", len(n) + 4, len(data)) + n + data
    return out


def crc32_msb(data, crc=0):
    """The per-block CRC of the TFTP variant: 0x04C11DB7, MSB first, no
    reflection, no final XOR (bit by bit, no table)."""
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


if __name__ == "__main__":
    # fwcontainer.py OUT SIZE: a container holding one application image of
    # SIZE pseudo-random bytes (for benchmarks).
    import random
    out, size = sys.argv[1], int(sys.argv[2])
    rnd = random.Random(7)
    img = bytes(rnd.getrandbits(8) for _ in range(size))
    with open(out, "wb") as f:
        f.write(Container().add(5, img).build())
