// SLX analog line module: each line's block of prepared commands kept in
// step with the chip (a mode change rewrites the line-mode word and sends
// it), the line-feed set with its guards, the message-waiting lamp, the
// GR-909 line test (limits, start, stop, result in both chip formats) and
// the hook time stamps.
//
// A line-mode write the chip did not take leaves the prepared word as it
// was, so the block keeps the chip's mode.
#include "line/drv_slx/src/slx_alm.h"

#include <cstring>

namespace {

// Row 0 serves limit sets 0 and 2, row 1 serves set 1. The twelve words of a row have the layout
// of lineTestCmd from element 3 on and are copied there as they stand.
constexpr uint16_t kLimits[2][12] = {
    {0x18E3, 0x18E3, 0x2FC7, 0x2F83, 0x04FA, 0x04FA, 0x0260, 0x021D, 0x20AE, 0x000F, 0x0056, 0x0996},
    {0x24EE, 0x24EE, 0x4738, 0x4738, 0x0762, 0x0762, 0x032A, 0x032A, 0x23F2, 0x000F, 0x0056, 0x0996},
};
// Same value as SLX_statusLimitSet in the header.
constexpr int kLimitSetErr = 0x7043;

// Line-feed table: operating mode, polarity (0 clear, 1 set, 2 unchanged)
// and the modes it is allowed from (bit per mode).
struct FeedRow {
  int feed;
  uint8_t mode;
  uint8_t polarity;
  // Bit n allows the change from operating mode n, so 1u << 3 allows it from active.
  uint16_t from;
};
// Ringing, standby and active, together 0x000E. Disabled (0), calibration (6) and line testing (7)
// are outside, so a feed with this mask cannot interrupt a calibration or a line test.
constexpr uint16_t kFromLive = 1u << 1 | 1u << 2 | 1u << 3;
// Covers all sixteen values of the four-bit mode field, which lets a line be disabled from any
// mode.
constexpr uint16_t kFromAny = 0xFFFF;
// Only the standby feeds 2 and 17 add bit 0 to the live modes, so a disabled line has to pass
// through standby before it can go active or ring. Feeds 10 and 11 keep the polarity. Each feed
// number appears once, and a feed without a row is refused as unsupported.
constexpr FeedRow kFeeds[] = {
    {0, SLX_OPMODE_ACTIVE, 0, kFromLive},  {6, SLX_OPMODE_ACTIVE, 0, kFromLive},
    {13, SLX_OPMODE_ACTIVE, 0, kFromLive}, {14, SLX_OPMODE_ACTIVE, 0, kFromLive},
    {11, SLX_OPMODE_ACTIVE, 2, kFromLive}, {1, SLX_OPMODE_ACTIVE, 1, kFromLive},
    {7, SLX_OPMODE_ACTIVE, 1, kFromLive},  {2, SLX_OPMODE_STANDBY, 0, kFromLive | 1u},
    {17, SLX_OPMODE_STANDBY, 0, kFromLive | 1u}, {4, SLX_OPMODE_DISABLED, 0, kFromAny},
    {10, SLX_OPMODE_RINGING, 2, kFromLive},
};

SLX_DEVICE* dev_of(SLX_CHANNEL* ch) { return ch->pParent; }
// Element 2 is the first payload word, after two header words. It is returned by reference, so an
// assignment changes the command that is sent next.
uint16_t& lm_word(SLX_ALM_CH* a) { return a->lineModeCmd[2]; }
// Reads the block and not the chip. A channel without a block counts as disabled.
uint8_t mode_of(const SLX_CHANNEL* ch) { return ch->pALM ? ch->pALM->lineModeCmd[2] & SLX_LM_MODE_MASK : 0; }
// Replaces bits 3-0 and keeps the polarity, lamp and level bits: 0x8003 with mode 2 becomes
// 0x8002.
void set_mode(SLX_ALM_CH* a, uint8_t mode) {
  lm_word(a) = static_cast<uint16_t>((lm_word(a) & ~SLX_LM_MODE_MASK) | (mode & SLX_LM_MODE_MASK));
}

// Sends the prepared line-mode word; a refused write restores the word
// the chip still has.
int write_line_mode(SLX_CHANNEL* ch, uint16_t before) {
  // The caller has already put the new word into the block. The value in before is what the block
  // falls back to, so it must be taken ahead of that change.
  int r = SLX_CmdWrite(dev_of(ch), ch->pALM->lineModeCmd);
  if (r) lm_word(ch->pALM) = before;
  return r;
}

// A channel without a parent device counts as not combined.
bool combined(const SLX_CHANNEL* ch) { return ch->pParent && ch->pParent->bCombDcDcActive; }

}  // namespace

