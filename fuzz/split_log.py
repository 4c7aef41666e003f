#!/usr/bin/env python3
"""Splits an input log of a harness (DAXL_FUZZ_INPUT_LOG: a big-endian
32-bit length, then the bytes, per input) into one file per input, named in
the order they ran, so the sequence runs again in one process:
    fuzz/split_log.py LOG DIR [--last N]
    build-fuzz/fuzz/fuzz_NAME DIR/*
--last N keeps only the last N inputs."""
import argparse
import os
import struct

ap = argparse.ArgumentParser()
ap.add_argument("log")
ap.add_argument("dir")
ap.add_argument("--last", type=int, default=0)
a = ap.parse_args()
data = open(a.log, "rb").read()
inputs, at = [], 0
while at + 4 <= len(data):
    (n,) = struct.unpack_from(">I", data, at)
    if at + 4 + n > len(data):
        break
    inputs.append(data[at + 4:at + 4 + n])
    at += 4 + n
first = max(0, len(inputs) - a.last) if a.last else 0
os.makedirs(a.dir, exist_ok=True)
for i in range(first, len(inputs)):
    with open(os.path.join(a.dir, "%07d" % i), "wb") as f:
        f.write(inputs[i])
print("%d inputs, wrote %d" % (len(inputs), len(inputs) - first))
