// SLX PCM interface against the simulated chips: the interface command,
// clock and frame sizes, the channel check, the timeslot maps shared by a
// chip's two lines and the board glue's narrowband activation.
#include <vector>

#include "line/drv_slx/testing/slx_fixture.h"

namespace {

using slx_test::SlxDriverTest;
using Words = std::vector<uint16_t>;

// Each test brings its chip up with firmware running but the PCM interface still unconfigured, so
// a test that depends on given clock settings configures the interface itself.
class SlxPcm : public SlxDriverTest {
 protected:
  // Empty Words mean that the chip holds no such command, which the refusal cases rely on.
  static Words dev_cmd(unsigned n, int number, int ch) { return sim::slx::chip(n).dev[{number, ch}]; }
  static SLX_PCM_CH_CFG cfg(uint32_t rx, uint32_t tx, uint32_t res = 1, uint32_t hw = 0) {
    SLX_PCM_CH_CFG c{};
    c.nRxTs = rx, c.nTxTs = tx, c.nResolution = res, c.nHighway = hw;
    return c;
  }
};

TEST_F(SlxPcm, InterfaceCommandAndFrameSize) {
  struct Case {
    // The second row's word is 0x8000, transmit offset 5 as 0x0500, receive offset 2 as 0x0002,
    // and 0x00F8 for its five one-bit settings, receive slope 0 counting as set. Clock 3 gives 32
    // slots, which the double clock halves to 16.
    SLX_PCM_IF_CFG cfg;
    int result;
    uint16_t word;  // at the chip (0: nothing written)
    uint16_t slots;
  } cases[] = {
      {{0, 0, 3, 0, 0, 1, 0, 0, 0, 0}, 0, 0x8000, 32},  // the board's: receive slope 1 is not "rising"
      {{0, 0, 3, 1, 1, 0, 5, 2, 1, 1}, 0, 0x85FA, 16},  // every field; double clock halves the frame
      {{0, 0, 5, 0, 0, 1, 0, 0, 0, 0}, 0, 0x8000, 128},
      {{0, 0, 6, 0, 0, 1, 0, 0, 0, 0}, 0x6017, 0, 0},   // no such clock
      {{0, 2, 3, 0, 0, 1, 0, 0, 0, 0}, 0x6017, 0, 0},   // mode 2 refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "clock " << c.cfg.nClock << " mode " << c.cfg.nMode);
    // A configured record refuses a second configuration, so each case rebuilds it. The refused
    // rows also need the words of earlier rows gone from the chip.
    SLX_DEVICE* d = up(1);
    // Ties the event check of the refused rows to the call below, not to the bring-up.
    d->lastEvent = SlxEvent{};
    SLXOS_PrnUsrModule_SLX = SLXOS_PRN_LOW;
    EXPECT_EQ(SLX_PCM_IF_Cfg(d, &c.cfg, nullptr), c.result);
    SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;
    Words at = dev_cmd(1, 0, 0);
    if (c.word) {
      EXPECT_EQ(at, Words{c.word});
      EXPECT_EQ(d->nPcmMaxTs, c.slots);
      EXPECT_TRUE(d->nDevState & SLX_DEV_PCM_IF);
      EXPECT_EQ(SLX_PCM_IF_Cfg(d, &c.cfg, nullptr), -1) << "configured twice";
      EXPECT_EQ(d->lastEvent.nEventId, SLX_EVENT_ERR_DEV) << "reported";
    } else {
      EXPECT_TRUE(at.empty());
      EXPECT_FALSE(d->nDevState & SLX_DEV_PCM_IF);
      EXPECT_EQ(d->lastEvent.nEventId, SLX_EVENT_ERR_DEV);
    }
    if (c.cfg.nClock == 6) {
      EXPECT_TRUE(printed("Unsupported PCM clock\n"));
    }
  }
  SLX_DEVICE* d = up(0);
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_LOW;
  SLX_PCM_IF_CFG board{0, 0, 3, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(SLX_PCM_IF_Cfg(d, &board, nullptr), 0);
  EXPECT_TRUE(printed("PCM if cfg\nPCM mode 0\nPCM clk  3 (double 0)\nPCM slope  tx rising\nPCM slope  rx falling\n"
                      "PCM offset tx 0\nPCM offset rx 0\n"));
}

TEST_F(SlxPcm, ChannelCheckBySlotsAndResolution) {
  SLX_DEVICE* d = up(2);
  SLX_CHANNEL* ch = &d->pChannel[0];
  // The default frame has 32 slots. 16-bit linear takes two, so 30 fits and 31 would need slot 32.
  // Resolution 5 takes four: 28 ends at 31, 29 at 32. Split slots are k, k+1, k+16 and k+17, so 14
  // ends at 31 and 15 at 32.
  struct Case {
    SLX_PCM_CH_CFG c;
    int result;
  } cases[] = {
      {cfg(31, 31, 1), 0},       {cfg(31, 0, 2), 0x7037}, {cfg(30, 30, 2), 0},      {cfg(0, 31, 0), 0},
      {cfg(28, 0, 5), 0},        {cfg(29, 0, 5), 0x7037}, {cfg(0, 0, 3), 0x7048},   {cfg(0, 0, 4), 0x7048},
      {cfg(0, 0, 7), 0x7006},    {cfg(0, 0, 1, 2), 0x7038}, {cfg(14, 14, 11), 0},   {cfg(15, 0, 11), 0x7037},
  };
  // Accepted rows overlap (transmit slot 31 in the first and fourth) with no disable between them,
  // so this check must not reserve slots.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rx " << c.c.nRxTs << " tx " << c.c.nTxTs << " res " << c.c.nResolution);
    EXPECT_EQ(SLX_TEL_LL_PCM_CH_Cfg(ch, &c.c), c.result);
  }
  EXPECT_EQ(dev_cmd(2, 0, 0), Words{0x8000}) << "the check configured the interface with the driver's default";
  d->bWbTsSplit = 0;
  SLX_PCM_CH_CFG split = cfg(0, 0, 11);
  EXPECT_EQ(SLX_TEL_LL_PCM_CH_Cfg(ch, &split), 0x7048) << "split slots need the capability";
}

TEST_F(SlxPcm, TimeslotsAreGivenOnceAndFreedByDisable) {
  SLX_DEVICE* d = up(3);
  SLX_PCM_IF_CFG board{0, 0, 3, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(SLX_PCM_IF_Cfg(d, &board, nullptr), 0);
  SLX_CHANNEL* a = &d->pChannel[0];
  SLX_CHANNEL* b = &d->pChannel[1];
  SLX_PCM_CH_CFG ca = cfg(6, 6), cb = cfg(6, 9);
  ASSERT_EQ(SLX_TEL_LL_PCM_CH_Enable(a, 1, &ca), 0);
  EXPECT_EQ(dev_cmd(3, 1, 0), (Words{0xB000, 0x0606})) << "enable, coding 3, slots 6/6";
  sim::slx::clear_log(3);
  // Receive slot 6 is taken but transmit slot 9 is free. Both directions must be checked before
  // either map is marked, or slot 9 would stay occupied by a refused line.
  EXPECT_EQ(SLX_TEL_LL_PCM_CH_Enable(b, 1, &cb), 0x7049);
  EXPECT_TRUE(printed("DRV_ERROR: Rx Slot 6 is already in use\n"));
  EXPECT_FALSE(printed("Tx Slot"));
  EXPECT_TRUE(sim::slx::commands(3).empty()) << "a refused enable sends nothing";
  EXPECT_EQ(d->PcmTxTs[0], 1u << 6) << "and marks nothing";
  ASSERT_EQ(SLX_TEL_LL_PCM_CH_Enable(a, 0, &ca), 0);
  // Disable drops bit 15 and keeps the coding and the slots.
  EXPECT_EQ(dev_cmd(3, 1, 0), (Words{0x3000, 0x0606}));
  EXPECT_EQ(d->PcmRxTs[0] | d->PcmTxTs[0], 0u);
  EXPECT_EQ(SLX_TEL_LL_PCM_CH_Enable(a, 0, &ca), 0) << "disabled twice";
  EXPECT_EQ(SLX_TEL_LL_PCM_CH_Enable(b, 1, &cb), 0) << "the freed slot serves the other line";
  EXPECT_EQ(dev_cmd(3, 1, 1), (Words{0xB000, 0x0906}));

  // Wideband split on the second highway: slots k and half a frame on.
  SLX_PCM_CH_CFG w = cfg(2, 2, 11, 1);
  // Highway 1 starts at map word 4, as four 32-bit words cover the largest frame of 128 slots.
  // Half of this 32-slot frame is 16, so slot 2 marks 2, 3, 18 and 19. Bit 7 of each slot byte
  // carries the highway, turning 2 into 0x82.
  ASSERT_EQ(SLX_TEL_LL_PCM_CH_Enable(a, 1, &w), 0);
  EXPECT_EQ(d->PcmRxTs[4], (1u << 2 | 1u << 3 | 1u << 18 | 1u << 19));
  EXPECT_EQ(dev_cmd(3, 1, 0), (Words{0x8C00, 0x8282}));
  ASSERT_EQ(SLX_TEL_LL_PCM_CH_Enable(a, 0, &w), 0);
  EXPECT_EQ(d->PcmRxTs[4], 0u);

  SLX_PCM_CH_CFG none = cfg(0, 0);
  d->nPCM = 1;
  EXPECT_EQ(SLX_TEL_LL_PCM_CH_Enable(b, 1, &none), 0x7004);
  EXPECT_EQ(d->nErrorCode, 0x7004);
}

TEST_F(SlxPcm, NarrowbandActivationOfTheBoard) {
  SLX_DEVICE* d = up(2);
  SLX_CHANNEL* ch = &d->pChannel[1];
  EXPECT_EQ(TEL_Phone_PCM_Set_Activation(ch, 1), 0x6057) << "never configured";
  // The same unconfigured channel now gives another status: the activation value is checked before
  // the configuration.
  EXPECT_EQ(TEL_Phone_PCM_Set_Activation(ch, 2), 0x602E);
  ASSERT_EQ(PCM_SetActivation(ch, 1, 5, 5, 0), 0);
  EXPECT_TRUE(printed("NB and a-law/u-law(1), uses 2 timeslots (RX 5, TX 5)\n"));
  EXPECT_EQ(dev_cmd(2, 1, 1), (Words{0xB000, 0x0505}));
  EXPECT_TRUE(ch->bPcmActive && ch->bPcmConfigured);
  EXPECT_EQ(ch->aPcmCfg[0], 2u);
  EXPECT_EQ(ch->aPcmCfg[1], 2u);
  // Configuration passes because slot use is looked at on enable; the caller gets 0x602F, not the
  // 0x7049 of the low-level call.
  EXPECT_EQ(PCM_SetActivation(&d->pChannel[0], 1, 5, 7, 0), 0x602F) << "slot 5 is the other line's";
  EXPECT_TRUE(printed("ERROR !!! >>> TEL_Phone_PCM_Set_Activation"));
  // Slot 40 lies outside the 32-slot frame, so this fails one step earlier, at configuration.
  EXPECT_EQ(PCM_SetActivation(&d->pChannel[0], 1, 40, 40, 0), 0x6056);
  EXPECT_TRUE(printed("errmsg: PCM channel configuration failed!!!!!!!!!!11"));
  ASSERT_EQ(PCM_SetActivation(ch, 0, 5, 5, 0), 0);
  EXPECT_EQ(dev_cmd(2, 1, 1), (Words{0x3000, 0x0505}));
  EXPECT_FALSE(ch->bPcmActive);
  EXPECT_EQ(PCM_GetNumberOfTimeslots(1), 2);
}

}  // namespace
