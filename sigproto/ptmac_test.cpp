// Header, checksum and authentication code: known answers, the properties
// peers rely on, and the shared vector file of whole packets.
#include "sigproto/ptmac.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"
#include "platform/config.h"
#include "sigproto/pthdr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out the 14 header bytes in network order and copies the payload behind them. Bytes 10 to
// 13, the checksum and the code, stay zero until a test fills or seals them. The length field
// comes from the payload itself: 300 bytes give 0x01, 0x2C.
Bytes packet(uint8_t sndr, uint8_t class_type, uint8_t flags, uint16_t seq, uint16_t ack, const Bytes& payload) {
  Bytes p(kPtPktHdrLen + payload.size());
  p[0] = kPtPktVersion;
  p[1] = sndr;
  p[2] = class_type;
  p[3] = flags;
  p[4] = static_cast<uint8_t>(payload.size() >> 8);
  p[5] = static_cast<uint8_t>(payload.size());
  p[6] = static_cast<uint8_t>(seq >> 8);
  p[7] = static_cast<uint8_t>(seq);
  p[8] = static_cast<uint8_t>(ack >> 8);
  p[9] = static_cast<uint8_t>(ack);
  std::copy(payload.begin(), payload.end(), p.begin() + kPtPktHdrLen);
  return p;
}

// The builders return values in network order, ready to be copied into a packet. Turning them to
// host order lets the tests compare them with plain literals such as 0x6A10.
uint16_t host(uint16_t net) { return ntohs(net); }
uint16_t checksum(const Bytes& p) { return host(ptPktCmnBuildChecksum(p.data(), p.size())); }
uint16_t mac(const Bytes& p, uint32_t addr, int full) { return host(ptPktCmnBuildMAC(p.data(), p.size(), addr, full)); }
// Copies the value as returned, with no byte swap. It has to run before mac() wherever a realistic
// code is wanted, because the code also covers bytes 10 and 11.
void put_checksum(Bytes& p) {
  uint16_t c = ptPktCmnBuildChecksum(p.data(), p.size());
  std::memcpy(&p[10], &c, 2);
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }
// The step of 7 is odd, so modulo 256 the bytes run through all 256 values before repeating: 1, 8,
// 15 and so on. A skipped or shifted byte therefore shows up in the result.
Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// The answers can be worked by hand as the complement of a one's complement sum of 16-bit words.
// For the empty packet 0x1222 + 0x2204 + 0 + 1 + 0xFFFF folds to 0x3427, whose complement is
// 0xCBD8. For "abc" the length adds 3, "ab" adds 0x6162 and the odd last byte adds 0x0063, not
// 0x6300, which gives 0x95EF and so 0x6A10.
TEST(PtChecksum, KnownAnswersIgnoreCodeFields) {
  struct Case {
    Bytes payload;
    uint16_t want;
  } cases[] = {{{}, 0xCBD8}, {text("abc"), 0x6A10}};
  for (const Case& c : cases) {
    Bytes p = packet(0x22, 0x22, 0x04, 1, 0xFFFF, c.payload);
    EXPECT_EQ(checksum(p), c.want);
    p[10] = 0x12, p[11] = 0x34, p[12] = 0xAB, p[13] = 0xCD;
    EXPECT_EQ(checksum(p), c.want) << "bytes 10-13 must not count";
  }
}

// The header announces 3 payload bytes, 17 in all, but only 16 are offered. Both builders must
// answer 0 instead of reading past the buffer.
TEST(PtChecksum, RefusesPacketLongerThanBuffer) {
  Bytes p = packet(0x22, 0x22, 0x04, 1, 0xFFFF, text("abc"));
  EXPECT_EQ(ptPktCmnBuildChecksum(p.data(), p.size() - 1), 0);
  EXPECT_EQ(ptPktCmnBuildMAC(p.data(), p.size() - 1, 1, 1), 0);
  EXPECT_EQ(ptPktCmnBuildChecksum(nullptr, 100), 0);
}

