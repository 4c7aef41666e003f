// Ringing against the simulated codecs and GPIO: the ring relay bit of the
// I/O frame tick by tick for cadence rows and nation rules, the generator's
// power requests and readiness, the capacity rules and the queue, and the
// mended cadence and demand faults.
#include <gtest/gtest.h>

#include "board/sim/gpio.h"
#include "board/sim/lcf.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "line/ring.h"
#include "line/testing/line_fixture.h"
#include "voice/vp_ports.h"

namespace {

using line_test::Lines;
using line_test::model_conf;

// Ring relay bit of a port in the I/O frame of each history tick.
std::vector<bool> ring_bits(int port, size_t ticks) {
  std::vector<bool> v;
  for (auto& r : sim::lcf_history(port / 4 + 1)) {
    if (v.size() == ticks) break;
    v.push_back(r.io[3] & (1 << (2 * (port % 4))));
  }
  return v;
}

// Expected ring voltage per tick: the first pattern (on ticks, off ticks,
// ...), then the repeated one, shown from the generator's ready tick on.
std::vector<bool> expect(const std::vector<unsigned>& first, const std::vector<unsigned>& cycle, size_t ticks,
                         size_t ready = 11) {
  std::vector<bool> v;
  bool on = true;
  auto run = [&](const std::vector<unsigned>& steps) {
    for (unsigned n : steps) {
      for (unsigned k = 0; k < n && v.size() < ticks; k++) v.push_back(on && v.size() + 1 >= ready);
      on = !on;
    }
  };
  run(first);
  while (v.size() < ticks && !cycle.empty()) run(cycle);
  while (v.size() < ticks) v.push_back(false);
  return v;
}

std::string diff(const std::vector<bool>& got, const std::vector<bool>& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); i++)
    if (got[i] != want[i]) return "first difference at tick " + std::to_string(i + 1);
  return got.size() == want.size() ? "" : "lengths differ";
}

TEST(Ring, CadencePerTick) {
  struct Case {
    const char* what;
    uint16_t nation;
    RingCadence row;
    // The first burst is a tick short: it counts from its command's tick.
    std::vector<unsigned> first, cycle;
  } cases[] = {
      {"row 2 default: 40 20 40 20 80 400 (2% off the 400)", 0x82FF, {3, 1, {40, 20, 40, 20, 80, 400}},
       {39, 20, 40, 20, 80, 392}, {40, 20, 40, 20, 80, 392}},
      {"peer cadence of 100 ms units: 1 s on, 4 s off", 0x82FF, {1, 1, {100, 400}}, {97, 392}, {98, 392}},
      {"0x7FFF: plain first burst, then 86.5%", 0x7FFF, {1, 1, {100, 400}}, {97, 346}, {86, 346}},
      {"no repeat: one pattern, then silence", 0x82FF, {2, 0, {30, 30, 30, 500}}, {29, 30, 30}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lines l(model_conf("DAXL8"), c.nation);
    g_SLTGRingCadences[2] = c.row;
    RingType[6] = 2;
    SLTG_RingCommand(6, 2, 1);
    l.tick(1300);
    auto got = ring_bits(6, 1300);
    auto want = expect(c.first, c.cycle, 1300);
    EXPECT_EQ(diff(got, want), "");
  }
}

// Power requests every tick: 81 on / 82 off on the 8-line board, the
// other way round on the 32-line board; ready on the 10th powered tick.
TEST(Ring, GeneratorPowerAndReadiness) {
  struct Case {
    const char* model;
    unsigned long on, off;
  } cases[] = {{"DAXL8", 81, 82}, {"DAXL32", 82, 81}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.model);
    Lines l(model_conf(c.model));
    l.tick(3);
    size_t from = sim::gpio_log().size();
    SLTG_RingCommand(1, 0, 1);
    for (int t = 1; t <= 12; t++) {
      l.tick();
      EXPECT_EQ(RGUReadyFlag, t >= 10 ? 1 : 0) << "tick " << t;
    }
    SLTG_RingCommand(1, 0, 0);
    l.tick(2);
    std::vector<unsigned long> reqs;
    auto log = sim::gpio_log();
    for (size_t i = from; i < log.size(); i++) reqs.push_back(log[i].req);
    std::vector<unsigned long> want(12, c.on);
    want.push_back(c.off);
    want.push_back(c.off);
    EXPECT_EQ(reqs, want);
    EXPECT_EQ(RGUReadyFlag, 0);
  }
}

