// Checksum and authentication code of signalling packets; the key settings.
#include "sigproto/ptmac.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/text.h"
#include "platform/config.h"
#include "platform/log.h"
#include "sigproto/pthdr.h"

// The first two words are ORed into the multipliers of ptPktCmnMainLoop and the next two ANDed:
// 0x0801 forces bits 11 and 0 on, 0x7FDF forces bits 15 and 5 off. Both ends need equal values, or
// their codes differ.
const PtMacKeys kPtMacKeysDefault = {0x0801, 0x4021, 0x7FDF, 0xFBFF,
                                     0xC0000201u, 0xC0000202u, 0xC0000203u};
// The order is fixed: ptPktCmnLoadMACKeys reads entries 0 to 3 as 16-bit words and 4 to 6 as
// addresses.
const char* const kPtMacKeyNames[7] = {"SIGMACCONSTA", "SIGMACCONSTB", "SIGMACCONSTC", "SIGMACCONSTD",
                                       "SIGMACADDR1",  "SIGMACADDR2",  "SIGMACADDR3"};

std::mutex g_tMACSema;
namespace {
PtMacKeys g_stPtMacKeys = kPtMacKeysDefault;

// Returns a copy made under the lock, so the long computation runs without it and never sees a
// half-written set.
PtMacKeys keys_in_use() {
  std::lock_guard<std::mutex> lk(g_tMACSema);
  return g_stPtMacKeys;
}
}  // namespace

namespace {
bool parse_word(const char* text, uint16_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 0);
  // Rejects overflow, empty text, trailing characters and values above 16 bits; base 0 also takes
  // "0x" hex and leading-zero octal. On failure the target keeps its default.
  if (errno || end == text || *end || v > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}
bool parse_addr(const char* t, uint32_t* out) {
  uint32_t net = 0;
  if (!text::parse_ipv4(t, &net)) return false;
  *out = ntohl(net);
  return true;
}
}  // namespace

// Starts from the defaults, not from the keys in use, so a missing or malformed setting goes back
// to its default. The set is published in one step at the end.
void ptPktCmnLoadMACKeys() {
  PtMacKeys k = kPtMacKeysDefault;
  uint16_t* words[4] = {&k.a, &k.b, &k.c, &k.d};
  uint32_t* addrs[3] = {&k.f1, &k.f2, &k.f3};
  char buf[100];
  for (int i = 0; i < 7; ++i) {
    if (ConfigGetParam(kPtMacKeyNames[i], buf, sizeof buf) != CONFIG_OK) continue;
    bool ok = i < 4 ? parse_word(buf, words[i]) : parse_addr(buf, addrs[i - 4]);
    if (!ok) GWLOG(6, "%s: malformed setting, default kept\r\n", kPtMacKeyNames[i]);
  }
  ptPktCmnSetMACKeys(k);
}

void ptPktCmnSetMACKeys(const PtMacKeys& keys) {
  std::lock_guard<std::mutex> lk(g_tMACSema);
  g_stPtMacKeys = keys;
}

void ptPktCmnMul16(PtMacState& st, uint16_t x, uint16_t y) {
  // The cast keeps the product unsigned; two promoted 16-bit factors could overflow int.
  uint32_t p = static_cast<uint32_t>(x) * y;
  st.u = static_cast<uint16_t>(p >> 16);
  st.l = static_cast<uint16_t>(p);
}

// Multiplies modulo 65535: 2^16 counts as 1 there, so the high half is added to the low one and a
// carry comes back as 1. 0xFFFE * 0xFFFE = 0xFFFC0004, the halves sum to 0x10000, and the result
// is 1.
uint16_t ptPktCmnMul1(PtMacState& st, uint16_t x, uint16_t y) {
  ptPktCmnMul16(st, x, y);
  uint32_t s = static_cast<uint32_t>(st.u) + st.l;
  if (s > 0xFFFF) s += 1;
  return static_cast<uint16_t>(s);
}

