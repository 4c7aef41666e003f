// Hook state machine against the simulated codecs: tick sequences of the
// line (off-hook, glitches, pulse trains, flashes, hang-ups, ring trip) and
// the events they give, tick by tick, for both nation limit sets and the
// board variants; hook read failures; the flash-bounce log.
#include <algorithm>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/sim/lcf.h"
#include "board/sim/slx_chip.h"
#include "core/base/gw_board.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_tick.h"
#include "line/line_if.h"
#include "line/line_int.h"
#include "line/line_tick.h"
#include "line/testing/line_fixture.h"
#include "platform/config.h"
#include "voice/testing/dsp_up.h"
#include "voice/testing/passthru_notes.h"
#include "voice/vp_ports.h"

namespace {

using line_test::Lines;
using line_test::model_conf;
using sim::HookSeg;
using Ev = Lines::Event;

constexpr bool ON = true, OFF = false;

// Off-hook, then confirmed on tick 11, then the line stays off-hook: the
// prefix of every in-call case.
std::vector<HookSeg> call(std::vector<HookSeg> then) {
  std::vector<HookSeg> v = {{OFF, 30}};
  v.insert(v.end(), then.begin(), then.end());
  return v;
}

struct Case {
  const char* what;
  const char* model;
  int issue;
  uint16_t nation;
  bool pulse_phone;
  std::vector<HookSeg> script;  // port 2; the last level stays
  int ticks;
  std::vector<Ev> events;       // port 2 throughout
};

std::vector<Ev> ev(std::initializer_list<std::pair<int, std::vector<uint8_t>>> l) {
  std::vector<Ev> v;
  for (auto& [t, b] : l) {
    uint8_t code = b[0];
    v.push_back({t, 2, code, std::vector<uint8_t>(b.begin() + 1, b.end())});
  }
  return v;
}

const Case kCases[] = {
    {"off-hook confirmed on its 11th tick", "DAXL8", 0, 0x82FF, false, {{OFF, 1}}, 40, ev({{11, {160}}})},
    {"10 off-hook ticks then on-hook: not confirmed", "DAXL8", 0, 0x82FF, false, {{OFF, 10}, {ON, 1}}, 40, {}},
    {"three on-hook glitches tolerated (issue < 3)", "DAXL8", 0, 0x82FF, false,
     {{OFF, 5}, {ON, 3}, {OFF, 1}}, 40, ev({{14, {160}}})},
    {"a glitch on an issue-3 board starts again", "DAXL8", 3, 0x82FF, false,
     {{OFF, 5}, {ON, 1}, {OFF, 1}}, 40, ev({{17, {160}}})},
    {"the 32-line board gives up at the fourth on-hook tick", "DAXL32", 0, 0x82FF, false,
     {{OFF, 5}, {ON, 4}, {OFF, 1}}, 40, ev({{20, {160}}})},
    {"pulse digit 3: breaks of 6, makes of 4; sent on the 21st make tick", "DAXL8", 0, 0x82FF, true,
     call({{ON, 6}, {OFF, 4}, {ON, 6}, {OFF, 4}, {ON, 6}, {OFF, 1}}), 120,
     ev({{11, {160}}, {30 + 26 + 21, {163, 3}}})},
    {"pulse digit 0 counts ten", "DAXL8", 0, 0x82FF, true,
     call(sim::lcf_dial_script("0", 5, 5, 40)), 200, ev({{11, {160}}, {30 + 95 + 21, {163, 10}}})},
    {"two digits 2 then 1", "DAXL8", 0, 0x82FF, true, call(sim::lcf_dial_script("21", 3, 3, 30)), 150,
     ev({{11, {160}}, {30 + 9 + 21, {163, 2}}, {30 + 39 + 3 + 21, {163, 1}}})},
    {"a one-tick make does not add a pulse", "DAXL8", 0, 0x82FF, true,
     call({{ON, 4}, {OFF, 1}, {ON, 4}, {OFF, 1}}), 100, ev({{11, {160}}, {30 + 9 + 21, {163, 1}}})},
    {"a one-tick break is ignored", "DAXL8", 0, 0x82FF, true, call({{ON, 1}, {OFF, 1}}), 100, ev({{11, {160}}})},
    {"pulse limits: a break of 8 is a pulse, 9 a flash", "DAXL8", 0, 0x82FF, true,
     call({{ON, 8}, {OFF, 40}, {ON, 9}, {OFF, 1}}), 120,
     ev({{11, {160}}, {30 + 8 + 21, {163, 1}}, {30 + 48 + 9 + 1, {162}}})},
    {"a new break before the pause ends drops the count", "DAXL8", 0, 0x82FF, true,
     call({{ON, 4}, {OFF, 15}, {ON, 4}, {OFF, 1}}), 120, ev({{11, {160}}, {30 + 23 + 21, {163, 1}}})},
    {"tone phone: a break of 8 returns without event, 9 is a flash", "DAXL8", 0, 0x82FF, false,
     call({{ON, 8}, {OFF, 10}, {ON, 9}, {OFF, 1}}), 100, ev({{11, {160}}, {30 + 18 + 9 + 1, {162}}})},
    {"tone phone: a break of 56 is a flash, 57 a hang-up", "DAXL8", 0, 0x82FF, false,
     call({{ON, 56}, {OFF, 10}, {ON, 1}}), 200, ev({{11, {160}}, {30 + 57, {162}}, {30 + 66 + 57, {161}}})},
    {"pulse phone hangs up after 57 ticks too", "DAXL8", 0, 0x82FF, true, call({{ON, 1}}), 120,
     ev({{11, {160}}, {30 + 57, {161}}})},
    {"0x7FFF: breaks of 12, makes of 10, the pause of 15", "DAXL8", 0, 0x7FFF, true,
     call({{ON, 12}, {OFF, 10}, {ON, 12}, {OFF, 1}}), 120, ev({{11, {160}}, {30 + 34 + 16, {163, 2}}})},
    {"0x7FFF: a break of 14 is neither pulse nor flash: back to the call", "DAXL8", 0, 0x7FFF, true,
     call({{ON, 14}, {OFF, 30}, {ON, 3}, {OFF, 1}}), 120, ev({{11, {160}}, {30 + 44 + 3 + 16, {163, 1}}})},
    {"0x7FFF: a make of 2 between breaks does not re-arm", "DAXL8", 0, 0x7FFF, true,
     call({{ON, 5}, {OFF, 2}, {ON, 5}, {OFF, 1}}), 120, ev({{11, {160}}, {30 + 12 + 16, {163, 1}}})},
};

class Hook : public ::testing::Test {};

TEST_F(Hook, TickSequences) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Lines l(model_conf(c.model, c.issue), c.nation);
    NEED_QUEUES(l.queues());
    if (c.nation == 0x7FFF) tmIdpDuration = 15;
    if (c.pulse_phone) SltType[0] = static_cast<uint8_t>(~RGUBitMap[2]);
    sim::lcf_script(2, c.script);
    auto got = l.run(c.ticks);
    EXPECT_EQ(got, c.events);
  }
}

