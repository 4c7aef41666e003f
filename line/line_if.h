// Analog line control: the operations the gateway core, the voice path and
// the console call, and the per-port line data they share. All of it is
// owned by the main loop's tick; other threads write single bytes only.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/ipkts_route.h"

// ---- operations called by the gateway core ----
void SLTG_InitTimeValues();      // start-up defaults, records cleared
// The lines' state as at load (start-up, GW_SetGlobalVar, and the tests):
// line and caller-ID records, group bytes, ring and LED state, the live
// LCF coefficient set (the Korean set), the ring cadences, the switches the
// console sets.
void SLTG_LineReset();
// After the board probe (SLTG_InitGpio): the lines' values by model, the
// ring generator off, the service switch read.
void SLTG_InitBoardLines();
void SLTG_InitSPI();             // line devices opened and programmed
void SLTG_Services(uint32_t tick);  // one line tick (registered only)
// Reads the service switch; with report 1 a change goes to the peer.
int SLTG_ReadServiceSwitch(int report);
void CountRingMsg(int mode);     // ring-load trace (1: tick, else console)
void RGUPowerControl(int on);    // ring-generator power (LCF board)
void IPKTS_SetLcfVars(int set);  // LCF coefficient set 0-4, all codecs
void Init_SLX_BBD_Refresh();     // SLX coefficients for the nation code
void SLX_GR909Start(int port);   // SLX line test (message 227)
void SLTG_SetCliDataToBuffer(int port, int len, const uint8_t* code);  // message 161
void Cmd_MsgWait_Control(int port, const uint8_t* ie, int len);       // message 160
// The dispatcher's rows of the line commands (160, 227).
std::span<const IpktsRow> LineIpktsRows();

// ---- operations of the voice path and the console ----
void SLTG_RingCommand(int port, int row, int on);
int IsReadyRingOrMsgRelay(int port, uint32_t on_time);
void DisplayLineState();
void DisplayPrivateLineState(int port);
void Fsk_MsgWait(int port, int on);
void SLX_MWT_Control(int port, int on);
void SLTG_OffHook_CliSend(int port);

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

// Caller-ID data of a port: name and number zero-terminated (at most 32
// characters), the date as MMDDHHMM digits (not terminated).
struct CIDBuffer {
  char pcCallerName[33];
  char pcCallerNumber[33];
  char acCallerDate[8];
};
extern CIDBuffer g_stCIDBuffer[32];
// Raw caller-ID commands (CAS tone, parameters, DTMF tones): 128 words,
// word 0 = length in bytes, 1 = 0x0200, 2 = function code.
struct CidRawCmd {
  uint16_t w[128];
};
extern CidRawCmd PathThroughMsg[17];
// Sends a template row with the port's caller-ID level, or a caller-built
// command (byte 0 = length), on the port's DSP connection; the DSP status.
int CidSetParam_PassThru(int row, int port);
int OnHookXmit_PassThru(const uint8_t* buffer, int port);
void SLTG_CliSend(int port);
void SLTG_UkCliSend(int port);
void SLTG_DtmfCliSend(int port);

// Ring cadence rows: pair count, repeat flag, on/off durations in ticks.
struct RingCadence {
  uint8_t ucPairs;
  uint8_t ucRepeat;
  uint16_t ausDuration[33];
};
extern RingCadence g_SLTGRingCadences[4];
extern const RingCadence kSLTGLoadCadences[4];  // the rows until the peer's attributes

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

// Ring-generator power: bit 1 << port = the port needs it.
extern uint32_t RGUControlFlagU32;
extern uint8_t RGUReadyFlag, RGUReadyCount;

// Timings (ticks).
extern uint16_t tmFlashBnc, tmOffHookBnc, tmOnHookBnc, tmMsgWaitFlash, tmIdpDuration;
extern uint16_t g_wFlashBounceTime;  // the peer's last flash time
extern uint16_t tmLoopDisc;

// Caller ID (index = port).
extern uint8_t g_CidSendType[32];      // 0 by nation, 1 DTMF, 2 FSK
extern uint8_t g_oUkRingIndex[32];     // row of the ring behind UK/DTMF caller ID
extern uint8_t g_oCurrentRingIndex[32];  // tone id of the requested ring, 0 none
extern uint16_t g_oFskSendReadyFlag[32], g_oFskSendReadyTime[32];
extern uint8_t g_oFskSendFailFlag[32];
extern uint32_t g_oFskSendFailTimer[32];
extern uint8_t g_uDtmfSendInterval[32];
extern uint8_t g_CidStartTime;  // ticks from a burst's end to the FSK message

// LEDs, service switch, board facts of the lines.
extern uint8_t ServiceSwitch;
extern uint8_t CmdLedFlashReq, LedFlashCount;
extern uint32_t g_Led_Data;
extern uint8_t g_oLoopDetectTimer, g_cMSGMax, g_cRguMax;
extern uint8_t g_blRingCountFlag;  // console: CountRingMsg(1) prints
