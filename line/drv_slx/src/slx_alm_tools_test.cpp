// SLX line-module operations the gateway never calls, against the
// simulated chips: the commands each one sends, its guards and range
// errors, and the events that end a capacitance measurement and a
// calibration.
#include <vector>

#include "line/drv_slx/testing/slx_fixture.h"

namespace {

using slx_test::SlxDriverTest;
using Words = std::vector<uint16_t>;

// Both helpers filter the simulated chip's command log to group 1 writes on channel 0. That is the
// first line of the chip: its record has nChannel 1, and command headers carry nChannel - 1.
class SlxAlmTools : public SlxDriverTest {
 protected:
  // Gives the payload of the oldest matching write, so a test that expects a later one must clear
  // the log first. An empty result means that no such command was sent.
  static Words written(unsigned n, int number) {
    for (const auto& c : sim::slx::commands(n))
      if (!c.read && c.group == 1 && c.number == number && c.channel == 0) return c.payload;
    return {};
  }
  // Keeps every line-mode write in sending order, which lets a test check a sequence of modes and
  // not just the final one.
  static std::vector<uint16_t> mode_words(unsigned n) {
    std::vector<uint16_t> v;
    for (const auto& c : sim::slx::commands(n))
      if (!c.read && c.group == 1 && c.number == SLX_CMD_LINE_MODE && c.channel == 0) v.push_back(c.payload.at(0));
    return v;
  }
};

// The calls run while the table is built, before the first expectation is checked. The empty
// channel has null block and parent pointers, so its cases also show that the block guard comes
// before any use of the parent.
TEST_F(SlxAlmTools, GuardsAndRanges) {
  SLX_DEVICE* d = up(1);
  SLX_CHANNEL* ch = &d->pChannel[0];
  SLX_CHANNEL none{};
  SLX_CALIBRATION cal{};
  SLX_CAP_RESULT cap{};
  struct Case {
    const char* what;
    int got, want;
  } cases[] = {
      {"line type 2", SLX_TEL_LL_ALM_Line_Type_Set(ch, 2), 0},
      {"line type 3", SLX_TEL_LL_ALM_Line_Type_Set(ch, 3), 0x704A},
      {"receive gain +2 dB", SLX_TEL_LL_ALM_Volume_Set(ch, 2, 0), 0x6017},
      {"transmit gain -5 dB", SLX_TEL_LL_ALM_Volume_Set(ch, 0, -5), 0x6017},
      {"duplication timer 16", SLX_TEL_LL_ALM_CfgDupTimer_Override(ch, 16), 0x6017},
      {"calibration results before one ran", SLX_TEL_LL_ALM_Calibration_Results(ch, &cal), 0x7017},
      {"no block: gains", SLX_TEL_LL_ALM_Volume_Set(&none, 0, 0), 0x7004},
      {"no block: calibration", SLX_TEL_LL_ALM_Calibration_Start(&none), 0x7004},
      {"no block: capacitance", SLX_TEL_LL_ALM_LT_CapMeasResult(&none, &cap), 0x7004},
      {"no block: test loop", SLX_TEL_LL_ALM_TestLoop(&none, 1), 0x7004},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_TRUE(printed("SLX_ERR: RxGain Level out of range (2), (allowed range -24..1 dB)\n"));
  EXPECT_TRUE(printed("SLX_ERR: TxGain Level out of range (-5), (allowed range -4..24 dB)\n"));
  EXPECT_TRUE(written(1, SLX_CMD_GAIN).empty()) << "a refused gain sends nothing";
  // Without the capacitance capability the measurement is refused.
  d->bCMeas = 0;
  // The capability check is the first step of a start, ahead of the converter check and the mode
  // write, so both calls give the same code.
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_CheckCapMeasSup(ch), 0x7007);
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_CapMeasStart(ch), 0x7007);
  // Nothing before the converter type is known.
  ch->nDcDcType = 0;
  // Both gains are in range here, so only the missing converter type can refuse the call.
  EXPECT_EQ(SLX_TEL_LL_ALM_Volume_Set(ch, 0, 0), 0x704B);
  EXPECT_EQ(SLX_TEL_LL_ALM_Calibration_Start(ch), 0x704B);
  EXPECT_EQ(SLX_TEL_LL_ALM_TestHookGen(ch), 0x704B);
}

