// SLX board glue against the simulated chips, tick by tick: coefficient
// tables by nation code and model, the bring-up of every chip, ring bursts
// and pauses and the lamp as line modes, the GR-909 test and its result to
// the peer (and its bound), ground-fault power cycles, a chip restarted by
// its firmware watchdog, and the console's debug operations.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/abi/devgpio.h"
#include "board/bsp.h"
#include "board/sim/gpio.h"
#include "board/sim/slx_chip.h"
#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "line/drv_slx/src/slx_alm.h"
#include "line/drv_slx/src/slx_evt.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "line/slx_daxl.h"
#include "line/slx_debug.h"
#include "line/slx_hooks.h"
#include "line/slx_tables.h"
#include "line/testing/line_fixture.h"

namespace {

using line_test::Lines;
using line_test::model_conf;
using Ev = Lines::Event;
using Words = std::vector<uint16_t>;

// Entries of extra win over the model's defaults, as they are written last; a key the model lacks
// is added.
std::map<std::string, std::string> slx(const char* model, std::map<std::string, std::string> extra = {}) {
  auto c = model_conf(model, 0, "SLX");
  for (auto& [k, v] : extra) c[k] = v;
  return c;
}

uint16_t mode_word(int port) { return sim::slx::chip(static_cast<unsigned>(port / 2)).line[port % 2].mode_word; }

// The coefficient words of a table as the chip keeps them.
Words cram_of(const uint8_t* t, unsigned words) {
  // Coefficients start at byte 30: 8 bytes of block header and 12 of identification, then 8 bytes
  // of coefficient block header and the 2-byte start address. Words are big-endian, so word 2
  // comes from bytes 34 and 35.
  Words w;
  for (unsigned i = 0; i < words; i++) w.push_back(static_cast<uint16_t>(t[30 + 2 * i] << 8 | t[31 + 2 * i]));
  return w;
}
Words chip_cram(unsigned chip, int line, unsigned words) {
  // Copied into a local first, so that begin and end belong to one object that is still alive when
  // the words are taken.
  auto c = sim::slx::chip(chip).cram[line];
  return Words(c.begin(), c.begin() + words);
}

// Sets the nation code and system number by hand and refreshes, then checks the choice in four
// places: the name function, the work buffer, the coefficient RAM of the first and last chip, and
// the printed line. The 0x1234 case shows that an unknown nation falls back to the Korean table.
TEST(SlxGlue, CoefficientTableByNationAndModel) {
  struct Case {
    const char* model;
    uint16_t nation;
    uint8_t system;
    const char* name;
    const SlxBbdTable* table;
  } cases[] = {
      {"DAXL8", 0x91FF, 0, "slx_bbd_data_8_KOR", &slx_bbd_data_8_KOR},
      {"DAXL8", 0x44FF, 0, "slx_bbd_data_8_TBR21", &slx_bbd_data_8_TBR21},
      {"DAXL8", 0xB27F, 0, "slx_bbd_data_8_SAF", &slx_bbd_data_8_SAF},
      {"DAXL8", 0x1234, 0, "slx_bbd_data_8_KOR", &slx_bbd_data_8_KOR},
      {"DAXL32", 0x61FF, 5, "slx_bbd_data_32_AUS_VUX", &slx_bbd_data_32_AUS_VUX},
      {"DAXL32", 0xB61F, 0, "slx_bbd_data_32_AUS_QEV", &slx_bbd_data_32_AUS_QEV},
      {"DAXL32", 0x64FF, 0, "slx_bbd_data_32_NZ", &slx_bbd_data_32_NZ},
      {"DAXL32", 0x86FF, 0, "slx_bbd_data_32_CHINA", &slx_bbd_data_32_CHINA},
  };
  // One board per model; the peer's nation codes one after another.
  for (const char* model : {"DAXL8", "DAXL32"}) {
    SCOPED_TRACE(model);
    Lines l(slx(model));
    // 127 words are 254 bytes, from offset 30 up to 284. With the 2 unused bytes, the 10-byte
    // optional block and the 8-byte ring header this reaches 304, where slx_debug.h places the
    // ring data.
    const unsigned words = g_usCramCoefSize;
    ASSERT_EQ(words, 127u);
    // Character 4 of the model name is its first digit, so '3' picks out DAXL32.
    const SlxBbdTable& start = model[4] == '3' ? slx_bbd_data_32_KOR : slx_bbd_data_8_KOR;
    EXPECT_EQ(chip_cram(0, 0, words), cram_of(start.data(), words))
        << "start-up with the nation code held then: Korean";
    for (const Case& c : cases) {
      // The table set depends on the board, so cases of the other model cannot be checked on this
      // one.
      if (std::strcmp(c.model, model) != 0) continue;
      SCOPED_TRACE(c.name);
      // The peer's nation code at registration.
      g_usNationCode = c.nation;
      g_System_Id = c.system;
      // The capture encloses the refresh alone, so the text searched below belongs to this case
      // and not to the start-up or an earlier nation code.
      testing::internal::CaptureStdout();
      Init_SLX_BBD_Refresh();
      std::string said = testing::internal::GetCapturedStdout();
      EXPECT_STREQ(Slx_BbdTableName(c.nation, c.system, g_cDevID == 4), c.name);
      EXPECT_EQ(std::memcmp(SlxDwld.bbd.pBuf, c.table->data(), 402), 0);
      // First and last chip: 0 and 3 on the 8-port board, 0 and 15 on the 32-port one. A download
      // that stops part way through the chips fails on the last.
      for (unsigned chip : {0u, static_cast<unsigned>(g_cMaxChannel / 2 - 1)})
        for (int line = 0; line < 2; line++)
          EXPECT_EQ(chip_cram(chip, line, words), cram_of(c.table->data(), words))
              << "chip " << chip << " line " << line;
      // The two Australian tables are announced by nation code and variant under one common name,
      // the others by their full table name. System number 5 gives VUX and the other case, 0,
      // gives QEV.
      if (std::string(c.name).find("AUS") != std::string::npos) {
        char want[80];
        std::snprintf(want, sizeof want, "g_usNationCode=%04x, slx_bbd_data_32_AUS : %s", c.nation,
                      c.system == 5 ? "VUX" : "QEV");
        EXPECT_NE(said.find(want), std::string::npos) << said;
      } else {
        EXPECT_NE(said.find(std::string("bbdDwld.buf = ") + c.name + "\n"), std::string::npos) << said;
      }
    }
  }
}

TEST(SlxGlue, BringUpOfEveryChip) {
  struct Case {
    const char* model;
    // Half-open range of chips the model serves: DAXL4 uses chips 2 and 3, so its ports do not
    // start at chip 0.
    unsigned first, end;
  } cases[] = {{"DAXL4", 2, 4}, {"DAXL8", 0, 4}, {"DAXL32", 0, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Lines l(slx(c.model));
    l.tick();
    for (unsigned n = 0; n < 16; n++) {
      SCOPED_TRACE(n);
      // A copy of the chip's state, so the keyed lookups in dev below work on the copy and not on
      // the simulation.
      sim::slx::Chip chip = sim::slx::chip(n);
      if (n < c.first || n >= c.end) {
        // A chip outside the range may be present, but then it must not have received a single
        // frame.
        EXPECT_TRUE(!chip.populated || sim::slx::frames(n).empty()) << "not served";
        continue;
      }
      const SLX_DEVICE& d = SlxDevices[n];
      EXPECT_EQ(d.nDevState & (SLX_DEV_STARTED | SLX_DEV_UP | SLX_DEV_PCM_IF),
                SLX_DEV_STARTED | SLX_DEV_UP | SLX_DEV_PCM_IF);
      EXPECT_EQ(d.bPollEnable, 1u);
      EXPECT_EQ(chip.state, sim::slx::State::Running);
      EXPECT_TRUE(chip.image_valid);
      EXPECT_EQ((chip.dev[{0, 0}]), Words{0x8000}) << "PCM interface: clock 3, receive slope 1";
      for (int line = 0; line < 2; line++) {
        uint16_t slot = static_cast<uint16_t>(2 * n + line);
        EXPECT_EQ((chip.dev[{1, line}]), (Words{0xB000, static_cast<uint16_t>(slot | slot << 8)})) << "slots = port";
        EXPECT_EQ(chip.line[line].mode_word, 0x0002) << "standby";
        // The type follows the type bits in the table's DC/DC command, which differ between the
        // 32-line board and the others.
        EXPECT_EQ(d.pChannel[line].nDcDcType, g_cDevID == 4 ? 1u : 3u);
      }
      // Order: coefficients, PCM interface, both PCM channels, both lines standby.
      std::vector<std::string> order;
      // Reduces the command log to the steps that matter. Reads and other commands are dropped and
      // direct repeats count once, so a step sent in several pieces is one entry. A step that
      // comes back after a different one is listed again and fails the comparison.
      for (const auto& k : sim::slx::commands(n)) {
        if (k.read) continue;
        std::string t = std::to_string(k.group) + "." + std::to_string(k.number) + "." + std::to_string(k.channel);
        if (t == "1.13.0" || t == "6.0.0" || t == "6.1.0" || t == "6.1.1" || t == "1.7.0" || t == "1.7.1")
          if (order.empty() || order.back() != t) order.push_back(t);
      }
      EXPECT_EQ(order, (std::vector<std::string>{"1.13.0", "6.0.0", "6.1.0", "6.1.1", "1.7.0", "1.7.1"}));
    }
  }
}

// Chip 3, with ports 6 and 7, is absent. Its bring-up must leave polling off, and the hook change
// on port 6 must give no message while port 1 on chip 0 still reports.
TEST(SlxGlue, ChipMissingAtBringUpIsNotPolled) {
  Lines l(slx("DAXL8", {{"slx_chips", "0-2"}}));
  NEED_QUEUES(l.queues());
  EXPECT_EQ(SlxDevices[3].bPollEnable, 0u);
  EXPECT_FALSE(SlxDevices[3].nDevState & SLX_DEV_STARTED);
  sim::slx::hook(6, true);
  sim::slx::hook(1, true);
  auto got = l.run(30);
  EXPECT_EQ(got, (std::vector<Ev>{{11, 1, 160, {}}})) << "the other chips work";
}

// Follows one ringing line through 1200 ticks and checks on each ringing tick that the line mode
// agrees with the ring cadence: 1 while the output is on, 3 in the pause.
TEST(SlxGlue, RingBurstsAndPausesAsLineModes) {
  Lines l(slx("DAXL8"));
  l.tick(3);
  SLTG_RingCommand(3, 1, 1);
  int bursts = 0, pauses = 0;
  bool was_on = false;
  for (int t = 0; t < 1200; t++) {
    l.tick();
    // Ticks on which the handset is not marked as ringing are left out of both the check and the
    // edge count, and was_on keeps its value across them.
    if (!pxHandset[3].bRinging) continue;
    bool on = pxRguRing->abRingOutputOn[3];
    ASSERT_EQ(mode_word(3) & 0xF, on ? 1 : 3) << "tick " << t;
    // Bursts are counted on the change to on and pauses on the change to off, so the length of
    // either does not matter.
    if (on && !was_on) bursts++;
    if (!on && was_on) pauses++;
    was_on = on;
  }
  EXPECT_GE(bursts, 2);
  EXPECT_GE(pauses, 2);
  EXPECT_EQ(mode_word(2), 0x0002) << "the other line stays in standby";
  SLTG_RingCommand(3, 1, 0);
  l.tick(2);
  EXPECT_EQ(mode_word(3), 0x0002);
}

TEST(SlxGlue, LampIsRingingModeWithItsBit) {
  Lines l(slx("DAXL8"));
  l.tick(3);
  const uint8_t on[2] = {1, 0}, off[2] = {0, 0};
  Cmd_MsgWait_Control(4, on, 2);
  // No tick runs between the command and this check, so the command itself has to set the mode.
  // 0x0801 is mode 1, the mode of a ring burst, with bit 0x0800 added.
  EXPECT_EQ(mode_word(4), 0x0801);
  l.tick(300);
  EXPECT_EQ(mode_word(4), 0x0801) << "the tick's feed mapping leaves the lamp";
  Cmd_MsgWait_Control(4, off, 2);
  EXPECT_EQ(mode_word(4), 0x0002);
}

TEST(SlxGlue, Gr909ResultBytes) {
  struct Case {
    bool ext;
    // Bits 0x01, 0x02, 0x08 and 0x10 mark tests 1, 2, 4 and 5 in both masks. Test 3 passes on
    // 0x04, but its valid bit is 0x400 with the extended test and 0x04 without. In the first case
    // 0x403 makes tests 1, 2 and 3 valid, and 0x03 lacks 0x04, so the bytes are 2, 2, 1, 0, 0.
    uint32_t valid, passed;
    std::vector<uint8_t> body;
  } cases[] = {
      {true, 0x403, 0x03, {2, 2, 1, 0, 0}},
      {true, 0x41B, 0x1F, {2, 2, 2, 2, 2}},
      {true, 0x01F, 0x1F, {2, 2, 0, 2, 2}},   // 0x04 is no valid bit there
      {false, 0x01F, 0x1B, {2, 2, 1, 2, 2}},  // without the extended test it is
      {false, 0x000, 0x00, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SLX_DEVICE d{};
    d.bExtLT = c.ext;
    // Not preset, so the function has to write all five bytes, the zeros of unmeasured tests
    // included.
    uint8_t out[5];
    SLX_GR909Bytes(&d, c.valid, c.passed, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), c.body) << std::hex << c.valid;
  }
}

// Runs ticks 2 ms apart (the chip's test takes 1 ms) until a message 165.
std::vector<Ev> until_line_test(Lines& l, int most) {
  std::vector<Ev> got;
  for (int i = 0; i < most; i++) {
    auto e = l.run(1);
    // Messages of other codes are kept as well, so a caller that expects exactly one event also
    // notices a stray one. If no message 165 comes within the limit, the list is returned as it
    // stands and the caller's size check fails.
    got.insert(got.end(), e.begin(), e.end());
    for (auto& x : e)
      if (x.code == 165) return got;
    bsp::sleep_ms(2);
  }
  return got;
}

TEST(SlxGlue, Gr909TestReportsToThePeer) {
  struct Case {
    const char* caps;
    // Mask of tests the chip reports as failed, bit 0 for test 1: 0x11 fails tests 1 and 5, so the
    // first and last result bytes are 1.
    int fail;
    std::vector<uint8_t> body;
  } cases[] = {
      {"0x1BF", 0x00, {2, 2, 2, 2, 2}},
      {"0x1BF", 0x04, {2, 2, 1, 2, 2}},
      {"0x19F", 0x04, {2, 2, 1, 2, 2}},  // no extended line test: test 3's valid bit is 0x04
      {"0x19F", 0x11, {1, 2, 2, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caps) + " fail " + std::to_string(c.fail));
    Lines l(slx("DAXL8", {{"slx_caps", c.caps}, {"slx_gr909_ms", "1"}}));
    NEED_QUEUES(l.queues());
    l.run(3);
    sim::slx::gr909_outcome(5, static_cast<uint8_t>(c.fail));
    // Cleared after the settling ticks, so that the mode list below begins with the glue taking
    // the line down for the test.
    sim::slx::clear_log(2);
    SLX_GR909Start(5);
    auto got = until_line_test(l, 200);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 165);
    EXPECT_EQ(got[0].port, 5);
    EXPECT_EQ(got[0].body, c.body);
    // The message can come before the line is back in standby; two more ticks let the last mode
    // change reach the log.
    l.run(2);
    std::vector<int> modes;
    for (auto& [t, w] : sim::slx::chip(2).line[1].modes) modes.push_back(w & 0xF);
    EXPECT_EQ(modes, (std::vector<int>{0, 0, 0, 7, 0, 0, 2}))
        << "disabled by the glue, twice by the test start, testing, the end, the stop, standby again";
    EXPECT_EQ(SlxDevices[2].pChannel[1].bGr909Running, 0u);
  }
}

TEST(SlxGlue, Gr909WithoutEndOrResultIsStoppedAfterItsBound) {
  // The chip's test would take 100,000 seconds, so the end that the glue waits for cannot come
  // within this run.
  Lines l(slx("DAXL8", {{"slx_gr909_ms", "100000000"}}));
  NEED_QUEUES(l.queues());
  l.run(3);
  // Event ticks count from here. With the limit of 3000 ticks the message is expected at tick
  // 3002, inside the 3005 ticks run below.
  l.restart_count();
  SLX_GR909Start(6);
  auto got = l.run(static_cast<int>(kSlxGr909MaxTicks) + 5);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Ev{static_cast<int>(kSlxGr909MaxTicks) + 2, 6, 165, {0, 0, 0, 0, 0}})) << "nothing measured";
  EXPECT_EQ(mode_word(6), 0x0002) << "standby again";
  EXPECT_EQ(SlxDevices[3].pChannel[0].bGr909Running, 0u);

}

