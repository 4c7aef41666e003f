"""SRTP and SRTCP of a far end, written from RFC 3711 alone: the default
suite (AES-CM with a 128-bit key, HMAC-SHA1 with an 80-bit tag), key
derivation rate 0, a session of one stream per direction. It shares nothing
with the board's relay stand-in or libsrtp, so a key, salt or suite the
gateway hands its relay wrongly shows as media this side cannot read."""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TAG = 10  # bytes of the authentication tag, RTP and RTCP alike


class AuthError(Exception):
    """A packet whose tag does not match: a wrong key, salt or suite."""


def keystream(key, iv, n):
    """AES in counter mode from the 128-bit IV (RFC 3711 4.1.1)."""
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    base = int.from_bytes(iv, "big")
    blocks = b"".join(enc.update(((base + i) % (1 << 128)).to_bytes(16, "big")) for i in range((n + 15) // 16))
    return blocks[:n]


def derive(master_key, master_salt, label, n):
    """A session key of n bytes (RFC 3711 4.3.1, key derivation rate 0)."""
    x = bytearray(master_salt)
    x[7] ^= label
    return keystream(master_key, bytes(x) + b"\0\0", n)


def xor(a, b):
    return bytes(p ^ q for p, q in zip(a, b))


def _iv(salt, ssrc, index):
    """(salt * 2^16) XOR (SSRC * 2^64) XOR (index * 2^16)."""
    v = int.from_bytes(salt, "big") << 16
    v ^= ssrc << 64
    v ^= index << 16
    return v.to_bytes(16, "big")


class Session:
    def __init__(self, master_key, master_salt):
        assert len(master_key) == 16 and len(master_salt) == 14
        self.rtp = [derive(master_key, master_salt, 0, 16), derive(master_key, master_salt, 1, 20),
                    derive(master_key, master_salt, 2, 14)]
        self.rtcp = [derive(master_key, master_salt, 3, 16), derive(master_key, master_salt, 4, 20),
                     derive(master_key, master_salt, 5, 14)]
        self.roc = 0
        self.rtcp_index = 0

    @staticmethod
    def _header_len(pkt):
        cc = pkt[0] & 0x0F
        n = 12 + 4 * cc
        if pkt[0] & 0x10:
            n += 4 + 4 * struct.unpack(">H", pkt[n + 2:n + 4])[0]
        return n

    def protect_rtp(self, pkt):
        key, auth, salt = self.rtp
        h = self._header_len(pkt)
        seq, ssrc = struct.unpack(">H", pkt[2:4])[0], struct.unpack(">I", pkt[8:12])[0]
        index = self.roc << 16 | seq
        body = pkt[:h] + xor(pkt[h:], keystream(key, _iv(salt, ssrc, index), len(pkt) - h))
        return body + hmac.new(auth, body + struct.pack(">I", self.roc), hashlib.sha1).digest()[:TAG]

    def unprotect_rtp(self, pkt):
        """The plain packet; AuthError when its tag is wrong. The rollover
        counter stays 0: a test stream is short."""
        key, auth, salt = self.rtp
        body, tag = pkt[:-TAG], pkt[-TAG:]
        want = hmac.new(auth, body + struct.pack(">I", self.roc), hashlib.sha1).digest()[:TAG]
        if not hmac.compare_digest(tag, want):
            raise AuthError("RTP tag")
        h = self._header_len(body)
        seq, ssrc = struct.unpack(">H", body[2:4])[0], struct.unpack(">I", body[8:12])[0]
        return body[:h] + xor(body[h:], keystream(key, _iv(salt, ssrc, self.roc << 16 | seq), len(body) - h))

    def protect_rtcp(self, pkt):
        key, auth, salt = self.rtcp
        self.rtcp_index = (self.rtcp_index + 1) & 0x7FFFFFFF
        ssrc = struct.unpack(">I", pkt[4:8])[0]
        body = pkt[:8] + xor(pkt[8:], keystream(key, _iv(salt, ssrc, self.rtcp_index), len(pkt) - 8))
        body += struct.pack(">I", 0x80000000 | self.rtcp_index)
        return body + hmac.new(auth, body, hashlib.sha1).digest()[:TAG]

    def unprotect_rtcp(self, pkt):
        key, auth, salt = self.rtcp
        body, tag = pkt[:-TAG], pkt[-TAG:]
        if not hmac.compare_digest(tag, hmac.new(auth, body, hashlib.sha1).digest()[:TAG]):
            raise AuthError("RTCP tag")
        e_index = struct.unpack(">I", body[-4:])[0]
        body = body[:-4]
        if not e_index & 0x80000000:
            return body
        ssrc = struct.unpack(">I", body[4:8])[0]
        return body[:8] + xor(body[8:], keystream(key, _iv(salt, ssrc, e_index & 0x7FFFFFFF), len(body) - 8))
