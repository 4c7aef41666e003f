// Ringing: ring on/off commands, the ring generator's capacity check and
// queue, the per-tick cadence of every ringing port, the generator's power
// and readiness, and (new board) each port's state as an SLX line feed.
//
// The generator is powered while a ring or a message-waiting indication
// needs it; the two demands are kept in separate masks so that ending one
// never switches the generator off under the other.
#include "line/ring.h"

#include <cstdio>

#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_tick.h"
#include "line/line_if.h"
#include "line/line_int.h"
#include "line/line_tick.h"
#include "line/slx_hooks.h"
#include "platform/log.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

// A ring command starts the ring at once if the generator has room, or queues it for
// SLTG_RingStartPoint to try again; with caller ID it only prepares the port. While a port rings,
// SLTG_RingControl counts dwRingTimer down and switches between burst and pause. bRinging covers
// the whole ring, pauses included, while abRingOutputOn marks only the bursts, and the capacity
// check relies on that difference. Ring and message-waiting demand masks together decide the
// generator's power and, after a delay, RGUReadyFlag. On the new board SLTG_SLXRingControl turns
// the resulting state into a line feed.
uint32_t RGUControlFlagU32;
uint32_t RGUMsgWaitFlagU32;
uint8_t RGUReadyFlag, RGUReadyCount;
uint8_t g_blRingCountFlag;

// Each row holds its number of on/off pairs, a repeat mark and the durations, on first. The last
// row does not repeat: it rings for 5, pauses for 400 and ends.
const RingCadence kSLTGLoadCadences[4] = {
    {1, 1, {40, 20, 40, 400}},
    {1, 1, {100, 400}},
    {3, 1, {40, 20, 40, 20, 80, 400}},
    {1, 0, {5, 400}},
};
RingCadence g_SLTGRingCadences[4] = {kSLTGLoadCadences[0], kSLTGLoadCadences[1], kSLTGLoadCadences[2],
                                     kSLTGLoadCadences[3]};

namespace {

// A row's pairs, bounded by the duration array (33 entries: 16 pairs).
unsigned pairs_of(const RingCadence& r) { return r.ucPairs > 16 ? 16 : r.ucPairs; }

const RingCadence& row_of(unsigned row) { return g_SLTGRingCadences[row & 3]; }

// A step's ticks by the duration rule; never 0 (a zero step would wrap the
// countdown and hold the port in it).
uint32_t step_ticks(uint16_t d, bool first) {
  // Examples: 99 stays 99, 100 becomes 98 and 400 becomes 392. Under code 0x7FFF every step but a
  // ring's first is scaled instead, so 400 becomes 346.
  uint32_t t;
  if (!first && g_usNationCode == 0x7FFF)
    t = d * 865u / 1000u;
  else
    t = d < 100 ? d : d - d / 50u;
  return t ? t : 1;
}

// The relay bit feeds the I/O frame and the LED, the output mark feeds the capacity check and the
// SLX feed, so both must change together.
void set_ring_bit(int port, bool on) {
  if (on)
    RingRelayState[port / 4] |= RelayBitMap02[port];
  else
    RingRelayState[port / 4] &= static_cast<uint8_t>(~RelayBitMap02[port]);
  pxRguRing->abRingOutputOn[port] = on ? 1 : 0;
}

}  // namespace

uint32_t first_on_time(unsigned row) { return row_of(row).ausDuration[0]; }

// Callers check capacity first; nothing here does. The row sets only the first burst, as
// SLTG_RingControl takes later steps from RingType[port], so both should name the same row.
void SLTG_ring_relay_on(int port, int row) {
  HandsetState& h = pxHandset[port];
  h.oRingPatternCount = 0;
  pxRguRing->aucRingQueued[port / 8] &= static_cast<uint8_t>(~RGUBitMap[port]);
  RingRelayState[port / 4] |= RelayBitMap02[port];
  RGUControlFlagU32 |= 1u << port;
  pxRguRing->abRingOutputOn[port] = 1;
  h.bRinging = 1;
  h.dwRingTimer = step_ticks(first_on_time(static_cast<unsigned>(row)), true);
  // On the new board SLTG_msg_wait_cmd drops the polarity flag instead, once it sees the port
  // ringing.
  if (!g_bNewBoard) PolarityMSGFlag[port / 4] &= static_cast<uint8_t>(~DeviceBitMap[port]);
  if (g_uiConId[port] < 0) Vmp_Create_Channel(port);
}

