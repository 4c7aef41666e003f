// SYNTHETIC SLX chip data: builders of the firmware images and coefficient
// tables that the program ships in place of the chip maker's (which are not
// ours to ship). They are structurally valid, of the real sizes, and carry
// no real firmware or line coefficients.
//
// Firmware image: bytes 0-15 "SLX-SYNTHETIC-FW", 16-19 image length,
// 20-21 firmware revision (bits 9-0), 22-23 zero, then filler from a seed,
// and the last 4 bytes the CRC-32 of every byte before them (big-endian
// numbers throughout).
//
// Coefficient table (BBD container, big-endian): header block 0x000A
// ("!bbd", family, "SYNT"), coefficient RAM 0x1001 (start address,
// coefficient words, 2 unused bytes), 0x1002 (2 bytes, optional), ring
// configuration 0x1003 (9 words), basic DC configuration 0x1005 (12 words),
// two white-listed commands 0x1200 (message-waiting lamp and DC/DC
// converter), end block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace slx_synth {

constexpr uint32_t kFamily = 0x44585421;

constexpr uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

constexpr void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
constexpr void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}

constexpr uint32_t next(uint32_t& x) {
  x = x * 1664525u + 1013904223u;
  return x;
}

// n >= 28.
constexpr void fill_fw(uint8_t* a, size_t n, uint16_t rev, uint32_t seed) {
  const char magic[] = "SLX-SYNTHETIC-FW";
  for (size_t i = 0; i < 16; i++) a[i] = static_cast<uint8_t>(magic[i]);
  put32(a + 16, static_cast<uint32_t>(n));
  put16(a + 20, rev);
  a[22] = a[23] = 0;
  uint32_t x = seed;
  for (size_t i = 24; i < n - 4; i++) a[i] = static_cast<uint8_t>(next(x) >> 24);
  put32(a + n - 4, crc32(a, n - 4));
}

template <size_t N>
constexpr std::array<uint8_t, N> fw(uint16_t rev, uint32_t seed) {
  std::array<uint8_t, N> a{};
  fill_fw(a.data(), N, rev, seed);
  return a;
}

inline std::vector<uint8_t> fw_image(size_t n, uint16_t rev, uint32_t seed) {
  std::vector<uint8_t> v(n);
  fill_fw(v.data(), n, rev, seed);
  return v;
}

struct BbdSpec {
  uint32_t seed;
  uint8_t dcdc;        // low byte of the DC/DC command's first word (type bits)
  uint16_t cram_len;   // data length of the coefficient RAM block
  bool skip_block;     // with the 0x1002 block
  uint16_t basic_ver;  // version of the basic DC configuration block
};

constexpr size_t bbd_size(const BbdSpec& s) { return 20 + 8 + s.cram_len + (s.skip_block ? 10 : 0) + 26 + 32 + 20 + 20 + 8; }

constexpr size_t fill_bbd(uint8_t* a, const BbdSpec& s) {
  size_t at = 0;
  uint32_t x = s.seed;
  auto block = [&](uint16_t tag, uint16_t ver, uint32_t len) {
    put16(a + at, tag);
    put16(a + at + 2, ver);
    put32(a + at + 4, len);
    at += 8;
  };
  auto word = [&](uint16_t v) {
    put16(a + at, v);
    at += 2;
  };
  block(0x000A, 1, 12);
  a[at] = '!', a[at + 1] = 'b', a[at + 2] = 'b', a[at + 3] = 'd';
  at += 4;
  put32(a + at, kFamily);
  at += 4;
  a[at] = 'S', a[at + 1] = 'Y', a[at + 2] = 'N', a[at + 3] = 'T';
  at += 4;
  block(0x1001, 1, s.cram_len);
  word(0x0000);  // start address
  for (unsigned i = 0; i < (s.cram_len - 4u) / 2u; i++) word(static_cast<uint16_t>(next(x) >> 16));
  word(0x0000);
  if (s.skip_block) {
    block(0x1002, 1, 2);
    word(0x0000);
  }
  block(0x1003, 1, 18);
  for (int i = 0; i < 9; i++) word(static_cast<uint16_t>(next(x) >> 16));
  block(0x1005, s.basic_ver, 24);
  for (int i = 0; i < 12; i++) {
    uint16_t v = static_cast<uint16_t>(next(x) >> 16);
    if (i == 1) v = static_cast<uint16_t>(v | 0x0008);  // idle extension
    if (i == 2) v = static_cast<uint16_t>(v | 0x0008);  // line power down on ground fault
    word(v);
  }
  block(0x1200, 1, 12);  // message-waiting lamp: group 1, number 6, 8 bytes
  word(0x0100);
  word(0x0608);
  for (int i = 0; i < 4; i++) word(static_cast<uint16_t>(next(x) >> 16));
  block(0x1200, 1, 12);  // DC/DC converter: group 1, number 12, 8 bytes
  word(0x0100);
  word(0x0C08);
  word(static_cast<uint16_t>((next(x) >> 16 & 0xFF00) | s.dcdc));
  for (int i = 0; i < 3; i++) word(static_cast<uint16_t>(next(x) >> 16));
  block(0x0000, 0, 0);
  return at;
}

template <size_t N>
constexpr std::array<uint8_t, N> bbd(const BbdSpec& s) {
  std::array<uint8_t, N> a{};
  fill_bbd(a.data(), s);
  return a;
}

inline std::vector<uint8_t> bbd_table(const BbdSpec& s) {
  std::vector<uint8_t> v(bbd_size(s));
  fill_bbd(v.data(), s);
  return v;
}

// DC/DC command type bits: IBB (type 1) on the 32-line board, buck-boost
// (type 3) on the others.
constexpr uint8_t kDcDcIbb = 0x00;
constexpr uint8_t kDcDcBuckBoost = 0x40;

}  // namespace slx_synth