TEST(PtMac, CodeFieldAndAddressByteOrderDoNotMatter) {
  Bytes p = packet(0x22, 0x22, 0x04, 0x1234, 0xFFFF, counting(40));
  put_checksum(p);
  uint32_t addr = 0xC6120002;  // 198.18.0.2
  uint16_t want = mac(p, addr, 1);
  p[12] = 0x55, p[13] = 0xAA;
  EXPECT_EQ(mac(p, addr, 1), want);
  // Only the octet pairs a1^a4 and a2^a3 enter the key, and reversing the address keeps both:
  // C6^02 = C4 and 12^00 = 12 either way. An address ending in 3 gives C5, so the code has to
  // change.
  EXPECT_EQ(mac(p, __builtin_bswap32(addr), 1), want);
  EXPECT_NE(mac(p, 0xC6120003, 1), want) << "the address keys the code";
}

TEST(PtMac, ShortAuthenticationCoversNinePayloadBytes) {
  Bytes p = packet(0x22, 0x22, 0x84, 7, 0xFFFF, counting(30));
  put_checksum(p);
  const uint32_t addr = 0x0A0A0A02;
  uint16_t short_code = mac(p, addr, 0), full_code = mac(p, addr, 1);
  // Payload byte 9 on (offset 23) enters the short code only through the
  // checksum field, which is held here.
  Bytes q = p;
  // Short authentication ends at offset 22 (14 + 9 bytes), so 23 is the first byte outside it and
  // 43 is the last of the 44-byte packet. The stale checksum is kept on purpose, to separate what
  // the code covers itself from what reaches it through the checksum.
  q[23] ^= 0xFF;
  q[43] ^= 0x01;
  EXPECT_EQ(mac(q, addr, 0), short_code);
  EXPECT_NE(mac(q, addr, 1), full_code);
  Bytes r = p;
  r[22] ^= 0x01;  // payload byte 8
  EXPECT_NE(mac(r, addr, 0), short_code);
  // Through the checksum it does count.
  put_checksum(q);
  // The two flips do not cancel out: 0x40 became 0xBF and 0xCC became 0xCD, both in low bytes, so
  // the sum grows by 128 and the checksum field changes.
  EXPECT_NE(mac(q, addr, 0), short_code);
}

TEST(PtMac, EveryHeaderWordAndTheConstantsCount) {
  Bytes p = packet(0x22, 0x23, 0x00, 99, 0xFFFF, counting(5));  // odd total length
  put_checksum(p);
  const uint32_t addr = 0xC0A80001;
  uint16_t want = mac(p, addr, 1);
  // Offsets 4 and 5 are left out because a changed length would no longer fit the buffer, and 12
  // and 13 because they hold the code itself. Offset 18 is the single last byte of a 19-byte
  // packet. The checksum is not rebuilt, so each difference comes from the code alone.
  for (size_t off : {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 14, 18}) {
    Bytes q = p;
    q[off] ^= 0x10;
    EXPECT_NE(mac(q, addr, 1), want) << "offset " << off;
  }
  PtMacKeys k = kPtMacKeysDefault;
  k.c = 0x7FDE;
  ptPktCmnSetMACKeys(k);
  EXPECT_NE(mac(p, addr, 1), want);
  // The keys are shared by the whole process, so the defaults must be put back or later tests
  // would compute other codes. EXPECT does not leave the test on failure, so this line is reached
  // even when the comparison above fails.
  ptPktCmnSetMACKeys(kPtMacKeysDefault);
  EXPECT_EQ(mac(p, addr, 1), want);
}

