// The line start-up's part of the media processor's TDM set-up by board
// type, and the voice-connected timers of the line tick: the receive mute
// of a DTMF digit the DSP reports, its end, and the PLC hold.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/mp.h"
#include "core/base/gw_initval.h"
#include "dsp/vmp_api.h"
#include "line/testing/line_fixture.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/testing/dsp_up.h"
#include "voice/testing/passthru_notes.h"
#include "voice/vp_bringup.h"
#include "voice/vp_events.h"
#include "voice/vp_ports.h"

namespace {

using line_test::Lines;
using line_test::model_conf;

// The TDM bus command (0x0407) of the bring-up carries U1 in bits 0-9 of
// word 5 and U2 in word 6: 0xFF on the SLX board, 0 on the LCF board.
TEST(LineStart, TdmBusFieldsByBoard) {
  struct Case {
    const char* board;
    uint16_t u;
  } cases[] = {{"LCF", 0}, {"SLX", 0xFF}, {"LCF", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    Lines l(model_conf("DAXL8", 0, c.board));
    voice_test::PassThruRowsSaved rows;
    sim::mp_reset();
    testing::internal::CaptureStdout();
    Vmp_Init_Dev();
    testing::internal::GetCapturedStdout();
    std::vector<sim::MpRecord> bus;
    for (const auto& r : sim::mp_commands())
      if (r.fcode == 0x0407) bus.push_back(r);
    ASSERT_EQ(bus.size(), 1u);
    EXPECT_EQ(bus[0].w(4), 0x00FF) << "T = 255";
    EXPECT_EQ(bus[0].w(5) & 0x3FF, c.u) << "U1";
    EXPECT_EQ(bus[0].w(6), c.u) << "U2";
    voice_test::CloseBringUp();
    for (int32_t& id : g_uiConId) id = -1;
  }
}

// Row 8 as the port's channel got it, tick by tick: receive word 5 (bit 15
// mutes) and PLC word 8.
struct Row8 {
  int tick;
  uint16_t rx, plc;
  bool operator==(const Row8& o) const { return tick == o.tick && rx == o.rx && plc == o.plc; }
};
std::ostream& operator<<(std::ostream& os, const Row8& r) {
  return os << "{tick " << r.tick << ", rx " << std::hex << r.rx << ", plc " << r.plc << std::dec << "}";
}

class VoiceConnected : public ::testing::Test {
 protected:
  static constexpr int kPort = 5;
  static inline std::vector<Row8>* rows_;
  static inline int now_;
  std::vector<Row8> got_;
  voice_test::PassThruRowsSaved saved_;
  int (*lib_)(uint32_t, uint8_t, const PassThruCmd&) = nullptr;

  void SetUp() override {
    rows_ = &got_;
    now_ = 0;
    lib_ = g_pfnPassThruSend;
    g_pfnPassThruSend = [](uint32_t, uint8_t, const PassThruCmd& c) {
      if (c.ausFifo[2] == 0x8001) rows_->push_back({now_, c.ausFifo[5], c.ausFifo[8]});
      return 0;
    };
  }
  void TearDown() override { g_pfnPassThruSend = lib_; }

  // A voice-connected port of a started DAXL8 board (G.711).
  void connect() {
    g_uiConId[kPort] = kPort;
    g_VoiceConnectedChan[kPort] = 1;
    g_uSetCodecType[kPort] = 0;
    g_bSetVoiSiDetect = 0;
    g_ModemFlag[kPort] = 0;
    g_wPacket_Rx_Fifo5[kPort] = 0;
    g_wPacket_PLC_Fifo8[kPort] = 1;
    g_wPacketRxDisabled[kPort] = 0;
    g_oPacketRxDisableFlag[kPort] = 0;
    g_oDisablePLC[kPort] = 0;
  }
  // A tone event as the library's receive thread hands it over.
  static void tone(uint16_t id, uint32_t stamp) {
    VmpEventData e{};
    e.stTone.uiConnId = kPort;
    e.stTone.usTone = id;
    e.stTone.uiTimeStamp = stamp;
    EventCallback(eVMP_TONE_DETECT_EVENT, &e);
  }
  void ticks(Lines& l, int n) {
    for (int i = 0; i < n; i++) {
      now_++;
      l.tick();
    }
  }
};

// A digit mutes the receive side on the tick after its start (for at most
// 300 ticks); its end sets the rest: 30 ticks after an accepted digit, 2
// after one too short; the unmute sends PLC on again.
TEST_F(VoiceConnected, ReceiveMuteOfADigit) {
  struct Case {
    const char* what;
    uint32_t duration;  // of the tone, in the DSP's time-stamp units
    int end_at;         // tick of the tone's end
    int unmute_at;
  } cases[] = {
      {"accepted digit", 300, 10, 39},
      {"digit too short", 279, 10, 11},
      {"no end: the mute's own bound", 0, 0, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines l(model_conf("DAXL8"));
    connect();
    got_.clear();
    now_ = 0;
    testing::internal::CaptureStdout();
    tone(4, 1000);
    for (int t = 1; t <= 400; t++) {
      if (t == c.end_at) tone(255, 1000 + c.duration);
      ticks(l, 1);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got_, (std::vector<Row8>{{1, 0x8000, 0}, {c.unmute_at, 0x0000, 1}}));
    EXPECT_EQ(out.find("Enable PLC"), std::string::npos) << "the unmute itself enables PLC";
    EXPECT_EQ(g_oDisablePLC[kPort], 0);
  }
}

// The marks of a digit wait while the port has no connected voice path:
// the mute follows once it has one again.
TEST_F(VoiceConnected, MarksWaitWithoutAConnectedVoicePath) {
  Lines l(model_conf("DAXL8"));
  connect();
  tone(4, 1000);
  g_VoiceConnectedChan[kPort] = 0;
  ticks(l, 50);
  EXPECT_TRUE(got_.empty());
  g_VoiceConnectedChan[kPort] = 1;
  ticks(l, 1);
  EXPECT_EQ(got_, (std::vector<Row8>{{51, 0x8000, 0}}));
}

// A PLC hold left with no mute running counts down on its own: PLC on
// again in row 8 on its last tick, with the trace line.
TEST_F(VoiceConnected, PlcHoldEnablesPlcWhenItRunsOut) {
  Lines l(model_conf("DAXL8"));
  connect();
  g_oDisablePLC[kPort] = 200;
  g_wPacket_PLC_Fifo8[kPort] = 0;
  aucSeverity_g[LOG_MOD_GW] = 1;
  testing::internal::CaptureStdout();
  ticks(l, 250);
  std::string out = testing::internal::GetCapturedStdout();
  aucSeverity_g[LOG_MOD_GW] = 6;
  EXPECT_EQ(got_, (std::vector<Row8>{{200, 0x0000, 1}}));
  EXPECT_NE(out.find("Enable PLC >>> port=5\r\n"), std::string::npos) << out;
  // Held without end (255): no count.
  got_.clear();
  g_oDisablePLC[kPort] = 255;
  ticks(l, 300);
  EXPECT_TRUE(got_.empty());
  EXPECT_EQ(g_oDisablePLC[kPort], 255);
}

}  // namespace
