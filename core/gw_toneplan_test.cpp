// Tone plan: cadence blocks and frequencies into country row 0.
#include "core/base/gw_peervals.h"
#include "core/gw_toneplan.h"

#include <gtest/gtest.h>
#include <vector>

#include "core/gw_polling.h"
#include "core/gw_register.h"

namespace {

// A plan message as the dispatcher hands it: code byte, 2 length bytes, IEs.
std::vector<uint8_t> msg(uint8_t code, uint8_t ie, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> m = value;
  m.insert(m.begin(), {code, 0, static_cast<uint8_t>(value.size() + 2), ie, static_cast<uint8_t>(value.size())});
  return m;
}
std::vector<uint8_t> cadences(uint8_t flag, int n, uint8_t unit = 10) {
  std::vector<uint8_t> v = {flag};
  for (int i = 0; i < n; i++) {
    std::vector<uint8_t> rec = {unit, 0xFF, static_cast<uint8_t>(i + 1), 2, 0, 0, 0, 0, 0, 0};
    v.insert(v.end(), rec.begin(), rec.end());
  }
  return v;
}
std::vector<uint8_t> freqs(int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; i++) {
    uint16_t f1 = static_cast<uint16_t>(300 + i), f2 = static_cast<uint16_t>(i % 2 ? 0 : 1000 + i);
    v.insert(v.end(), {uint8_t(f1 >> 8), uint8_t(f1), uint8_t(f2 >> 8), uint8_t(f2)});
  }
  return v;
}
void send(void (*h)(const uint8_t*, int), const std::vector<uint8_t>& m) {
  h(m.data(), static_cast<int>(m.size()));
}

class TonePlan : public ::testing::Test {
 protected:
  void SetUp() override {
    ToneplanReset();
    astCountryInfoList_g[0] = DMGR_CountryDefaults(0);
    for (auto& l : g_sIPKTSToneRingTbl) l = 17;
    g_bSetCadence = 0;
  }
};

TEST_F(TonePlan, TwoBlocksAndFrequenciesApplyThePlan) {
  g_wHUBPPolling = 500;
  send(Cmd_SetToneCadence, msg(5, 19, cadences(1, 25)));  // 251 bytes: the most one IE holds
  // A following block (bit 1, last block): 20 further records.
  std::vector<uint8_t> b2 = cadences(0x82, 20, 20);
  for (int i = 0; i < 20; i++) b2[1 + 10 * i + 2] = 1;
  send(Cmd_SetToneCadence, msg(5, 19, b2));
  EXPECT_EQ(g_oCadenceLen, 45);
  EXPECT_EQ(g_bSetCadence, 0);
  EXPECT_EQ(g_oSetCadence, 1);
  send(Cmd_SetToneFrequency, msg(6, 22, freqs(45)));
  EXPECT_EQ(g_bSetCadence, 1);
  EXPECT_EQ(g_oSetCadence, 0);
  EXPECT_EQ(g_wHUBPPolling, 0);
  const VmpToneDef* d = astCountryInfoList_g[0].astToneDefs;
  EXPECT_EQ(d[0].ucRepetition, 0xFF);
  EXPECT_EQ(d[0].ucSegments, 1);
  EXPECT_EQ(d[0].astSegment[0].usFreq1, 300);
  EXPECT_EQ(d[0].astSegment[0].usLevel1, g_sToneLevelTbl[17]);
  EXPECT_EQ(d[0].astSegment[0].usFreq2, 1000);
  EXPECT_EQ(d[0].astSegment[0].usOnTime, 10);
  EXPECT_EQ(d[0].astSegment[0].usOffTime, 20);
  // Record 25 came first in the second block (unit 20, on 1).
  EXPECT_EQ(d[25].astSegment[0].usOnTime, 20);
  EXPECT_EQ(d[43].astSegment[0].usFreq1, 343);
  EXPECT_EQ(d[43].astSegment[0].usFreq2, 0);
  EXPECT_EQ(d[43].astSegment[0].usLevel2, 0);  // no second frequency, no level
  // Tones past the plan keep their definitions.
  EXPECT_EQ(d[45].astSegment[0].usFreq1, 440);
  EXPECT_EQ(d[45].astSegment[0].usLevel1, 212);
}