// A test the driver refuses to start (the other line of a combined DC/DC
// converter not disabled: 0x7046, after the line was taken down; no DC/DC
// type: 0x704B, before) is reported at once as nothing measured, and the
// line gets its feed back and takes feed changes again.
TEST(SlxGlue, Gr909ThatDoesNotStartGivesTheLineBack) {
  struct Case {
    const char* what;
    bool off_hook;
    bool no_dcdc;
    uint16_t mode;  // the line's mode word after the refusal
  } cases[] = {
      {"on-hook line, combined converter", false, false, 0x0002},
      {"off-hook line, combined converter", true, false, 0x0003},
      {"no DC/DC type: the line was never taken down", false, true, 0x0002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines l(slx("DAXL8"));
    NEED_QUEUES(l.queues());
    if (c.off_hook) sim::slx::hook(6, true);
    // In the other tests an off-hook is reported at tick 11, so 20 ticks let that message pass
    // before the count restarts. Otherwise it would mix with the refusal's message.
    l.run(20);
    l.restart_count();
    SLX_DEVICE& dev = SlxDevices[3];
    // Forced by hand, since the line beside it, port 7, is in standby and not disabled, which is
    // the condition for the refusal.
    dev.bCombDcDcActive = 1;
    if (c.no_dcdc) dev.pChannel[0].nDcDcType = 0;
    SLX_GR909Start(6);
    auto got = l.run(1);
    // Cleared before the checks that follow, so that the forced state does not reach into the
    // later ringing.
    dev.bCombDcDcActive = 0;
    EXPECT_EQ(got, (std::vector<Ev>{{1, 6, 165, {0, 0, 0, 0, 0}}})) << "nothing measured, at once";
    EXPECT_EQ(dev.pChannel[0].bGr909Running, 0u);
    EXPECT_EQ(mode_word(6), c.mode);
    // The ring check is for the on-hook line that was taken down: it shows that feed changes are
    // accepted again and not held back by the refused test.
    if (c.no_dcdc || c.off_hook) continue;
    SLTG_RingCommand(6, 1, 1);
    l.run(3);
    EXPECT_EQ(mode_word(6) & 0xF, 1) << "the line rings";
    SLTG_RingCommand(6, 1, 0);
  }
}

// A result that cannot be read is tried again on later ticks.
TEST(SlxGlue, Gr909ResultReadAgainAfterAFailedRead) {
  Lines m(slx("DAXL8", {{"slx_gr909_ms", "1"}}));
  NEED_QUEUES(m.queues());
  m.run(3);
  SLX_GR909Start(6);
  m.run(1);
  // Longer than the 1 ms the test takes, so the chip has finished and a result is ready before the
  // mailbox is made to time out.
  bsp::sleep_ms(5);
  sim::slx::set_fault(3, sim::slx::Fault::CobTimeout, true);
  EXPECT_TRUE(m.run(3).empty());
  // The pending flag has to survive the failed reads; it is what makes a later tick try again.
  // Once the fault is lifted, one message with the full result follows within two ticks.
  EXPECT_EQ(SlxDevices[3].pChannel[0].bGr909ResultPending, 1u);
  sim::slx::set_fault(3, sim::slx::Fault::CobTimeout, false);
  auto later = m.run(2);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].body, (std::vector<uint8_t>{2, 2, 2, 2, 2}));
}

