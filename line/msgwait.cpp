// Message waiting (lamp relay cadence, FSK indication, polarity cadence),
// the port LEDs and their output, the per-tick LCF relay and LED frames,
// loop disconnect and the front service switch.
#include "line/msgwait.h"

#include <atomic>
#include <cstdio>

#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/base/ipkts_msg.h"
#include "line/lcf.h"
#include "line/line_if.h"
#include "line/line_int.h"
#include "line/line_tick.h"
#include "line/ring.h"
#include "line/slx_hooks.h"
#include "platform/log.h"
#include "voice/passthru_table.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

// Message-waiting commands only record state per port: service flags, relay bits, a cadence timer
// and the generator demand. The per-tick functions later turn that state into relay bits, LED bits
// and line feeds, and SLTG_write_lcf_data packs the bits into one frame per group of four ports,
// so it sends whatever the others left before it ran. Lamp and polarity cadences share one timer
// per port and stand still until RGUReadyFlag is 1. An FSK indication instead opens a voice
// channel, which SLTG_fsk_mw_cmplt closes after the DSP's end mark.
uint16_t tmLoopDisc = 50;
uint8_t CmdLedFlashReq, LedFlashCount;
uint32_t g_Led_Data;
uint8_t ServiceSwitch;
uint8_t g_ucFanCnt, g_ucFanMon;

namespace {

constexpr int kOnHookGenMsgWait = 94;  // pass-through row CND_ONHOOK_GEN_MSG_WAIT
constexpr int kMsgWaitWord = 6;        // its indicator word

int tick() { return static_cast<int>(TimeCountInterval.load()); }

// Lamp and polarity waiting keep the ring generator powered through this mask, which
// SLTG_RGUPowerControl ORs with the ring demand. The shift needs a port of 0 to 31, which
// Cmd_MsgWait_Control checks.
void demand(int port, bool on) {
  if (on)
    RGUMsgWaitFlagU32 |= 1u << port;
  else
    RGUMsgWaitFlagU32 &= ~(1u << port);
}

// One lamp or polarity cadence step on the relay bit: 50 ticks on, then
// off until the count passes 299; capacity is checked before each on phase.
void cadence(uint8_t* relay, const uint8_t* map, int port) {
  uint16_t& c = pxRguRing->ausMsgRelayTimer[port];
  // When capacity is refused at count 0, control drops to the last branch: the relay stays off,
  // the count stays 0 and the next tick asks again.
  if (c == 0 && IsReadyRingOrMsgRelay(port, 50)) {
    set_bit(relay, map, port);
    c = 1;
  } else if (c >= 1 && c <= 49) {
    set_bit(relay, map, port);
    c++;
  } else if (c >= 50 && c <= 299) {
    clear_bit(relay, map, port);
    c++;
  } else {
    // Counts 50 to 299 give 250 ticks off and this branch one more, so a full period is 50 on and
    // 251 off.
    clear_bit(relay, map, port);
    c = 0;
  }
}

}  // namespace

