// The advertised local values and switches from the configuration, the
// console lines of an applied policy, the advertised policy bytes, and the
// accessors the console and the web pages read.
#include <gtest/gtest.h>

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "lldp/testing/lldp_fixture.h"
#include "platform/config_keys.h"

namespace {

using namespace lldp_testing;

// Each test sets the board globals, the stored keys or a port directly, calls the local side and
// compares texts, bytes or console lines. The helper reads a key back from the store, so a test
// can tell a value that was saved from one only held in a global. Policies travel both ways:
// packed from the globals, taken apart again, and applied as if received. Steps within a test
// build on each other, as the globals keep what the step before left.
std::string stored(const char* key) {
  char v[100];
  return ConfigGetParam(key, v, sizeof v) == 0 ? v : "(missing)";
}

class LldpLocal : public LldpTest {};

// A missing LLDP switch comes up as 1 and a missing MED switch as 0, and both defaults end up in
// the store. The third row has MED at 1 but LLDP at 0: MED is forced off and its stored 1 becomes
// 0.
TEST_F(LldpLocal, SwitchesFromTheStore) {
  struct Case {
    const char* ctrl;  // nullptr: missing
    const char* medctrl;
    uint8_t on, med_on;
    const char* stored_ctrl;
    const char* stored_med;
    const char* line;
  } cases[] = {
      {nullptr, nullptr, 1, 0, "1", "0", "LLDP : On, MED : Off \r\n"},
      {"1", "1", 1, 1, "1", "1", "LLDP : On, MED : On \r\n"},
      {"0", "1", 0, 0, "0", "0", "LLDP : Off, MED : Off \r\n"},
      {"1", nullptr, 1, 0, "1", "0", "LLDP : On, MED : Off \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ctrl ? c.ctrl : "missing");
    ConfigSetParam(cfg::LLDP_CTRL_LAN1, c.ctrl ? c.ctrl : "");
    ConfigSetParam(cfg::LLDP_MEDCTRL_LAN1, c.medctrl ? c.medctrl : "");
    ConfigCommit();
    // Starts after the keys are set, so only output of the reload is captured.
    testing::internal::CaptureStdout();
    lldp_init_val();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_ucLLDPEnable, c.on);
    EXPECT_EQ(g_ucLLDPMEDEnable, c.med_on);
    config_testing::forget();  // as after a restart: what was committed
    ConfigParamInit();
    EXPECT_EQ(stored(cfg::LLDP_CTRL_LAN1), c.stored_ctrl);
    EXPECT_EQ(stored(cfg::LLDP_MEDCTRL_LAN1), c.stored_med);
    // Searched for and not compared whole, so other output of the reload does not matter.
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
}

TEST_F(LldpLocal, TextsOfTheModel) {
  std::snprintf(g_UTIL_NAME, sizeof g_UTIL_NAME, "DAXL32");
  std::snprintf(g_TRACE_VERSION, sizeof g_TRACE_VERSION, "DAXL32-6.1Ga");
  g_oBoardIssue = 3;
  std::memcpy(g_oMacAddress, hex("02DA0000AB0C").data(), 6);
  lldp_init_val();
  // The expected firmware text comes from the same call that lldp_init_val uses, so the test holds
  // for whatever version the board reports.
  char fw[256];
  get_armboot_version(fw, sizeof fw);
  EXPECT_STREQ(g_aucLLDPSysName, "DAXL32");
  EXPECT_STREQ(g_aucLLDPSysDesc, "eKORA DAXL32-6.1Ga, 26 Jan 2016");
  EXPECT_STREQ(g_aucLLDPHardRev, "3");
  EXPECT_STREQ(g_aucLLDPFirmRev, fw);
  EXPECT_STREQ(g_aucLLDPSoftRev, "6.1Ga");
  EXPECT_STREQ(g_aucLLDPSerialN, "02da0000ab0c");
  EXPECT_STREQ(g_aucLLDPManName, "Marbowen");
  EXPECT_STREQ(g_aucLLDPModName, "DAXL32");
  // The marker shows that a getter returning 0 leaves the destination as it was. The 128 bytes are
  // the least a getter may be given.
  char buf[128] = "untouched";
  EXPECT_EQ(get_lldp_asset_id(buf), 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(get_lldp_model_name(buf), 1);
  EXPECT_STREQ(buf, "DAXL32");
}

// VLAN 100, priority 5, DSCP 46: the first byte is the tagged bit 40 with 100 >> 7 = 0; the second
// is 100 << 1 = c8 with the top priority bit, c9; the third has the low two priority bits, 40,
// with 46 = 2e, giving 6e. Without a VLAN the tagged bit and the ID are clear, but priority and
// DSCP are still sent. 4094, 7 and 63 fill the fields nearly to the top and show that none spills
// into the next.
TEST_F(LldpLocal, AdvertisedPolicyBytes) {
  struct Case {
    uint16_t vlan;
    uint8_t prio, dscp;
    const char* bytes;
  } cases[] = {
      {100, 5, 46, "40c96e"},
      {0xFFFF, 5, 46, "00016e"},  // no VLAN: untagged, VLAN 0
      {4094, 7, 63, "5ffdff"},
      {0, 0, 0, "400000"},
  };
  for (const Case& c : cases) {
    g_usLLDPNetVLAN = c.vlan;
    g_oPriorityTag = c.prio;
    g_ucDSCP = c.dscp;
    uint8_t out[4];
    mnt_lldp_or_tia_med_get_network_policy(out);
    EXPECT_EQ(Bytes(out, out + 4), cat({{1}, hex(c.bytes)})) << c.vlan;
  }
}

// The reverse of the packing. For 40c96e, 40c9 >> 1 is 2064 hex, and its low 12 bits are 064,
// which is 100. The low bit of c9 gives 4 and the top two bits of 6e give 1, so the priority is 5.
// With c0 in front only the unknown bit differs and all other fields read the same.
TEST_F(LldpLocal, PolicyFields) {
  struct Case {
    const char* bytes;
    bool unknown, tagged;
    uint16_t vlan;
    uint8_t prio, dscp;
  } cases[] = {
      {"40c96e", false, true, 100, 5, 46},   {"c0c96e", true, true, 100, 5, 46},
      {"00016e", false, false, 0, 5, 46},    {"5ffdff", false, true, 4094, 7, 63},
      {"ffffff", true, true, 4095, 7, 63},   {"200000", false, false, 0, 0, 0},  // X alone
      {"000000", false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // of() copies the three bytes, so the temporary behind data() may end with this statement.
    LldpNetworkPolicy p = LldpNetworkPolicy::of(hex(c.bytes).data());
    EXPECT_EQ(p.unknown(), c.unknown);
    EXPECT_EQ(p.tagged(), c.tagged);
    EXPECT_EQ(p.vlan(), c.vlan);
    EXPECT_EQ(p.priority(), c.prio);
    EXPECT_EQ(p.dscp(), c.dscp);
    if (c.unknown || c.bytes[0] == '2') continue;  // make() never sets U or X
    LldpNetworkPolicy m = LldpNetworkPolicy::make(c.tagged, c.vlan, c.prio, c.dscp);
    EXPECT_EQ(Bytes(m.b, m.b + 3), hex(c.bytes));
  }
}

// The steps must stay in this order, because the bracketed old values come from the step before.
// In 40c960 only the low six bits of the last byte changed, 2e to 20, so DSCP goes from 46 to 32
// and the VLAN lines are absent. In 40cb60 the VLAN becomes 101; the priority line appears too,
// though 5 stays 5, since the two are printed as a pair.
TEST_F(LldpLocal, ConsoleLinesOfAReceivedPolicy) {
  struct Step {
    const char* bits;
    const char* lines;
  } steps[] = {
      {"40c96e", "\r\n DSCP Value          : 46 (4)\r\n\r\n (B) VLAN ID             : 100 (65535)\r\n"
                 " (B) Layer 2 Priority    : 5 (0)\r\n"},
      {"40c96e", ""},  // the same again
      {"40c960", "\r\n DSCP Value          : 32 (46)\r\n"},  // only the DSCP
      {"40cb60", "\r\n (B) VLAN ID             : 101 (100)\r\n (B) Layer 2 Priority    : 5 (5)\r\n"},
  };
  for (const Step& s : steps) {
    Bytes p = cat({{1}, hex(s.bits)});
    testing::internal::CaptureStdout();
    mnt_lldp_set_network_policy(p.data(), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), s.lines) << s.bits;
  }
  EXPECT_EQ(g_wVlanTag, 0xFFFF) << "the configured VLAN stays";
  // An applied policy lives in memory only; no VLAN key is written to the store.
  EXPECT_EQ(stored("IF0VLANTAG"), "(missing)");
}

// The calls without a port have to come before publish(), which makes the port visible to the
// accessors.
TEST_F(LldpLocal, AccessorsWithoutAndWithAPort) {
  char buf[64];
  EXPECT_STREQ(mnt_lldp_basic_get_chassis_id(buf), "");
  EXPECT_STREQ(mnt_lldp_basic_get_port_id(buf), "");
  EXPECT_EQ(mnt_lldp_basic_get_ttl(), 0);
  EXPECT_STREQ(mnt_lldp_optional_get_port_description(), "");
  EXPECT_EQ(mnt_lldp_optional_get_management_address(buf), 0);
  EXPECT_STREQ(buf, "NULL");

  TestPort port;
  std::memcpy(port->source_ipaddr, hex("c6120002").data(), 4);
  txChangeToState(port.get(), TX_IDLE);
  port.publish();
  EXPECT_STREQ(mnt_lldp_basic_get_chassis_id(buf), "198:18:0:2");
  EXPECT_STREQ(mnt_lldp_basic_get_port_id(buf), "02:da:00:00:00:02");
  EXPECT_EQ(mnt_lldp_basic_get_ttl(), 120);
  EXPECT_STREQ(mnt_lldp_optional_get_port_description(), "lldpt0");
  EXPECT_EQ(mnt_lldp_optional_get_system_capabilities(), 0x0020);
  EXPECT_EQ(mnt_lldp_optional_get_management_address(buf), 1);
  EXPECT_STREQ(buf, "IPv4 198.18.0.2, If number : 5 ");
  uint8_t mp[6], medc[3];
  mnt_lldp_or_802_3_get_mac_phy(mp);
  mnt_lldp_or_tia_med_get_capabilties(medc);
  // These bytes are constants and do not depend on the port.
  EXPECT_EQ(Bytes(mp, mp + 6), hex("010324000010"));
  EXPECT_EQ(Bytes(medc, medc + 3), hex("002302"));
}

TEST_F(LldpLocal, WebValues) {
  TestPort port;
  std::memcpy(port->source_ipaddr, hex("c6120002").data(), 4);
  port.publish();
  // No VLAN, so the first table expects an untagged policy with VLAN "0000" while DSCP still shows
  // its 4.
  g_usLLDPNetVLAN = 0xFFFF;
  g_oPriorityTag = 0;
  g_ucDSCP = 4;
  const std::pair<const char*, const char*> untagged[] = {
      {"LLDP_BA_CHASSIS", "198:18:0:2"}, {"LLDP_BA_PORT", "02:da:00:00:00:02"},
      {"LLDP_OP_PORT_DESC", "lldpt0"}, {"LLDP_OP_SYS_NAME", "DAXL8"},
      {"LLDP_OP_SYS_DESC", "eKORA DAXL8-6.1Ga, 26 Jan 2016"}, {"LLDP_OP_CAPA", "Telephone"},
      {"LLDP_802_SUPPORT", "Yes"}, {"LLDP_802_ADV", "2400"}, {"LLDP_802_STATUS", "Enabled"},
      {"LLDP_802_MAU", "16 (100BaseTXFD)"}, {"LLDP_MED_CAPA", "0x0023"},
      {"LLDP_MED_CLASS_TYPE", "Endpoint Class II"}, {"LLDP_MED_APP_TYPE", "Voice"},
      {"LLDP_MED_UN_POL", "defined"}, {"LLDP_MED_TAGGED", "untagged"}, {"LLDP_MED_VLAN", "0000"},
      {"LLDP_MED_L2_PRI", "0"}, {"LLDP_MED_DSCP", "4"}, {"LLDP_MED_HW_REV", "0"},
      {"LLDP_MED_SW_REV", "6.1Ga"}, {"LLDP_MED_SERIAL", "02da00000002"},
      {"LLDP_MED_MANUFACTURER", "Marbowen"}, {"LLDP_MED_MODEL", "DAXL8"}, {"LLDP_MED_ASSET", ""},
      {"LLDP_NOSUCH", "Unknown"}, {"LLDP_BA", "Unknown"},
  };
  for (auto& [key, want] : untagged) EXPECT_EQ(get_lldp_http_value(key), want) << key;
  // Compared with the global and not with a literal, because the text comes from the board.
  EXPECT_EQ(get_lldp_http_value("LLDP_MED_FW_REV"), g_aucLLDPFirmRev);

  Bytes p = cat({{1}, hex("40c96e")});
  // The capture only keeps the console lines of the applied policy out of the test output.
  testing::internal::CaptureStdout();
  mnt_lldp_set_network_policy(p.data(), 4);
  testing::internal::GetCapturedStdout();
  // The same tokens now show the applied values, which proves that the web pages read the live
  // policy and not the configured one.
  const std::pair<const char*, const char*> tagged[] = {
      {"LLDP_MED_TAGGED", "IEEE 802.1Q"}, {"LLDP_MED_VLAN", "0100"}, {"LLDP_MED_L2_PRI", "5"}, {"LLDP_MED_DSCP", "46"}};
  for (auto& [key, want] : tagged) EXPECT_EQ(get_lldp_http_value(key), want) << key;
}

}  // namespace
