// Services of the analog line control used by the gateway core.
#pragma once

#include <cstdint>

void SLTG_InitTimeValues();
void SLTG_InitSPI();
void SLTG_Services(uint32_t tick);
void SLTG_ReadServiceSwitch(int report);
void CountRingMsg(int on);
void RGUPowerControl(int on);
void IPKTS_SetLcfVars(int set);
void Init_SLX_BBD_Refresh();
void SLX_GR909Start(int port);
void SLTG_SetCliDataToBuffer(int port, int len, const uint8_t* code);
void Cmd_MsgWait_Control(int port, const uint8_t* ie, int len);

// Caller-ID record of a port.
struct CidInfo {
  uint8_t CidState;     // UK or DTMF caller-ID machine, 0 idle
  uint32_t dwCidTicks;  // ticks since the arming ring command
  uint8_t bCidSending;
  uint8_t CliRcvBit;    // caller-ID data for the next ringing arrived
  uint8_t CliSndBit;    // on-hook FSK caller ID armed
  uint8_t ucCidWaitCount;
};
extern CidInfo pxCidInfo[32];
extern uint16_t tmLoopDisc;          // ticks
extern uint8_t LoopDiscReqFlag[8];   // per group of four ports
extern uint8_t RelayBitMap13[32];    // the port's bit in its group
extern uint16_t tmIdpDuration;       // inter-digit pause, ticks
extern uint8_t PolarRelayState[8];   // polarity relays, per group of four ports
extern uint8_t g_oUkRingIndex[32];
extern uint8_t g_oFskSendFailFlag[32];
// Hook and message-waiting timings (ticks).
extern uint16_t tmFlashBnc, tmOffHookBnc, tmOnHookBnc, tmMsgWaitFlash, g_wFlashBounceTime;

extern uint8_t ServiceSwitch;
extern uint8_t CmdLedFlashReq;
extern uint8_t SltType[4];
extern uint8_t g_oLoopDetectTimer, g_cMSGMax, g_cRguMax;

// Per-port line record (oLineState 0 = on-hook).
struct HandsetState {
  uint8_t oLineState;
};
extern HandsetState pxHandset[32];
// Ring cadence rows: pair count, repeat flag, durations in ticks.
struct RingCadence {
  uint8_t ucPairs;
  uint8_t ucRepeat;
  uint16_t ausDuration[33];
};
extern RingCadence g_SLTGRingCadences[4];
// Caller-ID and ring state cleared at start-up.
struct RguRing {
  uint8_t aucState[8];
};
extern RguRing pxRguRing[12];
extern uint8_t g_oCurrentRingIndex[32], g_CidSendType[32];
extern uint16_t g_oFskSendReadyFlag[32], g_oFskSendReadyTime[32];
extern uint32_t g_oFskSendFailTimer[32];