void Cmd_MsgWait_Control(int port, const uint8_t* body, int len) {
  if (port < 0 || port >= 32) return;
  if (len != 2 || !body) {
    // Either a bad length or a null body leads here, so the first byte is read only when both
    // allow it. Body {1, 0} with length 3 prints opBuffer 01 and changes nothing.
    mt_printf("port : %d, opBuffer : %02x, Len : %d \r\n", port, body && len > 0 ? body[0] : 0, len);
    return;
  }
  int on = body[0] ? 1 : 0;
  switch (body[1]) {
    case 0:  // lamp
      if (on) {
        // No capacity check is made here. Because the timer restarts at 0, the next cadence step
        // makes it and clears the bit again if there is no room.
        set_bit(MsgRelayState, RelayBitMap02, port);
        set_bit(MSGServiceFlag, DeviceBitMap, port);
      } else {
        clear_bit(MSGServiceFlag, DeviceBitMap, port);
        // The relay bit is dropped here because SLTG_msg_wait_cmd returns early once the
        // generator, perhaps left without demand, is no longer ready.
        clear_bit(MsgRelayState, RelayBitMap02, port);
      }
      demand(port, on);
      pxRguRing->ausMsgRelayTimer[port] = 0;
      pxRguRing->abMsgWaitActive[port] = static_cast<uint8_t>(on);
      if (g_bNewBoard) SLX_MWT_Control(port, on);
      break;
    case 1:  // FSK
      Fsk_MsgWait(port, on);
      break;
    case 2:  // polarity
      if (on)
        set_bit(PolarityMSGFlag, DeviceBitMap, port);
      else
        clear_bit(PolarityMSGFlag, DeviceBitMap, port);
      demand(port, on);
      pxRguRing->abMsgWaitActive[port] = static_cast<uint8_t>(on);
      pxRguRing->ausMsgRelayTimer[port] = 0;
      break;
    default:
      break;
  }
}

void Fsk_MsgWait(int port, int on) {
  // A connection id of 0 or more means the port's channel is in use. The refusal comes before any
  // flag changes, so the LED goes on showing the former state.
  if (g_uiConId[port] >= 0) {
    mt_printf("return case \r\n");
    return;
  }
  Vmp_Create_Channel(port);
  HandsetState& h = pxHandset[port];
  h.bFSKMWResend = 0;
  // While this is 1, SLTG_SLXRingControl leaves an idle on-hook port's feed alone, so the active
  // feed set below is not put back to standby.
  h.FSKMWFlag = 1;
  if (g_bNewBoard) SLX_RingControl(port, SLX_FEED_ACTIVE);
  Set_PassThru_Cmd(port, CND_CLI_SET_PARAM);
  // The word is set for both on and off, and before the row is sent, since the send carries
  // whatever the row holds.
  PassThru_SetWord(kOnHookGenMsgWait, kMsgWaitWord, on ? 0x00FF : 0);
  Set_PassThru_Cmd(port, kOnHookGenMsgWait);
  if (on)
    set_bit(MSGServiceFlag, DeviceBitMap, port);
  else
    clear_bit(MSGServiceFlag, DeviceBitMap, port);
  pxRguRing->abMsgWaitActive[port] = static_cast<uint8_t>(on ? 1 : 0);
  pxRguRing->ausMsgRelayTimer[port] = 0;
}

// The DSP's receive thread sets the completion mark (relaxed atomic).
void SLTG_fsk_mw_cmplt(int port) {
  HandsetState& h = pxHandset[port];
  std::atomic_ref<uint8_t> done(h.ucFSKMWCmplt);
  if (done.load(std::memory_order_relaxed) != 1) return;
  GWLOG(1, "ucFSKMWCmplt was set \r\n");
  // The mark is consumed before the early return below, so one completion is handled once, even
  // when the channel is left to a call or a ring.
  done.store(0, std::memory_order_relaxed);
  // An indication cut short by an off-hook that became a call or a ring
  // leaves its channel to them: their end closes it, then it is resent.
  bool cut = std::atomic_ref<uint8_t>(h.bFSKMWResend).load(std::memory_order_relaxed) == 1;
  if (cut && (h.oLineState >= OFFHOOK_STATE || h.bRinging)) return;
  if (g_uiConId[port] >= 0) Vmp_Destroy_Channel(port);
}