void SLTG_ring_relay_off(int port) {
  HandsetState& h = pxHandset[port];
  h.oRingPatternCount = 0;
  RingRelayState[port / 4] &= static_cast<uint8_t>(~RelayBitMap02[port]);
  pxRguRing->abRingOutputOn[port] = 0;
  // Off also cancels a ring still waiting in the queue, which would otherwise start later.
  pxRguRing->aucRingQueued[port / 8] &= static_cast<uint8_t>(~RGUBitMap[port]);
  RGUControlFlagU32 &= ~(1u << port);
  h.dwRingTimer = 0;
  h.bRinging = 0;
}

void ring_queue(int port, int row) {
  pxRguRing->aucRingQueued[port / 8] |= RGUBitMap[port];
  pxRguRing->aucRingQueuedRow[port] = static_cast<uint8_t>(row & 3);
}

void SLTG_RingCommand(int port, int row, int on) {
  if (port < 0 || port >= 32) return;
  row &= 3;
  // On this path an on command starts no ring. It sets CidState to 1 and keeps the row in
  // g_oUkRingIndex; the active feed then holds, because SLTG_SLXRingControl gives no standby in
  // states 1 to 5.
  if (g_CidSendType[port] == 1 || g_usNationCode == 0x44FF) {
    CidInfo& cid = pxCidInfo[port];
    if (!on) {
      cid.dwCidTicks = 0;
      g_oUkRingIndex[port] = 0;
      SLTG_ring_relay_off(port);
      return;
    }
    cid.CidState = 1;
    cid.dwCidTicks = 0;
    g_oUkRingIndex[port] = static_cast<uint8_t>(row);
    g_oFskSendReadyTime[port] = g_oFskSendReadyFlag[port];
    GWLOG(1, "[T:%d] g_oFskSendReadyTime[%d]=%d", static_cast<int>(TimeCountInterval.load()), port,
          g_oFskSendReadyTime[port]);
    if (g_bNewBoard)
      SLX_RingControl(port, SLX_FEED_ACTIVE);
    else
      PolarityMSGFlag[port / 4] &= static_cast<uint8_t>(~DeviceBitMap[port]);
    return;
  }
  if (!on) {
    SLTG_ring_relay_off(port);
    return;
  }
  if (IsReadyRingOrMsgRelay(port, first_on_time(static_cast<unsigned>(row))))
    SLTG_ring_relay_on(port, row);
  else
    ring_queue(port, row);
}

// Ringing ports count even in their pauses, and the asking port's own lamp is left out. If
// everything fits at once the answer is yes; otherwise a burst may still go into another port's
// pause.
int IsReadyRingOrMsgRelay(int port, uint32_t on_time) {
  int ringing = 0, lamps = 0, on = 0;
  for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++) {
    if (pxHandset[p].bRinging) ringing++;
    else if (p != port && (MsgRelayState[p / 4] & RelayBitMap02[p])) lamps++;
    if (pxRguRing->abRingOutputOn[p]) on++;
  }
  if (lamps >= g_cMSGMax) return 0;
  if (ringing + lamps < g_cRguMax) return 1;
  if (on + lamps >= g_cRguMax) return 0;
  // The pause must outlast the new burst. With a limit of 4, no lamps and four ports ringing, one
  // of them with 300 ticks of pause left, three outputs are on and a burst of 100 is allowed.
  for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++)
    if (pxHandset[p].bRinging && !pxRguRing->abRingOutputOn[p] && pxHandset[p].dwRingTimer > on_time) return 1;
  return 0;
}

// A refused ring keeps its queue bit, so each later call tries again until there is room or the
// ring is cancelled.
void SLTG_RingStartPoint(int port) {
  if (!(pxRguRing->aucRingQueued[port / 8] & RGUBitMap[port]) || pxHandset[port].bRinging) return;
  int row = pxRguRing->aucRingQueuedRow[port] & 3;
  if (IsReadyRingOrMsgRelay(port, first_on_time(static_cast<unsigned>(row)))) SLTG_ring_relay_on(port, row);
}

// Even steps are bursts, odd ones pauses. Row 1 (100, 400) starts with 98 ticks on, step 1 gives
// 392 off, and step 2 reaches the end and wraps to step 0.
void SLTG_RingControl(int port) {
  HandsetState& h = pxHandset[port];
  if (!h.bRinging) return;
  if (h.dwRingTimer > 0) h.dwRingTimer--;
  if (h.dwRingTimer != 0) return;
  const RingCadence& r = row_of(RingType[port]);
  unsigned steps = 2 * pairs_of(r);
  unsigned s = h.oRingPatternCount + 1u;
  h.oRingPatternCount = static_cast<uint8_t>(s);
  if (s < steps) {
    if (s & 1) {
      set_ring_bit(port, false);
      CidInfo& cid = pxCidInfo[port];
      // The caller ID mark moves from received to send just as the output goes off, so it is
      // raised at the start of a pause, and only once.
      if (cid.CliRcvBit == 1) {
        cid.CliSndBit = 1;
        cid.CliRcvBit = 0;
      }
    } else {
      set_ring_bit(port, true);
    }
  } else {
    // The pattern's end (a row without pairs ends at once). A ring that
    // ends still loads the first step, which the console shows.
    h.oRingPatternCount = 0;
    if (r.ucRepeat == 1 && steps) {
      set_ring_bit(port, true);
    } else {
      h.bRinging = 0;
      set_ring_bit(port, false);
    }
  }
  // The index is read after any wrap to 0. With at most 16 pairs it never passes 31, inside the 33
  // durations.
  h.dwRingTimer = step_ticks(r.ausDuration[h.oRingPatternCount], false);
}

