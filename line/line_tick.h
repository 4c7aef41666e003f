// The lines' per-port records and group bytes, owned by the line tick
// (line_tick.cpp): hook and caller-ID records, the ring generator's
// schedule, the port bit tables, the group bytes of the line chips, the
// line timings and the caller-ID state. The main loop's tick writes them;
// the DSP receive thread and the console write single bytes.
#pragma once

#include <cstdint>

// Per-port line record (pxHandset, index = port).
struct HandsetState {
  uint8_t oRingPatternCount;  // cadence step: even rings, odd pauses
  uint8_t oLineState;         // hook state 0..6, 0 = on-hook and idle
  uint8_t bRinging;
  uint32_t dwStateTimer;      // ticks in the hook state
  uint32_t dwHookGlitchCount; // on-hook ticks while confirming an off-hook
  uint32_t dwRingTimer;       // ticks left in the cadence step
  uint8_t bMsgOn;             // shown only
  uint8_t ucFSKMWCmplt;       // DSP ended an FSK message-waiting send
  uint8_t FSKMWFlag;          // FSK message-waiting send under way
  uint8_t bFSKMWResend;       // repeat it at the next idle on-hook tick
  uint32_t dwOffHookTick;     // tick of the last confirmed off-hook
};
extern HandsetState pxHandset[32];

// Hook states (oLineState).
enum : uint8_t {
  ONHOOK_STATE = 0,
  READY_OFFHOOK_STATE = 1,
  OFFHOOK_STATE = 2,
  RX_BREAK_STATE = 3,
  RX_MAKE_STATE = 4,
  RX_FLASH_STATE = 5,
  RX_IDP_STATE = 6,
};

// Caller-ID record of a port.
struct CidInfo {
  uint8_t CidState;     // UK or DTMF caller-ID machine, 0 idle
  uint32_t dwCidTicks;  // ticks since the arming ring command
  uint8_t bCidSending;  // cleared by the DSP's completion event
  uint8_t CliRcvBit;    // caller-ID data for the next ringing arrived
  uint8_t CliSndBit;    // on-hook FSK caller ID armed
  uint8_t ucCidWaitCount;
};
extern CidInfo pxCidInfo[32];

// Port bit tables (index = port).
extern const uint8_t RelayBitMap02[32];  // HookLook, RingRelayState, MsgRelayState
extern const uint8_t RelayBitMap13[32];  // PolarRelayState, PowerRelayState, LoopDiscReqFlag
extern const uint8_t DeviceBitMap[32];   // LineLedState, PolarityMSGFlag, MSGServiceFlag, ValidBreakChecked
extern const uint8_t RGUBitMap[32];      // SltType, aucRingQueued (byte port / 8)

// Group bytes: one per four ports (index = port / 4).
extern uint8_t HookLook[8];          // 1 = on-hook
extern uint8_t RingRelayState[8];    // 1 = ring voltage on the line
extern uint8_t MsgRelayState[8];     // message-lamp relays
extern uint8_t PolarRelayState[8];   // polarity-reversal relays
extern uint8_t PowerRelayState[8];   // 1 = line power removed
extern uint8_t LineLedState[8];      // low nibble, 1 = LED off
extern uint8_t PolarityMSGFlag[8];   // polarity message waiting on
extern uint8_t MSGServiceFlag[8];    // lamp or FSK message waiting on
extern uint8_t LoopDiscReqFlag[8];   // loop disconnect requested
extern uint8_t ValidBreakChecked[8]; // pulse-dial marker

extern uint8_t RcvDigitCount[32];
extern uint16_t LoopDiscCount[32];
extern uint8_t SltType[4];  // RGUBitMap bit: 1 tone telephone, 0 pulse

// Timings (ticks).
extern uint16_t tmFlashBnc, tmOffHookBnc, tmOnHookBnc, tmMsgWaitFlash, tmIdpDuration;
extern uint16_t g_wFlashBounceTime;  // the peer's last flash time

// Caller ID (index = port).
extern uint8_t g_CidSendType[32];      // 0 by nation, 1 DTMF, 2 FSK
extern uint8_t g_oUkRingIndex[32];     // row of the ring behind UK/DTMF caller ID
extern uint8_t g_oCurrentRingIndex[32];  // tone id of the requested ring, 0 none
extern uint16_t g_oFskSendReadyFlag[32], g_oFskSendReadyTime[32];
extern uint8_t g_oFskSendFailFlag[32];
extern uint32_t g_oFskSendFailTimer[32];
extern uint8_t g_uDtmfSendInterval[32];

// Ring-generator scheduling (one record; an array of one so that it reads
// as the pointer the rest of the program clears).
struct RguRing {
  uint8_t aucRingQueuedRow[32];  // cadence row of a ring waiting for capacity
  uint8_t abRingOutputOn[32];    // ring voltage on now
  uint8_t abMsgWaitActive[32];   // a message-waiting indication is on
  uint16_t ausMsgRelayTimer[32]; // lamp / polarity cadence counter
  uint8_t aucRingQueued[4];      // queued rings, RGUBitMap bit of byte port / 8
  uint16_t ausLedBlinkTimer[32];
};
extern RguRing pxRguRing[1];

// Board facts of the lines (SLTG_InitBoardLines).
extern uint8_t g_oLoopDetectTimer, g_cMSGMax, g_cRguMax;
