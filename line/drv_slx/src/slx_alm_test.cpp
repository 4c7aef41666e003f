// SLX analog line module against the simulated chips: line feeds and the
// modes they are allowed from, the guards, the message-waiting lamp and
// its restored configurations, the GR-909 start word and both result
// formats.
#include <vector>

#include "line/drv_slx/testing/slx_fixture.h"

namespace {

using slx_test::SlxDriverTest;
using Words = std::vector<uint16_t>;

// The helpers look at the simulated chip and not at the driver's block, so a test sees what really
// arrived there.
class SlxAlm : public SlxDriverTest {
 protected:
  // The short simulated line test, 5 ms, lets the result test wait for its end with a brief sleep.
  SlxAlm() : SlxDriverTest({{"board_type", "SLX"}, {"ports", "8"}, {"slx_gr909_ms", "5"}}) {}

  // Picks the writes of one command from the chip's log, in the order they were sent; reads are
  // left out.
  static std::vector<sim::slx::Command> cmds(unsigned n, int group, int number) {
    std::vector<sim::slx::Command> v;
    for (const auto& c : sim::slx::commands(n))
      if (!c.read && c.group == group && c.number == number) v.push_back(c);
    return v;
  }
  static uint16_t chip_mode(unsigned n, int line) { return sim::slx::chip(n).line[line].mode_word; }
  // The payload the chip holds for a command number, without the two header words.
  static Words stored(unsigned n, int line, int number) { return sim::slx::chip(n).line[line].stored[number]; }
};

// The steps are one continuous sequence: each starts from the mode the step before left, so rows
// cannot be reordered or removed on their own.
TEST_F(SlxAlm, LineFeedsAndTheModesTheyAreAllowedFrom) {
  SLX_DEVICE* d = up(1);
  SLX_CHANNEL* ch = &d->pChannel[0];
  struct Step {
    int feed;
    int result;
    uint16_t word;  // the chip's line-mode word afterwards
  } steps[] = {
      {0, 0x7005, 0x0000},   // a disabled line goes to standby first
      {2, 0, 0x0002},
      {0, 0, 0x0003},
      {1, 0, 0x8003},        // reversed
      {11, 0, 0x8003},       // the ring pause keeps the polarity
      {10, 0, 0x8001},       // and so does the burst
      {0, 0, 0x0003},        // plain active clears it
      {5, 0x7007, 0x0003},   // not a feed of the table
      {4, 0, 0x0000},
      {10, 0x7005, 0x0000},  // no ringing from disabled
      {17, 0, 0x0002},
  };
  // Starting from 0 with a refused feed also requires that set-up left no line-mode write in the
  // log.
  size_t sent = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.feed);
    EXPECT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, s.feed, 0), s.result);
    EXPECT_EQ(chip_mode(1, 0), s.word);
    size_t now = cmds(1, 1, SLX_CMD_LINE_MODE).size();
    EXPECT_EQ(now - sent, s.result ? 0u : 1u) << "a refused feed sends nothing";
    sent = now;
  }
  EXPECT_EQ(chip_mode(1, 1), 0) << "the other line is untouched";
  int feed = -1;
  EXPECT_EQ(SLX_TEL_LL_ALM_Line_Mode_Get(ch, &feed), 0);
  // The last step was feed 17, which reads back as plain standby.
  EXPECT_EQ(feed, 2);
}

TEST_F(SlxAlm, NoFeedBeforeTheConverterTypeIsDownloaded) {
  SLX_DEVICE* d = prepare(2);
  ASSERT_EQ(slx_ReadRevision(d), 0);
  ASSERT_EQ(SLX_TEL_LL_FW_Init(d, nullptr), 0);
  nAllowedDcDcType = 1;  // the 8-line table carries a buck-boost converter: its command is refused
  SLX_BBD_DESC t{slx_bbd_data_8_KOR.data(), 402};
  // The refused converter command leaves the channel without a DC/DC type, which is the state the
  // checks below need.
  EXPECT_NE(SLX_BBD_Download(&d->pChannel[0], &t, BBD_SLX_ALL), 0);
  slx_test::out().clear();
  EXPECT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(&d->pChannel[0], 2, 0), 0x704B);
  EXPECT_TRUE(printed("errmsg: Operation blocked until BBD containing DC/DC type setting is downloaded"));
  SLX_MWL_REQ on{0, 1};
  EXPECT_EQ(SLX_ALM_MWL_Activation_Set(&d->pChannel[0], &on), 0x704B);
  SLX_GR909_START st{0, 1, 0x1F};
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_GR909_Start(&d->pChannel[0], &st), 0x704B);
  // A zeroed channel has neither a block nor a DC/DC type. The block is checked first, hence
  // 0x7004 and not 0x704B.
  SLX_CHANNEL none{};
  EXPECT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(&none, 2, 0), 0x7004);
}

