// Address, MAC and hex texts.
#include "base/text.h"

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

}  // namespace