TEST_F(TonePlan, CadenceRecords) {
  struct {
    std::vector<uint8_t> rec;
    uint8_t rep, segs;
    uint16_t on, off;
  } cases[] = {
      {{10, 0, 5, 5, 0, 0, 0, 0, 0, 0}, 0xFF, 1, 50, 50},
      {{10, 0xFF, 5, 5, 0, 0, 0, 0, 0, 0}, 0xFF, 1, 50, 50},
      {{10, 3, 5, 5, 0, 0, 0, 0, 0, 0}, 2, 1, 50, 50},
      {{100, 1, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 4, 100, 200},
      {{10, 1, 0, 9, 0, 0, 0, 0, 0, 0}, 0, 1, 100, 200},  // no segment: count 1, segment 0 kept
  };
  for (auto& c : cases) {
    std::vector<uint8_t> v = {1};
    v.insert(v.end(), c.rec.begin(), c.rec.end());
    send(Cmd_SetToneCadence, msg(5, 19, v));
    EXPECT_EQ(axToneGenParams[0].ucRepetition, c.rep);
    EXPECT_EQ(axToneGenParams[0].ucSegments, c.segs);
    EXPECT_EQ(axToneGenParams[0].astSegment[0].usOnTime, c.on);
    EXPECT_EQ(axToneGenParams[0].astSegment[0].usOffTime, c.off);
  }
}

TEST_F(TonePlan, WrongFirstIeAndIgnoredFlagsChangeNothing) {
  send(Cmd_SetToneFrequency, msg(6, 21, freqs(4)));
  EXPECT_EQ(g_oSetCadence, 0);
  EXPECT_EQ(g_oCadenceLen, 28);
  send(Cmd_SetToneCadence, msg(5, 18, cadences(1, 3)));
  send(Cmd_SetToneCadence, msg(5, 19, cadences(0x80, 3)));  // neither bit 0 nor 1
  EXPECT_EQ(g_oCadenceLen, 28);
  EXPECT_EQ(g_oSetCadence, 0);
  // An IE longer than the message is not read.
  std::vector<uint8_t> m = msg(5, 19, cadences(1, 3));
  m[4] = 200;
  send(Cmd_SetToneCadence, m);
  EXPECT_EQ(g_oCadenceLen, 28);
}

TEST_F(TonePlan, PlansPastTheRecordTableAreCut) {
  // 25 + 25 + 25 + 10 records in four blocks, then 100 frequencies.
  send(Cmd_SetToneCadence, msg(5, 19, cadences(1, 25)));
  send(Cmd_SetToneCadence, msg(5, 19, cadences(2, 25)));
  send(Cmd_SetToneCadence, msg(5, 19, cadences(2, 25)));
  send(Cmd_SetToneCadence, msg(5, 19, cadences(0x82, 10)));
  EXPECT_EQ(g_oCadenceLen, kToneRecords);
  send(Cmd_SetToneFrequency, msg(6, 22, std::vector<uint8_t>(freqs(60))));
  EXPECT_EQ(g_oCadenceLen, 60);
  EXPECT_EQ(g_bSetCadence, 1);
  // Level indexes past the level table take its last level.
  g_sIPKTSToneRingTbl[1] = 200;
  EXPECT_EQ(ToneLevelOf(1), g_sToneLevelTbl[kToneLevels - 1]);
  _ConfigureIPKTS_RingTone(500);
  EXPECT_EQ(astCountryInfoList_g[0].astToneDefs[82].astSegment[0].usFreq1, 2100);  // not a plan tone
}

}  // namespace