// The class is the high nibble of class_type. F3 needs class 1, flag 0x80 and an ACK or NAK bit
// together, so a plain ACK or a short-authenticated class 2 packet keeps the caller's address.
// Classes 3 and 4 take F1 and F2 whatever the caller passes.
TEST(PtMac, KeyAddressPrecedence) {
  const uint32_t src = 0x0A000001;
  struct Case {
    uint8_t class_type, flags;
    uint32_t want;
  } cases[] = {
      {0x12, 0x81, kPtMacKeysDefault.f3},  // short-auth ACK
      {0x12, 0x82, kPtMacKeysDefault.f3},  // short-auth NAK
      {0x12, 0x01, src},                   // plain ACK
      {0x31, 0x84, kPtMacKeysDefault.f1},
      {0x34, 0x00, kPtMacKeysDefault.f1},
      {0x42, 0x00, kPtMacKeysDefault.f2},
      {0x22, 0x84, src},
      {0x53, 0x10, src},
  };
  for (const Case& c : cases) {
    Bytes p = packet(0x22, c.class_type, c.flags, 1, 0xFFFF, {});
    EXPECT_EQ(ptPktCmnSelectMACAddr(p.data(), src), c.want) << std::hex << int(c.class_type) << " " << int(c.flags);
  }
}

TEST(PtMac, SealThenCheckAndTamper) {
  Bytes p = packet(0x22, 0x22, 0x84, 3, 0xFFFF, counting(20));
  ASSERT_EQ(ptPktCmnSealPkt(p.data(), p.size(), 0xC6120002), 0);
  EXPECT_TRUE(ptPktCmnCheckPkt(p.data(), p.size(), 0xC6120002));
  EXPECT_FALSE(ptPktCmnCheckPkt(p.data(), p.size(), 0xC6120009));
  EXPECT_FALSE(ptPktCmnCheckPkt(p.data(), p.size() - 1, 0xC6120002)) << "length must match the header";
  // Flag 0x80 is set, so the code reaches only to offset 22. The flip at 33, the last byte, is
  // caught by the checksum, while the one at 13 damages the code field and leaves the checksum
  // valid.
  for (size_t off : {3, 7, 11, 13, 16, 33}) {
    Bytes q = p;
    q[off] ^= 0x04;
    EXPECT_FALSE(ptPktCmnCheckPkt(q.data(), q.size(), 0xC6120002)) << "offset " << off;
  }
}

class PtMacSettings : public testing_board::BoardTest {};

TEST_F(PtMacSettings, KeysComeFromTheParameterStore) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  Bytes p = packet(0x22, 0x31, 0x84, 5, 0xFFFF, counting(12));  // class 3: keyed by F1
  put_checksum(p);
  ptPktCmnLoadMACKeys();
  // The address 1 is only a filler: a class 3 packet is keyed by F1, which is what lets the
  // SIGMACADDR1 cases show in the code.
  uint16_t dflt = mac(p, ptPktCmnSelectMACAddr(p.data(), 1), 0);
  struct {
    const char* key;
    const char* value;
    bool changes;
  } cases[] = {
      {"SIGMACCONSTA", "0x0803", true}, {"SIGMACCONSTA", "2051", true},  // 0x0803 in decimal
      {"SIGMACADDR1", "192.0.2.9", true}, {"SIGMACCONSTB", "0x14021", false},  // too large: default kept
      {"SIGMACCONSTC", "7FDF", false},    // no prefix: not a number, default kept
      {"SIGMACADDR1", "300.1.1.1", false},
  };
  // A stored setting has no effect until the keys are loaded again, so each case stores, reloads
  // and then compares with the code of the default keys. Setting A to 0x0803 differs from the
  // default 0x0801 in a single bit.
  for (auto c : cases) {
    ASSERT_EQ(ConfigSetParam(c.key, c.value), CONFIG_OK);
    ptPktCmnLoadMACKeys();
    EXPECT_EQ(mac(p, ptPktCmnSelectMACAddr(p.data(), 1), 0) != dflt, c.changes) << c.key << "=" << c.value;
    ASSERT_EQ(ConfigSetParam(c.key, ""), CONFIG_OK);
  }
  ptPktCmnLoadMACKeys();
  EXPECT_EQ(mac(p, ptPktCmnSelectMACAddr(p.data(), 1), 0), dflt);
}