// An existing block is freed first, so a repeated call replaces it. pALM must therefore be null or
// a block from an earlier call. The new block is only zeroed; its commands have no headers until
// SLX_ALM_InitCh runs.
int SLX_ALM_Allocate_Ch_Structures(SLX_CHANNEL* ch) {
  SLX_ALM_Free_Ch_Structures(ch);
  ch->pALM = static_cast<SLX_ALM_CH*>(SLXOS_MemAlloc(sizeof(SLX_ALM_CH)));
  if (!ch->pALM) return SLX_statusNoMem;
  std::memset(ch->pALM, 0, sizeof(SLX_ALM_CH));
  return 0;
}

// Clearing the pointer makes a second call harmless and lets the null checks of the other
// functions report a missing block.
void SLX_ALM_Free_Ch_Structures(SLX_CHANNEL* ch) {
  if (!ch->pALM) return;
  SLXOS_MemFree(ch->pALM);
  ch->pALM = nullptr;
}

// Rebuilds the whole block without sending anything. The prepared mode word becomes 0, which is
// disabled, so a feed set afterwards is judged as coming from the disabled mode.
void SLX_ALM_InitCh(SLX_CHANNEL* ch) {
  SLX_ALM_CH* a = ch->pALM;
  if (!a) return;
  std::memset(a, 0, sizeof *a);
  // Channel numbers start at 1, the index in the command header at 0.
  auto idx = static_cast<uint8_t>(ch->nChannel - 1);
  SLX_CmdHdrSet(a->lineModeCmd, idx, 1, SLX_CMD_LINE_MODE, 2);
  // The last argument is the payload length in bytes: 26 covers the 13 words that follow the
  // header in lineTestCmd. The other lengths match their arrays in the same way.
  SLX_CmdHdrSet(a->lineTestCmd, idx, 1, SLX_CMD_LINE_TEST, 26);
  SLX_CmdHdrSet(a->gainCmd, idx, 1, SLX_CMD_GAIN, 4);
  SLX_CmdHdrSet(a->calCmd, idx, 1, SLX_CMD_CALIBRATION, 16);
  SLX_CmdHdrSet(a->basicCfgCmd, idx, 1, SLX_CMD_BASIC_CFG, 24);
  // The saved copy needs the header too, because the lamp code uses it directly as a read command
  // and later as a write command.
  std::memcpy(a->basicCfgSaved, a->basicCfgCmd, sizeof a->basicCfgSaved);
  SLX_CmdHdrSet(a->ringCfgCmd, idx, 1, SLX_CMD_RING_CFG, 18);
  a->nRingCfgWord = 1;
  SLX_CmdHdrSet(a->capCmd, idx, 1, SLX_CMD_CAPACITANCE, 6);
  a->fOpenLoop[0] = -5000000.0f;
  a->fOpenLoop[1] = -1500000.0f;
  a->fOpenLoop[2] = -1500000.0f;
  a->fCapFloat[0] = 7.5f;
  a->fCapFloat[1] = 15.0f;
  a->fCapFloat[2] = 15.0f;
  a->nCalState = 0;
  // Set 2 uses the same limits as set 0, but nLimitSet records the number 2.
  SLX_ALM_GR909_SetLimits(ch, 2);
}

// Changes the prepared line-test command only. The limits reach the chip with the next GR-909
// start, which sends that command whole.
int SLX_ALM_GR909_SetLimits(SLX_CHANNEL* ch, uint32_t set) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (set > 2) return kLimitSetErr;
  // Elements 0 and 1 are the header and element 2 holds tests and selector, so the limits begin at
  // 3. Set 1 puts 0x24EE there, sets 0 and 2 put 0x18E3.
  std::memcpy(&ch->pALM->lineTestCmd[3], kLimits[set == 1 ? 1 : 0], sizeof kLimits[0]);
  ch->pALM->nLimitSet = set;
  return 0;
}

