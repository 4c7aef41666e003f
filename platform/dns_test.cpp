// Query building, name reading and transaction ids of the DNS client.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/dns.h"

namespace {

TEST(DnsMakeQuery, MessageBytes) {
  uint8_t buf[kDnsMsg];
  ASSERT_EQ(dns_makequery(0x1234, buf, sizeof buf, "ab.c"), 18 + 4);
  const std::vector<uint8_t> want = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
                                     2,    'a',  'b',  1,    'c', 0, 0, 1, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + want.size()), want);
}

TEST(DnsMakeQuery, NamesAndLimits) {
  const std::string l63(63, 'a'), l64(64, 'a');
  // 253 characters: the longest name (255 bytes on the wire).
  const std::string n253 = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'b');
  struct Case {
    std::string name;
    int size;
    int len;
  } cases[] = {
      {"host.test", kDnsMsg, 27},
      {"host.test.", kDnsMsg, 27},
      {l63 + ".x", kDnsMsg, 18 + 65},
      {n253, kDnsMsg, 12 + 255 + 4},
      {n253 + "b", kDnsMsg, 0},          // 256 bytes on the wire
      {l64 + ".x", kDnsMsg, 0},          // label over 63
      {"", kDnsMsg, 0},
      {".", kDnsMsg, 0},
      {"a..b", kDnsMsg, 0},
      {".a", kDnsMsg, 0},
      {"host.test", 26, 0},               // one byte short
      {"host.test", 27, 27},
      {"host.test", 0, 0},
      {"host.test", -1, 0},
  };
  for (auto& c : cases) {
    uint8_t buf[kDnsMsg];
    EXPECT_EQ(dns_makequery(1, buf, c.size, c.name.c_str()), c.len) << c.name.substr(0, 20) << " size " << c.size;
  }
  uint8_t buf[kDnsMsg];
  EXPECT_EQ(dns_makequery(1, buf, sizeof buf, nullptr), 0);
}

// Message: header, then "a.b" at 12, "x" + pointer to 12 at 17.
std::vector<uint8_t> base() {
  std::vector<uint8_t> m(12, 0);
  for (int b : {1, int('a'), 1, int('b'), 0, 1, int('x'), 0xC0, 12}) m.push_back(static_cast<uint8_t>(b));
  return m;
}

TEST(DnsCopyName, ReadsAndRejects) {
  struct Case {
    const char* what;
    std::vector<uint8_t> msg;
    int pos;
    int used;
    std::string text;
  };
  std::vector<Case> cases = {
      {"plain name", base(), 12, 5, "a.b"},
      {"label and pointer", base(), 17, 4, "x.a.b"},
      {"pointer only", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0xC0, 12}, 15, 2, "a"},
      {"root name", {0}, 0, 1, ""},
      {"label past the end", {3, 'a', 'b'}, 0, -1, ""},
      {"no final zero", {1, 'a'}, 0, -1, ""},
      {"pointer byte cut", {1, 'a', 0xC0}, 0, -1, ""},
      {"pointer past the end", {0xC0, 40}, 0, -1, ""},
      {"pointer to itself", {1, 'a', 0xC0, 0}, 0, -1, ""},
      {"pointer forward", {0xC0, 2, 1, 'a', 0}, 0, -1, ""},
      {"label type 01", {0x41, 'a', 0}, 0, -1, ""},
      {"label type 10", {0x81, 'a', 0}, 0, -1, ""},
      {"position outside", {0}, 1, -1, ""},
  };
  // Loop through two names: X at 0 = "b" -> Y, Y at 4 = "c" -> X.
  cases.push_back({"two names pointing at each other", {1, 'b', 0xC0, 4, 1, 'c', 0xC0, 0}, 4, -1, ""});
  // 255 bytes on the wire are accepted, 256 are not.
  for (int extra : {0, 1}) {
    std::vector<uint8_t> m;
    for (int i = 0; i < 3; i++) {
      m.push_back(63);
      m.insert(m.end(), 63, 'a');
    }
    m.push_back(static_cast<uint8_t>(61 + extra));
    m.insert(m.end(), 61 + extra, 'b');
    m.push_back(0);
    cases.push_back({extra ? "256 bytes" : "255 bytes", m, 0, extra ? -1 : 255,
                     extra ? "" : std::string(63, 'a') + "." + std::string(63, 'a') + "." + std::string(63, 'a') +
                                      "." + std::string(61, 'b')});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The message on the heap at its exact size: ASan sees any read past it.
    std::vector<uint8_t> heap(c.msg);
    char text[kDnsText];
    int len = -5;
    int used = dns_copy_name(heap.data(), static_cast<int>(heap.size()), c.pos, text, &len);
    EXPECT_EQ(used, c.used);
    if (used >= 0) {
      EXPECT_EQ(std::string(text), c.text);
      EXPECT_EQ(len, static_cast<int>(c.text.size()));
    }
  }
}

TEST(DnsTransactionId, RandomNonZeroNeverRepeatedAtOnce) {
  std::set<uint16_t> seen;
  int sequential = 0;
  uint16_t prev = dns_gettid(1);
  for (int i = 0; i < 2000; i++) {
    uint16_t id = dns_gettid(1);
    EXPECT_NE(id, 0);
    EXPECT_NE(id, prev);
    if (id == static_cast<uint16_t>(prev + 1)) sequential++;
    seen.insert(id);
    prev = id;
  }
  EXPECT_LT(sequential, 10);
  EXPECT_GT(seen.size(), 1900u);
}

}  // namespace
