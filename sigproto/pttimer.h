// Protocol timers: one-shot millisecond timers in one list sorted by
// expiry, serviced by the protocol receive thread; expiries are delivered as
// queue messages, callbacks or both. The list also keeps one reliable packet
// in flight per destination (insertion modes 1 and 2).
//
// Locks: g_tTmrSema guards everything here. The send lock g_tPktTxSema is
// always taken before it, never while it is held; callbacks run with it
// released.
#pragma once

#include <cstdint>
#include <mutex>

constexpr uint32_t kPtTmrNone = 0xFFFFFF00u;  // "no timer"; registration failure
constexpr uint32_t kPtTmrMarkSPOp1 = 0xFFFFFFF1u;
constexpr uint32_t kPtTmrMarkSPOp2 = 0xFFFFFFF2u;
constexpr uint32_t kPtTmrMarkSPOp3 = 0xFFFFFFF3u;
constexpr uint32_t kPtTmrReTxTag = 0xCAFEu;  // bits 31-16 of a retransmission timer's value
constexpr int kPtTmrPoolSize = 60;
constexpr int kPtTmrQueues = 7;

// Insertion modes and results.
enum : int { PT_TMR_INS_PLAIN = 0, PT_TMR_INS_NEW_RETX = 1, PT_TMR_INS_RETX_AGAIN = 2 };
enum : int {
  PT_TMR_RES_FAIL = 0,
  PT_TMR_RES_PLAIN = 1,
  PT_TMR_RES_WAITING = 2,  // mode 1: another reliable packet to the destination is in flight
  PT_TMR_RES_ALONE = 3,    // mode 1: none in flight
  PT_TMR_RES_CHAINED = 4,  // mode 2: packets to the destination held behind
  PT_TMR_RES_NONE_HELD = 5,
};

using PtTmrCallback = int (*)(uint32_t id, uint32_t value, void* ptr);

// Time on the monotonic clock (bsp::mono_ns), seconds and microseconds.
struct PtTmrTime {
  int32_t sec;
  int32_t usec;
};

struct PtTmrNode {
  uint32_t id;
  PtTmrTime reg;  // registration time
  PtTmrTime exp;  // expiry time
  uint32_t value;
  void* ptr;
  int32_t qid;    // queue id opened for writing, or -1
  PtTmrCallback cb;
  PtTmrNode* next;
};

extern PtTmrNode g_astrTmrStcPool[kPtTmrPoolSize];
extern PtTmrNode* g_pstrTmrStcFreeList;
extern PtTmrNode* g_pstrTmrRegHead;
extern uint32_t g_uiTmrTmrID;
extern int32_t g_siTmrMsgQIDs[kPtTmrQueues];
extern uint8_t g_blTmrInited;
extern std::mutex g_tTmrSema;
extern uint32_t g_uiTmrSPOpType, g_uiTmrSPOpParam;

inline uint32_t ptTmrReTxValue(uint16_t seq_as_stored) { return kPtTmrReTxTag << 16 | seq_as_stored; }

int ptTmrInitialize();
int ptTmrTerminate();
void ptTmrAppTimerProcess();
// Returns the id, or kPtTmrNone. result (optional) gets the insertion result.
// Modes 1 and 2 read the store records of retransmission timers: callers
// hold the send lock.
uint32_t ptTmrRegisterDrct(uint32_t ms, uint32_t value, void* ptr, int queue_index, PtTmrCallback cb,
                           int mode, int* result = nullptr);
int ptTmrKillDrct(uint32_t id);
// ACK: ends the retransmission of the packet with that sequence number (as
// stored in the header) and brings the next packet to its destination
// forward, then removes its store record. Takes the send lock, then the
// timer lock (released again), then the store lock.
int ptTmrKillReTxDrct(uint16_t seq, uint32_t unused);
// NAK: makes that packet's retransmission due now.
int ptTmrPrioReTxDrct(uint16_t seq, uint32_t unused);
int ptTmrKillAllDrct();
// Rung when a timer is set to fall due before the list's earlier head
// (the receive thread waits on it beside its sockets), and its reset.
int ptTmrWakeFd();
void ptTmrWakeReset();
int ptTmrMSleep(uint32_t ms);
int ptTmrSetSPOpInfo(uint32_t type, uint32_t param);

// Deletes the timer with this id and pointer; 0, or -1 when none runs.
int ptTmrKillDrctPtr(uint32_t id, const void* ptr);
// True while a timer with this id and pointer is in the list.
bool ptTmrIsRunning(uint32_t id, const void* ptr);
// Kills every retransmission timer whose pointer the predicate names (the
// records a store reset drops); returns the number killed.
int ptTmrKillReTxIf(bool (*dropped)(const void* ptr, void* ctx), void* ctx);

// Internal operations, called with g_tTmrSema held.
uint32_t ptTmrRegister(uint32_t ms, uint32_t value, void* ptr, int queue_index, PtTmrCallback cb, int mode,
                       int* result);
int ptTmrKill(uint32_t id);
int ptTmrKillReTx(uint16_t seq, void** ptr_out);
int ptTmrPrioReTx(uint16_t seq);
int ptTmrInsertNodeByNodePtr(PtTmrNode* node, int mode);
int ptTmrDeleteNodeByTmrID(uint32_t id, int release);
int ptTmrDeleteNodeByMsgSeqNo(uint16_t seq, int mode, void** ptr_out, int release);
int ptTmrPutNodeFrontByMsgSeqNo(uint16_t seq);
uint32_t ptTmrGetNextTmrID();
int ptTmrCopyRegAndExpTime(PtTmrNode* to, const PtTmrNode* from);
void ptTmrProcessTmrEvt(const PtTmrNode* node, std::unique_lock<std::mutex>& lk);
void ptTmrInitMsgQueues();
void ptTmrInitStcPool();
PtTmrNode* ptTmrGetNewTmrNode();
PtTmrNode* ptTmrGetNewStcTmrNode();
PtTmrNode* ptTmrGetNewDynTmrNode();
int ptTmrFreeTmrNode(PtTmrNode* node);
int ptTmrFreeStcTmrNode(PtTmrNode* node);
int ptTmrFreeDynTmrNode(PtTmrNode* node);
// Heap nodes in use (tests, diagnostics).
int ptTmrHeapNodeCount();
