// Hook state machine: the per-tick hook read of every line chip and one
// step per port that debounces off- and on-hook, tells a flash from a
// hang-up, counts dial pulses and detects ring trip, reporting each
// confirmed change to the peer (events 160-163). It opens the port's DSP
// channel on an answer and closes it on a hang-up.
#include <cstdio>
#include <cstring>

#include "board/abi/devspi.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/base/ipkts_msg.h"
#include "line/line_if.h"
#include "line/line_int.h"
#include "line/line_tick.h"
#include "line/slx_hooks.h"
#include "line/spi.h"
#include "platform/log.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

namespace {

constexpr int kTerminateCallerId = 79;  // pass-through row TERMINATE_CALLERID

int tick() { return static_cast<int>(TimeCountInterval.load()); }

// Pulse limits by nation code.
struct PulseLimits {
  uint32_t brk;       // break longer than this: flash or hang-up
  uint32_t make_seen; // a make with T above this leaves RX_BREAK alone
  uint32_t make_end;  // make longer than this ends the train
  uint32_t rearm;     // make longer than this re-arms pulse counting
};
PulseLimits limits() {
  if (g_usNationCode == 0x7FFF) return {13, 13, 13, 2};
  return {7, 10, 6, 1};
}

// Events are sent without a body except the digit.
void event(int port, uint8_t code) { Evt_SendEventToHUBP(port, code, 0, nullptr); }

// The flash-bounce difference is logged once per value pair (each entry
// commits the store, and the reset log keeps only 20).
uint16_t g_lastFbTm = 0xFFFF, g_lastFbW = 0xFFFF;

void check_flash_bounce() {
  if (g_wFlashBounceTime == tmFlashBnc) return;
  if (g_lastFbTm != tmFlashBnc || g_lastFbW != g_wFlashBounceTime) {
    g_lastFbTm = tmFlashBnc;
    g_lastFbW = g_wFlashBounceTime;
    char text[64];
    std::snprintf(text, sizeof text, "FB_Time : tmFB=%d, wFB=%d", tmFlashBnc, g_wFlashBounceTime);
    gw_log(text);
    GWLOG(6, "FlashBounce Time was changed >>> tmFB=%d, wFB=%d\r\n", tmFlashBnc, g_wFlashBounceTime);
  }
  if (g_wFlashBounceTime > tmFlashBnc) tmFlashBnc = g_wFlashBounceTime;
}

void uk_cid_clear(int port) {
  CidInfo& cid = pxCidInfo[port];
  cid.CidState = 0;
  cid.CliSndBit = 0;
  cid.dwCidTicks = 0;
  cid.CliRcvBit = 0;
  g_oUkRingIndex[port] = 0;
  g_oCurrentRingIndex[port] = 0;
}

// Off-hook confirmed (answer or seizure): the common part of both paths.
void off_hook_now(int port) {
  HandsetState& h = pxHandset[port];
  clear_bit(LineLedState, DeviceBitMap, port);
  clear_bit(RingRelayState, RelayBitMap02, port);
  clear_bit(MsgRelayState, RelayBitMap02, port);
  clear_bit(PolarityMSGFlag, DeviceBitMap, port);
  pxRguRing->abRingOutputOn[port] = 0;
  h.oLineState = OFFHOOK_STATE;
  h.bRinging = 0;
  h.oRingPatternCount = 0;
  h.dwStateTimer = 0;
  h.dwHookGlitchCount = 0;
  h.dwOffHookTick = TimeCountInterval.load();
}

void ring_trip(int port) {
  if (g_uiConId[port] >= 0 && pxCidInfo[port].bCidSending == 1) {
    GWLOG(1, "TERMINATE_CALLERID \r\n");
    Set_PassThru_Cmd(port, kTerminateCallerId);
    pxCidInfo[port].bCidSending = 0;
  }
  if (g_usNationCode == 0x44FF) uk_cid_clear(port);
  off_hook_now(port);
  event(port, IPKTS_EVT_OFFHOOK);
}

void confirm_off_hook(int port) {
  off_hook_now(port);
  GWLOG(1, "[T:%d, P:%d] READY_OFFHOOK_STATE > OFFHOOK_STATE : tmOffHookBnc=%d\r\n", tick(), port, tmOffHookBnc);
  if (g_usNationCode == 0x44FF) {
    uk_cid_clear(port);
    if (g_uiConId[port] >= 0 && pxCidInfo[port].bCidSending == 1) {
      Set_PassThru_Cmd(port, kTerminateCallerId);
      mt_printf("TERMINATE_CALLERID \r\n");
      pxCidInfo[port].bCidSending = 0;
    }
  }
  event(port, IPKTS_EVT_OFFHOOK);
  if (g_uiConId[port] < 0) {
    int rc = Vmp_Create_Channel(port);
    GWLOG(1, "Process_IPKTS_Msg : Vmp_Create_Channel : %d ****************************** \r\r\r\n", rc);
  }
}

void hang_up(int port) {
  HandsetState& h = pxHandset[port];
  GWLOG(1, "[T:%d, P:%d] RX_FLASH_STATE > ONHOOK_STATE : tmFlashBnc=%d, dwStateTimer=%d \r\n", tick(), port,
        tmFlashBnc, static_cast<int>(h.dwStateTimer));
  h.dwStateTimer = 0;
  RcvDigitCount[port] = 0;
  h.oLineState = ONHOOK_STATE;
  event(port, IPKTS_EVT_ONHOOK);
  if (g_uiConId[port] >= 0) Vmp_Destroy_Channel(port);
  g_bFaxMode[port] = 0;
  usAppSwitchMask_g[port] = 0;
  bAppSwitch[port] = 0;
}

}  // namespace