TEST_F(SlxAlm, CombinedConverterGuards) {
  SLX_DEVICE* d = up(0);
  SLX_CHANNEL* a = &d->pChannel[0];
  SLX_CHANNEL* b = &d->pChannel[1];
  ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(a, 2, 0), 0);
  d->bCombDcDcActive = 1;
  // Only the neighbour's block is changed and nothing is sent. That is enough, because the guards
  // read the neighbour's mode from there.
  SLX_ALM_CorrectLinemodeCache(b, SLX_OPMODE_LINETEST);
  EXPECT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(a, 0, 0), 0x7047);
  EXPECT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(a, 4, 0), 0) << "disabling is always allowed";
  SLX_MWL_REQ on{0, 1};
  EXPECT_EQ(SLX_ALM_MWL_Activation_Set(a, &on), 0x7044);
  // Standby in the neighbour would not stop a feed change, but a line test needs the neighbour
  // disabled.
  SLX_ALM_CorrectLinemodeCache(b, SLX_OPMODE_STANDBY);
  SLX_GR909_START st{0, 1, 0x1F};
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_GR909_Start(a, &st), 0x7046);
}

TEST_F(SlxAlm, LampLitByRingingWithItsConfigurationsRestored) {
  SLX_DEVICE* d = up(3);
  SLX_CHANNEL* ch = &d->pChannel[1];
  // The configurations as downloaded, taken before the lamp touches them; number 4 is the DC one
  // and 5 the ring one. Every restore below is compared with these.
  const Words dc = stored(3, 1, 4), ring = stored(3, 1, 5);
  ASSERT_EQ(dc.size(), 12u);
  ASSERT_EQ(ring.size(), 9u);
  SLX_MWL_REQ on{0, 1}, off{0, 0}, bad{0, 2};
  // Active cannot be reached from disabled, so the line goes through standby first.
  ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 2, 0), 0);
  ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 0, 0), 0);
  EXPECT_EQ(SLX_ALM_MWL_Activation_Set(ch, &on), 0x7034) << "only from standby";
  ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 2, 0), 0);
  // The line is in standby here, so the value 2 itself is what gets refused, and the line stays
  // ready for the lamp.
  EXPECT_EQ(SLX_ALM_MWL_Activation_Set(ch, &bad), 0x6017);

  ASSERT_EQ(SLX_ALM_MWL_Activation_Set(ch, &on), 0);
  EXPECT_EQ(chip_mode(3, 1), 0x0801) << "ringing mode with the lamp bit";
  Words dc_lit = dc, ring_lit = ring;
  // Index 1 here is element 3 in the driver, whose array starts with two header words.
  dc_lit[1] = static_cast<uint16_t>(dc_lit[1] & ~0x0080);
  ring_lit[0] = static_cast<uint16_t>((ring_lit[0] & ~0xCB00) | 0x0400);
  EXPECT_EQ(stored(3, 1, 4), dc_lit);
  EXPECT_EQ(stored(3, 1, 5), ring_lit);
  SLX_MWL_REQ got{};
  EXPECT_EQ(SLX_TEL_LL_ALM_MWL_Activation_Get(ch, &got), 0);
  EXPECT_EQ(got.nActivation, 1u);

  ASSERT_EQ(SLX_ALM_MWL_Activation_Set(ch, &off), 0);
  EXPECT_EQ(chip_mode(3, 1), 0x0002);
  EXPECT_EQ(stored(3, 1, 4), dc);
  EXPECT_EQ(stored(3, 1, 5), ring);
  EXPECT_EQ(SLX_ALM_MWL_Activation_Set(ch, &off), 0x7036) << "off twice";

  // Any feed while lit puts both configurations back first.
  ASSERT_EQ(SLX_ALM_MWL_Activation_Set(ch, &on), 0);
  // Standby is allowed from ringing, the mode the lamp uses. The feed also clears the lamp bit, so
  // the later request to switch off is refused.
  ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 2, 0), 0);
  EXPECT_EQ(chip_mode(3, 1), 0x0002);
  EXPECT_EQ(stored(3, 1, 4), dc);
  EXPECT_EQ(stored(3, 1, 5), ring);
  EXPECT_EQ(SLX_ALM_MWL_Activation_Set(ch, &off), 0x7036);
}

