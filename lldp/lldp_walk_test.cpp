// Tests: the walk of an LLDPDU's TLVs at its edges.
#include "lldp/lldp_walk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The walk as text: "type:length@offset" per whole TLV, then "|cut
// type:length@offset" for the TLV that runs past the data.
std::string walk(const Bytes& b) {
  // Also checks the walk's promises on each input, so every table row tests them without naming
  // them.
  LldpTlvWalk w(b.data(), b.size());
  LldpTlvRead t;
  std::string out;
  auto text = [](const LldpTlvRead& x) {
    return std::to_string(x.type) + ":" + std::to_string(x.length) + "@" + std::to_string(x.offset);
  };
  while (w.next(&t)) {
    if (!out.empty()) out += ' ';
    out += text(t);
    // The value starts right behind the 2-byte header and points into the caller's data; nothing
    // is copied.
    EXPECT_EQ(t.value, b.data() + t.offset + 2);
    EXPECT_LE(t.offset + 2 + t.length, b.size()) << "value inside the data";
  }
  if (w.cut()) {
    // next() fills t before it returns false for a cut TLV, so t describes that TLV here and not
    // the last whole one.
    out += "|cut " + text(t);
    EXPECT_EQ(t.value, nullptr);
  }
  // Once ended or cut, next() returns before it touches t.
  EXPECT_FALSE(w.next(&t)) << "the walk stays ended";
  return out;
}

TEST(LldpTlvWalk, EndsAfterEndOfLldpduOrAtTheFirstTlvThatRunsPast) {
  // The lengths follow from the 9-bit field: 0xFF 0xFF gives type 127 and length 511, while a lone
  // 0x03 is read as 0x03 0x00, type 1 and length 1 << 8 = 256.
  const struct {
    const char* name;
    Bytes pdu;
    std::string want;
  } cases[] = {
      {"chassis, port, TTL, end", {0x02, 1, 5, 0x04, 1, 3, 0x06, 2, 0, 120, 0, 0}, "1:1@0 2:1@3 3:2@6 0:0@10"},
      {"bytes after End Of LLDPDU are not read", {0x06, 2, 0, 120, 0, 0, 0xFE, 0xFF, 1}, "3:2@0 0:0@4"},
      {"End Of LLDPDU with a length is handed out and ends the walk", {0x00, 2, 1, 2, 0x06, 2, 0, 1}, "0:2@0"},
      {"zero-length TLV", {0x08, 0, 0x00, 0}, "4:0@0 0:0@2"},
      {"9-bit length", Bytes{0xFF, 0xFF}, "|cut 127:511@0"},
      {"value ends exactly at the end, no End Of LLDPDU",
       {0x06, 2, 0, 120}, "3:2@0|cut 0:0@4"},
      {"value runs past the end", {0x06, 2, 0, 120, 0xFE, 8, 0, 0x12, 0xBB}, "3:2@0|cut 127:8@4"},
      {"header cut after one byte reads a zero behind it", {0x06, 2, 0, 120, 0x03}, "3:2@0|cut 1:256@4"},
      {"empty data", {}, "|cut 0:0@0"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.pdu), c.want) << c.name;
}

TEST(LldpTlvWalk, ACutTlvKeepsTheHeaderBytesAsRead) {
  const Bytes pdu = {0x06, 2, 0, 120, 0xFE};
  LldpTlvWalk w(pdu.data(), pdu.size());
  LldpTlvRead t;
  ASSERT_TRUE(w.next(&t));
  ASSERT_FALSE(w.next(&t));
  ASSERT_TRUE(w.cut());
  EXPECT_EQ(t.head[0], 0xFE);
  EXPECT_EQ(t.head[1], 0);
  EXPECT_EQ(t.offset, 4u);
  // The constructor turns a null pointer's length 9 into 0, so nothing is read and the walk ends
  // as it does for empty data.
  LldpTlvWalk none(nullptr, 9);
  EXPECT_FALSE(none.next(&t));
  EXPECT_TRUE(none.cut());
}

}  // namespace
