// Start-up configuration against the real parameter store in a board root
// and a boot-environment driver.
#include "core/base/gw_initval.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/daxl.h"
#include "core/gw_config.h"
#include "voice/passthru_table.h"
#include "voice/vp_conf.h"
#include "voice/vp_ports.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "core/gw_register.h"
#include "core/testing/boot_env.h"
#include "platform/config.h"
#include "platform/kpriv.h"
#include "voice/voice_if.h"

namespace {

using Keys = std::map<std::string, std::string>;

// Each test gets a fresh board root and an unread parameter store. The helpers are static because
// the check functions in the case table capture nothing and so have no fixture object to call them
// on.
class InitVal : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    // Drops what the store holds in memory, so that nothing read by an earlier test answers for
    // this board root.
    config_testing::forget();
    std::memset(g_oMacAddress, 0, sizeof g_oMacAddress);  // as at load: read from the boot environment
    test_bootenv::use(board_, {{"ipaddr", "198.18.0.2"},
                           {"gatewayip", "198.18.0.1"},
                           {"netmask", "255.255.255.0"},
                           {"mac", "02:da:00:00:00:07"}});
  }
  void TearDown() override { config_testing::forget(); }

  // Stores keys, starts over as a restart would and runs the configuration.
  // Start-up steps 5 and 9: the globals reset, then the configuration.
  int start(const Keys& keys) {
    // The globals go first: a value left by the previous start would otherwise pass for one that
    // the configuration had set.
    GW_SetGlobalVar();
    ConfigParamInit();
    for (auto& [k, v] : keys) ConfigSetParam(k.c_str(), v.c_str());
    // The commit has to come before forget(), which keeps only what was written out; GW_InitVal()
    // then reads the keys back as after a real restart.
    ConfigCommit();
    config_testing::forget();
    return GW_InitVal();
  }
  static std::string key(const char* name) {
    char v[100];
    // The marker keeps an absent key apart from one stored with an empty value.
    return ConfigGetParam(name, v, sizeof v) == CONFIG_OK ? v : "<missing>";
  }
  static bool noted(const std::string& what) {
    // Matches any part of a record, so a prefix such as "kpriv vlan set" finds the call whatever
    // its arguments were.
    for (auto& r : sim::records())
      if (r.find(what) != std::string::npos) return true;
    return false;
  }
};

TEST_F(InitVal, EmptyStoreWritesTheDefaultsAndTheIdentity) {
  ASSERT_EQ(start({}), 1);
  Keys want = {{"IPMODE", "LOCAL"},           {"SETDIRECTSENDING", "YES"}, {"HUBPIPADDRESS", "10.10.10.2"},
               {"IF0DHCP", "FIXED"},          {"IF0DHCP_A", "Static"},     {"NETWORK_JITTER", "20"},
               {"IF0ENABLED", "YES"},         {"IMPEDANCE", "0000"},       {"IF0IPADDRESS", "198.18.0.2"},
               {"IF0IPADDRESS_A", "198.18.0.2"}, {"IF0IPGATEWAY", "198.18.0.1"},
               {"IF0IPGATEWAY_A", "198.18.0.1"}, {"IF0IPNETMASK", "255.255.255.0"},
               {"IF0IPNETMASK_A", "255.255.255.0"}, {"IF0MAC", "02:da:00:00:00:07"}};
  // The addresses and the MAC in this list are those of the boot environment set in SetUp(); the
  // other values are built-in defaults.
  for (auto& [k, v] : want) EXPECT_EQ(key(k.c_str()), v) << k;
  // Written, then committed by the configuration's own commit.
  config_testing::forget();
  EXPECT_EQ(key("HUBPIPADDRESS"), "10.10.10.2");
  EXPECT_STREQ(g_szHUBPIpAddr, "");  // the peer default is taken at the next start
  EXPECT_EQ(g_dwLocalIpAddr, inet_addr("198.18.0.2"));
  EXPECT_EQ(g_dwRouterIpAddr, inet_addr("198.18.0.1"));
  // In local mode the retry time is spread by the last MAC byte: 07 gives 7 % 5 = 2, so 2 * 100 +
  // 100 = 300.
  EXPECT_EQ(RetrySec, (7 % 5) * 100 + 100);
  EXPECT_EQ(g_bRemoteMode, 0);
  EXPECT_EQ(g_blUseDirectSend, 1);
  // 0xFFFF stands for no tag, since 0 is a tag of its own; without a stored tag the one in the
  // kernel is reset too.
  EXPECT_EQ(g_wVlanTag, 0xFFFF);
  EXPECT_TRUE(noted("kpriv vlan reset eth0"));
  EXPECT_EQ(g_uiConId[31], -1);
  // The part IDs are a base plus the index: 2000 + 63 here and 3000 + 5 below.
  EXPECT_EQ(g_auiRPartId[63], 2063u);
  EXPECT_EQ(g_auiLPartId[5], 3005u);
}