// Lamp service wins over polarity when both flags are set. Ringing, off-hook or no service falls
// through to the end, which releases both relays and zeroes the timer, so the cadence later
// restarts with a full on phase.
void SLTG_msg_wait_cmd(int port) {
  if (RGUReadyFlag != 1) return;
  HandsetState& h = pxHandset[port];
  if (h.bRinging == 1) {
    if (g_bNewBoard && bit_of(PolarityMSGFlag, DeviceBitMap, port)) {
      clear_bit(PolarityMSGFlag, DeviceBitMap, port);
      SLX_RingControl(port, SLX_FEED_ACTIVE);
    }
  } else if (bit_of(MSGServiceFlag, DeviceBitMap, port) && h.oLineState == ONHOOK_STATE) {
    cadence(MsgRelayState, RelayBitMap02, port);
    return;
  } else if (bit_of(PolarityMSGFlag, DeviceBitMap, port) && h.oLineState == ONHOOK_STATE) {
    cadence(PolarRelayState, RelayBitMap13, port);
    // The hook machine sees the line on-hook while the relay is reversed;
    // the chip's own status tells a real off-hook.
    if (g_bNewBoard && pxRguRing->ausMsgRelayTimer[port] == 70 && isOffhook(port)) {
      clear_bit(HookLook, RelayBitMap02, port);
      clear_bit(PolarityMSGFlag, DeviceBitMap, port);
      mt_printf("PolarityMSGFlag >>> Offhook !!!");
    }
    return;
  }
  clear_bit(PolarRelayState, RelayBitMap13, port);
  clear_bit(MsgRelayState, RelayBitMap02, port);
  pxRguRing->ausMsgRelayTimer[port] = 0;
}

// The tick that reaches tmLoopDisc already restores the line, so 50 gives 49 ticks without power,
// and 0 or 1 gives none. On the new board SLTG_SLXRingControl keeps off the feed while the request
// bit is set.
void SLTG_loop_disconnect_cmd(int port) {
  bool req = bit_of(LoopDiscReqFlag, RelayBitMap13, port);
  if (g_bNewBoard) {
    if (!req) return;
    LoopDiscCount[port]++;
    if (LoopDiscCount[port] < tmLoopDisc) {
      SLX_RingControl(port, SLX_FEED_DISABLED);
    } else {
      SLX_RingControl(port, SLX_FEED_STANDBY);
      clear_bit(LoopDiscReqFlag, RelayBitMap13, port);
      LoopDiscCount[port] = 0;
      GWLOG(1, "[T:%d, P:%d] LOOP DISCONNECT >>> LINE_FEED_STANDBY\r\n", tick(), port);
    }
    return;
  }
  if (!req) {
    clear_bit(PowerRelayState, RelayBitMap13, port);
    LoopDiscCount[port] = 0;
    return;
  }
  LoopDiscCount[port]++;
  if (LoopDiscCount[port] < tmLoopDisc) {
    set_bit(PowerRelayState, RelayBitMap13, port);
  } else {
    clear_bit(LoopDiscReqFlag, RelayBitMap13, port);
    LoopDiscCount[port] = 0;
    clear_bit(PowerRelayState, RelayBitMap13, port);
  }
}

// A set bit means a dark LED. Counts 1 to 50 light all four of each group, 51 to 100 darken them,
// and 101 only resets the count, so the dark phase lasts 51 ticks.
void SLTG_led_flash_cmd() {
  LedFlashCount++;
  if (LedFlashCount <= 50) {
    for (int g = 0; g < 8; g++) LineLedState[g] &= 0xF0;
  } else if (LedFlashCount <= 100) {
    for (int g = 0; g < 8; g++) LineLedState[g] |= 0x0F;
  } else {
    LedFlashCount = 0;
  }
}

