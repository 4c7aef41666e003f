// Query building, name reading and transaction ids of the DNS client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <ctime>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "board/bsp.h"
#include "board/testing/test_board.h"
#include "platform/dns.h"
#include "platform/fd.h"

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

// An unanswered query waits its time-out in board time: on a board that runs
// 20 times faster, a twentieth of it in host time.
TEST(DnsQuery, UnansweredWaitsTheTimeOutInBoardTime) {
  testing_board::BoardRoot board{{{"time_scale", "20"}}};
  // The scale in force (it is read once per process).
  timespec second{1, 0};
  bsp::scale_timespec(&second);
  const int64_t scale = 1000000000 / (second.tv_sec * 1000000000 + second.tv_nsec);
  // A server on a loopback address that takes the query and stays silent.
  const uint32_t server = ntohl(inet_addr("127.77.0.53"));
  UniqueFd silent = UniqueFd::socket(AF_INET, SOCK_DGRAM);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(server);
  if (::bind(silent.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
    GTEST_SKIP() << "no DNS port on a loopback address here";

  const int timeout_ms = 600;
  const uint64_t board0 = bsp::mono_ns();
  const auto host0 = std::chrono::steady_clock::now();
  DnsAnswer a[1];
  EXPECT_EQ(dnsquery(server, "host.test", 0, timeout_ms, a, 1), -100);
  const auto host_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - host0).count();
  EXPECT_GE(bsp::mono_ns() - board0, uint64_t{timeout_ms} * 1000000u);
  EXPECT_LT(host_ms, timeout_ms / scale + 300) << "time scale " << scale;
  uint8_t q[kDnsMsg];
  EXPECT_GT(::recv(silent.get(), q, sizeof q, MSG_DONTWAIT), 0) << "the query was sent";
}

}  // namespace
