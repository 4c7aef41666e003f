"""The far end's SRTP against the test vectors of RFC 3711 (appendix B), and
its packets' shape: a header in the clear, a tag that a changed byte or
another key fails."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srtp  # noqa: E402

H = bytes.fromhex


class Vectors(unittest.TestCase):
    def test_aes_counter_mode_keystream(self):
        # B.2: session key and salt, SSRC 0, index 0.
        ks = srtp.keystream(H("2B7E151628AED2A6ABF7158809CF4F3C"), H("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"), 48)
        self.assertEqual(ks, H("E03EAD0935C95E80E166B16DD92B4EB4D23513162B02D0F72A43A2FE4A5F97AB"
                               "41E95B3BB0A2E8DD477901E4FCA894C0"))

    def test_key_derivation(self):
        # B.3: the cipher key, salt and the start of the authentication key.
        mk, ms = H("E1F97A0D3E018BE0D64FA32C06DE4139"), H("0EC675AD498AFEEBB6960B3AABE6")
        for label, n, want in [(0, 16, "C61E7A93744F39EE10734AFE3FF7A087"), (2, 14, "30CBBC08863D8C85D49DB34A9AE1"),
                               (1, 20, "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4")]:
            with self.subTest(label=label):
                self.assertEqual(srtp.derive(mk, ms, label, n), H(want))


class Packets(unittest.TestCase):
    KEY, SALT = bytes(range(16)), bytes(range(100, 114))
    RTP = struct.pack(">BBHII", 0x80, 8, 7, 1120, 0xCAFE0001) + b"voice" * 32
    RTCP = struct.pack(">BBHI", 0x80, 201, 1, 0xCAFE0001) + bytes(range(4))

    def test_round_trip_and_tampering(self):
        cases = [("rtp", srtp.Session.protect_rtp, srtp.Session.unprotect_rtp, self.RTP, 12, 0),
                 ("rtcp", srtp.Session.protect_rtcp, srtp.Session.unprotect_rtcp, self.RTCP, 8, 4)]
        for name, protect, unprotect, plain, clear, index in cases:
            with self.subTest(name):
                wire = protect(srtp.Session(self.KEY, self.SALT), plain)
                self.assertEqual(len(wire), len(plain) + index + srtp.TAG)
                self.assertEqual(wire[:clear], plain[:clear], "header in the clear")
                self.assertNotEqual(wire[clear:len(plain)], plain[clear:], "payload enciphered")
                self.assertEqual(unprotect(srtp.Session(self.KEY, self.SALT), wire), plain)
                bad = bytearray(wire)
                bad[clear] ^= 1
                with self.assertRaises(srtp.AuthError):
                    unprotect(srtp.Session(self.KEY, self.SALT), bytes(bad))
                with self.assertRaises(srtp.AuthError):
                    unprotect(srtp.Session(bytes(16), self.SALT), wire)
                with self.assertRaises(srtp.AuthError):
                    unprotect(srtp.Session(self.KEY, bytes(14)), wire)


if __name__ == "__main__":
    unittest.main()