// Capacity on the 8-line board (4 rings or lamps, 4 lamps).
TEST(Ring, CapacityAndQueue) {
  {
    SCOPED_TRACE("four lamp relays on other ports: no ring starts until they go dark");
    Lines l(model_conf("DAXL8"));
    const uint8_t on[2] = {1, 0};
    for (int p = 4; p < 8; p++) Cmd_MsgWait_Control(p, on, 2);
    SLTG_RingCommand(0, 1, 1);
    // The lamps' first phase: the start-up ticks and 50 cadence ticks from
    // the generator's ready tick 11; dark from tick 61.
    l.tick(61);
    EXPECT_EQ(pxHandset[0].bRinging, 0);
    EXPECT_TRUE(pxRguRing->aucRingQueued[0] & 1);
    l.tick(1);
    EXPECT_EQ(pxHandset[0].bRinging, 1) << "tick 62";
  }
  {
    SCOPED_TRACE("a ring-off leaves the queue");
    Lines l(model_conf("DAXL8"));
    const uint8_t on[2] = {1, 0};
    for (int p = 4; p < 8; p++) Cmd_MsgWait_Control(p, on, 2);
    SLTG_RingCommand(0, 1, 1);
    l.tick(20);
    SLTG_RingCommand(0, 1, 0);
    EXPECT_FALSE(pxRguRing->aucRingQueued[0] & 1);
    l.tick(100);
    EXPECT_EQ(pxHandset[0].bRinging, 0);
  }
  {
    SCOPED_TRACE("four ringing: the fifth starts when the others pause longer than its burst");
    Lines l(model_conf("DAXL8"));
    for (int p = 0; p < 4; p++) {
      RingType[p] = 1;
      SLTG_RingCommand(p, 1, 1);
    }
    RingType[4] = 1;
    SLTG_RingCommand(4, 1, 1);
    l.tick(97);
    EXPECT_EQ(pxHandset[4].bRinging, 0);
    l.tick(1);
    EXPECT_EQ(pxHandset[4].bRinging, 1) << "tick 98: the others' pause of 392 > 100";
  }
  {
    SCOPED_TRACE("three ringing and a lamp: the fourth starts when the lamp goes dark");
    Lines l(model_conf("DAXL8"));
    for (int p = 0; p < 3; p++) {
      RingType[p] = 1;
      SLTG_RingCommand(p, 1, 1);
    }
    const uint8_t on[2] = {1, 0};
    Cmd_MsgWait_Control(7, on, 2);
    RingType[3] = 1;
    SLTG_RingCommand(3, 1, 1);
    // The lamp relay: dark from tick 61 (as above).
    l.tick(61);
    EXPECT_EQ(pxHandset[3].bRinging, 0);
    EXPECT_FALSE(MsgRelayState[1] & RelayBitMap02[7]);
    l.tick(1);
    EXPECT_EQ(pxHandset[3].bRinging, 1);
  }
}

// A lamp and a ring of one port keep their own demand: a ring-off leaves
// the generator on for the lamp's cadence.
TEST(Ring, RingOffKeepsTheLampsGenerator) {
  Lines l(model_conf("DAXL8"));
  const uint8_t on[2] = {1, 0};
  Cmd_MsgWait_Control(2, on, 2);
  SLTG_RingCommand(2, 0, 1);
  l.tick(20);
  SLTG_RingCommand(2, 0, 0);
  l.tick(400);
  EXPECT_EQ(RGUReadyFlag, 1);
  int lamp_ticks = 0;
  auto h = sim::lcf_history(1);
  for (size_t i = h.size() - 301; i < h.size(); i++) lamp_ticks += (h[i].io[2] & RelayBitMap02[2]) ? 1 : 0;
  EXPECT_EQ(lamp_ticks, 50) << "one lamp phase of 50 ticks in 301";
  const uint8_t off[2] = {0, 0};
  Cmd_MsgWait_Control(2, off, 2);
  l.tick(2);
  EXPECT_EQ(RGUReadyFlag, 0);
}

// A zero step lasts one tick instead of wrapping the countdown; a row
// without pairs ends the ring instead of stepping past the durations.
TEST(Ring, ZeroDurationsAndEmptyRows) {
  {
    Lines l(model_conf("DAXL8"));
    g_SLTGRingCadences[0] = {2, 1, {20, 0, 0, 20}};
    SLTG_RingCommand(3, 0, 1);
    l.tick(200);
    EXPECT_EQ(pxHandset[3].bRinging, 1);
    EXPECT_LE(pxHandset[3].dwRingTimer, 20u);
    auto bits = ring_bits(3, 200);
    int changes = 0;
    for (size_t i = 1; i < bits.size(); i++) changes += bits[i] != bits[i - 1];
    EXPECT_GE(changes, 8);
  }
  {
    Lines l(model_conf("DAXL8"));
    g_SLTGRingCadences[0] = {0, 1, {5}};
    SLTG_RingCommand(3, 0, 1);
    l.tick(10);
    EXPECT_EQ(pxHandset[3].bRinging, 0);
    EXPECT_FALSE(RingRelayState[0] & RelayBitMap02[3]);
  }
}

// A non-repeating ring that ends loads its row's first step by the
// duration rule, as every step does; the console shows it.
TEST(Ring, EndedRingKeepsItsFirstStepInTheTimer) {
  struct Case {
    uint16_t nation;
    int pause;
    uint32_t timer;
  } cases[] = {{0x82FF, 392, 5}, {0x7FFF, 346, 4}};  // row 3 at load: 5 on, 400 off
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nation);
    Lines l(model_conf("DAXL8"), c.nation);
    RingType[2] = 3;
    SLTG_RingCommand(2, 3, 1);
    int t = 0;
    while (pxHandset[2].bRinging && t < 1000) l.tick(), t++;
    ASSERT_EQ(pxHandset[2].bRinging, 0);
    EXPECT_EQ(t, 5 + c.pause) << "the burst, then the pause";
    EXPECT_EQ(pxHandset[2].dwRingTimer, c.timer);
    testing::internal::CaptureStdout();
    DisplayPrivateLineState(2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("dwRingTimer       : " + std::to_string(c.timer) + "\r\n"), std::string::npos) << out;
  }
}

// The 4-line board serves ports 4-7 only: chip 1 is never read or written
// by the tick and group 0 keeps its start-up ring bits.
TEST(Ring, FourLineBoardLeavesGroupZero) {
  Lines l(model_conf("DAXL4"));
  sim::lcf_clear_log();
  SLTG_RingCommand(5, 0, 1);
  l.tick(30);
  EXPECT_EQ(RingRelayState[0], 0x55);
  for (auto& f : sim::lcf_frames()) EXPECT_EQ(f.data.at(0), 2) << f.dir;
  EXPECT_TRUE(sim::lcf_port_out(5).ring);
}

}  // namespace
