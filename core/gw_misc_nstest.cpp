// The routines the console's diagnostics will use, against the sandbox's
// LAN host: the router's MAC by the ARP engine, the kernel ARP table.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "board/testing/test_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_tick.h"
#include "platform/arp.h"
#include "platform/log.h"

namespace {

std::string env(const char* name, const char* dflt) {
  const char* v = std::getenv(name);
  // A variable that is set but empty is returned as it is; the default applies only when it is
  // absent.
  return v ? v : dflt;
}

std::string mac_text(const uint8_t* m) {
  // Six pairs of digits, five colons and the terminator make 18.
  char t[18];
  std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

class RouterMac : public testing_board::BoardTest {};

// The cases build on each other: the MAC learned in the third must survive the fourth and the
// failed lookup of the fifth, so their order matters.
TEST_F(RouterMac, AskedEveryTwentyMinutesAndKeptWhenItChanges) {
  const std::string lan = env("DAXL_LAN_IP", "198.18.0.1"), lan_mac = env("DAXL_LAN_MAC", "02:da:00:00:00:01");
  const struct {
    const char* name;
    // The lookup is due when the tick is a multiple of 60000: 60001 does nothing, while 60000,
    // 120000 and 180000 ask.
    uint32_t tick;
    const char* router;  // "" for none
    bool ok;             // the lookup answered
    const char* line;    // expected trace, "" for none
    std::string mac;     // g_oRouterMacAddr afterwards
  } cases[] = {
      {"not due", 60001, lan.c_str(), true, "", "00:00:00:00:00:00"},
      {"no router", 60000, "", true, "", "00:00:00:00:00:00"},
      {"the router answers", 60000, lan.c_str(), true, "Router Mac Changed=", lan_mac},
      {"the same MAC again", 120000, lan.c_str(), true, "", lan_mac},
      {"nobody answers", 180000, "198.18.0.77", false, " Fail gethwaddress 20 minutes >>> value = -7", lan_mac},
  };
  aucSeverity_g[LOG_MOD_GW] = 1;  // the trace of these lines
  // Starts from zero so that the router's first answer counts as a change and is traced.
  std::memset(g_oRouterMacAddr, 0, sizeof g_oRouterMacAddr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimeCountInterval = c.tick;
    g_dwRouterIpAddr = c.router[0] ? inet_addr(c.router) : 0;
    // Set before each call, so a lookup that switched the watchdog off and did not restore it
    // would be caught below.
    g_bWatchdog = 1;
    testing::internal::CaptureStdout();
    int rc = GetRouterIPAddress();
    std::string out = testing::internal::GetCapturedStdout();
    // 0 and 1 both pass as success, including the cases where nothing was asked.
    EXPECT_EQ(rc == 0 || rc == 1, c.ok) << rc;
    if (c.line[0])
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("Router Mac"), std::string::npos) << out;
    EXPECT_EQ(mac_text(g_oRouterMacAddr), c.mac);
    EXPECT_EQ(g_bWatchdog.load(), 1) << "the watchdog is on again";
  }
  // The trace level and the tick are globals shared with later tests, so both are put back.
  aucSeverity_g[LOG_MOD_GW] = 6;
  TimeCountInterval = 0;
}

TEST(KernelArpTable, EntryOfAnAddressOrTheFailure) {
  const uint32_t known = ntohl(inet_addr("198.18.0.66")), unknown = ntohl(inet_addr("198.18.0.67"));
  const uint8_t mac[6] = {2, 0xda, 0, 0, 0, 0x66};
  // The first case depends on this entry, so the test stops here if the kernel does not take it.
  ASSERT_EQ(setarpentry(0, known, mac, 0), 0);
  const struct {
    const char* name;
    uint32_t addr;
    int rc;
    std::string lines;
  } cases[] = {
      {"in the table", known, 0, "arp_table_getentry :ioctl succeded.\r\nIP:c6120042, MAC:02 da 00 00 00 66\r\n"},
      {"not in the table", unknown, -4, "arp_table_getentry : ioctl failed. !!! SIOCGARP errno:6\r\nIP:c6120043\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t got[6] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(arp_table_getentry(c.addr, got), c.rc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
    // A failed lookup is judged by its return code and trace alone.
    if (c.rc == 0) {
      EXPECT_EQ(std::memcmp(got, mac, 6), 0);
    }
  }
  // The kernel's table outlives the test, so the entry is removed again.
  delarpentry(0, known);
}

}  // namespace