TEST_F(SlxAlm, LampNeedsTheCapability) {
  // Without bit 1 the capability word 0x1BF becomes 0x1BD. The line is in standby with its
  // converter type loaded, so 0x7007 comes from the missing capability alone.
  sim::slx::set_identity(1, 3, 0x010, 3203, 0x1BF & ~0x02);
  SLX_DEVICE* d = up(1);
  ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(&d->pChannel[0], 2, 0), 0);
  SLX_MWL_REQ on{0, 1};
  EXPECT_EQ(SLX_ALM_MWL_Activation_Set(&d->pChannel[0], &on), 0x7007);
}

TEST_F(SlxAlm, Gr909StartWord) {
  struct Case {
    uint8_t hw_rev;
    uint16_t selector;
    uint32_t mask;
    // Selector bit 0 gives 0x0100 and the mask appears in reverse order. For revision 2 with mask
    // 0x08, test 4 is 0x0002, its partner test 3 makes it 0x0006, and the selector gives 0x0106.
    uint16_t word;
  } cases[] = {
      {3, 1, 0x1F, 0x011F}, {3, 0, 0x1F, 0x001F}, {3, 0, 0x01, 0x0010},
      {3, 0, 0x04, 0x0004}, {2, 0, 0x04, 0x0006}, {2, 1, 0x08, 0x0106}, {2, 0, 0x02, 0x0008},
  };
  const Words limits{0x18E3, 0x18E3, 0x2FC7, 0x2F83, 0x04FA, 0x04FA, 0x0260, 0x021D, 0x20AE, 0x000F, 0x0056, 0x0996};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hw " << int(c.hw_rev) << " mask " << c.mask);
    // The identity is set before the device is brought up, since the start word depends on the
    // hardware revision the driver holds.
    sim::slx::set_identity(2, c.hw_rev, 0x010, 3203, 0x1BF);
    SLX_DEVICE* d = up(2);
    SLX_CHANNEL* ch = &d->pChannel[0];
    ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 2, 0), 0);
    // Drops the standby write, so the log holds only what the start itself sends.
    sim::slx::clear_log(2);
    SLX_GR909_START st{0, c.selector, c.mask};
    ASSERT_EQ(SLX_TEL_LL_ALM_LT_GR909_Start(ch, &st), 0);
    auto tests = cmds(2, 1, SLX_CMD_LINE_TEST);
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0].payload[0], c.word);
    // Word 0 is the start word; the twelve after it are the limits, here those chosen by
    // SLX_ALM_InitCh.
    EXPECT_EQ(Words(tests[0].payload.begin() + 1, tests[0].payload.end()), limits) << "limit set 2";
    std::vector<uint16_t> modes;
    for (const auto& m : cmds(2, 1, SLX_CMD_LINE_MODE)) modes.push_back(m.payload[0] & 0xF);
    EXPECT_EQ(modes, (std::vector<uint16_t>{0, 0, 7})) << "disabled twice, then line testing";
  }
  SLX_DEVICE* d = up(2);
  SLX_GR909_START none{0, 1, 0};
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_GR909_Start(&d->pChannel[0], &none), 0);
  // The log is not cleared here, so the check counts on up() leaving it empty.
  EXPECT_TRUE(sim::slx::commands(2).empty()) << "an empty mask does nothing";
  // Sets 0 to 2 exist, so 3 is the first number out of range.
  EXPECT_EQ(SLX_ALM_GR909_SetLimits(&d->pChannel[0], 3), 0x7043);
}

