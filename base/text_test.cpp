// Address, MAC and hex texts.
#include "base/text.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Text, Ipv4FormsAndParsing) {
  const uint8_t b[4] = {198, 18, 0, 2};
  EXPECT_STREQ(text::ipv4(b).s, "198.18.0.2");
  EXPECT_STREQ(text::ipv4_host(0xC6120002u).s, "198.18.0.2");
  EXPECT_STREQ(text::ipv4_net(htonl(0xFFFFFFFFu)).s, "255.255.255.255");
  EXPECT_STREQ(text::ipv4_net(0).s, "0.0.0.0");

  struct Case {
    const char* in;
    bool ok;
    uint32_t host;
  } cases[] = {
      {"198.18.0.2", true, 0xC6120002u}, {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFFu}, {"1.2.3", false, 0},
      {"256.1.1.1", false, 0}, {"1.2.3.4 ", false, 0},
      {"", false, 0}, {nullptr, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in ? c.in : "(null)");
    uint32_t net = 0x5A5A5A5Au;
    EXPECT_EQ(text::parse_ipv4(c.in, &net), c.ok);
    EXPECT_EQ(net, c.ok ? htonl(c.host) : 0x5A5A5A5Au) << "untouched on failure";
    EXPECT_EQ(text::ipv4_net_of(c.in), c.ok ? htonl(c.host) : 0u);
  }
}

TEST(Text, MacHexAndCopies) {
  const uint8_t m[6] = {0x02, 0xDA, 0x00, 0xAB, 0xCD, 0xEF};
  EXPECT_STREQ(text::mac(m).s, "02:da:00:ab:cd:ef");
  EXPECT_STREQ(text::mac_hex(m).s, "02da00abcdef");

  char out[9];
  EXPECT_STREQ(text::hex(m, 6, out, sizeof out), "02da00ab") << "whole bytes only";
  EXPECT_STREQ(text::hex(m, 6, out, sizeof out, ' '), "02 da 00") << "whole bytes only";
  EXPECT_STREQ(text::hex(m, 0, out, sizeof out), "");

  char small[8];
  text::put(small, text::mac(m));
  EXPECT_STREQ(small, "02:da:0") << "cut to the room, terminated";

  for (char c : {'0', '9', 'a', 'f', 'A', 'F'}) EXPECT_GE(text::hex_digit(c), 0) << c;
  EXPECT_EQ(text::hex_digit('b'), 11);
  EXPECT_EQ(text::hex_digit('C'), 12);
  for (char c : {'g', 'G', ' ', '\0', ':', '/'}) EXPECT_EQ(text::hex_digit(c), -1) << int(c);
}

// The hex-text parser: pairs, either case, up to the first character that
// is no digit, a last digit without its pair or the end of the room.
TEST(Text, HexTextParser) {
  struct Case {
    const char* text;
    size_t room;
    std::vector<uint8_t> want;
    bool exact;  // text is exactly 2 x room digits
  } cases[] = {
      {"00a0B1c2d3e4", 6, {0x00, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4}, true},
      {"DEADbeef", 4, {0xDE, 0xAD, 0xBE, 0xEF}, true},
      {"0a1", 6, {0x0A}, false},           // odd length: the lone digit is left
      {"0a1", 1, {0x0A}, false},
      {"12x4", 2, {0x12}, false},          // a bad digit ends it, its pair unwritten
      {"1x34", 2, {}, false},
      {"g0", 1, {}, false},
      {" 12", 2, {}, false},
      {"0102030405", 2, {0x01, 0x02}, false},  // the room ends it
      {"", 3, {}, false},
      {"", 0, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[8];
    std::memset(out, 0x55, sizeof out);
    size_t n = text::unhex(c.text, std::strlen(c.text), out, c.room);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.want);
    EXPECT_EQ(out[n], 0x55) << "nothing past what it reports";
    EXPECT_EQ(text::unhex_exact(c.text, std::strlen(c.text), out, c.room), c.exact);
  }
  // The length bounds what is read: a C string's end is never passed.
  const char buf[4] = {'a', 'b', '\0', '1'};
  uint8_t out[2] = {};
  EXPECT_EQ(text::unhex(buf, sizeof buf, out, 2), 1u);
  EXPECT_EQ(text::unhex("abcd", 3, out, 2), 1u);
}

}  // namespace