TEST(SlxGlue, GroundFaultPowerCycles) {
  Lines l(slx("DAXL8"));
  l.tick(3);
  // A reference into the live channel record, so each read of the count below sees its current
  // value.
  const SLX_CHANNEL& ch = SlxDevices[1].pChannel[0];  // port 2
  std::vector<int> fault_at, rec_at;
  uint32_t count = 0;
  // The fault is injected before the tick, so fault and recovery times share one tick scale and
  // their difference is the delay itself.
  auto step = [&](int t, bool fault) {
    if (fault) {
      sim::slx::line_fault(2, 'f');
      fault_at.push_back(t);
    }
    l.tick();
    // Compared for inequality, not growth: after the long quiet spell the count is back at 1,
    // below its last value, and that recovery must be recorded too.
    if (ch.nGfRecoveryCount != count) {
      rec_at.push_back(t);
      count = ch.nGfRecoveryCount;
    }
  };
  int t = 0;
  // 40 faults, 150 ticks apart. A recovery takes 101 ticks, so each of the first 20 ends before
  // the next fault. The twentieth comes at tick 2850 + 101 = 2951; from then on recoveries are
  // more than 1000 ticks apart, and the remaining 3000 or so ticks leave room for at least two
  // more.
  for (; t < 150 * 40; t++) step(t, t % 150 == 0);
  ASSERT_GE(rec_at.size(), 22u);
  for (int k = 0; k < 20; k++) EXPECT_EQ(rec_at[k], fault_at[k] + 101) << "recovery " << k + 1;
  for (size_t k = 20; k < rec_at.size(); k++) EXPECT_GT(rec_at[k] - rec_at[k - 1], 1000) << "recovery " << k + 1;
  // Quiet for more than 3000 ticks: the count starts again.
  for (int q = 0; q < 3100; q++, t++) step(t, false);
  size_t before = rec_at.size();
  // One fault on the first of 200 ticks, enough for the 101 ticks of a quick recovery but not for
  // the slow spacing of more than 1000.
  for (int q = 0; q < 200; q++, t++) step(t, q == 0);
  ASSERT_EQ(rec_at.size(), before + 1);
  EXPECT_EQ(rec_at.back(), fault_at.back() + 101);
  EXPECT_EQ(ch.nGfRecoveryCount, 1u);
  EXPECT_EQ(mode_word(2), 0x0002) << "powered again";
  std::vector<int> modes;
  for (auto& [tt, w] : sim::slx::chip(1).line[0].modes) modes.push_back(w & 0xF);
  ASSERT_GE(modes.size(), 3u);
  EXPECT_EQ(std::vector<int>(modes.end() - 3, modes.end()), (std::vector<int>{0, 0, 2}))
      << "down by the chip, line feed 4, standby";
}

