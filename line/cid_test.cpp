// Caller ID against the simulated codecs, with the DSP commands caught at
// the voice interface's pass-through sender: the data of message 161, the
// on-hook FSK message in the first ring pause, the UK and DTMF timelines
// tick by tick, the off-hook caller ID.
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/sim/lcf.h"
#include "console/svc.h"
#include "line/cid.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "line/testing/line_fixture.h"
#include "platform/log.h"
#include "voice/passthru_table.h"
#include "voice/testing/dsp_up.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

namespace {

using line_test::Lines;
using line_test::model_conf;
using Bytes = std::vector<uint8_t>;

struct Sent {
  int tick;  // ticks run (1 = the first)
  uint32_t id;
  std::vector<uint16_t> w;  // the command words (length in word 0)
  uint16_t size;
  uint32_t fifo_len;
  uint16_t fn() const { return w.size() > 2 ? w[2] : 0; }
};
std::vector<Sent>* g_sent;
int g_tick;

int capture(uint32_t id, uint8_t level, const PassThruCmd& c) {
  if (level != PASSTHRU_CONN) return 0;
  size_t n = std::max<size_t>(4, (c.ausFifo[0] & 0xFF) / 2 + 1);
  g_sent->push_back({g_tick, id, std::vector<uint16_t>(c.ausFifo, c.ausFifo + std::min<size_t>(n, 128)), c.size,
                     c.fifo_len});
  return 0;
}

class Cid : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sent = &sent_;
    old_ = g_pfnPassThruSend;
    g_pfnPassThruSend = capture;
  }
  void TearDown() override { g_pfnPassThruSend = old_; }
  // Message 161 as the dispatcher hands it over (from its code byte).
  static void cli(int port, const Bytes& area) {
    Bytes m = {161, static_cast<uint8_t>(area.size() >> 8), static_cast<uint8_t>(area.size())};
    m.insert(m.end(), area.begin(), area.end());
    SLTG_SetCliDataToBuffer(port, static_cast<int>(m.size()), m.data());
  }
  static Bytes ie(uint8_t id, const std::string& v) {
    Bytes b = {id, static_cast<uint8_t>(v.size())};
    b.insert(b.end(), v.begin(), v.end());
    return b;
  }
  void run(Lines& l, int n) {
    for (int i = 0; i < n; i++) {
      g_tick++;
      l.tick();
    }
  }
  std::vector<Sent> sent_;
  int (*old_)(uint32_t, uint8_t, const PassThruCmd&) = nullptr;
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The parameter bytes of a command's words from word `from` on.
Bytes bytes_of(const std::vector<uint16_t>& w, size_t from, size_t n) {
  Bytes b;
  for (size_t i = from; i < w.size() && b.size() < n; i++) {
    b.push_back(static_cast<uint8_t>(w[i]));
    if (b.size() < n) b.push_back(static_cast<uint8_t>(w[i] >> 8));
  }
  return b;
}