void SLTG_Rd_Hook_Status() {
  if (g_bNewBoard)
    Rd_Hook_Status_SLX();
  else
    Rd_Hook_Status_PEB();
}

// A failed read keeps last tick's hook bits of this and every later group
// (the zeroed answer would read as all ports off-hook) and ends the scan.
void Rd_Hook_Status_PEB() {
  for (int g = g_START_PORT_NO / 4; g * 4 < g_cMaxChannel; g++) {
    uint8_t b[50] = {};
    b[0] = static_cast<uint8_t>(g + 1);
    b[1] = LCF_CMD_HOOK_RD;
    if (lcf_frame_read(b, LCF_HOOK_LEN) != LCF_HOOK_LEN) {
      WatchdogPulse(1);
      return;
    }
    HookLook[g] = static_cast<uint8_t>(b[LCF_HOOK_BYTE] & LCF_HOOK_MASK);
  }
}

void SLTG_UpdateLineState(int port) {
  HandsetState& h = pxHandset[port];
  if (bit_of(PolarityMSGFlag, DeviceBitMap, port) && bit_of(PolarRelayState, RelayBitMap13, port))
    set_bit(HookLook, RelayBitMap02, port);
  bool on = bit_of(HookLook, RelayBitMap02, port);
  PulseLimits lim = limits();
  uint32_t& T = h.dwStateTimer;

  switch (h.oLineState) {
    case ONHOOK_STATE:
      if (!on) {
        h.dwHookGlitchCount = 0;
        T = 1;
        h.oLineState = READY_OFFHOOK_STATE;
        GWLOG(1, "[T:%d, P:%d] ONHOOK_STATE > READY_OFFHOOK_STATE \r\n", tick(), port);
      }
      h.dwOffHookTick = 0;
      // The indication an off-hook cut short goes again once the channel
      // that carried it is closed (not refused on every tick meanwhile).
      if (h.bFSKMWResend == 1 && g_uiConId[port] < 0) Fsk_MsgWait(port, 1);
      break;

    case READY_OFFHOOK_STATE:
      if (on) {
        if (!(g_cDevID == 2 && g_oBoardIssue >= 3) && ++h.dwHookGlitchCount <= 3) break;
        T = 0;
        h.oLineState = ONHOOK_STATE;
        break;
      }
      if (h.bRinging == 1) {
        T++;
        if (T > g_oLoopDetectTimer) {
          ring_trip(port);
          break;
        }
        h.dwHookGlitchCount = 0;
      }
      T++;
      if (T > tmOffHookBnc) confirm_off_hook(port);
      break;

    case OFFHOOK_STATE:
      h.dwRingTimer = 400;
      if (on) {
        GWLOG(1, "[T:%d, P:%d] OFFHOOK_STATE > RX_FLASH_STATE \r\n", tick(), port);
        T = 0;
        if (SltType[port / 8] & RGUBitMap[port]) {
          h.oLineState = RX_FLASH_STATE;
        } else {
          GWLOG(1, "1. state change to RX_BREAK_STATE port(%d)\n", port);
          h.oLineState = RX_BREAK_STATE;
        }
      }
      break;

    case RX_BREAK_STATE:
      T++;
      if (on) {
        if (T > lim.brk) {
          GWLOG(1, "[T:%d, P:%d] RX_BREAK_STATE > RX_FLASH_STATE : dwStateTimer=%d \r\n", tick(), port,
                static_cast<int>(T));
          clear_bit(ValidBreakChecked, DeviceBitMap, port);
          h.oLineState = RX_FLASH_STATE;
        }
      } else if (T <= 1) {
        GWLOG(1, "[T:%d, P:%d] RX_BREAK_STATE > OFFHOOK_STATE : dwStateTimer=%d \r\n", tick(), port,
              static_cast<int>(T));
        RcvDigitCount[port] = 0;
        h.oLineState = OFFHOOK_STATE;
      } else if (T <= lim.make_seen) {
        GWLOG(1, "[T:%d, P:%d] RX_BREAK_STATE > RX_MAKE_STATE : dwStateTimer=%d \r\n", tick(), port,
              static_cast<int>(T));
        if (!bit_of(ValidBreakChecked, DeviceBitMap, port)) RcvDigitCount[port]++;
        set_bit(ValidBreakChecked, DeviceBitMap, port);
        T = 0;
        h.oLineState = RX_MAKE_STATE;
      } else {
        // A break too long for a pulse and too short for a flash (only with
        // the 0x7FFF limits): back to the call, the count discarded.
        RcvDigitCount[port] = 0;
        clear_bit(ValidBreakChecked, DeviceBitMap, port);
        T = 0;
        h.oLineState = OFFHOOK_STATE;
      }
      break;

    case RX_MAKE_STATE:
      if (!on) {
        T++;
        if (T > lim.make_end) {
          GWLOG(1, "[T:%d, P:%d] RX_MAKE_STATE > RX_IDP_STATE : dwStateTimer=%d \r\n", tick(), port,
                static_cast<int>(T));
          clear_bit(ValidBreakChecked, DeviceBitMap, port);
          h.oLineState = RX_IDP_STATE;
        }
      } else {
        GWLOG(1, "[T:%d, P:%d] RX_MAKE_STATE > RX_BREAK_STATE : dwStateTimer=%d \r\n", tick(), port,
              static_cast<int>(T));
        T++;
        if (T > lim.rearm) clear_bit(ValidBreakChecked, DeviceBitMap, port);
        T = 0;
        h.oLineState = RX_BREAK_STATE;
      }
      break;

    case RX_FLASH_STATE:
      if (on) {
        check_flash_bounce();
        T++;
        if (T > static_cast<uint32_t>(tmFlashBnc) + 5) hang_up(port);
      } else {
        T++;
        // A break is a flash from tmOnHookBnc - 1 ticks on; with
        // tmOnHookBnc 0 no break is (the threshold is beyond every count).
        if (tmOnHookBnc != 0 && T >= tmOnHookBnc - 1u) {
          event(port, IPKTS_EVT_FLASH);
          GWLOG(1, "3. EVT_SLTG_HOOKFLASH pHandset->dwStateTimer : %d (%d)\r\n", static_cast<int>(T),
                tmOnHookBnc - 1);
        }
        GWLOG(1, "[T:%d, P:%d] RX_FLASH_STATE > OFFHOOK_STATE : pHandset->dwStateTimer=%d, tmOnHookBnc=%d \r\n",
              tick(), port, static_cast<int>(T), tmOnHookBnc);
        RcvDigitCount[port] = 0;
        h.oLineState = OFFHOOK_STATE;
        T = 0;
      }
      break;

    case RX_IDP_STATE:
      if (on) {
        RcvDigitCount[port] = 0;
        T = 0;
        h.oLineState = RX_BREAK_STATE;
      } else {
        T++;
        if (T >= tmIdpDuration) {
          if (RcvDigitCount[port] != 0) {
            uint8_t d = RcvDigitCount[port];
            Evt_SendEventToHUBP(port, IPKTS_EVT_DIGIT, 1, &d);
            RcvDigitCount[port] = 0;
          }
          h.oLineState = OFFHOOK_STATE;
          T = 0;
        }
      }
      break;

    default:
      // An unknown state (written by another thread): start again on-hook.
      h.oLineState = ONHOOK_STATE;
      T = 0;
      break;
  }
}