// The off-hook state was reported before the reset and the handset goes down while the chip cannot
// tell. After the new bring-up the glue must notice the difference and send the hang-up, once and
// without a second off-hook.
TEST(SlxGlue, ChipRestartedByItsWatchdogIsBroughtUpAgain) {
  Lines l(slx("DAXL8"));
  NEED_QUEUES(l.queues());
  sim::slx::hook(3, true);
  EXPECT_EQ(l.run(20), (std::vector<Ev>{{11, 3, 160, {}}}));
  sim::slx::watchdog_reset(1);
  sim::slx::hook(3, false);  // hung up while the chip was down
  testing::internal::CaptureStdout();
  auto got = l.run(80);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("SLX[dev:1] : firmware watchdog reset, bringing the chip up again"), std::string::npos);
  EXPECT_EQ(sim::slx::chip(1).state, sim::slx::State::Running);
  // The restarted chip needs its firmware again, so pieces of the image must have been sent.
  EXPECT_GT(sim::slx::chip(1).image_pieces, 0u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, 161) << "the hang-up is seen";
  EXPECT_EQ(SlxDevices[1].bPollEnable, 1u);
  // The other line of the same chip is tried as well, to show that polling resumed for both.
  sim::slx::hook(2, true);
  auto again = l.run(20);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].code, 160);
  EXPECT_EQ(again[0].port, 2);
}