// The same lines on the SLX board: the chips' hook events, taken by the
// poll at the start of each tick, give the same events on the same ticks.
TEST_F(Hook, TickSequencesOnTheSlxBoard) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto conf = model_conf(c.model, c.issue, "SLX");
    conf["time_scale"] = "20";  // the chips' bring-up pauses; the hook runs on ticks
    Lines l(conf, c.nation);
    NEED_QUEUES(l.queues());
    if (c.nation == 0x7FFF) tmIdpDuration = 15;
    if (c.pulse_phone) SltType[0] = static_cast<uint8_t>(~RGUBitMap[2]);
    // Level changes at the polls of their ticks (the chip's first poll is tick 1).
    std::vector<unsigned> polls;
    unsigned at = 0, last = 0;
    bool on_hook = true;
    for (const HookSeg& seg : c.script) {
      if (seg.on_hook != on_hook) {
        polls.push_back(at + 1 - last);
        last = at + 1;
        on_hook = seg.on_hook;
      }
      at += seg.ticks;
    }
    sim::slx::hook_polls(2, polls);
    auto got = l.run(c.ticks);
    EXPECT_EQ(got, c.events);
  }
}

// The DSP channel comes with the answer and goes with the hang-up.
TEST_F(Hook, ChannelOpensOnAnswerAndClosesOnHangUp) {
  Lines l(model_conf("DAXL8"));
  voice_test::DspUp dsp;
  NEED_QUEUES(l.queues());
  sim::lcf_script(5, {{OFF, 20}, {ON, 1}});
  l.run(10);
  EXPECT_EQ(g_uiConId[5], -1);
  l.run(1);
  EXPECT_EQ(g_uiConId[5], 5);
  EXPECT_EQ(pxHandset[5].dwOffHookTick, TimeCountInterval.load() - 1);
  g_bFaxMode[5] = 1;
  l.run(70);
  EXPECT_EQ(g_uiConId[5], -1);
  EXPECT_EQ(g_bFaxMode[5], 0);
  EXPECT_EQ(pxHandset[5].oLineState, ONHOOK_STATE);
}

// Ring trip: the loop-detect time of the board decides the tick; without
// ringing the same off-hook needs its 11 ticks.
TEST_F(Hook, RingTrip) {
  struct C {
    const char* model;
    int issue;
    int tick;
  } cases[] = {{"DAXL32", 0, 2}, {"DAXL8", 0, 3}, {"DAXL8", 3, 4}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " issue " + std::to_string(c.issue));
    Lines l(model_conf(c.model, c.issue));
    NEED_QUEUES(l.queues());
    SLTG_RingCommand(2, 1, 1);
    l.run(30);
    ASSERT_EQ(pxHandset[2].bRinging, 1);
    l.restart_count();
    sim::lcf_set_hook(2, OFF);
    auto got = l.run(20);
    EXPECT_EQ(got, (std::vector<Ev>{{c.tick, 2, 160, {}}}));
    EXPECT_EQ(pxHandset[2].bRinging, 0);
    EXPECT_FALSE(RingRelayState[0] & RelayBitMap02[2]);
    EXPECT_FALSE(sim::lcf_port_out(2).ring) << "ring relay off in the tick's I/O frame";
    EXPECT_TRUE(sim::lcf_port_out(2).led_on);
  }
}