// Multiplies modulo 65534, where 2^16 counts as 2: the high half is doubled, and each of the two
// possible carries adds 2. 0xFFFF * 0xFFFF has halves 0xFFFE and 1, which give 0xFFFE + 1 =
// 0xFFFF.
uint16_t ptPktCmnMul2(PtMacState& st, uint16_t x, uint16_t y) {
  ptPktCmnMul16(st, x, y);
  uint32_t d2 = static_cast<uint32_t>(st.u) * 2;
  uint16_t d = static_cast<uint16_t>(d2);
  if (d2 > 0xFFFF) d = static_cast<uint16_t>(d + 2);
  uint32_t s2 = static_cast<uint32_t>(d) + st.l;
  uint16_t s = static_cast<uint16_t>(s2);
  if (s2 > 0xFFFF) s = static_cast<uint16_t>(s + 2);
  return s;
}

// Folds both carries with a single 2, so it is sure to match ptPktCmnMul2 only while the high half
// is below 0x8000, as when one factor is at most 0x8000.
uint16_t ptPktCmnMul2A(PtMacState& st, uint16_t x, uint16_t y) {
  ptPktCmnMul16(st, x, y);
  uint32_t d = static_cast<uint32_t>(st.u) * 2;
  uint32_t s = d + st.l;
  if (s > 0xFFFF) s += 2;
  return static_cast<uint16_t>(s);
}

// Replaces bytes 0x00 and 0xFF, which would weaken the multiplications, and returns a 4-bit
// pattern of where they stood, first byte highest. 0x00FF, 0x1200 become 0x01FC, 0x120D with
// pattern 0x0D.
uint8_t ptPktCmnByt(PtMacState& st, uint16_t* x, uint16_t* y) {
  uint8_t b[4] = {static_cast<uint8_t>(*x >> 8), static_cast<uint8_t>(*x), static_cast<uint8_t>(*y >> 8),
                  static_cast<uint8_t>(*y)};
  uint8_t p = 0;
  for (uint8_t& bi : b) {
    p = static_cast<uint8_t>(p << 1);
    if (bi == 0) {
      p = static_cast<uint8_t>(p + 1);
      bi = p;
    } else if (bi == 0xFF) {
      p = static_cast<uint8_t>(p + 1);
      bi = static_cast<uint8_t>(0xFF - p);
    }
  }
  *x = static_cast<uint16_t>(b[0] << 8 | b[1]);
  *y = static_cast<uint16_t>(b[2] << 8 | b[3]);
  st.pat = p;
  return p;
}

void ptPktCmnPrelude(PtMacState& st, uint16_t j, uint16_t k) {
  uint8_t p = ptPktCmnByt(st, &j, &k);
  // Taken from the first pattern, before the later ptPktCmnByt calls overwrite st.pat. Through h5
  // it separates inputs that become equal once their bytes are replaced.
  uint16_t q = static_cast<uint16_t>((p + 1) * (p + 1));

  uint16_t j1_2 = ptPktCmnMul1(st, j, j), j1_4 = ptPktCmnMul1(st, j1_2, j1_2);
  uint16_t j1_6 = ptPktCmnMul1(st, j1_2, j1_4), j1_8 = ptPktCmnMul1(st, j1_2, j1_6);
  uint16_t j2_2 = ptPktCmnMul2(st, j, j), j2_4 = ptPktCmnMul2(st, j2_2, j2_2);
  uint16_t j2_6 = ptPktCmnMul2(st, j2_2, j2_4), j2_8 = ptPktCmnMul2(st, j2_2, j2_6);

  uint16_t k1_2 = ptPktCmnMul1(st, k, k), k1_4 = ptPktCmnMul1(st, k1_2, k1_2);
  uint16_t k1_5 = ptPktCmnMul1(st, k, k1_4), k1_7 = ptPktCmnMul1(st, k1_2, k1_5);
  uint16_t k1_9 = ptPktCmnMul1(st, k1_2, k1_7);
  uint16_t k2_2 = ptPktCmnMul2(st, k, k), k2_4 = ptPktCmnMul2(st, k2_2, k2_2);
  uint16_t k2_5 = ptPktCmnMul2(st, k, k2_4), k2_7 = ptPktCmnMul2(st, k2_2, k2_5);
  uint16_t k2_9 = ptPktCmnMul2(st, k2_2, k2_7);

  // Even powers of j and odd powers of k, each the XOR of its results under the two moduli.
  uint16_t h4 = j1_4 ^ j2_4, h6 = j1_6 ^ j2_6, h8 = j1_8 ^ j2_8;
  uint16_t h0 = k1_5 ^ k2_5;
  uint16_t h5 = ptPktCmnMul2(st, h0, q);
  uint16_t h7 = k1_7 ^ k2_7, h9 = k1_9 ^ k2_9;

  ptPktCmnByt(st, &h4, &h5);
  ptPktCmnByt(st, &h6, &h7);
  ptPktCmnByt(st, &h8, &h9);
  st.x0 = h4;
  st.y0 = h5;
  st.v0 = h6;
  st.w = h7;
  st.s = h8;
  st.t = h9;
}