struct StartCase {
  const char* name;
  Keys keys;
  // A plain function pointer, run after a start that returned 1; it sees the results through the
  // globals, the store and the board's records.
  void (*check)();
};

TEST_F(InitVal, StoredKeysStartAsConfigured) {
  const StartCase cases[] = {
      {"remote", {{"IPMODE", "REMOTE"}, {"SETDIRECTSENDING", "YES"}, {"HUBPIPADDRESS", "198.18.0.1"}},
       [] {
         EXPECT_EQ(g_bRemoteMode, 1);
         // Remote mode overrules the stored YES for direct sending, and its retry time is a fixed
         // 10 instead of the 300 this MAC would give.
         EXPECT_EQ(g_blUseDirectSend, 0);
         EXPECT_EQ(RetrySec, 10);
         EXPECT_STREQ(g_szHUBPIpAddr, "198.18.0.1");
         EXPECT_EQ(g_dwHUBPIpAddr, inet_addr("198.18.0.1"));
         EXPECT_STREQ(PeerIdentityGet().ip, "198.18.0.1") << "published for the other threads";
         EXPECT_EQ(g_bUniCast, 1);
       }},
      {"local without direct sending", {{"IPMODE", "other"}, {"SETDIRECTSENDING", "NO"}},
       [] {
         EXPECT_EQ(g_bRemoteMode, 0);
         EXPECT_EQ(g_blUseDirectSend, 0);
         // A mode that is not known starts as local, and the stored word is replaced to match.
         EXPECT_EQ(key("IPMODE"), "LOCAL");
       }},
      {"reset cause 33", {{"RESETCAUSE", "33"}},
       [] {
         EXPECT_EQ(g_oStartPoint, 3);
         // The cause is used up by the start that reads it: NO is stored in its place, and the
         // next case shows that NO gives start point 0.
         EXPECT_EQ(key("RESETCAUSE"), "NO");
       }},
      {"reset cause NO", {{"RESETCAUSE", "NO"}}, [] { EXPECT_EQ(g_oStartPoint, 0); }},
      {"vlan 0", {{"IF0VLANTAG", "0"}, {"IF0PRIORITYTAG", "5"}},
       [] {
         EXPECT_EQ(g_wVlanTag, 0);
         EXPECT_EQ(g_oPriorityTag, 5);
         uint8_t prio = 0;
         uint16_t vlan = 0xFFFF;
         // Reads the tag back through the driver, which proves that priority and VLAN reached the
         // kernel and not just the globals.
         EXPECT_EQ(getvlantag(0, &prio, &vlan), 0);  // the board kernel holds the tag
         EXPECT_EQ(prio, 5);
         EXPECT_EQ(vlan, 0);
       }},
      {"vlan empty", {{"IF0VLANTAG", ""}},
       [] {
         EXPECT_EQ(g_wVlanTag, 0xFFFF);
         EXPECT_TRUE(noted("kpriv vlan reset eth0"));
         // With no tag set the read fails with -3; both output pointers may then be null.
         EXPECT_EQ(getvlantag(0, nullptr, nullptr), -3);
       }},
      {"vlan out of range", {{"IF0VLANTAG", "5000"}},
       [] {
         EXPECT_EQ(g_wVlanTag, 0xFFFF);
         // 5000 does not fit the 12-bit VLAN ID, so it is dropped before the driver is asked to
         // set anything.
         EXPECT_FALSE(noted("kpriv vlan set"));
         EXPECT_EQ(getvlantag(0, nullptr, nullptr), -3);
       }},
      {"impedance 3", {{"IMPEDANCE", "3000"}}, [] { EXPECT_EQ(g_impedance, 3); }},
      {"impedance 7", {{"IMPEDANCE", "7000"}}, [] { EXPECT_EQ(g_impedance, 0); }},
      {"impedance minus", {{"IMPEDANCE", "-1"}}, [] { EXPECT_EQ(g_impedance, 0); }},
      {"peer mac", {{"HUBPMACADDRESS", "00a0B1c2d3e4"}},
       [] {
         // The key is 12 hex digits without separators, in either case: "a0" and "B1" become 0xA0
         // and 0xB1.
         const uint8_t want[6] = {0x00, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4};
         EXPECT_EQ(std::memcmp(g_oHUBPMacAddr, want, 6), 0);
       }},
      {"dual filter off, mixed-case word", {{"DUALFILTER", "DISABLED"}, {"ECHOCANPARASTD", "aB3f"}},
       [] {
         EXPECT_EQ(g_DualFilterEnabled, 0);
         // One stored word serves both echo canceller commands while the dual filter is off. Word
         // 4 is the parameter, and "aB3f" reads as 0xAB3F.
         EXPECT_EQ(PassThru_GetWord(VOIP_ECHOCAN_ENABLE, 4), 0xAB3F);
         EXPECT_EQ(PassThru_GetWord(DUAL_FILTER_ECAN_ENABLE, 4), 0xAB3F);
       }},
      {"dual filter attenuated", {{"DUALFILTER", "DFDATTEN"}, {"FAXECHOCANPARA", "1234"}},
       [] {
         EXPECT_EQ(g_DualFilterEnabled, 1);
         // With the filter on and no standard word stored, the dual filter command holds 0x9207;
         // the fax word below goes to both fax commands.
         EXPECT_EQ(PassThru_GetWord(DUAL_FILTER_ECAN_ENABLE, 4), 0x9207);
         EXPECT_EQ(PassThru_GetWord(FAX_VOIP_ECHOCAN_ENABLE, 4), 0x1234);
         EXPECT_EQ(PassThru_GetWord(FAX_DUAL_FILTER_ECAN_ENABLE, 4), 0x1234);
         EXPECT_EQ(g_bFaxEchoCanConfig, 1);
       }},
      {"jitter and switches", {{"NETWORK_JITTER", "60"}, {"ECENABLED", "ON"}, {"SETVOISIDET", "ONx"}},
       [] {
         EXPECT_EQ(g_wNetJitter, 60);
         // The jitter value is kept twice, in the global and in word 6 of the jitter buffer
         // command, and the two have to agree.
         EXPECT_EQ(PassThru_GetWord(VOIP_JB_OPT, 6), 60);
         EXPECT_EQ(g_bEcControlEnabled, 1);
         // A switch needs the exact word: "ONx" leaves it off.
         EXPECT_EQ(g_bSetVoiSiDetect, 0);
       }},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Old records must go before each case: the tag set by "vlan 0" would otherwise fail the
    // out-of-range case, which expects no such record.
    sim::reset_for_test();
    test_bootenv::use(board_, {{"ipaddr", "198.18.0.2"}, {"gatewayip", "198.18.0.1"},
                           {"netmask", "255.255.255.0"}, {"mac", "02:da:00:00:00:07"}});
    // Defaults and keys written by the case before would count as stored settings in this one.
    ConfigClearAll();
    ASSERT_EQ(start(c.keys), 1);
    c.check();
  }
}