// A ring trip stops a caller-ID transmission for every nation.
TEST_F(Hook, RingTripTerminatesCallerId) {
  Lines l(model_conf("DAXL8"), 0x61FF);
  voice_test::DspUp dsp;
  NEED_QUEUES(l.queues());
  voice_test::PassThruNotes sent;
  SLTG_RingCommand(1, 0, 1);
  l.run(12);
  ASSERT_EQ(g_uiConId[1], 1) << "ringing opened the channel";
  pxCidInfo[1].bCidSending = 1;
  sim::lcf_set_hook(1, OFF);
  l.run(5);
  EXPECT_EQ(pxCidInfo[1].bCidSending, 0);
  auto rec = sim::records();
  EXPECT_NE(std::find(rec.begin(), rec.end(), "note sent pass-through 1 0 0x803c"), rec.end());
}

// A failed hook read keeps the last hook bits on every model, so the
// ports do not read as off-hook.
TEST_F(Hook, FailedReadsKeepTheHookState) {
  for (const char* model : {"DAXL4", "DAXL8", "DAXL32"}) {
    SCOPED_TRACE(model);
    Lines l(model_conf(model));
    NEED_QUEUES(l.queues());
    int chip = g_START_PORT_NO / 4 + 1;
    l.run(3);
    sim::lcf_fail_reads(chip, 20);
    auto got = l.run(30);
    EXPECT_TRUE(got.empty()) << got.size() << " events, first " << (got.empty() ? Ev{} : got[0]);
    for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++) EXPECT_EQ(pxHandset[p].oLineState, ONHOOK_STATE);
    auto h = sim::lcf_history(chip);
    ASSERT_GE(h.size(), 33u);
    EXPECT_FALSE(h[5].read_ok);
  }
}

// The flash threshold is tmOnHookBnc - 1 ticks of break: with 1 every
// break is a flash, one tick included; with 0 none is (the threshold lies
// beyond every count), while a hang-up still ends the call.
TEST_F(Hook, FlashThresholdAtTheSmallestDebounces) {
  struct Case {
    uint16_t debounce;
    std::vector<uint8_t> codes;  // of the breaks of 1, 3 and 20 ticks, then the hang-up
  } cases[] = {{1, {160, 162, 162, 162, 161}}, {0, {160, 161}}, {10, {160, 162, 161}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debounce);
    Lines l(model_conf("DAXL8"));
    NEED_QUEUES(l.queues());
    tmOnHookBnc = c.debounce;
    sim::lcf_script(2, call({{ON, 1}, {OFF, 20}, {ON, 3}, {OFF, 20}, {ON, 20}, {OFF, 20}, {ON, 1}}));
    std::vector<uint8_t> codes;
    for (const Ev& e : l.run(250)) codes.push_back(e.code);
    EXPECT_EQ(codes, c.codes);
  }
}

// The flash-bounce difference goes to the reset log once per value pair,
// not on every on-hook tick; a larger peer value raises tmFlashBnc.
TEST_F(Hook, FlashBounceLoggedOncePerPair) {
  Lines l(model_conf("DAXL8"));
  NEED_QUEUES(l.queues());
  ConfigParamInit();
  auto entries = [] {
    char v[100];
    return ConfigGetParam("RESET_CNT", v, sizeof v) == 0 ? std::atoi(v) : 0;
  };
  g_wFlashBounceTime = 30;
  sim::lcf_script(2, call({{ON, 70}, {OFF, 20}, {ON, 70}}));
  l.run(230);
  EXPECT_EQ(entries(), 1);
  char v[100] = {};
  ConfigGetParam("RESET_01", v, sizeof v);
  EXPECT_NE(std::string(v).find("FB_Time : tmFB=50, wFB=30"), std::string::npos) << v;
  g_wFlashBounceTime = 80;
  sim::lcf_script(2, {{OFF, 30}, {ON, 70}});
  l.run(100);
  EXPECT_EQ(entries(), 2);
  EXPECT_EQ(tmFlashBnc, 80);
}

// Polarity message waiting with the relay reversed: the chip's off-hook is
// not taken.
TEST_F(Hook, PolarityRelayMasksTheHook) {
  Lines l(model_conf("DAXL8"));
  NEED_QUEUES(l.queues());
  PolarityMSGFlag[0] |= DeviceBitMap[3];
  PolarRelayState[0] |= RelayBitMap13[3];
  sim::lcf_set_hook(3, OFF);
  for (int i = 0; i < 20; i++) {
    SLTG_Rd_Hook_Status();
    SLTG_UpdateLineState(3);
  }
  EXPECT_EQ(pxHandset[3].oLineState, ONHOOK_STATE);
}

}  // namespace
