// Message waiting, LEDs, loop disconnect and the service switch against the
// simulated codecs and GPIO: relay and LED bits of the I/O frames tick by
// tick, the capacity rule, the FSK indication's DSP rows, the LED mask of
// the new board, and the switch's report.
#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/sim/gpio.h"
#include "board/sim/lcf.h"
#include "board/sim/slx_chip.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "line/msgwait.h"
#include "line/ring.h"
#include "line/testing/line_fixture.h"
#include "voice/passthru_table.h"
#include "voice/testing/dsp_up.h"
#include "voice/vp_events.h"
#include "voice/vp_ports.h"

namespace {

using line_test::Lines;
using line_test::model_conf;

// A bit of the I/O frame per history tick of a port's chip: byte 0 LED
// (bit set = off), 2 relay A, 3 relay B.
std::vector<bool> io_bits(int port, int byte, uint8_t mask) {
  std::vector<bool> v;
  for (auto& r : sim::lcf_history(port / 4 + 1)) v.push_back(r.io[byte] & mask);
  return v;
}
int ch(int port) { return port % 4; }

// Runs of equal values: (value, length) from the first tick.
std::vector<std::pair<bool, int>> runs(const std::vector<bool>& v, size_t from = 0) {
  std::vector<std::pair<bool, int>> r;
  for (size_t i = from; i < v.size(); i++) {
    if (r.empty() || r.back().first != v[i])
      r.push_back({v[i], 1});
    else
      r.back().second++;
  }
  return r;
}

const uint8_t kOn[2] = {1, 0}, kOff[2] = {0, 0};

// Lamp: 50 ticks on, 251 off, from the generator's ready tick; the LED
// blinks 49 on, 51 off meanwhile.
TEST(MsgWait, LampCadenceAndLed) {
  Lines l(model_conf("DAXL8"));
  Cmd_MsgWait_Control(5, kOn, 2);
  l.tick(700);
  auto lamp = runs(io_bits(5, 2, 1 << (2 * ch(5))));
  ASSERT_GE(lamp.size(), 5u);
  EXPECT_EQ(lamp[0], std::make_pair(false, 10)) << "dark until the generator is ready";
  EXPECT_EQ(lamp[1], std::make_pair(true, 50));
  EXPECT_EQ(lamp[2], std::make_pair(false, 251));
  EXPECT_EQ(lamp[3], std::make_pair(true, 50));
  auto led_off = runs(io_bits(5, 0, 0x10 << ch(5)));
  ASSERT_GE(led_off.size(), 4u);
  EXPECT_EQ(led_off[0], std::make_pair(false, 49));
  EXPECT_EQ(led_off[1], std::make_pair(true, 51));
  EXPECT_EQ(led_off[2], std::make_pair(false, 49));
  // Off-hook: both relays off at once; the cadence starts again after.
  sim::lcf_set_hook(5, false);
  l.tick(3);
  EXPECT_FALSE(sim::lcf_port_out(5).lamp);
  EXPECT_TRUE(sim::lcf_port_out(5).led_on);
  EXPECT_EQ(pxRguRing->ausMsgRelayTimer[5], 0);
  Cmd_MsgWait_Control(5, kOff, 2);
  l.tick(2);
  EXPECT_EQ(RGUReadyFlag, 0) << "no demand left";
}

// With four lamp relays on, a fifth waits; its LED blinks all the same.
TEST(MsgWait, LampCapacity) {
  Lines l(model_conf("DAXL8"));
  for (int p = 0; p < 4; p++) Cmd_MsgWait_Control(p, kOn, 2);
  l.tick(12);
  Cmd_MsgWait_Control(6, kOn, 2);
  l.tick(40);
  auto lamp6 = io_bits(6, 2, 1 << (2 * ch(6)));
  for (size_t t = 12; t < lamp6.size(); t++) EXPECT_FALSE(lamp6[t]) << "tick " << t + 1;
  auto led6 = io_bits(6, 0, 0x10 << ch(6));
  EXPECT_FALSE(led6.back()) << "LED on in its blink";
  EXPECT_TRUE(sim::lcf_port_out(0).lamp);
}

TEST(MsgWait, PolarityCadence) {
  Lines l(model_conf("DAXL8"));
  const uint8_t pol[2] = {1, 2};
  Cmd_MsgWait_Control(2, pol, 2);
  l.tick(400);
  auto rev = runs(io_bits(2, 2, 2 << (2 * ch(2))));
  ASSERT_GE(rev.size(), 3u);
  EXPECT_EQ(rev[1], std::make_pair(true, 50));
  EXPECT_EQ(rev[2], std::make_pair(false, 251));
}

TEST(MsgWait, WrongLengthIgnored) {
  Lines l(model_conf("DAXL8"));
  testing::internal::CaptureStdout();
  Cmd_MsgWait_Control(1, kOn, 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("port : 1, opBuffer : 01, Len : 3 \r\n"), std::string::npos) << out;
  EXPECT_EQ(MSGServiceFlag[0], 0);
}

// FSK indication: the channel opened for it, rows 81 and 94 with the
// indicator word; refused while the port's channel is in use; closed when
// the DSP reports the end.
TEST(MsgWait, FskIndication) {
  static std::vector<std::pair<uint32_t, std::vector<uint16_t>>> sent;
  sent.clear();
  auto* old = g_pfnPassThruSend;
  g_pfnPassThruSend = [](uint32_t id, uint8_t, const PassThruCmd& c) {
    sent.push_back({id, std::vector<uint16_t>(c.ausFifo, c.ausFifo + 8)});
    return 0;
  };
  {
    Lines l(model_conf("DAXL8"));
    voice_test::DspUp dsp;
    const uint8_t fsk_on[2] = {1, 1};
    Cmd_MsgWait_Control(3, fsk_on, 2);
    EXPECT_EQ(g_uiConId[3], 3);
    EXPECT_EQ(pxHandset[3].FSKMWFlag, 1);
    // The channel's own set-up first (its last row 74, 0x8021), then the indication.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[sent.size() - 3].second[2], 0x8021);
    sent.erase(sent.begin(), sent.end() - 2);
    EXPECT_EQ(sent[0].second[2], 0x803A) << "row 81";
    EXPECT_EQ(sent[1].second[6], 0x00FF) << "row 94's indicator word";
    EXPECT_TRUE(MSGServiceFlag[0] & DeviceBitMap[3]);
    testing::internal::CaptureStdout();
    Cmd_MsgWait_Control(3, fsk_on, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "return case \r\n");
    pxHandset[3].ucFSKMWCmplt = 1;  // the DSP's completion
    l.tick();
    EXPECT_EQ(g_uiConId[3], -1);
    sent.clear();
    const uint8_t fsk_off[2] = {0, 1};
    Cmd_MsgWait_Control(3, fsk_off, 2);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[sent.size() - 3].second[2], 0x8021);
    EXPECT_EQ(sent.back().second[6], 0);
    EXPECT_FALSE(MSGServiceFlag[0] & DeviceBitMap[3]);
  }
  g_pfnPassThruSend = old;
}