TEST_F(SlxAlm, Gr909ResultInBothChipFormats) {
  struct Case {
    const char* name;
    uint16_t caps;
    uint32_t valid;
    // The extended chip answers with a single read of 28 bytes. Without capability bit 0x20 there
    // is a status read of 4 bytes with selection 0, then one of 4 + 24 = 28 bytes with all four
    // groups selected, 0x000F.
    std::vector<std::pair<uint8_t, Words>> reads;  // length and request payload of each result read
  } cases[] = {
      {"extended line test", 0x1BF, 0x41B, {{28, {}}}},
      {"two reads", 0x1BF & ~0x20, 0x01F, {{4, {0}}, {28, {0x000F}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::slx::set_identity(1, 3, 0x010, 3203, c.caps);
    sim::slx::gr909_outcome(2, 0x04);  // test 3 fails
    SLX_DEVICE* d = up(1);
    SLX_CHANNEL* ch = &d->pChannel[0];
    ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 2, 0), 0);
    SLX_GR909_START st{0, 1, 0x1F};
    ASSERT_EQ(SLX_TEL_LL_ALM_LT_GR909_Start(ch, &st), 0);
    // Asked for right after the start, before the simulated test has run its 5 ms. The two formats
    // report this differently.
    SLX_GR909_RESULT early{};
    int r = SLX_TEL_LL_ALM_LT_GR909_Result(ch, &early);
    if (c.caps & 0x20) {
      EXPECT_EQ(r, 0x7017) << "not ready";
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(early.nValid, 0u);
      EXPECT_EQ(early.nDevType, 0u) << "nothing valid: no second read";
    }
    // Well beyond the 5 ms of the test. The chip goes back to disabled by itself, without a stop
    // from the driver.
    bsp::sleep_ms(20);
    EXPECT_EQ(chip_mode(1, 0) & 0xF, 0) << "the test ended";
    sim::slx::clear_log(1);
    SLX_GR909_RESULT res{};
    ASSERT_EQ(SLX_TEL_LL_ALM_LT_GR909_Result(ch, &res), 0);
    EXPECT_EQ(res.nDevType, 2u);
    EXPECT_EQ(res.nValid, c.valid);
    // All five tests are 0x1F; without the failed test 3 (0x04) that leaves 0x1B in both formats.
    EXPECT_EQ(res.nPassed, 0x1Bu);
    // The simulated values count up from 0x1002 to 0x100D, so a group read from the wrong place
    // would show at once.
    EXPECT_EQ(Words(res.aT12, res.aT12 + 6), (Words{0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007}));
    EXPECT_EQ(Words(res.aT12b, res.aT12b + 6), Words(res.aT12, res.aT12 + 6));
    EXPECT_EQ(Words({res.RFT_R2G, res.RFT_T2G, res.RFT_T2R}), (Words{0x1008, 0x1009, 0x100A}));
    EXPECT_EQ(Words({res.aT4[0], res.aT4[1], res.nT5}), (Words{0x100B, 0x100C, 0x100D}));
    EXPECT_EQ(res.fOpenLoop[0], -5000000.0f);
    std::vector<std::pair<uint8_t, Words>> reads;
    for (const auto& k : sim::slx::commands(1))
      if (k.read && k.number == SLX_CMD_GR909_RESULT) reads.emplace_back(k.length, k.payload);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(SLX_TEL_LL_ALM_LT_GR909_Stop(ch), 0);
    // The outcome belongs to the simulation and outlives the device, so it is put back to no
    // failure.
    sim::slx::gr909_outcome(2, 0);
  }
  // The device still has the two-read format of the last case, so it is the status read that
  // fails.
  sim::slx::set_fault(1, sim::slx::Fault::CobTimeout, true);
  SLX_GR909_RESULT res{};
  EXPECT_EQ(SLX_TEL_LL_ALM_LT_GR909_Result(&SlxDevices[1].pChannel[0], &res), 0x601A);
  // The fault would otherwise stay on for later tests.
  sim::slx::set_fault(1, sim::slx::Fault::CobTimeout, false);
}

TEST_F(SlxAlm, HookTimeOnlyWithTheWindowEnabled) {
  SLX_DEVICE* d = up(0);
  SLX_CHANNEL* ch = &d->pChannel[0];
  // With the window off, stamps are remembered but never become valid, so the second one gives
  // 0xFFFF as well.
  EXPECT_EQ(SLX_ALM_HookTime(ch, 100), 0xFFFF);
  EXPECT_EQ(SLX_ALM_HookTime(ch, 300), 0xFFFF);
  // Set directly in the block, as no function of the module switches the window on.
  ch->pALM->bHookWindow = 1;
  EXPECT_EQ(SLX_ALM_HookTime(ch, 400), 0xFFFF) << "the first stamp of the window";
  // The stamp has wrapped: 10 - 400 is -390, which is 0xFE7A in 16 bits.
  EXPECT_EQ(SLX_ALM_HookTime(ch, 10), static_cast<uint16_t>(10 - 400)) << "16-bit difference";
  // The timer takes back the validity; with the window off as well, the next stamp cannot set it
  // again.
  slx_alm_HookWindow_OnTimer(ch);
  ch->pALM->bHookWindow = 0;
  EXPECT_EQ(SLX_ALM_HookTime(ch, 20), 0xFFFF);
}

}  // namespace
