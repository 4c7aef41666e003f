// DiffServ settings: the keys stored for a peer's code point, and the code
// point and ToS a start makes of stored keys.
#include "core/base/gw_diffserv.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "platform/config.h"
#include "platform/config_keys.h"

namespace {

class DiffServ : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    config_testing::forget();
    ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  }
  void TearDown() override { config_testing::forget(); }
  static std::string get(const char* key) {
    char buf[100];
    return ConfigGetParam(key, buf, sizeof buf) == CONFIG_OK ? buf : "-";
  }
  // A restart: the store is loaded from its files, then the start-up step runs.
  static void start() {
    config_testing::forget();
    ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
    g_ucDSCP = 0xEE;
    g_ucRtpDSCPParam = 0xEE;
    g_blRtpDiffServEnabled = 0xEE;
    _InitializeDiffServParam();
  }
  // The ToS last handed to the IP stack settings.
  static std::string last_ip_tos() {
    std::string last = "none";
    for (const std::string& r : sim::records())
      if (r.rfind("note setipoptions ", 0) == 0) last = r.substr(18);
    return last;
  }
};

TEST_F(DiffServ, ThePeersCodePointIsStoredByClassAndAppliedAtTheNextStart) {
  struct Case {
    unsigned dscp;
    const char* cls;        // PHBCLASS_RTP, "-" when not written
    const char* code_key;   // key holding the code point text, or null
    const char* text;
    unsigned dscp_after;    // g_ucDSCP at the next start
    unsigned tos_after;
    unsigned enabled;
  } cases[] = {
      {46, "PHB_EF", nullptr, nullptr, 46, 0xB8, 1},
      {0, "PHB_DE", nullptr, nullptr, 0, 0x00, 1},
      {26, "PHB_AF", "PHBAF_RTP", "011010", 26, 0x68, 1},
      {10, "PHB_AF", "PHBAF_RTP", "001010", 10, 0x28, 1},
      {38, "PHB_AF", "PHBAF_RTP", "100110", 38, 0x98, 1},
      {0x9A, "PHB_AF", "PHBAF_RTP", "011010", 26, 0x68, 1},  // low six bits count
      {0xEE, "PHB_EF", nullptr, nullptr, 46, 0xB8, 1},
      {1, "PHB_UD", "DSCPUD_RTP", "000001", 1, 0x04, 1},
      {24, "PHB_UD", "DSCPUD_RTP", "011000", 24, 0x60, 1},
      {63, "PHB_UD", "DSCPUD_RTP", "111111", 63, 0xFC, 1},
      {255, "-", nullptr, nullptr, 4, 0x10, 0},  // disabled: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dscp);
    ASSERT_EQ(ConfigClearAll(), CONFIG_OK);
    EXPECT_EQ(SetDiffServCodePointAll(static_cast<uint8_t>(c.dscp)), CONFIG_OK);
    const char* on = c.dscp == 255 ? "DISABLED" : "ENABLED";
    start();  // from the files: the setting was committed
    EXPECT_EQ(get(cfg::DIFFSERV_RTP), on);
    EXPECT_EQ(get(cfg::IF0DIFFSERV), on);
    EXPECT_EQ(get(cfg::PHBCLASS_RTP), c.cls);
    EXPECT_EQ(get(cfg::IF0PHBCLASS), c.cls);
    const std::string af = get(cfg::PHBAF_RTP), ud = get(cfg::DSCPUD_RTP);
    EXPECT_EQ(af, c.code_key && std::string(c.code_key) == "PHBAF_RTP" ? c.text : "-");
    EXPECT_EQ(ud, c.code_key && std::string(c.code_key) == "DSCPUD_RTP" ? c.text : "-");
    EXPECT_EQ(get(cfg::IF0PHBAF), af);
    EXPECT_EQ(get(cfg::IF0DSCPUD), ud);
    EXPECT_EQ(g_ucDSCP, c.dscp_after);
    EXPECT_EQ(g_blRtpDiffServEnabled, c.enabled);
    if (c.enabled) {
      EXPECT_EQ(g_ucRtpDSCPParam, c.tos_after);
    }
    EXPECT_EQ(last_ip_tos(), std::to_string(c.tos_after) + " 128");
  }
}

// Stored keys that do not make a code point give DSCP 4 (ToS 16).
TEST_F(DiffServ, UnusableStoredSettingsGiveTheDefault) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> keys;
    unsigned dscp;
  } cases[] = {
      {"no keys", {}, 4},
      {"enabled, no class", {{"DIFFSERV_RTP", "ENABLED"}}, 4},
      {"lower case", {{"DIFFSERV_RTP", "enabled"}, {"PHBCLASS_RTP", "PHB_EF"}}, 4},
      {"more after ENABLED", {{"DIFFSERV_RTP", "ENABLED1"}, {"PHBCLASS_RTP", "PHB_EF"}}, 4},
      {"disabled", {{"DIFFSERV_RTP", "DISABLED"}, {"PHBCLASS_RTP", "PHB_EF"}}, 4},
      {"unknown class", {{"DIFFSERV_RTP", "ENABLED"}, {"PHBCLASS_RTP", "PHB_XX"}}, 4},
      {"AF without text", {{"DIFFSERV_RTP", "ENABLED"}, {"PHBCLASS_RTP", "PHB_AF"}}, 4},
      {"letter in text", {{"DIFFSERV_RTP", "ENABLED"}, {"PHBCLASS_RTP", "PHB_UD"}, {"DSCPUD_RTP", "0a1010"}}, 4},
      {"five digits", {{"DIFFSERV_RTP", "ENABLED"}, {"PHBCLASS_RTP", "PHB_UD"}, {"DSCPUD_RTP", "10111"}}, 4},
      {"UD text read", {{"DIFFSERV_RTP", "ENABLED"}, {"PHBCLASS_RTP", "PHB_UD"}, {"DSCPUD_RTP", "101110"}}, 46},
      {"first six count", {{"DIFFSERV_RTP", "ENABLED"}, {"PHBCLASS_RTP", "PHB_AF"}, {"PHBAF_RTP", "0110101"}}, 26},
      {"other class's text unread",
       {{"DIFFSERV_RTP", "ENABLED"}, {"PHBCLASS_RTP", "PHB_EF"}, {"PHBAF_RTP", "011010"}}, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ConfigClearAll(), CONFIG_OK);
    for (auto& [k, v] : c.keys) ASSERT_EQ(ConfigSetParam(k, v), CONFIG_OK);
    ASSERT_EQ(ConfigCommit(), CONFIG_OK);
    start();
    EXPECT_EQ(g_ucDSCP, c.dscp);
    EXPECT_EQ(g_blRtpDiffServEnabled, c.dscp == 4 ? 0 : 1);
    EXPECT_EQ(last_ip_tos(), std::to_string(c.dscp * 4) + " 128");
  }
}

TEST_F(DiffServ, AStoreFailureIsReported) {
  // Fill the store so that the class keys no longer fit.
  for (int i = 0; ConfigSetParam(("K" + std::to_string(i)).c_str(), std::string(90, 'x').c_str()) == CONFIG_OK; i++) {
  }
  EXPECT_EQ(SetDiffServCodePointAll(26), CONFIG_FULL);
}

}  // namespace