// ---- header writer and reader ----

TEST(PtHeader, SequenceSkipsFFFF) {
  // The counter is raised first and then returned, so 0 gives 1. After 0xFFFE it wraps to 0,
  // leaving out 0xFFFF, the value the non-ACK packets here carry in their ack field. Reading the
  // current number does not advance it.
  g_usPktTxMsgSeqNo = 0;
  EXPECT_EQ(ptPktTxGetNextSeqNoInc(), 1);
  g_usPktTxMsgSeqNo = 0xFFFD;
  EXPECT_EQ(ptPktTxGetNextSeqNoInc(), 0xFFFE);
  EXPECT_EQ(ptPktTxGetNextSeqNoInc(), 0);
  EXPECT_EQ(ptPktTxGetNextSeqNoInc(), 1);
  EXPECT_EQ(ptPktTxGetCurMsgSeqNo(), 1);
}

TEST(PtHeader, WriterFieldsSenderTypeAndRefusals) {
  uint8_t msg[4] = {0, 5, 0, 0};
  struct {
    uint8_t sender, want;
  } senders[] = {{0, 0x22}, {1, 0x00}, {2, 0x00}, {3, 0x00}, {4, 0x22}, {5, 0x22}, {6, 0x22}};
  for (auto s : senders) {
    msg[0] = s.sender;
    EXPECT_EQ(ptPktTxGetHeaderSndrType(msg, 0), s.want) << int(s.sender);
  }
  EXPECT_EQ(ptPktTxGetHeaderSndrType(nullptr, 0), 0);

  g_usPktTxMsgSeqNo = 0x1233;
  msg[0] = 0;
  uint8_t h[kPtPktHdrLen];
  // The 0xEE fill exposes any byte the writer leaves alone. The comparison below expects zeros at
  // 10 to 13, so the writer must clear the checksum and code fields itself.
  std::memset(h, 0xEE, sizeof h);
  ASSERT_EQ(ptPktTxSetPktHeader(h, msg, 0x22, 300, 0x84, 0xFFFF), 0);
  const uint8_t want[kPtPktHdrLen] = {18, 0x22, 0x22, 0x84, 0x01, 0x2C, 0x12, 0x34, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(h, want, sizeof h));

  // A class_type is refused when either nibble is zero, which these three values cover: both, the
  // low one and the high one.
  for (uint8_t ct : {0x00, 0x20, 0x02}) EXPECT_EQ(ptPktTxSetPktHeader(h, msg, ct, 0, 0, 0xFFFF), -1);
  // One byte more than the 1006 of the largest packet in the vector set.
  EXPECT_EQ(ptPktTxSetPktHeader(h, msg, 0x22, 1007, 0, 0xFFFF), -1);
  EXPECT_EQ(ptPktTxSetPktHeader(nullptr, msg, 0x22, 0, 0, 0xFFFF), -1);
  EXPECT_EQ(ptPktTxGetCurMsgSeqNo(), 0x1234) << "a refused header uses no sequence number";

  PtPktHeader r{};
  // The buffer holds 14 bytes although the header announces 300 of payload: the reader needs the
  // header only, and refuses 13 bytes.
  ASSERT_TRUE(ptPktHdrRead(h, sizeof h, &r));
  EXPECT_EQ(r.payloadLen, 300);
  EXPECT_EQ(r.seqNo, 0x1234);
  EXPECT_FALSE(ptPktHdrRead(h, 13, &r));
}

