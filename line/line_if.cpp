// Pending: the line logic (hook state machine, ringing, caller ID, LCF and
// SLX paths) comes with its own issues. Until then the ports stay idle.
#include "line/line_if.h"

#include "board/bsp.h"

// Gives storage to the ports' line state and answers the line operations with empty bodies, so
// calling them moves no port and changes none of these arrays. The two start-up calls,
// SLTG_InitTimeValues and SLTG_InitSPI, leave a trace through bsp::note.
CidInfo pxCidInfo[32];
uint16_t tmLoopDisc;
uint8_t LoopDiscReqFlag[8];
uint8_t RelayBitMap13[32] = {1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8,
                             1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8};
uint16_t tmIdpDuration;
uint8_t PolarRelayState[8];
uint8_t g_oUkRingIndex[32];
uint8_t g_oFskSendFailFlag[32];
uint16_t tmFlashBnc, tmOffHookBnc, tmOnHookBnc, tmMsgWaitFlash, g_wFlashBounceTime;
uint8_t ServiceSwitch;
uint8_t CmdLedFlashReq;
// All ones, unlike the zeroed arrays around it: with one bit per port in four bytes, each of the
// 32 ports starts with its type bit set.
uint8_t SltType[4] = {0xFF, 0xFF, 0xFF, 0xFF};
uint8_t g_oLoopDetectTimer, g_cMSGMax, g_cRguMax;
HandsetState pxHandset[32];
RingCadence g_SLTGRingCadences[4];
RguRing pxRguRing[12];
uint8_t g_oCurrentRingIndex[32], g_CidSendType[32];
uint16_t g_oFskSendReadyFlag[32], g_oFskSendReadyTime[32];
uint32_t g_oFskSendFailTimer[32];

void SLTG_InitTimeValues() { bsp::note("pending SLTG_InitTimeValues"); }
void SLTG_InitSPI() { bsp::note("pending SLTG_InitSPI"); }
void SLTG_Services(uint32_t) {}
void SLTG_ReadServiceSwitch(int) {}
void CountRingMsg(int) {}
void RGUPowerControl(int) {}
void IPKTS_SetLcfVars(int) {}
void Init_SLX_BBD_Refresh() {}
void SLX_GR909Start(int) {}
void SLTG_SetCliDataToBuffer(int, int, const uint8_t*) {}
void Cmd_MsgWait_Control(int, const uint8_t*, int) {}
