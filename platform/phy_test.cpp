// PHY operations against the simulated PHYs of the board (board/sim/phy).
#include "platform/phy.h"

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/sim/phy.h"
#include "board/testing/test_board.h"

namespace {

// Runs the PHY operations on the simulated PHYs and compares their results, the registers they
// leave and the bus accesses they cost with expected values. SetUp restores power-on registers and
// zeroed counters; a test then arms a configuration or fault, calls an operation and inspects
// registers with phy_peek, which is not counted as a read. Table tests reset again for each row,
// so rows do not affect each other.
constexpr int kLan = 1;   // the LAN port in use
constexpr int kAddr = 1;  // its PHY address

// The DSP library's direct commands replace the seam's bus, with the same
// retry rule; null hands the bus back.
uint16_t g_hookReads = 0;
// Fails twice, so one read needs two retries; the low bits repeat the register asked for, as in
// 0x1205 for register 5.
uint16_t hook_read(int, int reg) { return ++g_hookReads < 3 ? 0xFFFF : static_cast<uint16_t>(0x1200 | reg); }
int hook_write(int, int, uint16_t) { return -1; }

// time_scale makes the 10 ms and 2 s waits short.
class PhyTest : public ::testing::Test {
 protected:
  testing_board::BoardRoot board_{{{"time_scale", "1000"}}};
  void SetUp() override {
    sim::phy_reset_all();
    g_hookReads = 0;
  }
  // The registered functions are shared by the whole process; left in place, they would divert
  // later tests from the simulated bus.
  void TearDown() override { phy_set_mdio(nullptr, nullptr); }
  // Starts from the current configuration, so fields not set here, such as the cable, keep their
  // values. Only the PHY at address 1 changes.
  void configure(uint16_t abilities, uint16_t partner, bool fault = false) {
    sim::PhyConfig c = sim::phy_config(kAddr);
    c.abilities = abilities;
    c.partner = partner;
    c.remote_fault = fault;
    sim::phy_configure(kAddr, c);
  }
};

TEST_F(PhyTest, LanIndexSelectsPhyAddress) {
  EXPECT_EQ(phy_address(0), 2);
  EXPECT_EQ(phy_address(1), 1);
  EXPECT_EQ(phy_address(2), 1);
  sim::PhyConfig c = sim::phy_config(2);
  c.cable = false;
  sim::phy_configure(2, c);
  EXPECT_EQ(getlinkstatus(0), 0);
  EXPECT_EQ(getlinkstatus(1), 1);
}

// An access is tried at most 11 times: 3 failures take 4 tries, 10 still succeed on the eleventh,
// and 11 or 30 both end after 11 with the failing value.
TEST_F(PhyTest, ReadAndWriteRetries) {
  struct Case {
    int fail;
    int accesses;
    bool last_fails;
  } cases[] = {{0, 1, false}, {3, 4, false}, {10, 11, false}, {11, 11, true}, {30, 11, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    // Also puts register 4 back to 0x01E1; otherwise a row whose write must fail would find the
    // 0x0021 of the row before.
    sim::phy_reset_all();
    sim::phy_fail_reads(kAddr, c.fail);
    uint16_t v = readRegMDIO(kAddr, 2);
    EXPECT_EQ(sim::phy_counters(kAddr).reads, c.accesses);
    EXPECT_EQ(v, c.last_fails ? 0xFFFF : sim::phy_peek(kAddr, 2));

    sim::phy_fail_writes(kAddr, c.fail);
    int st = writeRegMDIO(kAddr, 4, 0x0021);
    EXPECT_EQ(sim::phy_counters(kAddr).writes, c.accesses);
    EXPECT_EQ(st, c.last_fails ? -1 : 0);
    EXPECT_EQ(sim::phy_peek(kAddr, 4), c.last_fails ? 0x01E1 : 0x0021);
  }
}

TEST_F(PhyTest, OtherFailuresAreNotRetried) {
  // A silent media processor: 0x00FF and status -2 end the access at once.
  sim::phy_silent(true);
  EXPECT_EQ(readRegMDIO(kAddr, 1), 0x00FF);
  EXPECT_EQ(writeRegMDIO(kAddr, 4, 0x0021), -2);
  EXPECT_EQ(sim::phy_counters(kAddr).reads, 1);
  EXPECT_EQ(sim::phy_counters(kAddr).writes, 1);
  // No PHY at the address: 0xFFFF after the retries.
  EXPECT_EQ(readRegMDIO(7, 1), 0x00FF);
  sim::phy_silent(false);
  EXPECT_EQ(readRegMDIO(7, 1), 0xFFFF);
  // One read during the silence, which ended at once with 0x00FF even at this empty address, plus
  // the 11 tries made once the silence was lifted.
  EXPECT_EQ(sim::phy_counters(7).reads, 12);
}

TEST_F(PhyTest, RegisteredMdioAccessIsUsed) {
  phy_set_mdio(hook_read, hook_write);
  EXPECT_EQ(readRegMDIO(kAddr, 5), 0x1205);
  EXPECT_EQ(g_hookReads, 3);
  EXPECT_EQ(writeRegMDIO(kAddr, 4, 0x0021), -1);
  EXPECT_EQ(sim::phy_counters(kAddr).reads + sim::phy_counters(kAddr).writes, 0);
  phy_set_mdio(nullptr, nullptr);
  EXPECT_EQ(readRegMDIO(kAddr, 4), sim::phy_peek(kAddr, 4));
  EXPECT_EQ(sim::phy_counters(kAddr).reads, 1);
}

// Register 4 gets the selector bit 0x0001 plus at most one mode bit, lowered to what the PHY can
// do, while register 0 is forced to the mode asked. With abilities 0x2808, 100 full is advertised
// as 100 half (0x0081) but still forced as 0x2100.
TEST_F(PhyTest, SetPhyLinkAdvertisesOneModeAndForcesIt) {
  struct Case {
    const char* name;
    int full, speed100;
    uint16_t abilities;
    bool fault;
    int result;
    uint16_t adv;  // register 4 afterwards
    uint16_t ctl;  // register 0 afterwards
  } cases[] = {
      {"100 full", 1, 1, 0x7808, false, 1, 0x0101, 0x2100},
      {"100 half", 0, 1, 0x7808, false, 1, 0x0081, 0x2000},
      {"10 full", 1, 0, 0x7808, false, 1, 0x0041, 0x0100},
      {"10 half", 0, 0, 0x7808, false, 1, 0x0021, 0x0000},
      {"100 full asked, only 100 half able", 1, 1, 0x2808, false, 1, 0x0081, 0x2100},
      {"100 asked, only 10 able", 1, 1, 0x1808, false, 1, 0x0041, 0x2100},
      {"no mode able", 0, 1, 0x0008, false, 1, 0x0001, 0x2000},
      {"cannot negotiate", 1, 1, 0x7800, false, 2, 0x01E1, 0x2100},
      {"remote fault", 0, 1, 0x7808, true, 4, 0x0081, 0x2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::phy_reset_all();
    configure(c.abilities, 0x01E1, c.fault);
    EXPECT_EQ(setphylink(kLan, c.full, c.speed100), c.result);
    EXPECT_EQ(sim::phy_peek(kAddr, 4), c.adv);
    EXPECT_EQ(sim::phy_peek(kAddr, 0), c.ctl);
    EXPECT_EQ(sim::phy_counters(kAddr).negotiations, c.result == 2 ? 0 : 1);
  }
}

TEST_F(PhyTest, ForcedModeIsReadBack) {
  for (int full : {0, 1})
    for (int s100 : {0, 1}) {
      sim::phy_reset_all();
      ASSERT_EQ(setphylink(kLan, full, s100), 1);
      int f = -1, s = -1, l = -1;
      EXPECT_EQ(getphylink(kLan, &f, &s, &l), 0);
      EXPECT_EQ(f, full);
      EXPECT_EQ(s, s100);
      EXPECT_EQ(l, 1);
    }
}

// The modes wanted decide what register 4 advertises; the overlap with the partner decides what is
// settled. Register 0 is 0x1000 (negotiation on) plus 0x2000 for 100 Mbit/s and 0x0100 for full
// duplex: a partner offering 0x0061 shares only the 10 Mbit/s modes, giving 0x1100.
TEST_F(PhyTest, AutoNegotiation) {
  struct Case {
    const char* name;
    int full, speed100;
    uint16_t abilities, partner;
    bool fault;
    int result;
    uint16_t adv;
    int out_full, out_100;
    uint16_t ctl;
  } cases[] = {
      {"all modes", 1, 1, 0x7808, 0x01E1, false, 0, 0x01E1, 1, 1, 0x3100},
      {"100 wanted, half", 0, 1, 0x7808, 0x01E1, false, 0, 0x00A1, 0, 1, 0x3000},
      // Full duplex is only taken together with 100 Mbit/s wanted.
      {"10 wanted, full", 1, 0, 0x7808, 0x01E1, false, 0, 0x0061, 0, 0, 0x1000},
      {"partner 10 only", 1, 1, 0x7808, 0x0061, false, 0, 0x01E1, 1, 0, 0x1100},
      {"partner 100 half only", 1, 1, 0x7808, 0x0081, false, 0, 0x01E1, 0, 1, 0x3000},
      {"PHY 100 half and 10", 1, 1, 0x3808, 0x01E1, false, 0, 0x00E1, 1, 1, 0x3100},
      {"cannot negotiate", 1, 1, 0x7800, 0x01E1, false, -2, 0x01E1, 1, 1, 0x3100},
      {"remote fault", 1, 1, 0x7808, 0x01E1, true, -3, 0x01E1, 1, 1, 0x3100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::phy_reset_all();
    configure(c.abilities, c.partner, c.fault);
    // Copies, because miiautonego overwrites its arguments on success; in the failing rows they
    // must come back unchanged.
    int full = c.full, s100 = c.speed100;
    EXPECT_EQ(miiautonego(kLan, &full, &s100), c.result);
    EXPECT_EQ(sim::phy_peek(kAddr, 4), c.adv);
    EXPECT_EQ(full, c.out_full);
    EXPECT_EQ(s100, c.out_100);
    EXPECT_EQ(sim::phy_peek(kAddr, 0), c.ctl);
    // The failing rows count a reset too, but a PHY that cannot negotiate starts no negotiation.
    EXPECT_EQ(sim::phy_counters(kAddr).resets, 1);
    EXPECT_EQ(sim::phy_counters(kAddr).negotiations, c.result == -2 ? 0 : 1);
  }
}

TEST_F(PhyTest, AutoNegotiationWithLinkDownOnlyProgramsControl) {
  sim::PhyConfig c = sim::phy_config(kAddr);
  c.cable = false;
  sim::phy_configure(kAddr, c);
  ASSERT_EQ(writeRegMDIO(kAddr, 0, 0x4C80), 0);  // loopback, power down, isolate, collision test
  int full = 0, s100 = 1;
  EXPECT_EQ(miiautonego(kLan, &full, &s100), 0);
  // The four bits of 0x4C80 are cleared; what remains is negotiation on (0x1000) and the wanted
  // 100 Mbit/s (0x2000), without 0x0100 because half duplex was asked.
  EXPECT_EQ(sim::phy_peek(kAddr, 0), 0x3000);
  EXPECT_EQ(sim::phy_counters(kAddr).resets, 0);
  EXPECT_EQ(sim::phy_counters(kAddr).negotiations, 0);
  EXPECT_EQ(sim::phy_peek(kAddr, 4), 0x01E1);
}

TEST_F(PhyTest, StuckPhyIsBounded) {
  struct Case {
    const char* name;
    bool reset, nego;
    int reg;     // register polled
    int bound;   // polls allowed
  } cases[] = {
      {"reset bit never clears", true, false, 0, kPhyResetPolls},
      {"negotiation never ends", false, true, 1, kPhyNegoPolls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int op = 0; op < 2; op++) {
      sim::phy_reset_all();
      if (op == 0) {
        int full = 1, s100 = 1;
        // miiautonego writes the reset bit itself; make it stick.
        sim::phy_stuck(kAddr, c.reset, c.nego);
        EXPECT_EQ(miiautonego(kLan, &full, &s100), kPhyTimeout);
        EXPECT_EQ(full, 1);
      } else {
        // Unlike miiautonego, setphylink is given a reset that is already under way, so the bit is
        // set here before the call.
        if (c.reset) {
          ASSERT_EQ(writeRegMDIO(kAddr, 0, 0x8000), 0);
        }
        sim::phy_stuck(kAddr, c.reset, c.nego);
        EXPECT_EQ(setphylink(kLan, 1, 1), kPhyTimeout);
      }
      // Polls of the stuck register stay within the bound (plus the few
      // reads of the procedure itself).
      EXPECT_LE(sim::phy_counters(kAddr).reads, c.bound + 12);
      // The lower bound shows that the wait was used up and did not end early on another error:
      // 100 to 112 reads for the reset bit, 300 to 312 for the negotiation.
      EXPECT_GE(sim::phy_counters(kAddr).reads, c.bound);
    }
  }
}

// Each operation must report the fault and leave the control register as it was. The 1 << 20
// failures far outnumber the 11 tries of an access, so the fault outlasts the operation.
TEST_F(PhyTest, NoAnswerIsAFailure) {
  struct Fault {
    const char* name;
    void (*arm)();
  } faults[] = {
      {"silent media processor", [] { sim::phy_silent(true); }},
      {"PHY reads 0xFFFF", [] { sim::phy_fail_reads(kAddr, 1 << 20); }},
      {"writes refused", [] { sim::phy_fail_writes(kAddr, 1 << 20); }},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    // Compares function pointers: false only for refused writes, where operations that just read
    // would succeed and are skipped below.
    bool reads_fail = f.arm != faults[2].arm;
    struct Op {
      const char* name;
      int (*run)();
      bool writes;
    } ops[] = {
        {"getlinkstatus", [] { return getlinkstatus(kLan); }, false},
        {"miiautonego", [] { int a = 1, b = 1; return miiautonego(kLan, &a, &b); }, true},
        {"setphylink", [] { return setphylink(kLan, 1, 1); }, true},
        {"getphylink", [] { int a, b, c; return getphylink(kLan, &a, &b, &c); }, false},
        {"downlinkphy", [] { return downlinkphy(kLan); }, true},
        {"getlinkpowerdown", [] { return getlinkpowerdown(kLan); }, false},
    };
    for (const auto& op : ops) {
      if (!reads_fail && !op.writes) continue;
      SCOPED_TRACE(op.name);
      sim::phy_reset_all();
      uint16_t ctl_before = sim::phy_peek(kAddr, 0);
      f.arm();
      EXPECT_EQ(op.run(), kPhyNoAnswer);
      sim::phy_silent(false);
      EXPECT_EQ(sim::phy_peek(kAddr, 0), ctl_before);
    }
  }
}

// Modes 1, 2, 5 and 6 mean 10 half, 100 half, 10 full and 100 full; 3 and 4 come back negated,
// with the outputs set to 0. Outputs start at -1 so that one left unwritten shows up.
TEST_F(PhyTest, GetPhyLinkFromVendorMode) {
  struct Case {
    int mode;
    bool cable;
    int result, full, speed100, link;
  } cases[] = {
      {1, true, 0, 0, 0, 1}, {2, true, 0, 0, 1, 1}, {5, true, 0, 1, 0, 1},
      {6, true, 0, 1, 1, 1}, {3, true, -3, 0, 0, 0}, {4, true, -4, 0, 0, 0},
      // Negotiating, isolated or no link: the control register's bits
      // (power-on: 100 Mbit/s full duplex).
      {0, true, 0, 1, 1, 1}, {7, true, 0, 1, 1, 1}, {6, false, 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    sim::phy_reset_all();
    sim::PhyConfig cfg = sim::phy_config(kAddr);
    cfg.mode_override = c.mode;
    cfg.cable = c.cable;
    sim::phy_configure(kAddr, cfg);
    int full = -1, s100 = -1, link = -1;
    EXPECT_EQ(getphylink(kLan, &full, &s100, &link), c.result);
    EXPECT_EQ(full, c.full);
    EXPECT_EQ(s100, c.speed100);
    EXPECT_EQ(link, c.link);
  }
  // Only the link asked for: the vendor register is not read.
  int link = -1;
  sim::phy_reset_all();
  EXPECT_EQ(getphylink(kLan, nullptr, nullptr, &link), 0);
  EXPECT_EQ(link, 1);
  EXPECT_EQ(sim::phy_counters(kAddr).reads, 1);
}

TEST_F(PhyTest, PowerDown) {
  EXPECT_EQ(getlinkpowerdown(kLan), 1);
  EXPECT_EQ(downlinkphy(kLan), 0);
  EXPECT_EQ(getlinkpowerdown(kLan), 0);
  EXPECT_EQ(getlinkstatus(kLan), 0);
  EXPECT_EQ(uplinkphy(kLan), 0);
  EXPECT_EQ(getlinkpowerdown(kLan), 1);
  EXPECT_EQ(getlinkstatus(kLan), 1);
  EXPECT_EQ(getphyregister(kLan, 0) & 0x0800, 0);
  EXPECT_EQ(setphyregister(kLan, 31, 0x0100), 0);
  // The mode in bits 2 to 4 comes from the PHY and not from the write: 0x0100 goes in, 0x0118
  // comes back, as 6 << 2 is 0x18.
  EXPECT_EQ(getphyregister(kLan, 31), 0x0100 | (6 << 2));
}

TEST_F(PhyTest, ControlSocketCommands) {
  EXPECT_EQ(sim::run_ctl("phy link 1 down"), "ok\n");
  EXPECT_EQ(getlinkstatus(kLan), 0);
  EXPECT_EQ(sim::run_ctl("phy link 1 up"), "ok\n");
  EXPECT_EQ(sim::run_ctl("phy mode 1 3"), "ok\n");
  // Mode 3 goes unnoticed here because the vendor register is read only when duplex or speed is
  // asked for; the next call asks and gets -3.
  EXPECT_EQ(getphylink(kLan, nullptr, nullptr, nullptr), 0);
  int full;
  EXPECT_EQ(getphylink(kLan, &full, nullptr, nullptr), -3);
  // Just enough to defeat one read; with 10 failures its last try would succeed.
  EXPECT_EQ(sim::run_ctl("phy fail 1 reads 11"), "ok\n");
  EXPECT_EQ(readRegMDIO(kAddr, 0), 0xFFFF);
  EXPECT_NE(sim::run_ctl("phy show 1").find("r4=01e1"), std::string::npos);
  EXPECT_NE(sim::run_ctl("phy link 9 up").find("error"), std::string::npos);
}

}  // namespace
