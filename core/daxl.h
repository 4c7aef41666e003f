// Start-up sequence and the 10 ms main loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore.h>

extern sem_t daxl_semaphore;
extern std::atomic<uint32_t> TimeCountInterval;  // 10 ms ticks
extern std::atomic<uint8_t> g_oMainExit;
extern std::atomic<uint8_t> g_bSetTimer;
extern std::atomic<uint32_t> g_SemTimer;
extern int32_t g_atAppMainMsgQIDs[7];
extern uint8_t g_ascAppMainMsgQRcvBuf[1024];
extern uint8_t g_oCmdProcessFlag;
extern int32_t g_siMCSocket;
extern std::atomic<int32_t> g_LinkStatus;
extern int32_t g_LinkCnt;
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
// The DSP library reports the media processor's link state to Check_Link_Staus.
void GW_ConnectDspHooks();
