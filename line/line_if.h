// Analog line control: the operations the gateway core, the voice path and
// the console call. The per-port line data is declared by its owners:
// line_tick.h (records, group bytes, timings), ring.h, msgwait.h, cid.h.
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
// The console's off-hook caller ID: asked for from any thread, sent by the
// port's next line tick (SLTG_OffHook_CliSend, main thread).
void SLTG_OffHook_CliRequest(int port);
void SLTG_OffHook_CliSend(int port);