TEST_F(SlxAlmTools, GainsTestLoopHookPulseAndDuplicationTimer) {
  SLX_DEVICE* d = up(1);
  SLX_CHANNEL* ch = &d->pChannel[0];
  ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 2, 0), 0);
  ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 0, 0), 0);
  // Drops the mode writes of the setup above, since mode_words below must see the pulse alone.
  sim::slx::clear_log(1);
  EXPECT_EQ(SLX_TEL_LL_ALM_Volume_Set(ch, -24, 24), 0);
  // The tables are indexed by the gain minus its minimum: -24 + 24 = 0 for receive, 24 + 4 = 28
  // for transmit, the two ends.
  EXPECT_EQ(written(1, SLX_CMD_GAIN), (Words{SLX_AlmRxGain[0], SLX_AlmTxGain[28]}));
  EXPECT_EQ(SLX_AlmRxGain[24], 0x4000) << "0 dB";
  EXPECT_EQ(SLX_AlmTxGain[4], 0x0800) << "0 dB";
  EXPECT_EQ(SLX_TEL_LL_ALM_TestLoop(ch, 1), 0);
  EXPECT_EQ(written(1, 30), Words{1});
  // The hook pulse: bit 13 on and off again, the mode kept.
  EXPECT_EQ(SLX_TEL_LL_ALM_TestHookGen(ch), 0);
  EXPECT_EQ(mode_words(1), (std::vector<uint16_t>{0x2003, 0x0003}));
  EXPECT_EQ(sim::slx::chip(1).line[0].mode_word, 0x0003);
  // The duplication timer: the chip's DC configuration with its top nibble.
  Words dc = sim::slx::chip(1).line[0].stored[SLX_CMD_BASIC_CFG];
  // The override copies a header and 12 payload words, so the stored configuration must have
  // exactly that size.
  ASSERT_EQ(dc.size(), 12u);
  EXPECT_EQ(SLX_TEL_LL_ALM_CfgDupTimer_Override(ch, 0xA), 0);
  Words want = dc;
  // Only bits 15-12 change: a word 0x1234 would become 0xA234. The other bits come from the chip's
  // answer, not from the cached command.
  want[0] = static_cast<uint16_t>((dc[0] & 0x0FFF) | 0xA000);
  EXPECT_EQ(sim::slx::chip(1).line[0].stored[SLX_CMD_BASIC_CFG], want);
  EXPECT_EQ(ch->pALM->nDupTimer, 0xA);
}

TEST_F(SlxAlmTools, CapacitanceMeasurement) {
  SLX_DEVICE* d = up(1);
  SLX_CHANNEL* ch = &d->pChannel[0];
  d->bCMeas = 1;
  ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 2, 0), 0);
  sim::slx::clear_log(1);
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_CapMeasStart(ch), 0);
  EXPECT_EQ(SLX_ALM_CapMeasInProgress(ch), 1);
  EXPECT_EQ(written(1, SLX_CMD_CAPACITANCE), (Words{0x8000, 0, 0}));
  EXPECT_EQ(mode_words(1), (std::vector<uint16_t>{0x0000, 0x0007})) << "disabled, then line testing";
  SLX_CAP_RESULT res{};
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_CapMeasResult(ch, &res), 0);
  EXPECT_EQ(SLX_ALM_CapMeasInProgress(ch), 0);
  // Fetching the result dispatches two events, 0x29000006 from the conversion and then this one,
  // so the order of those calls decides which is last.
  EXPECT_EQ(d->lastEvent.nEventId, 0x29000002u);
  EXPECT_EQ(d->lastEvent.nCh, 1);
  Words raw = sim::slx::chip(1).line[0].stored[SLX_CMD_CAPACITANCE];
  // The raw scale differs by pair: 150 / 20 nF is 7.5 counts per nF for tip-ring, 300 / 20 nF is
  // 15 for each pair to ground.
  ASSERT_EQ(raw, (Words{150, 300, 300})) << "the model measures 20 nF on every pair";
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(res.aRaw[k], raw[k] & 0x7FFF);
    EXPECT_FLOAT_EQ(res.fCap[k], 20.0f);
  }
  SLX_CAP_RESULT again{};
  // Converts the raw values kept by the read above, without another command to the chip.
  EXPECT_EQ(SLX_TEL_LL_ALM_NLT_Cap_Result(ch, &again), 0);
  EXPECT_EQ(again.aRaw[1], res.aRaw[1]);
  EXPECT_EQ(d->lastEvent.nEventId, 0x29000006u);
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_CapMeasStop(ch), 0) << "nothing runs";
  // A start and a stop: the line disabled again.
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_CapMeasStart(ch), 0);
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_CapMeasStop(ch), 0);
  EXPECT_EQ(sim::slx::chip(1).line[0].mode_word & 0xF, 0);
  EXPECT_EQ(SLX_ALM_CapMeasInProgress(ch), 0);
}