TEST_F(Cid, DataOfMessage161) {
  Lines l(model_conf("DAXL8"));
  std::string forty(40, 'N');
  cli(3, cat({ie(0x20, forty), ie(0x21, "Alice"), {0x22, 4, 3, 7, 9, 5}}));
  const CIDBuffer& b = g_stCIDBuffer[3];
  EXPECT_EQ(std::string(b.pcCallerNumber), std::string(32, 'N'));
  EXPECT_STREQ(b.pcCallerName, "Alice");
  EXPECT_EQ(std::string(b.acCallerDate, 8), "03070905");
  EXPECT_EQ(g_CidSendType[3], 0) << "no method IE: the nation decides";
  struct Case {
    const char* what;
    Bytes area;
    const char* date;
    int method;
  } cases[] = {
      {"a date of 3 bytes is not a date", {0x22, 3, 1, 2, 3}, "03070905", 0},
      {"month 13 is not a date", {0x22, 4, 13, 1, 1, 1}, "03070905", 0},
      {"minute 60 is not a date", {0x22, 4, 12, 31, 23, 60}, "03070905", 0},
      {"the last valid date", {0x22, 4, 12, 31, 23, 59, 0x23, 1, 1}, "12312359", 1},
      {"a method other than 1 is FSK", {0x23, 1, 7}, "12312359", 2},
      {"a lying length ends the walk", {0x23, 1, 1, 0x20, 9, '5', '5'}, "12312359", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    cli(3, c.area);
    EXPECT_EQ(std::string(b.acCallerDate, 8), c.date);
    EXPECT_EQ(g_CidSendType[3], c.method);
  }
  EXPECT_EQ(std::string(b.pcCallerNumber), std::string(32, 'N')) << "the cut number IE was not taken";
}

// Number and name stay out of the console trace.
TEST_F(Cid, NumberAndNameAreNotTraced) {
  Lines l(model_conf("DAXL8"));
  uint8_t old = aucSeverity_g[LOG_MOD_GW];
  aucSeverity_g[LOG_MOD_GW] = 1;
  testing::internal::CaptureStdout();
  cli(2, cat({ie(0x20, "0312345678"), ie(0x21, "Bob Secret")}));
  std::string out = testing::internal::GetCapturedStdout();
  aucSeverity_g[LOG_MOD_GW] = old;
  EXPECT_EQ(out.find("0312345678"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bob Secret"), std::string::npos) << out;
}

// On-hook FSK: armed at the first pause, sent on its 61st tick: row 81,
// then row 80 with the MDMF parameters; the stored number and name are
// gone afterwards.
TEST_F(Cid, OnHookFskInTheFirstPause) {
  Lines l(model_conf("DAXL8"));
  voice_test::DspUp dsp;
  Vmp_Create_Channel(1);
  sent_.clear();  // the channel's own set-up
  cli(1, cat({ie(0x20, "0212345678"), ie(0x21, "KIM"), {0x22, 4, 12, 26, 9, 30}}));
  pxCidInfo[1].CliRcvBit = 1;
  RingType[1] = 1;
  SLTG_RingCommand(1, 1, 1);  // 100 on (98 ticks here), 400 off
  g_tick = 0;
  run(l, 158);
  EXPECT_TRUE(sent_.empty());
  run(l, 1);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].tick, 159);
  EXPECT_EQ(sent_[1].tick, 159);
  Bytes params = cat({{1, 8}, Bytes{'1', '2', '2', '6', '0', '9', '3', '0'}, {2, 10},
                      Bytes{'0', '2', '1', '2', '3', '4', '5', '6', '7', '8'}, {7, 3}, Bytes{'K', 'I', 'M'}});
  const Sent& s = sent_[1];
  EXPECT_EQ(s.w[0], params.size() + 10);
  EXPECT_EQ(s.size, (params.size() + 13) & ~3u);
  EXPECT_EQ(s.fifo_len, s.size);
  EXPECT_EQ(bytes_of(s.w, 5, params.size() + 1), cat({params, {0}}));
  EXPECT_EQ(s.id, 1u);
  EXPECT_EQ(pxCidInfo[1].bCidSending, 1);
  EXPECT_EQ(g_stCIDBuffer[1].pcCallerNumber[0], 0);
  EXPECT_EQ(g_stCIDBuffer[1].pcCallerName[0], 0);
  // The template row is left clean for the next message.
  for (int i = 5; i < 40; i++) EXPECT_EQ(g_stPassThruCmds[80].ausFifo[i], 0) << i;
}

// A line off-hook in the pause gets no on-hook message.
TEST_F(Cid, NoOnHookFskWhileOffHook) {
  Lines l(model_conf("DAXL8"));
  Vmp_Create_Channel(1);
  sent_.clear();  // the channel's own set-up
  cli(1, ie(0x20, "123"));
  pxCidInfo[1].CliRcvBit = 1;
  RingType[1] = 1;
  SLTG_RingCommand(1, 1, 1);
  run(l, 120);
  sim::lcf_set_hook(1, false);  // answered in the pause
  run(l, 100);
  EXPECT_EQ(pxHandset[1].oLineState, OFFHOOK_STATE);
  EXPECT_TRUE(sent_.empty());
}

// UK: the timeline after the ring command (R = the guard time left).
TEST_F(Cid, UkTimeline) {
  struct Case {
    const char* what;
    bool data;
    bool failed;
    uint16_t guard;
    int polarity_on, cas, fsk, polarity_off, ring;  // ticks; 0 = never
  } cases[] = {
      {"with data", true, false, 0, 5, 18, 36, 143, 153},
      {"with data and a guard of 250", true, false, 250, 255, 268, 286, 393, 403},
      {"without data: the ring on the tick after R + 5", false, false, 0, 0, 0, 0, 0, 6},
      {"after a failed transmission", true, true, 40, 300, 318, 336, 443, 453},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lines l(model_conf("DAXL8"), 0x44FF);
    sent_.clear();
    Vmp_Create_Channel(6);
    if (c.data) {
      cli(6, cat({ie(0x20, "441632960000"), {0x22, 4, 1, 2, 3, 4}}));
      pxCidInfo[6].CliRcvBit = 1;
    }
    g_oFskSendFailFlag[6] = c.failed ? 1 : 0;
    g_oFskSendReadyFlag[6] = c.guard;
    g_oCurrentRingIndex[6] = 23;
    RingType[6] = 1;
    SLTG_RingCommand(6, 1, 1);
    EXPECT_EQ(pxHandset[6].bRinging, 0) << "the ring waits for the caller ID";
    int pol_on = 0, pol_off = 0, ring = 0;
    g_tick = 0;
    for (int t = 1; t <= 500; t++) {
      run(l, 1);
      bool pol = sim::lcf_port_out(6).reversed;
      if (pol && !pol_on) pol_on = t;
      if (!pol && pol_on && !pol_off) pol_off = t;
      if (pxHandset[6].bRinging && !ring) ring = t;
    }
    EXPECT_EQ(pol_on, c.polarity_on);
    EXPECT_EQ(pol_off, c.polarity_off);
    EXPECT_EQ(ring, c.ring);
    if (!c.data) {
      EXPECT_TRUE(sent_.empty());
      continue;
    }
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[0].tick, c.cas);
    EXPECT_EQ(sent_[0].fn(), 0x8009);
    EXPECT_EQ(sent_[0].w[12], 2130);
    EXPECT_EQ(sent_[0].w[14], 2750);
    EXPECT_EQ(sent_[1].tick, c.fsk);
    EXPECT_EQ(sent_[1].fn(), 0x803A);
    EXPECT_EQ(sent_[1].w[5], 0x100 | 62);
    const Sent& f = sent_[2];
    EXPECT_EQ(f.tick, c.fsk);
    Bytes params = cat({{1, 8}, Bytes{'0', '1', '0', '2', '0', '3', '0', '4'}, {2, 12},
                        Bytes{'4', '4', '1', '6', '3', '2', '9', '6', '0', '0', '0', '0'}});
    EXPECT_EQ(f.w[0], params.size() + 10);
    EXPECT_EQ(f.w[1], 0x0200);
    EXPECT_EQ(f.w[2], 0x8039);
    EXPECT_EQ(f.w[4], 0x8001);
    EXPECT_EQ(bytes_of(f.w, 5, params.size()), params);
  }
}

