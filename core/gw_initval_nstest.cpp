// DHCP mode takes the own identity from eth0 of the sandbox.
#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "board/testing/test_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/gw_config.h"
#include "core/testing/boot_env.h"
#include "platform/config.h"

namespace {

// Runs the start-up configuration in DHCP mode and checks that the own identity comes from eth0,
// then asks the eth0 readers directly. The expected own and gateway addresses come from
// environment variables with defaults, so they must match how the sandbox's interface is set up.
std::string env(const char* name, const char* dflt) {
  const char* v = std::getenv(name);
  return v ? v : dflt;
}

class DhcpStart : public testing_board::BoardTest {};

TEST_F(DhcpStart, IdentityFromEth0AndTheKeysInUse) {
  std::string ip = env("DAXL_GW_IP", "198.18.0.2"), lan = env("DAXL_LAN_IP", "198.18.0.1");
  // These addresses differ from the defaults expected of eth0, so a value wrongly taken from the
  // boot environment shows up below.
  test_bootenv::use(board_, {{"ipaddr", "10.10.10.248"}, {"gatewayip", "10.10.10.1"},
                         {"netmask", "255.0.0.0"}, {"mac", "02:da:00:00:00:02"}});
  config_testing::forget();
  ConfigParamInit();
  ConfigSetParam("IF0DHCP", "DHCP");
  ConfigSetParam("IF0VLANTAG_A", "12");
  ConfigSetParam("IF0IPDNS_A", "198.18.0.1");
  // The keys must be in the store before GW_InitVal runs, as it loads its settings from there.
  ConfigCommit();
  config_testing::forget();
  ASSERT_EQ(GW_InitVal(), 1);
  EXPECT_EQ(g_bDhcpMode, 1);
  EXPECT_EQ(g_dwLocalIpAddr, inet_addr(ip.c_str()));
  EXPECT_EQ(g_dwLocalNetMask, inet_addr("255.255.255.0"));
  EXPECT_EQ(g_dwRouterIpAddr, inet_addr(lan.c_str()));
  EXPECT_EQ(g_oMacAddress[5], 2);
  char v[100];
  ASSERT_EQ(ConfigGetParam("IF0IPADDRESS_A", v, sizeof v), CONFIG_OK);
  EXPECT_EQ(std::string(v), ip);
  ASSERT_EQ(ConfigGetParam("IF0IPGATEWAY_A", v, sizeof v), CONFIG_OK);
  EXPECT_EQ(std::string(v), lan);
  ASSERT_EQ(ConfigGetParam("IF0DHCP_A", v, sizeof v), CONFIG_OK);
  EXPECT_STREQ(v, "Dynamic");
  // This key and the next were set before the start, so finding neither shows that old in-use
  // values are removed.
  EXPECT_EQ(ConfigGetParam("IF0VLANTAG_A", v, sizeof v), CONFIG_NOT_FOUND);
  EXPECT_EQ(ConfigGetParam("IF0IPDNS_A", v, sizeof v), CONFIG_NOT_FOUND);
  // The fixed-mode keys are not taken from the boot environment.
  EXPECT_EQ(ConfigGetParam("IF0IPADDRESS", v, sizeof v), CONFIG_NOT_FOUND);
}

TEST(Eth0, AddressNetmaskGateway) {
  uint32_t a = 0, m = 0, g = 0;
  // A reader returns 1 on success; stopping otherwise keeps the zero start values from being
  // compared.
  ASSERT_EQ(get_my_ip_addr(&a), 1);
  ASSERT_EQ(get_my_netmask_addr(&m), 1);
  ASSERT_EQ(get_my_gateway_addr(&g), 1);
  EXPECT_EQ(a, inet_addr(env("DAXL_GW_IP", "198.18.0.2").c_str()));
  EXPECT_EQ(m, inet_addr("255.255.255.0"));
  EXPECT_EQ(g, inet_addr(env("DAXL_LAN_IP", "198.18.0.1").c_str()));
}

}  // namespace
