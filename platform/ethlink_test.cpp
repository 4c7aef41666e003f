// Link settings in the parameter store and their console texts, against the
// simulated PHYs.
#include "platform/ethlink.h"

#include <string>

#include <gtest/gtest.h>

#include "board/sim/phy.h"
#include "board/testing/test_board.h"
#include "platform/config.h"
#include "platform/config_keys.h"

namespace {

// The keys are spelled out, so a changed key text in the code under test makes these tests fail.
constexpr const char* kKeyA = "APPDB_LINKA_STATUS";
constexpr const char* kKeyB = "APPDB_LINKB_STATUS";
const std::string kParamLine = " ParamValue0  : APPDB_LINKA_STATUS\n\r";

class EthLink : public ::testing::Test {
 protected:
  // A member is built before SetUp and destroyed after TearDown, so the board root exists whenever
  // the store is initialised or forgotten.
  testing_board::BoardRoot board_{{{"time_scale", "1000"}}};
  void TearDown() override { config_testing::forget(); }
  void SetUp() override {
    sim::phy_reset_all();
    // Drops what an earlier test left in the store before ConfigParamInit sets it up for this
    // board.
    config_testing::forget();
    ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  }
  // Any failed read gives "(missing)", which no test stores as a value.
  static std::string value(const char* key) {
    char buf[100] = {};
    return ConfigGetParam(key, buf, sizeof buf) == CONFIG_OK ? buf : "(missing)";
  }
  // Console output of f.
  template <typename F>
  static std::string console(F f) {
    // GoogleTest allows one stdout capture at a time, so f must not start another.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
  // Starts from the PHY's present configuration, so fields other than these three keep their
  // values.
  static void set_phy(int addr, bool cable, int mode = -1, bool fault = false) {
    sim::PhyConfig c = sim::phy_config(addr);
    c.cable = cable;
    c.mode_override = mode;
    c.remote_fault = fault;
    sim::phy_configure(addr, c);
  }
};

// The digits are sums of the link bits: 3 is 1 + 2, auto-negotiation and full duplex at 10 Mbit/s.
// Text that is not entirely a number, such as "6x", reads like a missing key, as 7.
TEST_F(EthLink, ReadStoredSetting) {
  struct Case {
    const char* stored;  // nullptr: missing
    int autoneg, full, speed100;
  } cases[] = {
      {nullptr, 1, 1, 1}, {"7", 1, 1, 1}, {"4", 0, 0, 1}, {"2", 0, 1, 0},
      {"3", 1, 1, 0}, {"0", 0, 0, 0}, {"fast", 1, 1, 1}, {"6x", 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "missing");
    // A null value removes the key, which gives the missing case.
    ConfigSetParam(kKeyB, c.stored);
    // -1 is never a valid result, so an output left unwritten shows.
    int a = -1, f = -1, s = -1;
    EXPECT_EQ(RdPsysLinkSet(1, &a, &f, &s), 1);
    EXPECT_EQ(a, c.autoneg);
    EXPECT_EQ(f, c.full);
    EXPECT_EQ(s, c.speed100);
    EXPECT_EQ(RdPsysLinkSet(2, nullptr, nullptr, &s), 1);  // every index but 0 is LAN B
    EXPECT_EQ(s, c.speed100);
  }
  ConfigSetParam(kKeyA, "2");
  int a, f, s;
  RdPsysLinkSet(0, &a, &f, &s);
  // Packs the three flags into one comparison. The weights are the test's own and not the stored
  // bits: only full is set, giving 0 * 4 + 1 * 2 + 0 = 2.
  EXPECT_EQ(a * 4 + f * 2 + s, 2);
}

TEST_F(EthLink, WriteOnlyWhenChanged) {
  unsigned long writes = config_testing::image_writes();
  // Only the speed flag is on, so the number stored is 4.
  EXPECT_EQ(console([] { WrPsysLinkSet(1, 0, 0, 1); }), kParamLine);
  EXPECT_EQ(value(kKeyB), "4");
  EXPECT_EQ(value(kKeyA), "(missing)");
  // Setting the value and committing it write the image once in total.
  EXPECT_EQ(config_testing::image_writes(), writes + 1);
  // Committed: a restart finds it.
  config_testing::forget();
  EXPECT_EQ(value(kKeyB), "4");

  // The same value again: nothing written, committed or printed.
  writes = config_testing::image_writes();
  EXPECT_EQ(console([] { WrPsysLinkSet(1, 0, 0, 1); }), "");
  EXPECT_EQ(config_testing::image_writes(), writes);

  // A missing key has no old value: even 0 is written. LAN 0 has its own
  // key but prints the same line.
  EXPECT_EQ(console([] { WrPsysLinkSet(0, 0, 0, 0); }), kParamLine);
  EXPECT_EQ(value(kKeyA), "0");
  EXPECT_EQ(console([] { WrPsysLinkSet(0, 1, 1, 1); }), kParamLine);
  EXPECT_EQ(value(kKeyA), "7");
  // Both writes for LAN 0 left LAN B's key alone.
  EXPECT_EQ(value(kKeyB), "4");
}

TEST_F(EthLink, ConsoleTexts) {
  const std::string up100full =
      " Link Status  : UP\n\r Speed Select : 100Mbps\n\r Duplex Mode  : FULL\n\r";
  struct Case {
    const char* name;
    const char* stored;  // before; nullptr missing
    // prepare and run are plain function pointers, so their lambdas capture nothing; they can call
    // set_phy because it is static.
    void (*prepare)();
    void (*run)();
    const char* stored_after;
    std::string text;
    // The register bits are those of the MII standard: 0x2000 selects 100 Mbit/s, 0x1000 enables
    // auto-negotiation and 0x0100 is full duplex. 0x3100 is also the value after a reset, so the
    // usage and print cases expect it whatever is stored, showing that they do not change the PHY.
    uint16_t ctl;  // PHY control register afterwards
  } cases[] = {
      {"setup 100 half", "7", [] {}, [] { mnt_EthSetupLink(1, 0, 1); }, "4",
       kParamLine + "updating...\n\r Configuration: Manual/100Mbps/HALF\n\r     DSP link : UP\n\r"
                    " Link Status  : UP\n\r Speed Select : 100Mbps\n\r Duplex Mode  : HALF\n\r",
       0x2000},
      {"setup 10 full, already stored", "2", [] {}, [] { mnt_EthSetupLink(1, 1, 0); }, "2",
       "updating...\n\r Configuration: Manual/10Mbps/FULL\n\r     DSP link : UP\n\r"
       " Link Status  : UP\n\r Speed Select : 10Mbps\n\r Duplex Mode  : FULL\n\r",
       0x0100},
      {"setup usage", "7", [] {}, [] { mnt_EthSetupLink(1, -1, 1); }, "7",
       "\n\r [usage] linkset speed(10/100) (half/full) [lan-id(1 or 2)]", 0x3100},
      {"setup usage, speed", "7", [] {}, [] { mnt_EthSetupLink(1, 1, -1); }, "7",
       "\n\r [usage] linkset speed(10/100) (half/full) [lan-id(1 or 2)]", 0x3100},
      {"auto", "4", [] {}, [] { mnt_EthAutoLink(1); }, "7",
       " starting the AutoNego...\n\r" + kParamLine + " End of AutoNego\n\r Configuration: AutoNego\n\r"
       "     DSP link : UP\n\r" + up100full,
       0x3100},
      {"auto, key missing", nullptr, [] {}, [] { mnt_EthAutoLink(1); }, "7",
       " starting the AutoNego...\n\r" + kParamLine + " End of AutoNego\n\r Configuration: AutoNego\n\r"
       "     DSP link : UP\n\r" + up100full,
       0x3100},
      {"auto, remote fault", "7", [] { set_phy(1, true, -1, true); }, [] { mnt_EthAutoLink(1); }, "7",
       " starting the AutoNego...\n\r error during auto-nego. process\n\r", 0x3100},
      {"auto, PHY silent", "7", [] { sim::phy_silent(true); }, [] { mnt_EthAutoLink(1); }, "7",
       " starting the AutoNego...\n\r error during auto-nego. process\n\r", 0x3100},
      {"SetEthLink auto", "2", [] {}, [] { SetEthLink(1, 1, 0, 0); }, "7",
       " starting the AutoNego...\n\r" + kParamLine + " End of AutoNego\n\r Configuration: AutoNego\n\r"
       "     DSP link : UP\n\r" + up100full,
       0x3100},
      {"SetEthLink manual", "7", [] {}, [] { SetEthLink(1, 0, 1, 1); }, "6",
       kParamLine + "updating...\n\r Configuration: Manual/100Mbps/FULL\n\r     DSP link : UP\n\r" + up100full,
       0x2100},
      {"print, link down", "6", [] { set_phy(1, false); }, [] { mnt_printLink(1); }, "6",
       " Configuration: Manual/100Mbps/FULL\n\r     DSP link : DOWN\n\r"
       " Link Status  : DOWN\n\r Speed Select : 100Mbps\n\r Duplex Mode  : FULL\n\r",
       0x3100},
      {"print, default operation", "7", [] { set_phy(1, true, 3); }, [] { mnt_printLink(1); }, "7",
       " Configuration: AutoNego\n\r     DSP link : UP\n\rDevice is in default operation!\n\r", 0x3100},
      {"print, mode 4", "7", [] { set_phy(1, true, 4); }, [] { mnt_printLink(1); }, "7",
       " Configuration: AutoNego\n\r     DSP link : UP\n\rUnknown state is returned!\n\r", 0x3100},
      {"print, PHY silent", "0", [] { sim::phy_silent(true); }, [] { mnt_printLink(1); }, "0",
       " Configuration: Manual/10Mbps/HALF\n\r     DSP link : DOWN\n\rUnknown state is returned!\n\r", 0x3100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the cable, fault and mode settings of the case before. The key is set and committed
    // outside the capture, so a parameter line in the text can only come from run.
    sim::phy_reset_all();
    ConfigSetParam(kKeyB, c.stored);
    ConfigCommit();
    c.prepare();
    EXPECT_EQ(console(c.run), c.text);
    // Ends the silence some cases switch on, before the registers are checked and the next case
    // starts.
    sim::phy_silent(false);
    EXPECT_EQ(value(kKeyB), c.stored_after);
    // LAN index 1 is the PHY at address 1, and LAN index 0 the one at address 2.
    EXPECT_EQ(sim::phy_peek(1, 0), c.ctl);
    EXPECT_EQ(sim::phy_peek(2, 0), 0x3100);  // LAN 0's PHY untouched
  }
}

// Index 0 is printed as LAN1. Its setting must reach PHY 2 alone, so PHY 1 is expected to keep its
// reset value.
TEST_F(EthLink, StartUpSettingOfLanZero) {
  ConfigSetParam(kKeyA, "6");
  EXPECT_EQ(console(system_configurePhyLink), "[INIT_SYS] LAN1, manual link setup(100Mbps/Full)...\n\r");
  EXPECT_EQ(sim::phy_peek(2, 0), 0x2100);
  EXPECT_EQ(sim::phy_peek(1, 0), 0x3100);
  // Manual mode with no other bit set clears the whole control register: 10 Mbit/s, half duplex.
  ConfigSetParam(kKeyA, "0");
  EXPECT_EQ(console(system_configurePhyLink), "[INIT_SYS] LAN1, manual link setup(10Mbps/Half)...\n\r");
  EXPECT_EQ(sim::phy_peek(2, 0), 0x0000);
  ConfigSetParam(kKeyA, nullptr);
  // The reset comes after the earlier manual settings, so the write count below covers only the
  // last call. A missing key means auto-negotiation, and the call neither prints nor writes.
  sim::phy_reset_all();
  EXPECT_EQ(console(system_configurePhyLink), "");
  EXPECT_EQ(sim::phy_counters(2).writes, 0);
}

}  // namespace
