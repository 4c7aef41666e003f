// Conversions, the board kernel's IGMP entry, and the refusal of stack and
// route changes outside a namespace of the program's own.
#include "platform/netif.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"

namespace {

TEST(NetifConv, BroadcastAddress) {
  // The rule is address & mask with the bits below the lowest mask bit set. In the last row
  // 0x0A010203 & 0xFF00FF00 is 0x0A000200, and adding 0xFF gives 0x0A0002FF; address | ~mask would
  // give 0x0AFF02FF instead.
  struct Case {
    uint32_t addr, mask, bcast;
  } cases[] = {
      {0x0A010203, 0xFFFFFF00, 0x0A0102FF},  // 10.1.2.3/24
      {0x0A010203, 0xFFFF0000, 0x0A01FFFF},
      {0xC0A80181, 0xFFFFFF80, 0xC0A801FF},
      {0x0A010203, 0xFFFFFFFF, 0x0A010203},
      {0x0A010203, 0x00000000, 0xFFFFFFFF},
      {0x0A010203, 0xFF00FF00, 0x0A0002FF},  // not contiguous: bits below the lowest mask bit
  };
  for (const auto& c : cases) EXPECT_EQ(getbcastaddress(c.addr, c.mask), c.bcast) << std::hex << c.mask;
}

TEST(NetifConv, TextRingKeepsSixteenResults) {
  // One result more than the ring holds. The checks compare the pointers with each other, so they
  // work from any starting position of the ring.
  const char* p[17];
  for (uint32_t i = 0; i < 17; i++) p[i] = ipv4_inet_htoa(0xC0A80000u + i);
  std::set<const char*> distinct(p, p + 16);
  EXPECT_EQ(distinct.size(), 16u);
  // Starts at 1 because the seventeenth call has reused the buffer of p[0].
  for (int i = 1; i < 16; i++) EXPECT_EQ(std::string(p[i]), "192.168.0." + std::to_string(i));
  EXPECT_EQ(p[16], p[0]);
  EXPECT_STREQ(p[0], "192.168.0.16");
  // The longest possible text: 15 characters and the terminator fill a 16-byte buffer exactly.
  EXPECT_STREQ(ipv4_inet_htoa(0xFFFFFFFFu), "255.255.255.255");
}

TEST(NetifConv, DottedQuadParsing) {
  struct Case {
    const char* text;
    int ok;
    uint32_t addr;
  } cases[] = {
      {"192.168.1.10", 1, 0xC0A8010A}, {"0.0.0.0", 1, 0}, {"255.255.255.255", 1, 0xFFFFFFFF},
      {"010.001.0.1", 1, 0x0A010001}, {"256.1.1.1", 0, 0}, {"1.2.3", 0, 0},
      {"1.2.3.4.5", 0, 0}, {"1.2.3.4 ", 0, 0}, {" 1.2.3.4", 0, 0}, {"", 0, 0},
      {"a.b.c.d", 0, 0}, {"1..2.3", 0, 0}, {"1.2.3.0004", 0, 0}, {"1.2.3.-4", 0, 0},
  };
  for (const auto& c : cases) {
    // A marker value, to show that refused text leaves the output untouched.
    uint32_t a = 0x12345678;
    EXPECT_EQ(ipv4_inet_atoh(c.text, &a), c.ok) << c.text;
    EXPECT_EQ(a, c.ok ? c.addr : 0x12345678u) << c.text;
  }
  EXPECT_EQ(ipv4_inet_atoh(nullptr, nullptr), 0);
}

TEST(NetifConv, SocketAddress) {
  sockaddr_in sa;
  // Filled with a pattern so that a field set_sockaddr fails to write cannot pass as zero.
  std::memset(&sa, 0xAB, sizeof sa);
  set_sockaddr(&sa, 0xC6120001, 5588);
  EXPECT_EQ(sa.sin_family, AF_INET);
  EXPECT_EQ(sa.sin_port, htons(5588));
  EXPECT_EQ(sa.sin_addr.s_addr, htonl(0xC6120001));
  EXPECT_EQ(netif_name(0), std::string("eth0"));
  EXPECT_EQ(netif_name(1), std::string("wan0"));
  EXPECT_EQ(netif_name(2), std::string("eth1"));
  EXPECT_EQ(netif_name(3), nullptr);
}

TEST(NetifBoard, IgmpVersionGoesToTheBoardKernel) {
  testing_board::BoardRoot board;
  EXPECT_EQ(setigmpversion(0, 2), 0);
  EXPECT_EQ(sim::run_ctl("igmpversion"), "2\n");
  testing::internal::CaptureStdout();
  // The refused version is printed with errno 22 (EINVAL), and the kernel entry must still read 2
  // afterwards.
  EXPECT_EQ(setigmpversion(0, 7), -2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "sysctl - igmp_version err=22\n");
  EXPECT_EQ(sim::run_ctl("igmpversion"), "2\n");
  bool noted = false;
  for (auto& r : sim::records()) noted |= r == "sysctl net.ipv4.igmp_version 2";
  EXPECT_TRUE(noted);
}

// Unit tests run in the host's network namespace: every change is refused
// and the host keeps its settings.
TEST(NetifBoard, ChangesRefusedOutsideTheSandbox) {
  testing_board::BoardRoot board;
  // Where changes are allowed, the calls below would take effect and their expected refusals would
  // not come.
  if (bsp::net_changes_allowed()) GTEST_SKIP() << "running in a namespace of its own";
  auto ttl = [] {
    std::ifstream in("/proc/sys/net/ipv4/ip_default_ttl");
    std::string s;
    std::getline(in, s);
    return s;
  };
  std::string before = ttl();
  // Asks for a value that differs from the current one; otherwise an unchanged TTL would prove
  // nothing.
  EXPECT_EQ(setipoptions(0, before == "77" ? 78 : 77), -2);
  // All three entries are refused, so the result is -(1 + 2 + 4).
  EXPECT_EQ(settcpkeepalive(600, 30, 5), -7);
  EXPECT_EQ(ttl(), before);
  int n = get_route(-1, nullptr);
  EXPECT_EQ(route(0, 0xC6120707, 0xFFFFFFFF), 0);  // refusal not reported
  // route() returned 0 in spite of the refusal, so looking the route up is the way to learn
  // whether it was added.
  EXPECT_EQ(checkroutes(0xC6120707, 0xFFFFFFFF, 0), 0);
  testing::internal::CaptureStdout();
  // Unlike route(), staticroutes passes the refusal on, as EPERM.
  EXPECT_EQ(staticroutes(1, 0xC0A80100, 0xFFFFFF00, 0, 0), EPERM);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(get_route(-1, nullptr), n);
}

}  // namespace