TEST_F(SlxAlmTools, Calibration) {
  SLX_DEVICE* d = up(1);
  SLX_CHANNEL* ch = &d->pChannel[0];
  SLX_CALIBRATION set{-3, 7, 120, -45};
  EXPECT_EQ(SLX_TEL_LL_ALM_Calibration_Set(ch, &set), 0);
  // Negative values travel as two's complement, -3 as 0xFFFD and -45 as 0xFFD3. The last four
  // words are carried over from the prepared command.
  EXPECT_EQ(written(1, SLX_CMD_CALIBRATION),
            (Words{static_cast<uint16_t>(-3), 7, 120, static_cast<uint16_t>(-45), 0, 0, 0, 0}));
  EXPECT_TRUE(printed("Calibration set values. ch0:\n  TX path offset -3\n  Measurement equipment offset 7\n"
                      "  IDAC gain correction 120\n  Combined DC/DC voltage correction -45\n"));
  EXPECT_EQ(SLX_TEL_LL_ALM_Calibration_Start(ch), 0);
  EXPECT_EQ(sim::slx::chip(1).line[0].mode_word & 0xF, 6);
  // The other line of a combined converter may not change its feed now.
  d->bCombDcDcActive = 1;
  // The flag is raised only after calibration has started, so this exercises the neighbour's guard
  // and not the one in the start itself.
  EXPECT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(&d->pChannel[1], 2, 0), 0x7047);
  d->bCombDcDcActive = 0;
  // Finishing reads the values back, keeps a copy for the results call and corrects the cached
  // mode without sending a mode command.
  EXPECT_EQ(SLX_TEL_LL_ALM_Calibration_Finish(ch), 0);
  EXPECT_EQ(d->lastEvent.nEventId, 0x36000001u);
  EXPECT_EQ(ch->pALM->lineModeCmd[2] & 0xF, 0) << "the chip ends calibration disabled";
  SLX_CALIBRATION got{};
  slx_test::out().clear();
  // Results come from the copy kept at the finish and are given only in the done state. The output
  // was cleared just before, so the printed text must come from this call.
  EXPECT_EQ(SLX_TEL_LL_ALM_Calibration_Results(ch, &got), 0);
  EXPECT_EQ(got.nTxOffset, -3);
  EXPECT_EQ(got.nIdacGain, 120);
  EXPECT_TRUE(printed("Calibration results on channel 0:\n  TX path offset -3\n  Measurement equipment offset 7\n"
                      "  IDAC gain correction 120\n"));
  EXPECT_EQ(SLX_TEL_LL_ALM_Calibration_Finish(ch), 0) << "nothing runs: nothing to finish";
  // Start and stop.
  ASSERT_EQ(SLX_TEL_LL_ALM_Calibration_Start(ch), 0);
  EXPECT_EQ(SLX_TEL_LL_ALM_Calibration_Stop(ch), 0);
  EXPECT_EQ(sim::slx::chip(1).line[0].mode_word & 0xF, 0);
}

}  // namespace
