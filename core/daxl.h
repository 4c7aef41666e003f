// Start-up sequence and the 10 ms main loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore.h>

extern sem_t daxl_semaphore;
extern std::atomic<uint8_t> g_bSetTimer;
extern std::atomic<uint32_t> g_SemTimer;
extern uint8_t g_ascAppMainMsgQRcvBuf[1024];
extern uint8_t g_oCmdProcessFlag;
extern uint32_t g_ConnectTimer;

// The program's entry: start-up, then the main loop; returns 0 after "mexit".
int daxl_main();
void Timer_1_HISR(union sigval);
void SetTimer_10MSec();
int ServiceMsgKeyset();
void Process_MSGQ();
void ProcessDAXL();
int CreateSvcThread();
void Check_Link_Staus(uint8_t status);
// The DSP library reports the media processor's link state to
// Check_Link_Staus and takes the VLAN tag of its Ethernet headers.
void GW_ConnectDspHooks();
// The hooks of the layers below the core, set first at start-up: the voice
// path hands a closing channel to the statistics (Vmp_Check_NMS); the
// console's service commands reach registration, the local information,
// the statistics slots and the alert test.
void GW_ConnectHooks();
// Start-up step 5: every module's state as at start, each through its own
// reset (core/base/gw_state.h, VP_VoiceReset, SLTG_LineReset,
// mnt_ConsoleIoReset, mnt_ConsoleReset, LLDPReset, HttpWebReset,
// GW_CoreReset).
void GW_SetGlobalVar();
// The core's own state as at start: registration, polling, the call
// managers named, dispatch, the main loop's batch, the tone plan.
void GW_CoreReset();
void Err_InitVal();
