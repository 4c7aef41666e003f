// Lookup argument checks and the gateway cache, without the network.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/arp.h"

namespace {

// Checks which lookup arguments are refused and how the gateway cache fills, with no frame
// expected on a wire. The cache cases write slots through gw_sethwaddr and read them back through
// the two getters, on a table zeroed before and after each test.
TEST(ArpArguments, FlagsAndBuffer) {
  sockaddr_in t{};
  uint8_t mac[6];
  EXPECT_EQ(gethwaddress(0, &t, mac, 0, 10), -1);
  EXPECT_EQ(gethwaddress(0, &t, mac, 0x10, 10), -1);
  EXPECT_EQ(gethwaddress(0, &t, nullptr, ARP_WAIT, 10), -2);
  // ARP_STRICT alone gets past the flag check, so the missing buffer decides the result.
  EXPECT_EQ(gethwaddress(0, &t, nullptr, ARP_STRICT, 10), -2);
}

// The gateway cache lives for the process: each case starts from an empty one.
class GatewayCacheRules : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(xarp::_gateway, 0, sizeof xarp::_gateway); }
  void TearDown() override { std::memset(xarp::_gateway, 0, sizeof xarp::_gateway); }
};

TEST_F(GatewayCacheRules, AddressThenFirstMacKept) {
  const uint8_t m1[6] = {2, 0, 0, 0, 0, 1}, m2[6] = {2, 0, 0, 0, 0, 2};
  uint32_t addr = 0;
  uint8_t mac[6] = {};
  EXPECT_EQ(gw_gethwaddr(0, &addr, mac), -1);
  gw_sethwaddr(0, 0xC6120001, nullptr);
  EXPECT_EQ(gw_gethwaddr(0, &addr, mac), -1) << "address alone";
  EXPECT_EQ(gw_getip(0), 0xC6120001u) << "cached address, no routing table read";
  gw_sethwaddr(0, 0xC6120001, m1);
  ASSERT_EQ(gw_gethwaddr(0, &addr, mac), 0);
  EXPECT_EQ(addr, 0xC6120001u);
  EXPECT_EQ(std::memcmp(mac, m1, 6), 0);
  // Address and MAC both change in this call, so the checks below show which of the two is taken
  // over.
  gw_sethwaddr(0, 0xC6120009, m2);
  ASSERT_EQ(gw_gethwaddr(0, &addr, mac), 0);
  EXPECT_EQ(addr, 0xC6120009u) << "the address follows";
  EXPECT_EQ(std::memcmp(mac, m1, 6), 0) << "the first MAC stays";
  EXPECT_EQ(gw_gethwaddr(1, &addr, mac), -1) << "slots are apart";
  EXPECT_EQ(gw_gethwaddr(4, &addr, mac), -1);
  EXPECT_EQ(gw_getip(3), 0u);
  EXPECT_EQ(gw_getip(4), 0u);
}

}  // namespace
