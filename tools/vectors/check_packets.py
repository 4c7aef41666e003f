#!/usr/bin/env python3
"""Checks packets.txt with a second, independent implementation of the
signalling checksum and authentication code (16-bit ISO 8731-2 MAA)."""
import ipaddress
import sys

A, B, C, D = 0x0801, 0x4021, 0x7FDF, 0xFBFF
F1, F2, F3 = (int(ipaddress.IPv4Address(a)) for a in ("192.0.2.1", "192.0.2.2", "192.0.2.3"))
M = 0xFFFF


def word(p, o):
    return p[o] << 8 | p[o + 1]


def checksum(p):
    t = 14 + word(p, 4)
    s = p[t - 1] if t & 1 else 0
    s += sum(word(p, o) for o in range(0, 2 * (t // 2), 2) if o not in (10, 12))
    s = (s >> 16) + (s & M)
    s += s >> 16
    return ~s & M


def mul1(x, y):
    p = x * y
    s = (p >> 16) + (p & M)
    if s > M:
        s += 1
    return s & M


def mul2(x, y):
    p = x * y
    u, l = p >> 16, p & M
    d = (2 * u) & M
    if 2 * u > M:
        d = (d + 2) & M
    s = d + l
    r = s & M
    if s > M:
        r = (r + 2) & M
    return r


def byt(x, y):
    b = [x >> 8, x & 0xFF, y >> 8, y & 0xFF]
    p = 0
    for i in range(4):
        p *= 2
        if b[i] == 0:
            p += 1
            b[i] = p
        elif b[i] == 0xFF:
            p += 1
            b[i] = 0xFF - p
    return b[0] << 8 | b[1], b[2] << 8 | b[3], p


def prelude(j, k):
    j, k, p = byt(j, k)
    q = (p + 1) * (p + 1)

    def powers(m, v, exps):
        v2 = m(v, v)
        v4 = m(v2, v2)
        out = {2: v2, 4: v4}
        if 6 in exps:
            out[6] = m(v2, v4)
            out[8] = m(v2, out[6])
        else:
            out[5] = m(v, v4)
            out[7] = m(v2, out[5])
            out[9] = m(v2, out[7])
        return out

    j1, j2 = powers(mul1, j, (6,)), powers(mul2, j, (6,))
    k1, k2 = powers(mul1, k, (5,)), powers(mul2, k, (5,))
    h4, h6, h8 = j1[4] ^ j2[4], j1[6] ^ j2[6], j1[8] ^ j2[8]
    h5 = mul2(k1[5] ^ k2[5], q)
    h7, h9 = k1[7] ^ k2[7], k1[9] ^ k2[9]
    x0, y0, _ = byt(h4, h5)
    v0, w, _ = byt(h6, h7)
    s, t, _ = byt(h8, h9)
    return x0, y0, v0, w, s, t


def mac(p, addr, full):
    n = word(p, 4)
    if not full:
        n = min(n, 9)
    t = 14 + n
    a1, a2, a3, a4 = addr >> 24, addr >> 16 & 0xFF, addr >> 8 & 0xFF, addr & 0xFF
    ln, seq, ack, cs = word(p, 4), word(p, 6), word(p, 8), word(p, 10)
    j = (((a1 ^ a4) << 8) | (p[0] | p[2])) ^ cs ^ (ln & seq)
    k = (((a2 ^ a3) << 8) | (p[1] | p[3])) ^ cs ^ (ln & ack)
    x, y, v, w, s, tt = prelude(j, k)
    blocks = ([p[t - 1]] if t & 1 else []) + [word(p, o) for o in range(2 * (t // 2 - 1), 13, -2)]
    blocks += [word(p, o) for o in (10, 8, 6, 4, 2, 0)] + [s, tt]
    for m in blocks:
        v = ((v << 1) | (v >> 15)) & M
        e = v ^ w
        x ^= m
        y ^= m
        f = (((e + y) & M) | A) & C
        g = (((e + x) & M) | B) & D
        x, y = mul1(x, f), mul2(y, g)
    return x ^ y


def key_address(p, addr):
    cls, flags = p[2] >> 4, p[3]
    if cls == 1 and flags & 0x03 and flags & 0x80:
        return F3
    return {3: F1, 4: F2}.get(cls, addr)


def main(path):
    bad = n = 0
    for line in open(path):
        if not line.strip() or line.startswith("#"):
            continue
        name, sender, key, cs, code, hexpkt = line.split()
        p = bytes.fromhex(hexpkt)
        n += 1
        k = key_address(p, int(ipaddress.IPv4Address(sender)))
        got = (checksum(p), mac(p, k, not p[3] & 0x80), k)
        want = (int(cs, 16), int(code, 16), int(ipaddress.IPv4Address(key)))
        if got != want or len(p) != 14 + word(p, 4) or (word(p, 10), word(p, 12)) != want[:2]:
            print(f"{name}: computed {got}, file {want}")
            bad += 1
    if n == 0:
        print("no vectors")
        return 1
    print(f"{n} packets, {bad} wrong")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "packets.txt"))