void ptPktCmnMainLoop(PtMacState& st, uint16_t m) {
  // Rotating v for each word makes the result depend on word order.
  st.v = static_cast<uint16_t>(st.v << 1 | st.v >> 15);
  uint16_t e = st.v ^ st.w;
  st.x ^= m;
  st.y ^= m;
  // f comes from y and g from x; both must be computed before either half is multiplied.
  uint16_t f = static_cast<uint16_t>((static_cast<uint16_t>(e + st.y) | st.a) & st.c);
  uint16_t g = static_cast<uint16_t>((static_cast<uint16_t>(e + st.x) | st.b) & st.d);
  st.x = ptPktCmnMul1(st, st.x, f);
  st.y = ptPktCmnMul2(st, st.y, g);
}

void ptPktCmnCoda(PtMacState& st) {
  ptPktCmnMainLoop(st, st.s);
  ptPktCmnMainLoop(st, st.t);
  st.z = st.x ^ st.y;
}

void ptPktCmnABCD(PtMacState& st, const PtMacKeys& keys) {
  st.a = keys.a;
  st.b = keys.b;
  st.c = keys.c;
  st.d = keys.d;
}

// Reads the checksum from the packet, so that field must be filled in first. The address is in
// host order: 0xC0000201 gives 0xC1 for j's high byte and 0x02 for k's.
void ptPktCmnBuildJK(const uint8_t* pkt, uint32_t addr, uint16_t* j, uint16_t* k) {
  bytes::Reader r(pkt, kPtPktHdrLen);
  r.seek(PT_HDR_OFF_LEN);
  uint16_t len = r.be16(), seq = r.be16(), ack = r.be16(), cs = r.be16();
  uint8_t a1 = static_cast<uint8_t>(addr >> 24), a2 = static_cast<uint8_t>(addr >> 16);
  uint8_t a3 = static_cast<uint8_t>(addr >> 8), a4 = static_cast<uint8_t>(addr);
  *j = static_cast<uint16_t>(((a1 ^ a4) << 8 | (pkt[0] | pkt[2])) ^ cs ^ (len & seq));
  *k = static_cast<uint16_t>(((a2 ^ a3) << 8 | (pkt[1] | pkt[3])) ^ cs ^ (len & ack));
}

namespace {
inline uint16_t word_at(const uint8_t* p, size_t off) { return static_cast<uint16_t>(p[off] << 8 | p[off + 1]); }

// Total length of a packet by its header, 0 when it does not fit in len.
inline size_t total_len(const uint8_t* pkt, size_t len) {
  if (!pkt || len < kPtPktHdrLen) return 0;
  size_t t = kPtPktHdrLen + word_at(pkt, PT_HDR_OFF_LEN);
  return t <= len ? t : 0;
}
}  // namespace

uint16_t ptPktCmnBuildChecksum(const uint8_t* pkt, size_t len) {
  size_t t = total_len(pkt, len);
  if (!t) return 0;
  uint32_t s = 0;
  // An odd last byte is added as a low byte, not padded to a high one.
  if (t & 1) s += pkt[t - 1];
  for (size_t off = 0; off + 1 < t; off += 2) {
    // Neither field can cover itself, so the receiver can recompute the sum over the finished
    // packet.
    if (off == PT_HDR_OFF_CHECKSUM || off == PT_HDR_OFF_MAC) continue;
    s += word_at(pkt, off);
  }
  // The second fold takes in the carry of the first: 0x1FFFF becomes 0x10000, then 0x10001, of
  // which the low 16 bits count.
  s = (s >> 16) + (s & 0xFFFF);
  s += s >> 16;
  return htons(static_cast<uint16_t>(~s));
}