void SLTG_led_process() {
  if (CmdLedFlashReq) {
    SLTG_led_flash_cmd();
  } else {
    for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++) {
      bool on_hook = bit_of(HookLook, RelayBitMap02, p);
      // The ring relay bit is set only during a burst, so in the pauses an on-hook port's LED
      // follows the branches below.
      bool ring = bit_of(RingRelayState, RelayBitMap02, p);
      uint16_t& blink = pxRguRing->ausLedBlinkTimer[p];
      if (!on_hook || ring) {
        clear_bit(LineLedState, DeviceBitMap, p);
      } else if (pxRguRing->abMsgWaitActive[p] == 1) {
        // Counts 1 to 49 light the LED and 50 to 99 darken it; count 100 resets without touching
        // the bit, which makes 49 ticks on and 51 off.
        blink++;
        if (blink <= 49)
          clear_bit(LineLedState, DeviceBitMap, p);
        else if (blink <= 99)
          set_bit(LineLedState, DeviceBitMap, p);
        else
          blink = 0;
      } else {
        set_bit(LineLedState, DeviceBitMap, p);
        blink = 0;
      }
    }
  }
  if (!g_bNewBoard) return;
  uint32_t mask = 0;
  bool big = g_cDevID == 4;
  for (int p = g_START_PORT_NO; p < g_cMaxChannel; p++) {
    bool led_on = !bit_of(LineLedState, DeviceBitMap, p);
    // The two masks have opposite senses: device 4 sets a bit for each lit LED, the others for
    // each dark one, counted from the first port. Eight idle lines therefore give 0xFF.
    if (big && led_on) mask |= 1u << p;
    if (!big && !led_on) mask |= 1u << (p - g_START_PORT_NO);
  }
  // An unchanged mask is still written on every tenth tick, so the driver's copy is refreshed even
  // when nothing happens.
  if (mask != g_Led_Data || TimeCountInterval.load() % 10 == 0) {
    g_Led_Data = mask;
    bsp::dev_ioctl_val(devgpio, kGpioLeds, mask);
  }
}

void SLTG_write_lcf_data() {
  for (int g = g_START_PORT_NO / 4; g * 4 < g_cMaxChannel; g++) {
    uint8_t a, b;
    if (RGUReadyFlag == 1) {
      // Lamp and polarity use different bits of the same byte, so they can be merged: channel 2
      // has 0x10 for the lamp and 0x20 for the reversal.
      a = static_cast<uint8_t>(MsgRelayState[g] | PolarRelayState[g]);
      b = static_cast<uint8_t>(PowerRelayState[g] | RingRelayState[g]);
    } else {
      // Until the generator is ready, lamp and ring bits are held back. The power relay still goes
      // out, since a loop disconnect does not depend on the generator.
      a = g_usNationCode == 0x44FF ? PolarRelayState[g] : 0;
      b = PowerRelayState[g];
    }
    IPKTS_WriteLcfData(static_cast<uint8_t>(g + 1), static_cast<uint8_t>(LineLedState[g] << 4 | 0x0F), 0xFF, a, b);
  }
}

// With report 0 the reading only becomes the value later calls compare against. With 1 stored, a
// reading of 0 and report 1 sends one event carrying 0, and the same reading again sends none.
int SLTG_ReadServiceSwitch(int report) {
  int r = bsp::dev_ioctl_val(devgpio, kGpioServiceSwitch, 0);
  if (r < 0) return ServiceSwitch;  // no reading: nothing changed
  int v = r & 0xFF;
  if (report && v != ServiceSwitch) {
    GWLOG(1, "SLTG_ReadServiceSwitch : %d\r\r\n", v);
    uint8_t b = static_cast<uint8_t>(v);
    Evt_SendEventToHUBP(0, IPKTS_EVT_SERVICE_SW, 1, &b);
  }
  ServiceSwitch = static_cast<uint8_t>(v);
  return v;
}

// Two nonzero readings in a row set g_ucFanMon, and a zero between them restarts the count. A zero
// does not clear g_ucFanMon, and the return value carries no result.
int SLTG_ReadFanMonitor() {
  if (g_cDevID != 4) return 0;
  int v = bsp::dev_ioctl_val(devgpio, kGpioFanMonitor, 0) & 0xFF;
  if (v == 0) {
    g_ucFanCnt = 0;
  } else if (++g_ucFanCnt > 1) {
    g_ucFanMon = 1;
  }
  return 0;
}