int SLX_TEL_LL_ALM_Line_Mode_Set(SLX_CHANNEL* ch, int feed, int) {
  if (!ch->pALM) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "errmsg: Resource not valid. Channel number out of range");
    return SLX_statusNoLineRes;
  }
  if (ch->nDcDcType == 0) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "errmsg: Operation blocked until BBD containing DC/DC type setting is downloaded");
    return SLX_statusNoDcDcType;
  }
  // Disabling is exempt, so a line can be switched off whatever its neighbour is doing.
  if (combined(ch) && feed != SLX_LF_DISABLED) {
    // This is the mode in the neighbour's block. It follows changes the chip makes itself only
    // through SLX_ALM_CorrectLinemodeCache.
    uint8_t other = mode_of(SLX_GetNeighbourChannel(ch));
    if (other == SLX_OPMODE_CALIBRATION || other == SLX_OPMODE_LINETEST) {
      SLXOS_PRN(SLXOS_PRN_HIGH, "errmsg: Linefeed change not allowed while neighbour line is doing linetesting.");
      return SLX_statusFeedNeighbour;
    }
  }
  return slx_alm_Line_Mode_Set_Unprot(ch, feed);
}

// Does the change without the DC/DC type and neighbour checks, which are left to the caller. It
// looks up the feed, checks the present mode, puts back configurations changed for the lamp, then
// composes and sends the new word.
int slx_alm_Line_Mode_Set_Unprot(SLX_CHANNEL* ch, int feed) {
  SLX_ALM_CH* a = ch->pALM;
  if (!a) return SLX_statusNoLineRes;
  const FeedRow* row = nullptr;
  for (const FeedRow& f : kFeeds)
    if (f.feed == feed) row = &f;
  if (!row) return SLX_statusUnsupported;
  uint16_t before = lm_word(a);
  uint8_t cur = before & SLX_LM_MODE_MASK;
  // Feed 0 on a disabled line tests bit 0 of 0x000E and is refused; feed 2 tests it in 0x000F and
  // passes.
  if (!(row->from & (1u << cur))) return SLX_statusFeedNotAllowed;
  SLX_DEVICE* dev = dev_of(ch);
  // While the lamp is lit the chip holds the modified configurations, so the saved ones go out
  // before the new mode. If either write fails, the prepared word still has its lamp bit and the
  // next feed set tries again.
  if (before & SLX_LM_LAMP) {
    if (SLX_CmdWriteCopy(dev, a->basicCfgSaved)) return SLX_statusDcCfgWrErr;
    if (SLX_CmdWriteCopy(dev, a->ringCfgCmd)) return SLX_statusRingCfgWrErr;
  }
  // Polarity and high level are carried over at first. From 0x8003, feed 10 gives 0x8001 with the
  // polarity kept, and feed 0 gives 0x0003 once its row clears it.
  uint16_t w = static_cast<uint16_t>(before & ~(SLX_LM_BIT13 | SLX_LM_LAMP | SLX_LM_MODE_MASK));
  w = static_cast<uint16_t>(w | row->mode);
  if (row->polarity == 0) w = static_cast<uint16_t>(w & ~SLX_LM_REVERSED);
  if (row->polarity == 1) w = static_cast<uint16_t>(w | SLX_LM_REVERSED);
  // The high level lasts only as long as the line stays active: 0x4003 becomes 0xC003 with feed 1
  // but 0x0002 with feed 2.
  if (row->mode != SLX_OPMODE_ACTIVE) w = static_cast<uint16_t>(w & ~SLX_LM_HIGH_LEVEL);
  lm_word(a) = w;
  // The restored configurations stand even when the mode write fails.
  if (write_line_mode(ch, static_cast<uint16_t>(before & ~SLX_LM_LAMP))) return SLX_statusLineModeWrErr;
  return 0;
}