void RGUPowerControl(int on) {
  if (g_bNewBoard || devgpio < 0) return;
  // 81 switches on and 82 off on the 4- and 8-line models, the other way
  // round on the 32-line model.
  bool big = g_cDevID == 4;
  // On gives 81 for a small model and 82 for the 32-line one; off gives the reverse.
  unsigned long req = (on != 0) != big ? kGpioRingPower81 : kGpioRingPower82;
  bsp::dev_ioctl_val(devgpio, req, 0);
}

void SLTG_RGUPowerControl() {
  if (RGUControlFlagU32 | RGUMsgWaitFlagU32) {
    RGUPowerControl(1);
    RGUReadyCount++;
    // The tenth call in a row with demand makes the generator ready. Later counting, even past
    // 255, has no effect while the flag is set, and losing all demand means waiting the ten calls
    // again.
    if (RGUReadyCount > 9 && RGUReadyFlag == 0) {
      RGUReadyFlag = 1;
      RGUReadyCount = 0;
    }
  } else {
    RGUPowerControl(0);
    RGUReadyCount = 0;
    RGUReadyFlag = 0;
  }
}

void CountRingMsg(int mode) {
  // Mode 1 prints only with the console flag set and on every hundredth tick; other modes print at
  // once.
  if (mode == 1 && (!g_blRingCountFlag || TimeCountInterval.load() % 100 != 0)) return;
  int msg = 0, ring = 0, ring_on = 0;
  for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++) {
    if (MsgRelayState[p / 4] & RelayBitMap02[p]) msg++;
    if (pxHandset[p].bRinging) ring++;
    if (pxRguRing->abRingOutputOn[p]) ring_on++;
  }
  if (msg || ring || ring_on)
    mt_printf("(%02d) nMsg = %02d, nRing = %02d, nRingOn = %02d \r\n", msg + ring_on, msg, ring, ring_on);
}

void SLTG_SLXRingControl(int port) {
  int g = port / 4;
  HandsetState& h = pxHandset[port];
  // A port in loop disconnect is skipped, or the feed chosen below would end the power cut early.
  if (g_DisableSlxRoutine || (LoopDiscReqFlag[g] & RelayBitMap13[port])) return;
  if (h.bRinging) {
    SLX_RingControl(port, pxRguRing->abRingOutputOn[port] ? SLX_FEED_RING_BURST : SLX_FEED_RING_PAUSE);
    return;
  }
  bool polar = PolarRelayState[g] & RelayBitMap13[port];
  // Polarity comes before the hook test because the hook state is not reliable under reversal;
  // SLTG_msg_wait_cmd finds a real off-hook and clears this flag.
  if (PolarityMSGFlag[g] & DeviceBitMap[port]) {
    SLX_RingControl(port, polar ? SLX_FEED_ACTIVE_REV : SLX_FEED_ACTIVE);
    return;
  }
  if (!(HookLook[g] & RelayBitMap02[port])) {
    SLX_RingControl(port, SLX_FEED_ACTIVE);
    // An off-hook cuts the indication short. The resend mark tells SLTG_fsk_mw_cmplt that a call
    // or a ring may now own the channel.
    if (h.FSKMWFlag == 1) {
      mt_printf("[T:%d] Off Hook >>> FSKMWFlag ON ********\n", static_cast<int>(TimeCountInterval.load()));
      h.FSKMWFlag = 0;
      h.bFSKMWResend = 1;
    }
    return;
  }
  if (h.FSKMWFlag == 1) return;
  if (polar) {
    SLX_RingControl(port, SLX_FEED_ACTIVE_REV);
    return;
  }
  uint8_t cs = pxCidInfo[port].CidState;
  // Standby is only for a port that is idle on-hook with no caller ID under way; otherwise the
  // present feed stays.
  if ((cs >= 1 && cs <= 5) || h.oLineState != 0) return;
  SLX_RingControl(port, SLX_FEED_STANDBY);
}