// The failure mode ends 500 ticks after it was set, once the machine is idle.
TEST_F(Cid, UkFailureTimer) {
  Lines l(model_conf("DAXL8"), 0x44FF);
  g_oFskSendFailFlag[2] = 1;
  run(l, 499);
  EXPECT_EQ(g_oFskSendFailFlag[2], 1);
  run(l, 1);
  EXPECT_EQ(g_oFskSendFailFlag[2], 0);
}

// DTMF: tone rows by tick after the ring command.
TEST_F(Cid, DtmfTimelines) {
  struct Case {
    const char* what;
    uint16_t nation;
    const char* number;  // nullptr: none stored
    std::vector<std::pair<int, uint16_t>> tones;  // (tick, first frequency)
    int polarity_on, polarity_off, ring;
  } cases[] = {
      {"Denmark: start, digits 16 apart, the hash end", 0x45FF, "123",
       {{10, 697}, {26, 697}, {42, 697}, {58, 697}, {75, 941}}, 0, 0, 92},
      {"Denmark: a '*' costs one interval", 0x45FF, "1*2", {{10, 697}, {26, 697}, {58, 697}, {75, 941}}, 0, 0, 92},
      {"Sweden without a number: start, 0, 0, end at once", 0x46FF, nullptr,
       {{10, 697}, {10, 941}, {10, 941}, {10, 852}}, 0, 0, 11},
      {"China: polarity first, digits 12 apart, end, polarity back", 0x86FF, "12",
       {{60, 697}, {72, 697}, {84, 697}, {96, 852}}, 10, 156, 157},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lines l(model_conf("DAXL8"), c.nation);
    sent_.clear();
    Vmp_Create_Channel(2);
    if (c.number) cli(2, ie(0x20, c.number));
    g_CidSendType[2] = 1;  // DTMF, as message 68's IE 35 gives it
    g_oCurrentRingIndex[2] = 22;
    RingType[2] = 0;
    SLTG_RingCommand(2, 0, 1);
    g_tick = 0;
    int pol_on = 0, pol_off = 0, ring = 0;
    for (int t = 1; t <= 200; t++) {
      run(l, 1);
      bool pol = PolarRelayState[0] & RelayBitMap13[2];
      if (pol && !pol_on) pol_on = t;
      if (!pol && pol_on && !pol_off) pol_off = t;
      if (pxHandset[2].bRinging && !ring) ring = t;
    }
    std::vector<std::pair<int, uint16_t>> got;
    for (auto& s : sent_) {
      EXPECT_EQ(s.fn(), 0x8009);
      got.push_back({s.tick, s.w[12]});
    }
    EXPECT_EQ(got, c.tones);
    EXPECT_EQ(pol_on, c.polarity_on);
    EXPECT_EQ(pol_off, c.polarity_off);
    EXPECT_EQ(ring, c.ring);
    if (c.nation == 0x86FF && !sent_.empty()) {
      EXPECT_EQ(sent_[0].w[13], 52) << "China: the level 30 lower";
      EXPECT_EQ(sent_[0].w[15], 32);
    }
  }
}