// An FSK indication cut short by an off-hook on the SLX board: the
// indication's channel closes when the DSP reports its end, and the
// indication goes again ("on") at the first idle on-hook tick after, with
// no refusal per tick meanwhile; an off-hook that becomes a call keeps the
// channel for the call, and the hang-up closes it before the resend.
TEST(MsgWait, FskIndicationCutShortByAnOffHook) {
  struct Case {
    const char* what;
    int off_ticks;       // the off-hook's length
    int end_after;       // ticks from the off-hook's start to the DSP's end
    int closed_by_tick;  // ticks from the off-hook's start by which the channel is closed
  } cases[] = {
      {"a bounce, the end after it", 3, 8, 9},
      {"a bounce, the end during it", 5, 2, 3},
      {"a call, the end during it", 40, 20, 40 + 58},
  };
  struct Sent {
    uint32_t id;
    uint16_t fcode, w6;
  };
  static std::vector<Sent> sent;
  static int (*lib)(uint32_t, uint8_t, const PassThruCmd&);
  lib = g_pfnPassThruSend;
  g_pfnPassThruSend = [](uint32_t id, uint8_t level, const PassThruCmd& c) {
    sent.push_back({id, c.ausFifo[2], c.ausFifo[6]});
    return lib(id, level, c);
  };
  auto indications = [] {
    int n = 0;
    for (const Sent& x : sent) n += x.fcode == 0x8039 && x.w6 == 0x00FF;
    return n;
  };
  auto dsp_end = [] {
    VmpEventData e{};
    e.stConnWord = {3, 0};
    EventCallback(eVMP_CALLER_ID_CMPLT_EVENT, &e);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines l(model_conf("DAXL8", 0, "SLX"));
    NEED_QUEUES(l.queues());
    voice_test::DspUp dsp;
    sent.clear();
    l.run(2);
    const uint8_t fsk_on[2] = {1, 1};
    Cmd_MsgWait_Control(3, fsk_on, 2);
    ASSERT_EQ(g_uiConId[3], 3);
    ASSERT_EQ(indications(), 1);
    l.run(5);
    testing::internal::CaptureStdout();
    sim::slx::hook(3, true);
    int closed_at = -1, resent_at = -1;
    for (int t = 1; t <= 200 && resent_at < 0; t++) {
      if (t == c.off_ticks + 1) sim::slx::hook(3, false);
      if (t == c.end_after) dsp_end();
      l.run(1);
      if (closed_at < 0 && g_uiConId[3] < 0) closed_at = t;
      if (indications() == 2) resent_at = t;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("return case"), std::string::npos) << out;
    ASSERT_GT(closed_at, 0) << "the indication's channel is closed";
    EXPECT_LE(closed_at, c.closed_by_tick);
    EXPECT_GE(closed_at, c.off_ticks > 10 ? c.off_ticks : c.end_after) << "not before the call or the end";
    ASSERT_GT(resent_at, 0) << "the indication goes again";
    EXPECT_GE(resent_at, closed_at);
    EXPECT_EQ(g_uiConId[3], 3) << "the resend's own channel";
    EXPECT_EQ(pxHandset[3].FSKMWFlag, 1);
    EXPECT_EQ(pxHandset[3].bFSKMWResend, 0);
    dsp_end();
    l.run(1);
    EXPECT_LT(g_uiConId[3], 0) << "closed at the resend's end";
    EXPECT_EQ(indications(), 2);
  }
  g_pfnPassThruSend = lib;
}