TEST_F(InitVal, NoIdentityFailsBeforeTheResetCause) {
  test_bootenv::use(board_, {{"ipaddr", "198.18.0.2"}});  // no gateway, netmask or MAC
  EXPECT_EQ(start({{"RESETCAUSE", "11"}}), 0);
  // The start gives up before it looks at the reset cause, so the cause stays stored for a later
  // start that succeeds.
  EXPECT_EQ(g_oStartPoint, 0);
  EXPECT_EQ(key("RESETCAUSE"), "11");
  EXPECT_EQ(RetrySec, 100);  // a MAC that was not read counts as zero
}

TEST_F(InitVal, BootEnvironmentWriters) {
  // The arguments run address, netmask, gateway, all in network byte order; swapping the last two
  // would still compile.
  SetLocalNetwork(inet_addr("10.1.2.3"), inet_addr("255.255.0.0"), inet_addr("10.1.0.1"));
  EXPECT_EQ(test_bootenv::get("ipaddr"), "10.1.2.3");
  EXPECT_EQ(test_bootenv::get("gatewayip"), "10.1.0.1");
  EXPECT_EQ(test_bootenv::get("netmask"), "255.255.0.0");
  EXPECT_EQ(SetLocalServerIP(inet_addr("10.9.8.7")), 0);
  EXPECT_EQ(test_bootenv::get("serverip"), "10.9.8.7");
  EXPECT_EQ(GetLocalServerIP(), inet_addr("10.9.8.7"));
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(SetLocalMacAddress(mac), 0);
  EXPECT_EQ(test_bootenv::get("ethaddr"), "02:11:22:33:44:55");
}

TEST_F(InitVal, IpsecKeysComeFromTheSettingsFile) {
  ::mkdir("etc", 0755);
  // The path is relative to the working directory, so the file belongs to whatever root the
  // fixture has entered.
  FILE* f = std::fopen("etc/ipsec_keys", "w");
  std::fputs("default=0123456789abcdef0123456789abcdef\nshared=short\n", f);
  std::fclose(f);
  ASSERT_EQ(start({}), 1);
  // The shared key "short" is too short as well; a key has exactly 24 characters, as both have in
  // the second file.
  EXPECT_STREQ(g_adwIPSecDefaultKey, "");  // 32 characters: not a key
  f = std::fopen("etc/ipsec_keys", "w");
  std::fputs("default=0123456789abcdefghijklmn\nshared=ABCDEFGHIJKLMNOPQRSTUVWX\n", f);
  std::fclose(f);
  config_testing::forget();
  // Called directly, not through start(): the store already holds the first run's commit, and only
  // the key file has changed.
  ASSERT_EQ(GW_InitVal(), 1);
  EXPECT_STREQ(g_adwIPSecDefaultKey, "0123456789abcdefghijklmn");
  EXPECT_STREQ(g_adwIPSecSharedKey, "ABCDEFGHIJKLMNOPQRSTUVWX");
}

}  // namespace