// Works back from the prepared word, so feeds that share a mode are not told apart: after feed 17
// it reports 2, after feed 11 it reports 0 or 1 by polarity. A lit lamp reads as the ring burst.
int SLX_TEL_LL_ALM_Line_Mode_Get(SLX_CHANNEL* ch, int* feed) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  uint16_t w = lm_word(ch->pALM);
  switch (w & SLX_LM_MODE_MASK) {
    case SLX_OPMODE_STANDBY:
      *feed = SLX_LF_STANDBY;
      break;
    case SLX_OPMODE_ACTIVE:
      *feed = (w & SLX_LM_REVERSED) ? SLX_LF_ACTIVE_REV : SLX_LF_ACTIVE;
      break;
    case SLX_OPMODE_RINGING:
      *feed = SLX_LF_RING_BURST;
      break;
    // Calibration and line testing are reported as disabled too.
    default:
      *feed = SLX_LF_DISABLED;
  }
  return 0;
}

// Expects the channel to have its block; the TEL form below checks that first. The lamp is ringing
// mode plus the lamp bit, run with altered DC and ring configurations.
int SLX_ALM_MWL_Activation_Set(SLX_CHANNEL* ch, const SLX_MWL_REQ* req) {
  SLX_DEVICE* dev = dev_of(ch);
  SLX_ALM_CH* a = ch->pALM;
  if (!dev->bMwi) return SLX_statusUnsupported;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  if (combined(ch)) return SLX_statusLampCombDcDc;
  uint16_t before = lm_word(a);
  if (req->nActivation == 1) {
    // Switching off always ends in standby, so switching on has to start there. A second request
    // while lit is refused here as well, since the mode is then ringing.
    if ((before & SLX_LM_MODE_MASK) != SLX_OPMODE_STANDBY) return SLX_statusLampNeedsStandby;
    // Both configurations are read from the chip now, into the buffers that are sent back later,
    // so a restore returns what was in force just before the lamp.
    if (SLX_CmdRead(dev, a->basicCfgSaved, a->basicCfgSaved)) return SLX_statusDcCfgRdErr;
    if (SLX_CmdRead(dev, a->ringCfgCmd, a->ringCfgCmd)) return SLX_statusRingCfgRdErr;
    // The changes are made in local copies; the buffers in the block must keep the original values
    // for the restore.
    uint16_t dc[2 + 12];
    std::memcpy(dc, a->basicCfgSaved, sizeof dc);
    // Element 3 is the second payload word; its bit 7 is cleared.
    dc[3] = static_cast<uint16_t>(dc[3] & ~0x0080);
    if (SLX_CmdWrite(dev, dc)) return SLX_statusDcCfgWrErr;
    uint16_t ring[2 + 9];
    std::memcpy(ring, a->ringCfgCmd, sizeof ring);
    // In the first payload word, bits 15, 14, 11, 9 and 8 are cleared and bit 10 is set, so 0xCB00
    // would become 0x0400.
    ring[2] = static_cast<uint16_t>((ring[2] & ~0xCB00) | 0x0400);
    if (SLX_CmdWrite(dev, ring)) return SLX_statusRingCfgWrErr;
    // Plain standby, 0x0002, becomes 0x0801. The word is sent below, after both configurations are
    // in place.
    set_mode(a, SLX_OPMODE_RINGING);
    lm_word(a) = static_cast<uint16_t>(lm_word(a) | SLX_LM_LAMP);
  } else if (req->nActivation == 0) {
    if (!(before & SLX_LM_LAMP)) return SLX_statusLampNotOn;
    lm_word(a) = static_cast<uint16_t>(lm_word(a) & ~SLX_LM_LAMP);
    set_mode(a, SLX_OPMODE_STANDBY);
  } else {
    return SLX_statusBadLamp;
  }
  if (write_line_mode(ch, before)) return SLX_statusLineModeWrErr;
  // When switching off, the line leaves the ringing mode first and gets its ordinary ring
  // configuration only after that.
  if (req->nActivation == 0) {
    if (SLX_CmdWriteCopy(dev, a->basicCfgSaved)) return SLX_statusDcCfgWrErr;
    if (SLX_CmdWriteCopy(dev, a->ringCfgCmd)) return SLX_statusRingCfgWrErr;
  }
  return 0;
}

int SLX_TEL_LL_ALM_MWL_Activation_Set(SLX_CHANNEL* ch, const SLX_MWL_REQ* req) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  return SLX_ALM_MWL_Activation_Set(ch, req);
}