TEST(PtHeader, ConvertsFiveFieldsInPlaceAndSenderGroup) {
  uint8_t h[kPtPktHdrLen] = {18, 0xA1, 0x21, 0x04, 0x00, 0x03, 0xAB, 0xCD, 0xFF, 0xFF, 0x6A, 0x10, 0x01, 0x02};
  ASSERT_EQ(ptPktRxConvHdrNetToHost(h), 0);
  uint16_t f[5];
  // Copied out before comparing, since a byte array need not be aligned for 16-bit reads.
  std::memcpy(f, h + 4, 10);
  EXPECT_EQ(f[0], 3);
  EXPECT_EQ(f[1], 0xABCD);
  EXPECT_EQ(f[2], 0xFFFF);
  EXPECT_EQ(f[3], 0x6A10);
  EXPECT_EQ(f[4], 0x0102);
  EXPECT_EQ(h[1], 0xA1) << "bytes 0-3 untouched";
  EXPECT_EQ(ptPktRxConvHdrNetToHost(nullptr), -1);
  EXPECT_TRUE(ptPktHdrSndrIs(0xA1, kPtSndrTypePeer)) << "bit 7 is ignored";
  EXPECT_FALSE(ptPktHdrSndrIs(0x22, kPtSndrTypePeer));
}

// ---- vector file shared with the test peer ----

std::string vector_path() {
  // The path is taken from the source file's own location at compile time, so the test finds the
  // vectors without a setting as long as the source tree is still there.
  std::string f = __FILE__;
  return f.substr(0, f.rfind('/')) + "/../tools/vectors/packets.txt";
}

std::string to_hex(const Bytes& b) {
  std::string s;
  char x[3];
  for (uint8_t v : b) {
    std::snprintf(x, sizeof x, "%02x", v);
    s += x;
  }
  return s;
}

Bytes from_hex(const std::string& s) {
  Bytes b;
  // Takes two digits at a time; a lone last digit is ignored, so "abc" gives the single byte 0xAB.
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return b;
}

uint32_t parse_ip(const std::string& s) {
  in_addr a{};
  inet_pton(AF_INET, s.c_str(), &a);
  return ntohl(a.s_addr);
}

std::string ip_text(uint32_t h) {
  in_addr a{htonl(h)};
  char b[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, b, sizeof b);
  return b;
}

struct Vector {
  const char* name;
  uint8_t sndr, class_type, flags;
  uint16_t seq, ack;
  Bytes payload;
  uint32_t addr;  // the sender's address (receive-side default)
};

// The order matters, because the file is compared with this set line by line. After adding,
// changing or moving an entry, write the file again through DAXL_WRITE_VECTORS.
std::vector<Vector> vector_set() {
  Bytes peer_msg = {0xFE, 0xFE, 0xFE, 0xFE, 0x00, 0x02, 0x1F, 0x00, 0x03, 0x01, 0x01, 0x05};
  return {
      {"ack", 0x22, 0x12, 0x01, 2, 0x0102, {}, 0xC6120002},
      {"ack_short", 0x22, 0x12, 0x81, 3, 0x0203, {}, 0xC6120002},
      {"nak_short", 0x21, 0x12, 0x82, 40, 0x0004, {}, 0xC6120001},
      {"mppp_event_reliable", 0x22, 0x22, 0x04, 4, 0xFFFF, peer_msg, 0xC6120002},
      {"mppp_event_short", 0x22, 0x22, 0x84, 5, 0xFFFF, counting(30), 0xC6120002},
      {"mppp_command_from_peer", 0x21, 0x21, 0x84, 0x1234, 0xFFFF, peer_msg, 0xC6120001},
      {"mppp_multicast", 0x22, 0x22, 0x88, 6, 0xFFFF, peer_msg, 0xC6120002},
      {"pppp_command", 0x00, 0x31, 0x84, 7, 0xFFFF, counting(17), 0xC6120002},
      {"mpmp", 0x22, 0x42, 0x00, 8, 0xFFFF, text("xyz"), 0xC6120002},
      {"echo_request", 0x22, 0x53, 0x10, 9, 0xFFFF, text("ping"), 0xC6120002},
      {"odd_length", 0x22, 0x22, 0x04, 1, 0xFFFF, text("abc"), 0xC6120002},
      {"empty", 0x22, 0x22, 0x04, 1, 0xFFFF, {}, 0xC6120002},
      {"subcontrol", 0x22, 0x53, 0x44, 0xFFFE, 0xFFFF, {1, 1, 0, 8, 1, 6, 0, 0x15, 0xC6, 0x12, 0, 2}, 0xC6120002},
      {"largest", 0x22, 0x22, 0x04, 0x8000, 0xFFFF, counting(1006), 0x7F000001},
  };
}