// The console's off-hook caller ID, sent by the port's next line tick:
// rows 103 then 102 with "1234".
TEST_F(Cid, OffHookCallerId) {
  Lines l(model_conf("DAXL8"));
  voice_test::DspUp dsp;
  Vmp_Create_Channel(4);
  sent_.clear();  // the channel's own set-up
  cli(4, cat({ie(0x21, "LEE"), {0x22, 4, 5, 6, 7, 8}}));
  SLTG_OffHook_CliRequest(4);
  EXPECT_TRUE(sent_.empty());
  run(l, 1);
  ASSERT_EQ(sent_.size(), 2u);
  const Sent& s = sent_[1];
  Bytes params = cat({{1, 8}, Bytes{'0', '5', '0', '6', '0', '7', '0', '8'}, {2, 4}, Bytes{'1', '2', '3', '4'}, {7, 3},
                      Bytes{'L', 'E', 'E'}});
  EXPECT_EQ(s.w[0], params.size() + 10);
  EXPECT_EQ(s.size, (params.size() + 10 + 3) & ~3u);
  EXPECT_EQ(s.fifo_len, s.size);
  EXPECT_EQ(s.w[4], 0x0180);
  EXPECT_EQ(bytes_of(s.w, 5, params.size()), cat({Bytes(params.begin() + 1, params.end()), {0}}));
  EXPECT_EQ(pxCidInfo[4].bCidSending, 1);
}

// The console's off-hook caller ID for a port while the main loop's line
// tick serves that port and the peer's caller-ID data for it arrives: what
// the console asks and what the tick does never touch the same caller-ID
// data at once, and every off-hook caller ID carries its own number.
TEST(CidConcurrency, ConsoleOffHookCallerIdBesideTheLineTick) {
  Lines l(model_conf("DAXL8"));
  static std::mutex mu;
  static int offhook, onhook, bad;
  offhook = onhook = bad = 0;
  auto* old = g_pfnPassThruSend;
  g_pfnPassThruSend = [](uint32_t id, uint8_t, const PassThruCmd& c) {
    // The parameter bytes from word 5 (row 102) or 4 (row 80) on.
    auto has = [&](int from, const std::string& v) {
      std::string b;
      for (int i = from; i < 40; i++) b += {static_cast<char>(c.ausFifo[i]), static_cast<char>(c.ausFifo[i] >> 8)};
      return b.find(v) != std::string::npos;
    };
    std::lock_guard<std::mutex> g(mu);
    if (c.ausFifo[2] == 0x803B) {  // CND_OFFHOOK_GEN
      offhook++;
      if (id != 5 || !has(5, "1234")) bad++;
    } else if (c.ausFifo[2] == 0x8039) {  // CND_ONHOOK_GEN
      onhook++;
      if (id != 2 || !has(4, "0212345678")) bad++;
    }
    return 0;
  };
  auto cli = [](int port, const std::string& number, const std::string& name) {
    Bytes area = {0x20, static_cast<uint8_t>(number.size())};
    area.insert(area.end(), number.begin(), number.end());
    area.insert(area.end(), {0x21, static_cast<uint8_t>(name.size())});
    area.insert(area.end(), name.begin(), name.end());
    Bytes m = {161, 0, static_cast<uint8_t>(area.size())};
    m.insert(m.end(), area.begin(), area.end());
    SLTG_SetCliDataToBuffer(port, static_cast<int>(m.size()), m.data());
  };
  g_uiConId[2] = 2;
  g_uiConId[5] = 5;
  RingType[2] = 3;
  sim::lcf_script(5, {{false, 1}});  // a call on port 5: off-hook from now on
  l.tick(12);
  std::atomic<bool> done{false};
  std::thread console([&] {
    // The service command as the shell hands it over, on its own thread.
    for (int i = 0; i < 200; i++) {
      Set_Serial_Specific(11, "cidoffhook5", nullptr);
      bsp::sleep_ms(1);
    }
    done = true;
  });
  int rings = 0;
  while (!done || rings < 3) {
    cli(5, "0598765432", "WAITING");  // the peer's data of a waiting call
    cli(2, "0212345678", "KIM");
    pxCidInfo[2].CliRcvBit = 1;
    SLTG_RingCommand(2, 3, 1);  // 5 ticks on, then the pause
    l.tick(70);
    SLTG_RingCommand(2, 3, 0);
    rings++;
  }
  console.join();
  l.tick(2);
  g_pfnPassThruSend = old;
  g_uiConId[2] = g_uiConId[5] = -1;
  EXPECT_EQ(bad, 0);
  EXPECT_GE(onhook, rings) << "the on-hook caller ID of every ring";
  EXPECT_GE(offhook, 1);
}

}  // namespace