int SLX_ALM_MWL_Activation_Get(SLX_CHANNEL* ch, SLX_MWL_REQ* req) {
  uint16_t w = lm_word(ch->pALM);
  // The mode alone is not enough, since an ordinary ring burst has the same mode without the lamp
  // bit.
  req->nActivation = (w & SLX_LM_MODE_MASK) == SLX_OPMODE_RINGING && (w & SLX_LM_LAMP) ? 1 : 0;
  return 0;
}

int SLX_TEL_LL_ALM_MWL_Activation_Get(SLX_CHANNEL* ch, SLX_MWL_REQ* req) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  return SLX_ALM_MWL_Activation_Get(ch, req);
}

// Allowed in active mode only: 0x0003 becomes 0x4003 when on. The next change to another mode
// drops the bit again.
int SLX_TEL_LL_ALM_Volume_High_Level(SLX_CHANNEL* ch, int on) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  uint16_t before = lm_word(ch->pALM);
  if ((before & SLX_LM_MODE_MASK) != SLX_OPMODE_ACTIVE) return SLX_statusFeedNotAllowed;
  lm_word(ch->pALM) = static_cast<uint16_t>(on ? before | SLX_LM_HIGH_LEVEL : before & ~SLX_LM_HIGH_LEVEL);
  return write_line_mode(ch, before) ? SLX_statusLineModeWrErr : 0;
}

// Disables the line, sends the chosen tests with the limits, then enters the line-test mode. It
// returns once the test is started; the outcome is fetched with the result function. An empty mask
// succeeds before any other check.
int SLX_TEL_LL_ALM_LT_GR909_Start(SLX_CHANNEL* ch, const SLX_GR909_START* req) {
  if (req->nTestMask == 0) return 0;
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  SLX_ALM_CH* a = ch->pALM;
  SLX_DEVICE* dev = dev_of(ch);
  SLXOS_MSecSleep(1);
  uint16_t before = lm_word(a);
  set_mode(a, SLX_OPMODE_DISABLED);
  int r = write_line_mode(ch, before);
  if (r) return r;
  SLXOS_MSecSleep(3);
  // Sends the same disabled word a second time. The fallback is that word itself, so a refusal
  // leaves the block at disabled.
  r = write_line_mode(ch, lm_word(a));
  if (r) return r;
  SLXOS_MSecSleep(1);
  // By now this line is already disabled and stays so when the test is refused; it needs a standby
  // feed before further use.
  if (combined(ch) && mode_of(SLX_GetNeighbourChannel(ch)) != SLX_OPMODE_DISABLED) return SLX_statusTestNeighbour;
  // Clears the test bits, the selector bit and bits 10-9, so nothing of an earlier start is left.
  uint16_t w = static_cast<uint16_t>(a->lineTestCmd[2] & ~(0x0600 | 0x0100 | 0x001F));
  if (req->nSelector & 1) w = static_cast<uint16_t>(w | 0x0100);
  // The chip's order is reversed: test 1 (mask 0x01) goes to bit 4 and test 5 (mask 0x10) to bit
  // 0, while test 3 stays at 0x04.
  for (int k = 0; k < 5; k++)
    if (req->nTestMask & (1u << k)) w = static_cast<uint16_t>(w | 1u << (4 - k));
  // Up to hardware revision 2, tests 3 and 4 are requested as a pair: mask 0x08 gives 0x0002,
  // which becomes 0x0006.
  if (dev->nHwRev <= 2 && (w & 0x0006)) w = static_cast<uint16_t>(w | 0x0006);
  a->lineTestCmd[2] = w;
  if (SLX_CmdWriteCopy(dev, a->lineTestCmd)) return SLX_statusGr909WrErr;
  // Taken again, so a refused start falls back to disabled and not to the mode before the test.
  before = lm_word(a);
  set_mode(a, SLX_OPMODE_LINETEST);
  return write_line_mode(ch, before) ? SLX_statusGr909WrErr : 0;
}

// Leaves the line disabled, not in its mode before the test.
int SLX_TEL_LL_ALM_LT_GR909_Stop(SLX_CHANNEL* ch) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (ch->nDcDcType == 0) return SLX_statusNoDcDcType;
  uint16_t before = lm_word(ch->pALM);
  set_mode(ch->pALM, SLX_OPMODE_DISABLED);
  return write_line_mode(ch, before) ? SLX_statusGr909WrErr : 0;
}