uint16_t ptPktCmnBuildMAC(const uint8_t* pkt, size_t len, uint32_t addr, int full) {
  if (!total_len(pkt, len)) return 0;
  size_t n = word_at(pkt, PT_HDR_OFF_LEN);
  // The short form covers the header and at most 9 bytes after it.
  if (!full && n > 9) n = 9;
  size_t t = kPtPktHdrLen + n;

  PtMacState st{};
  uint16_t j, k;
  ptPktCmnBuildJK(pkt, addr, &j, &k);
  ptPktCmnPrelude(st, j, k);
  st.x = st.x0;
  st.y = st.y0;
  st.v = st.v0;
  ptPktCmnABCD(st, keys_in_use());

  if (t & 1) ptPktCmnMainLoop(st, pkt[t - 1]);
  // Runs backwards from the last whole word to the end of the header; with no payload it starts
  // below that limit and does nothing.
  for (size_t off = 2 * (t / 2 - 1); off >= kPtPktHdrLen; off -= 2) ptPktCmnMainLoop(st, word_at(pkt, off));
  for (size_t off : {10, 8, 6, 4, 2, 0}) ptPktCmnMainLoop(st, word_at(pkt, off));
  ptPktCmnCoda(st);
  return htons(st.z);
}

uint32_t ptPktCmnSelectMACAddr(const uint8_t* pkt, uint32_t addr) {
  if (!pkt) return addr;
  uint8_t cls = ptPktHdrClass(pkt[PT_HDR_OFF_CLASSTYPE]);
  uint8_t flags = pkt[PT_HDR_OFF_FLAGS];
  PtMacKeys keys = keys_in_use();
  // Tested before the other classes; without the short flag, a control ACK or NAK uses the
  // caller's address.
  if (cls == PT_CLASS_CONTROL && (flags & (PT_FLAG_ACK | PT_FLAG_NAK)) && (flags & PT_FLAG_SHORTAUTH))
    return keys.f3;
  if (cls == PT_CLASS_PPPP) return keys.f1;
  if (cls == PT_CLASS_MPMP) return keys.f2;
  return addr;
}

int ptPktCmnSealPkt(uint8_t* pkt, size_t len, uint32_t addr) {
  if (!total_len(pkt, len)) return -1;
  uint16_t cs = ptPktCmnBuildChecksum(pkt, len);
  // Must be stored before the code is built, because ptPktCmnBuildJK reads it back.
  std::memcpy(pkt + PT_HDR_OFF_CHECKSUM, &cs, 2);
  int full = (pkt[PT_HDR_OFF_FLAGS] & PT_FLAG_SHORTAUTH) ? 0 : 1;
  uint16_t mac = ptPktCmnBuildMAC(pkt, len, ptPktCmnSelectMACAddr(pkt, addr), full);
  std::memcpy(pkt + PT_HDR_OFF_MAC, &mac, 2);
  return 0;
}

bool ptPktCmnCheckPkt(const uint8_t* pkt, size_t len, uint32_t addr) {
  size_t t = total_len(pkt, len);
  // Stricter than sealing, which tolerates spare room after the packet: here the header's length
  // must match exactly.
  if (!t || t != len) return false;
  uint16_t cs = ptPktCmnBuildChecksum(pkt, len);
  if (std::memcmp(&cs, pkt + PT_HDR_OFF_CHECKSUM, 2) != 0) return false;
  int full = (pkt[PT_HDR_OFF_FLAGS] & PT_FLAG_SHORTAUTH) ? 0 : 1;
  uint16_t mac = ptPktCmnBuildMAC(pkt, len, ptPktCmnSelectMACAddr(pkt, addr), full);
  return std::memcmp(&mac, pkt + PT_HDR_OFF_MAC, 2) == 0;
}