TEST(PtVectors, FileMatchesTheCodes) {
  std::vector<Vector> set = vector_set();
  // Writing comes first and the stream closes with this block. When the variable names the
  // checked-in file, the same run then reads back and verifies what it has just written.
  if (const char* out = std::getenv("DAXL_WRITE_VECTORS")) {
    std::ofstream f(out);
    f << "# Whole signalling packets with their checksum and authentication code,\n"
         "# computed with the default constants A=0x0801 B=0x4021 C=0x7FDF D=0xFBFF\n"
         "# and key addresses F1=192.0.2.1 F2=192.0.2.2 F3=192.0.2.3.\n"
         "# One packet per line, fields separated by one space:\n"
         "#   name  sender-address  key-address  checksum  code  packet\n"
         "# sender-address: the address a receiver keys the code with by default (the\n"
         "# datagram's source); key-address: the one actually used once the class rules\n"
         "# (F1 class 3, F2 class 4, F3 short-authenticated ACK/NAK) apply. checksum and\n"
         "# code are the header fields at offsets 10 and 12 (4 hex digits); packet is\n"
         "# the whole datagram in lower-case hex, header fields in network order.\n";
    for (const Vector& v : set) {
      Bytes p = packet(v.sndr, v.class_type, v.flags, v.seq, v.ack, v.payload);
      ptPktCmnSealPkt(p.data(), p.size(), v.addr);
      char cm[16];
      std::snprintf(cm, sizeof cm, "%02x%02x %02x%02x", p[10], p[11], p[12], p[13]);
      f << v.name << ' ' << ip_text(v.addr) << ' ' << ip_text(ptPktCmnSelectMACAddr(p.data(), v.addr)) << ' '
        << cm << ' ' << to_hex(p) << '\n';
    }
  }

  std::ifstream f(vector_path());
  ASSERT_TRUE(f) << vector_path();
  std::string line;
  size_t n = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string name, sender, key, cs, code, hex;
    in >> name >> sender >> key >> cs >> code >> hex;
    Bytes p = from_hex(hex);
    SCOPED_TRACE(name);
    ASSERT_GE(p.size(), kPtPktHdrLen);
    // Given the sender's address only; the check has to apply the class rules itself.
    EXPECT_TRUE(ptPktCmnCheckPkt(p.data(), p.size(), parse_ip(sender)));
    EXPECT_EQ(ptPktCmnSelectMACAddr(p.data(), parse_ip(sender)), parse_ip(key));
    EXPECT_EQ(checksum(p), std::stoul(cs, nullptr, 16));
    int full = (p[3] & PT_FLAG_SHORTAUTH) ? 0 : 1;
    // Uses the key address from the file directly, so a wrong code is told apart from a wrong
    // choice of address, which the comparison above covers.
    EXPECT_EQ(mac(p, parse_ip(key), full), std::stoul(code, nullptr, 16));
    // The file's packets are the set above, byte for byte.
    ASSERT_LT(n, set.size());
    Bytes want = packet(set[n].sndr, set[n].class_type, set[n].flags, set[n].seq, set[n].ack, set[n].payload);
    ptPktCmnSealPkt(want.data(), want.size(), set[n].addr);
    EXPECT_EQ(to_hex(p), to_hex(want));
    ++n;
  }
  // Catches a file with too few packets; too many already stop at the bound check in the loop.
  EXPECT_EQ(n, set.size());
}

}  // namespace