// The tick that brings a restarted chip up again feeds the watchdog before
// and after each long step of the bring-up (the firmware, its start, the
// coefficients, PCM and line feeds) while the watchdog is on; with the
// feeding stopped (a reset under way) it gives none.
TEST(SlxGlue, RecoveryTickFeedsTheWatchdog) {
  struct Case {
    bool on;
    size_t feeds;
  } cases[] = {{true, 5}, {false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    Lines l(slx("DAXL8"));
    l.tick(3);
    ASSERT_EQ(g_bWatchdog.load(), 1) << "on after the start-up";
    if (!c.on) g_bWatchdog = 0;
    sim::gpio_log_clear();
    sim::slx::watchdog_reset(2);
    // The tick is framed by two clock readings and feeds are counted between them, so feeds given
    // outside the tick do not add to the number.
    uint64_t t0 = bsp::mono_ns();
    testing::internal::CaptureStdout();
    l.tick();
    testing::internal::GetCapturedStdout();
    uint64_t t1 = bsp::mono_ns();
    // Without a complete bring-up in this one tick, the feed count below would say nothing about
    // its steps.
    ASSERT_TRUE(SlxDevices[2].nDevState & SLX_DEV_STARTED) << "brought up again in that tick";
    size_t feeds = 0;
    for (const sim::GpioEvent& e : sim::gpio_log())
      if ((e.req == GPIO_WDT_LEVEL0 || e.req == GPIO_WDT_LEVEL1) && e.t_ns >= t0 && e.t_ns <= t1) feeds++;
    EXPECT_EQ(feeds, c.feeds);
    // The flag is global and outlives the case, so it is put back on.
    g_bWatchdog = 1;
  }
}

TEST(SlxGlue, SlxTraceLevels) {
  struct Case {
    int arg;
    // Arguments 1 to 4 choose their own level; those outside, such as 0 and 7, give HIGH.
    const char* text;
    uint32_t level;
  } cases[] = {{1, "LOW ", 1}, {2, "NORMAL ", 2}, {3, "HIGH ", 3}, {4, "OFF ", 4}, {7, "HIGH ", 3}, {0, "HIGH ", 3}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    SlxTrace(c.arg);
    std::string s = testing::internal::GetCapturedStdout();
    EXPECT_NE(s.find(std::string("Set SLX DBG_LEVEL >>>>> ") + c.text), std::string::npos) << c.arg;
    EXPECT_EQ(SLXOS_PrnUsrModule_SLX, c.level);
  }
  // The level is global, so it is put back for the tests that follow.
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;
}

TEST(SlxDebug, ChannelStatusAndRangeChecks) {
  Lines l(slx("DAXL8"));
  l.tick(2);
  sim::slx::hook(5, true);
  testing::internal::CaptureStdout();
  Rd_ChStatus(5);
  Rd_ChStatus(4);
  Rd_ChStatus(8);
  std::string s = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s, "Port:5, isOffhook:1\nPort:4, isOffhook:0\n") << "port 8 is beyond the board: nothing";
  EXPECT_EQ(SLX_SDDReadCmd(8, 0x8100, 0x0702), -1);
  EXPECT_EQ(SLX_SDDReadCmd(5, 0x8100, 0x0702), 0);
  EXPECT_EQ(SLX_SDDBBDWrite(3, 'x', 0, 1, 2), 0) << "no such block";
  // Coefficient data starts at 30, so the pair would end at byte 30 + 999 + 2 = 1031 of a 402-byte
  // table.
  EXPECT_EQ(SLX_SDDBBDWrite(3, 'c', 999, 1, 2), -1) << "outside the table";
  // Second argument 0 writes. Port 3 selects chip 1; the register belongs to the chip, not to one
  // of its lines.
  Reg_RdWr(3, 0, 0x28, 0xBEEF);
  EXPECT_EQ(sim::slx::chip(1).regs[0x28], 0xBEEF);
}

