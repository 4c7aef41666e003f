// Line monitor and remote maintenance: the pump thread LMON_Task (TCP
// listener, connection checks, connection events, print and input steps)
// and the per-connection password threads TcpLine_Task.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "console/par.h"

constexpr int kTcpLineSlots = 5;

// Connection events (low 16 bits; high 16 bits: the socket, or 0xFFFF
// from the local reclaim task).
enum : uint16_t {
  LM_EVT_PASS_REFUSED = 1,
  LM_EVT_PASS_TIMEOUT = 2,
  LM_EVT_RECV_ERROR = 3,
  LM_EVT_TCP_ACCEPTED = 13,
  LM_EVT_LOCAL_ACCEPTED = 14,
};
constexpr uint16_t kLmReclaimSocket = 0xFFFF;

struct TcpLine {
  std::atomic<int32_t> state{-1};  // -1 free, 0 taken, 1 its thread runs
  pthread_t thread{};
  int32_t sock = -1;        // -1: the local reclaim task
  int32_t line = 0;         // 2-6, or 0 for the reclaim task
  int32_t sw_prn = -1;      // print channel moved to this line
  int32_t sw_inp = -1;      // input channel moved to this line
  std::atomic<bool> stop{false};  // asks the thread to end (it is never cancelled)
};
extern TcpLine g_TcpLine[kTcpLineSlots];

// Texts of the remote maintenance service.
extern const char szTcpTrcNewPage[];
extern const char szTcpTrcPromptPass[];
extern const char szTcpTrcAccept[];
extern const char szTcpTrcPermitErr[];
extern const char szSvcTrcState[];
extern const char szSvcTrcGreeting[];
extern const char szSvcTrcPromptPass[];
extern const char szSvcTrcAccept[];
extern const char szSvcTrcTcpHalt[];
extern const char szLineAllocErr[];
extern const char szSlotOverflowErr[];

int LMON_Initialize(void* ctx, int);
void* LMON_Task(void*);
int lm_GetClient(int listener, int* clients);
int lmon_setupFd(int port);
int lm_MakeNewLine(int sock);
void lm_CloseLine(int line);
TcpLine* lm_AllocTcpLine();
void lm_FreeTcpLine(TcpLine* slot);
TcpLine* lm_SearchTcpLineByFd(int sock);
TcpLine* lm_SearchTcpLineByLineId(int line);
int lm_CreateThread(TcpLine* slot);
void lm_DeleteThread(TcpLine* slot);
void lm_RecoverToSvc(TcpLine* slot);
// Reads one line straight from a console line. On a virtual line -4 when the
// line fails and -5 once 60 s have passed since `since` (a 10 ms count):
// the start of the whole password step, which keys do not move.
int lm_GetArguments(int line, int mask, int lower, ParArgs* a, uint32_t since);
// The connection checks and events; the number of slots released and
// events handled.
int lm_CheckLineState(int* clients, TcpLine** reclaim);
void* TcpLine_Task(void* arg);
int lm_SendEvent(uint16_t sock, uint16_t code);
// Rung when the pump asks the slot's thread to end: its waits end at once.
class Bell;
Bell& lm_SlotBell(const TcpLine* slot);

// Never used by the system.
int lm_Initialized();
int lm_Pid();
void lm_UpdateLoopCounter();
void LMON_CheckEthLink();
void lm_DisplayRtcMinute();
int lm_SendEventPhyLinkCheck();
void lm_procTelnetCommans(int line, int patience_ms);

// Queue ids of the TCP line event and link-check queues.
extern int g_lmEventQueue;
extern long g_lmEventType;
extern int g_lmLinkQueue;
extern long g_lmLinkType;