namespace {

// Valid or passed bits from a result word: bit 15 = test 1 ... bit 11 =
// test 5; test 3's valid bit where the chip's result format puts it.
uint32_t result_bits(uint16_t w, uint32_t t3bit) {
  // With all five bits set, 0xF800, the result is 0x1F for t3bit 0x04 and 0x41B for t3bit 0x400.
  uint32_t m = 0;
  for (int k = 0; k < 5; k++)
    if (w & (1u << (15 - k))) m |= k == 2 ? t3bit : 1u << k;
  return m;
}

// Tests 1 and 2 share one group of six values, so either of them being valid is enough to take the
// group.
constexpr uint32_t kT12 = 0x03, kT4 = 0x08, kT5 = 0x10;

// Values of the valid tests, in the order tests 1-2, 3, 4, 5, from p.
void take_values(SLX_GR909_RESULT* res, const uint16_t* p, bool t12, bool t3, bool t4, bool t5, bool fixed) {
  // In the fixed layout a group keeps its place even when its test is not valid; otherwise the
  // valid groups are packed together. With test 4 alone valid, its values are at p[9] when fixed
  // and at p[0] when packed.
  unsigned at = 0;
  if (t12 || fixed) {
    if (t12)
      for (int i = 0; i < 6; i++) res->aT12[i] = res->aT12b[i] = p[at + i];
    at += 6;
  }
  if (t3 || fixed) {
    if (t3) {
      res->RFT_R2G = p[at];
      res->RFT_T2G = p[at + 1];
      res->RFT_T2R = p[at + 2];
    }
    at += 3;
  }
  if (t4 || fixed) {
    if (t4) res->aT4[0] = p[at], res->aT4[1] = p[at + 1];
    at += 2;
  }
  if (t5) res->nT5 = p[at];
}

}  // namespace

int SLX_TEL_LL_ALM_LT_GR909_Result(SLX_CHANNEL* ch, SLX_GR909_RESULT* res) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  SLX_DEVICE* dev = dev_of(ch);
  auto idx = static_cast<uint8_t>(ch->nChannel - 1);
  // One read of 28 bytes brings everything: the valid word, the passed word and twelve values at
  // fixed places.
  if (dev->bExtLT) {
    uint16_t cmd[2 + 14];
    SLX_CmdHdrSet(cmd, idx, 1, SLX_CMD_GR909_RESULT, 28);
    if (SLX_CmdRead(dev, cmd, cmd)) return SLX_statusGr909RdErr;
    const uint16_t* p = &cmd[2];
    // Returned before anything is written to res.
    if (p[0] & 0x0010) return SLX_statusGr909NotReady;
    // Only the valid bit of test 3 moves to 0x400; its passed bit stays 0x04, so the two masks
    // cannot be compared directly.
    res->nValid = result_bits(p[0], SLX_GR909_T3_VALID_EXT);
    res->nPassed = result_bits(p[1], 0x04);
    take_values(res, p + 2, res->nValid & kT12, res->nValid & SLX_GR909_T3_VALID_EXT, res->nValid & kT4,
                res->nValid & kT5, true);
    res->nDevType = 2;
  } else {
    // Here the first read, with selection 0, brings just the valid and passed words, and a second
    // one asks for the values of the valid tests. With nothing valid yet, the call still returns 0
    // and leaves nDevType alone, so the caller has to look at nValid.
    uint16_t cmd[2 + 14] = {};
    SLX_CmdHdrSet(cmd, idx, 1, SLX_CMD_GR909_RESULT, 4);
    cmd[2] = 0;
    if (SLX_CmdRead_xT(dev, cmd, cmd, 2)) return SLX_statusGr909RdErr;
    res->nValid = result_bits(cmd[2], 0x04);
    res->nPassed = result_bits(cmd[3], 0x04);
    bool t12 = res->nValid & kT12, t3 = res->nValid & 0x04, t4 = res->nValid & kT4, t5 = res->nValid & kT5;
    uint16_t sel = static_cast<uint16_t>((t12 ? 8 : 0) | (t3 ? 4 : 0) | (t4 ? 2 : 0) | (t5 ? 1 : 0));
    // Bytes per group, two for each value. With all groups valid it is 12 + 6 + 4 + 2 = 24, so the
    // second read has length 28 and selection 0x000F.
    unsigned extra = (t12 ? 12u : 0u) + (t3 ? 6u : 0u) + (t4 ? 4u : 0u) + (t5 ? 2u : 0u);
    if (extra) {
      std::memset(cmd, 0, sizeof cmd);
      SLX_CmdHdrSet(cmd, idx, 1, SLX_CMD_GR909_RESULT, static_cast<uint8_t>(4 + extra));
      cmd[2] = sel;
      if (SLX_CmdRead_xT(dev, cmd, cmd, 2)) return SLX_statusGr909RdErr;
      take_values(res, &cmd[4], t12, t3, t4, t5, false);
      res->nDevType = 2;
    }
  }
  // These are the configured open-loop values from the block, not measurements, and they are
  // filled in even when no test is valid.
  std::memcpy(res->fOpenLoop, ch->pALM->fOpenLoop, sizeof res->fOpenLoop);
  return 0;
}