TEST(SlxDebug, CoefficientReadBackAndPatch) {
  Lines l(slx("DAXL8"));
  l.tick(2);
  Init_SLX_BBD_Refresh();  // keeps the copies of the first chip's download
  g_DisableSlxRoutine = 1;
  for (char b : {'c', 'r', 'w'}) EXPECT_EQ(SLX_SDDBBDReadTest(0, b), 0) << b;
  EXPECT_EQ(SLX_SDDBBDReadTest(0, 'q'), 0) << "an unknown block reports success";
  // The coefficient copy is read in pieces of 26 words.
  sim::slx::clear_log(0);
  ASSERT_EQ(SLX_SDDBBDReadTest(1, 'c'), 0);
  std::vector<uint16_t> reqs;
  for (const auto& k : sim::slx::commands(0))
    if (k.read && k.number == 13) reqs.push_back(k.payload.at(0));
  // Each request is the start index times 32 plus the word count: 127 words go as four pieces of
  // 26 and a last one of 23 from index 104.
  EXPECT_EQ(reqs, (std::vector<uint16_t>{26, 26 * 32 + 26, 52 * 32 + 26, 78 * 32 + 26, 104 * 32 + 23}));
  // A patched pair reaches the chip's line; the other line and chip then differ.
  ASSERT_EQ(SLX_SDDBBDWrite(3, 'c', 4, 0x12, 0x34), 0);
  EXPECT_EQ(sim::slx::chip(1).cram[1][2], 0x1234) << "coefficient word 2 of port 3";
  EXPECT_EQ(SLX_SDDBBDReadTest(3, 'c'), 0) << "the copy kept is the patched download's";
  // Port 2 was not downloaded again, so its chip still holds the old word 2 while the kept copy
  // now has 0x1234.
  EXPECT_EQ(SLX_SDDBBDReadTest(2, 'c'), -1);
  // The converter command patched with its own type bits is sent again.
  ASSERT_EQ(SLX_SDDBBDWrite(3, 'w', 8, SlxDwld.bbd.pBuf[386], 0x40), 0);
  EXPECT_EQ(SlxDevices[1].pChannel[1].nDcDcType, 3u);
  g_DisableSlxRoutine = 0;
}

}  // namespace