TEST(Leds, FlashFiftyOnFiftyOff) {
  Lines l(model_conf("DAXL8"));
  CmdLedFlashReq = 1;
  l.tick(300);
  auto led = runs(io_bits(0, 0, 0xF0));
  ASSERT_GE(led.size(), 5u);
  EXPECT_EQ(led[0], std::make_pair(false, 50));
  EXPECT_EQ(led[1], std::make_pair(true, 51)) << "50 off and one unchanged";
  EXPECT_EQ(led[2], std::make_pair(false, 50));
  CmdLedFlashReq = 0;
}

// New board: the LED mask goes to the GPIO driver when it changes and once
// every 10 ticks otherwise; the 4- and 8-line mask has the off LEDs.
TEST(Leds, NewBoardMask) {
  Lines l(model_conf("DAXL8", 0, "SLX"));
  size_t from = sim::gpio_log().size();
  l.tick(30);
  std::vector<unsigned long> masks;
  auto log = sim::gpio_log();
  for (size_t i = from; i < log.size(); i++)
    if (log[i].req == 87) masks.push_back(log[i].arg);
  EXPECT_EQ(masks, (std::vector<unsigned long>{0xFF, 0xFF, 0xFF})) << "the first tick, then every tenth";
}

// Loop disconnect of 50 ticks: line power off for 49, back on the 50th.
TEST(LoopDisconnect, PowerOffForTheTime) {
  Lines l(model_conf("DAXL8"));
  l.tick(5);
  tmLoopDisc = 50;
  LoopDiscReqFlag[1] |= RelayBitMap13[6];
  l.tick(60);
  auto power = runs(io_bits(6, 3, 2 << (2 * ch(6))), 5);
  ASSERT_EQ(power.size(), 2u);
  EXPECT_EQ(power[0], std::make_pair(true, 49));
  EXPECT_EQ(power[1].first, false);
  EXPECT_FALSE(LoopDiscReqFlag[1] & RelayBitMap13[6]);
}

// The switch is reported only with report 1 and only when it changed.
TEST(ServiceSwitch, ReportedOnChange) {
  Lines l(model_conf("DAXL8"));
  NEED_QUEUES(l.queues());
  sim::run_ctl("gpio switch 1");
  EXPECT_EQ(SLTG_ReadServiceSwitch(0), 1);
  EXPECT_TRUE(l.queues().sent().empty()) << "start-up read: no message";
  sim::run_ctl("gpio switch 0");
  EXPECT_EQ(SLTG_ReadServiceSwitch(1), 0);
  auto s = l.queues().sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].code(), 7);
  EXPECT_EQ(s[0].ies(), (std::vector<uint8_t>{0}));
  SLTG_ReadServiceSwitch(1);
  EXPECT_TRUE(l.queues().sent().empty()) << "no change, no message";
  EXPECT_EQ(ServiceSwitch, 0);
}

}  // namespace