// ol3 must point to three floats. They stay in the block, are not sent to the chip and are handed
// out with later results.
int SLX_TEL_LL_ALM_NLT_OLConfig_Set(SLX_CHANNEL* ch, const float* ol3) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  std::memcpy(ch->pALM->fOpenLoop, ol3, sizeof ch->pALM->fOpenLoop);
  return 0;
}

int SLX_TEL_LL_ALM_NLT_OLConfig_Get(SLX_CHANNEL* ch, float* ol3) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  std::memcpy(ol3, ch->pALM->fOpenLoop, sizeof ch->pALM->fOpenLoop);
  return 0;
}

int SLX_TEL_LL_ALM_NLT_RmesConfig_Set(SLX_CHANNEL* ch, uint32_t set) { return SLX_ALM_GR909_SetLimits(ch, set); }

// Keeps the other bits of the word. The allowed-from and neighbour checks rely on the prepared
// mode, so a change made by the chip has to be recorded here.
void SLX_ALM_CorrectLinemodeCache(SLX_CHANNEL* ch, uint8_t mode) {
  if (ch->pALM) set_mode(ch->pALM, mode);
}

uint16_t SLX_ALM_HookTime(SLX_CHANNEL* ch, uint16_t stamp) {
  SLX_ALM_CH* a = ch->pALM;
  if (!a) return 0xFFFF;
  // The flag is tested before it is set below, so the first stamp of a window has no predecessor
  // and gives 0xFFFF. The subtraction is 16-bit and survives a wrap: 10 after 400 gives 0xFE7A.
  uint16_t r = a->bHookTimeValid ? static_cast<uint16_t>(stamp - a->nLastHookTs) : 0xFFFF;
  if (a->bHookWindow) a->bHookTimeValid = 1;
  a->nLastHookTs = stamp;
  return r;
}

// Makes the next stamp count as a first one again.
void slx_alm_HookWindow_OnTimer(SLX_CHANNEL* ch) {
  if (ch->pALM) ch->pALM->bHookTimeValid = 0;
}

// Uses the guarded form, so a missing block or DC/DC type is reported; the neighbour check does
// not apply to disabling.
int SLX_ALM_ChStop(SLX_CHANNEL* ch, int stop) {
  return stop ? SLX_TEL_LL_ALM_Line_Mode_Set(ch, SLX_LF_DISABLED, SLX_LF_DISABLED) : 0;
}

// The lamp entries are the TEL forms, which check for the block.
void SLX_ALM_Func_Register(SLX_ALM_FUNCS* f) {
  f->pfnLineModeSet = SLX_TEL_LL_ALM_Line_Mode_Set;
  f->pfnLineModeGet = SLX_TEL_LL_ALM_Line_Mode_Get;
  f->pfnMwlSet = SLX_TEL_LL_ALM_MWL_Activation_Set;
  f->pfnMwlGet = SLX_TEL_LL_ALM_MWL_Activation_Get;
  f->pfnGr909Start = SLX_TEL_LL_ALM_LT_GR909_Start;
  f->pfnGr909Stop = SLX_TEL_LL_ALM_LT_GR909_Stop;
  f->pfnGr909Result = SLX_TEL_LL_ALM_LT_GR909_Result;
}
