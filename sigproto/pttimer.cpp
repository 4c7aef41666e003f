// Protocol timers: the sorted timer list on the seam clock.
#include "sigproto/pttimer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/eventfd.h>

#include "board/bsp.h"
#include "platform/ptmsgq.h"
#include "sigproto/ptkts.h"
#include "sigproto/ptrbuf.h"

// Keeps one-shot timers in a singly linked list ordered by expiry and delivers the due ones as
// queue messages, callbacks or both. Registration takes a node from a fixed pool, or from the heap
// once the pool is empty, stamps its times and links it in; an expiry pass works from the head and
// gives each node back. Retransmission timers carry a tagged sequence number and a pointer to
// their packet record, which lets insertion and acknowledgement group them by destination. The
// list, the pool and the counters are shared under one mutex, and an eventfd is rung when a change
// at the head may need an earlier pass. ptTmrInitialize has to run before registration succeeds.
PtTmrNode g_astrTmrStcPool[kPtTmrPoolSize];
// Unused pool nodes are chained through the same next field as the timer list, so a node may be on
// only one of the two lists at a time.
PtTmrNode* g_pstrTmrStcFreeList = nullptr;
PtTmrNode* g_pstrTmrRegHead = nullptr;
uint32_t g_uiTmrTmrID = 0;
// Indexed by queue object number; -1 means no queue is open for it, and a timer naming such an
// entry needs a callback to be accepted.
int32_t g_siTmrMsgQIDs[kPtTmrQueues] = {-1, -1, -1, -1, -1, -1, -1};
uint8_t g_blTmrInited = 0;
std::mutex g_tTmrSema;
// Type 0 turns marking off in insert_node; the parameter is the number of unmarked timers to one
// destination that must be exceeded before one is marked.
uint32_t g_uiTmrSPOpType = 0, g_uiTmrSPOpParam = 0;

namespace {
int g_heap_nodes = 0;

// Splits the clock into whole seconds and the microsecond rest: 1234567890 ns becomes 1234567 us
// and then {1, 234567}. usec therefore stays in 0..999999, which the comparisons below rely on.
PtTmrTime now() {
  uint64_t us = bsp::mono_ns() / 1000u;
  return {static_cast<int32_t>(us / 1000000u), static_cast<int32_t>(us % 1000000u)};
}

// a <= b, seconds first.
bool not_later(const PtTmrTime& a, const PtTmrTime& b) {
  return a.sec < b.sec || (a.sec == b.sec && a.usec <= b.usec);
}
bool earlier(const PtTmrTime& a, const PtTmrTime& b) { return !not_later(b, a); }

// The pointer tests matter as much as the tag: same_dest reads a record through ptr, so null and
// the 32-bit all-ones value must be ruled out first.
bool is_retx(const PtTmrNode* n) {
  return (n->value >> 16) == kPtTmrReTxTag && n->ptr != nullptr &&
         reinterpret_cast<uintptr_t>(n->ptr) != static_cast<uintptr_t>(0xFFFFFFFFu);
}
bool same_dest(const PtTmrNode* a, const PtTmrNode* b) {
  return is_retx(a) && is_retx(b) &&
         static_cast<const PtTxRBufRecord*>(a->ptr)->send.dstAddr ==
             static_cast<const PtTxRBufRecord*>(b->ptr)->send.dstAddr;
}
bool is_mark(uint32_t id) { return id == kPtTmrMarkSPOp1 || id == kPtTmrMarkSPOp2 || id == kPtTmrMarkSPOp3; }

bool in_pool(const PtTmrNode* n) { return n >= g_astrTmrStcPool && n < g_astrTmrStcPool + kPtTmrPoolSize; }

// Links node behind prev (nullptr: at the head).
void link_after(PtTmrNode* prev, PtTmrNode* first, PtTmrNode* last) {
  if (prev) {
    last->next = prev->next;
    prev->next = first;
  } else {
    last->next = g_pstrTmrRegHead;
    g_pstrTmrRegHead = first;
  }
}

// Unlinks the first node matching pred; returns it (nullptr: none).
template <class Pred>
PtTmrNode* unlink_first(Pred pred, PtTmrNode** prev_out = nullptr) {
  PtTmrNode* prev = nullptr;
  for (PtTmrNode* n = g_pstrTmrRegHead; n; prev = n, n = n->next) {
    if (!pred(n)) continue;
    if (prev)
      prev->next = n->next;
    else
      g_pstrTmrRegHead = n->next;
    n->next = nullptr;
    if (prev_out) *prev_out = prev;
    return n;
  }
  return nullptr;
}

bool seq_match(const PtTmrNode* n, uint16_t seq) { return n->value == ptTmrReTxValue(seq); }

// Drops the timers without delivering them: no message is sent and no callback runs.
void release_all() {
  while (PtTmrNode* n = g_pstrTmrRegHead) {
    g_pstrTmrRegHead = n->next;
    ptTmrFreeTmrNode(n);
  }
}
}  // namespace

// ---- node pool ----

void ptTmrInitStcPool() {
  std::memset(g_astrTmrStcPool, 0, sizeof g_astrTmrStcPool);
  g_pstrTmrStcFreeList = nullptr;
  for (int i = kPtTmrPoolSize - 1; i >= 0; --i) {
    g_astrTmrStcPool[i].next = g_pstrTmrStcFreeList;
    g_pstrTmrStcFreeList = &g_astrTmrStcPool[i];
  }
}

PtTmrNode* ptTmrGetNewStcTmrNode() {
  PtTmrNode* n = g_pstrTmrStcFreeList;
  if (!n) return nullptr;
  g_pstrTmrStcFreeList = n->next;
  std::memset(n, 0, sizeof *n);
  return n;
}

PtTmrNode* ptTmrGetNewDynTmrNode() {
  auto* n = static_cast<PtTmrNode*>(std::calloc(1, sizeof(PtTmrNode)));
  if (n) ++g_heap_nodes;
  return n;
}

PtTmrNode* ptTmrGetNewTmrNode() {
  PtTmrNode* n = ptTmrGetNewStcTmrNode();
  return n ? n : ptTmrGetNewDynTmrNode();
}

// A heap address is refused with -1, since putting it on the free list would mix heap memory into
// the pool. ptTmrFreeDynTmrNode makes the opposite check, because free() on a pool address is
// undefined.
int ptTmrFreeStcTmrNode(PtTmrNode* node) {
  if (!node || !in_pool(node)) return -1;
  std::memset(node, 0, sizeof *node);
  node->next = g_pstrTmrStcFreeList;
  g_pstrTmrStcFreeList = node;
  return 0;
}

int ptTmrFreeDynTmrNode(PtTmrNode* node) {
  if (!node || in_pool(node)) return -1;
  std::free(node);
  --g_heap_nodes;
  return 0;
}

int ptTmrFreeTmrNode(PtTmrNode* node) {
  return in_pool(node) ? ptTmrFreeStcTmrNode(node) : ptTmrFreeDynTmrNode(node);
}

int ptTmrHeapNodeCount() {
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  return g_heap_nodes;
}

// ---- start and stop ----

void ptTmrInitMsgQueues() {
  for (int32_t& q : g_siTmrMsgQIDs) q = -1;
  // Objects not named here keep -1, so a timer for them can be delivered by callback only.
  for (int obj : {5, 4, 0, 1}) g_siTmrMsgQIDs[obj] = ptMsgQOpen(obj, PT_MSGQ_MODE_WRITE, 0);
}

int ptTmrInitialize() {
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  // A repeated call succeeds without touching anything; running on would wipe pool nodes that are
  // still in use. The id counter is not reset, so ids go on from where they stood after a restart.
  if (g_blTmrInited) return 0;
  g_pstrTmrRegHead = nullptr;
  ptTmrInitMsgQueues();
  ptTmrInitStcPool();
  g_uiTmrSPOpType = 0;
  g_uiTmrSPOpParam = 0;
  g_blTmrInited = 1;
  return 0;
}

int ptTmrTerminate() {
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  if (!g_blTmrInited) return 0;
  // Cleared under the lock, so an expiry pass that is inside a callback sees it on relocking and
  // ends its loop.
  g_blTmrInited = 0;
  release_all();
  return 0;
}

int ptTmrSetSPOpInfo(uint32_t type, uint32_t param) {
  // The type is ORed into 0xFFFFFFF0 to form a mark id, and is_mark knows only 1 to 3.
  if (type > 3) return -1;
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  g_uiTmrSPOpType = type;
  g_uiTmrSPOpParam = param;
  return 0;
}

// ---- ids and times ----

uint32_t ptTmrGetNextTmrID() {
  uint32_t id = g_uiTmrTmrID + 1;
  // After 0xFFFFFEFF the next value would be kPtTmrNone, so counting restarts at 0. This also
  // keeps ordinary ids below the mark ids from 0xFFFFFFF1 up.
  if (id == kPtTmrNone) id = 0;
  g_uiTmrTmrID = id;
  return id;
}

int ptTmrCopyRegAndExpTime(PtTmrNode* to, const PtTmrNode* from) {
  if (!to || !from) return -1;
  to->reg = from->reg;
  to->exp = from->exp;
  return 0;
}

// ---- insertion ----

namespace {
void ring_wake() {
  int fd = ptTmrWakeFd();
  if (fd >= 0) eventfd_write(fd, 1);
}
int insert_node(PtTmrNode* node, int mode);
}  // namespace

int ptTmrWakeFd() {
  // Created once, on the first call. It is non-blocking so that ptTmrWakeReset returns at once
  // when nothing has rung; a failed creation leaves -1, which the users test for.
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void ptTmrWakeReset() {
  // One read clears the whole counter, so several rings collapse into one wake-up.
  eventfd_t v;
  if (ptTmrWakeFd() >= 0) eventfd_read(ptTmrWakeFd(), &v);
}

int ptTmrInsertNodeByNodePtr(PtTmrNode* node, int mode) {
  int res = insert_node(node, mode);
  // Only a node that became the head can shorten the wait; one placed further back is reached
  // after the present head anyway.
  if (res != PT_TMR_RES_FAIL && g_pstrTmrRegHead == node) ring_wake();
  return res;
}

namespace {
// Walks past the nodes due no later than the new one and links it there, so equal expiries keep
// insertion order. In modes 1 and 2 the walk also gathers timers to the same destination: mode 1
// puts the new node behind the last of them, mode 2 pulls them out and queues them behind the new
// node.
int insert_node(PtTmrNode* node, int mode) {
  if (!node || mode < PT_TMR_INS_PLAIN || mode > PT_TMR_INS_RETX_AGAIN) return PT_TMR_RES_FAIL;
  node->next = nullptr;
  if (!g_pstrTmrRegHead) {
    g_pstrTmrRegHead = node;
    return mode == PT_TMR_INS_PLAIN ? PT_TMR_RES_PLAIN : mode == PT_TMR_INS_NEW_RETX ? PT_TMR_RES_ALONE
                                                                                        : PT_TMR_RES_NONE_HELD;
  }

  PtTmrNode* prev = nullptr;      // last node walked (insertion point)
  PtTmrNode* last_match = nullptr;
  // In mode 2 the new node itself is the one to be marked, so the walk does not look for another
  // and marked stays 0.
  PtTmrNode* first_unmarked = mode == PT_TMR_INS_RETX_AGAIN ? node : nullptr;
  PtTmrNode* chain_tail = node;   // mode 2: matches chained behind node
  int matches = 0, marked = 0;

  PtTmrNode* n = g_pstrTmrRegHead;
  while (n && not_later(n->exp, node->exp)) {
    PtTmrNode* next = n->next;
    if (mode != PT_TMR_INS_PLAIN && same_dest(n, node)) {
      ++matches;
      if (!first_unmarked) {
        if (is_mark(n->id))
          ++marked;
        else
          first_unmarked = n;
      }
      if (mode == PT_TMR_INS_NEW_RETX) {
        last_match = n;
      } else {
        // Unlink and chain behind the new node, taking its times.
        if (prev)
          prev->next = next;
        else
          g_pstrTmrRegHead = next;
        ptTmrCopyRegAndExpTime(n, node);
        n->next = nullptr;
        chain_tail->next = n;
        chain_tail = n;
        // prev stays where it is because n has left the list; advancing it would make the next
        // unlink write into the detached chain.
        n = next;
        continue;
      }
    }
    prev = n;
    n = next;
  }

  int result;
  if (mode == PT_TMR_INS_NEW_RETX && last_match) {
    // Sharing the expiry of the packet ahead keeps the list sorted although the node does not
    // stand where its own delay would put it. last_match is set only after same_dest accepted
    // node, so its pointer is a record.
    ptTmrCopyRegAndExpTime(node, last_match);
    auto* rec = static_cast<PtTxRBufRecord*>(node->ptr);
    ++rec->retries;
    link_after(last_match, node, node);
    result = PT_TMR_RES_WAITING;
  } else {
    link_after(prev, node, chain_tail);
    result = mode == PT_TMR_INS_PLAIN         ? PT_TMR_RES_PLAIN
             : mode == PT_TMR_INS_NEW_RETX    ? PT_TMR_RES_ALONE
             : chain_tail != node             ? PT_TMR_RES_CHAINED
                                              : PT_TMR_RES_NONE_HELD;
  }

  // With a parameter of 2 and four matches in mode 1, the first of them already marked, 4 - 1 = 3
  // exceeds 2 and the first unmarked one is renamed. The mark replaces its id, and that is the id
  // its callback will be given.
  if (mode != PT_TMR_INS_PLAIN && g_uiTmrSPOpType != 0 && first_unmarked &&
      static_cast<uint32_t>(matches - marked) > g_uiTmrSPOpParam)
    first_unmarked->id = 0xFFFFFFF0u | g_uiTmrSPOpType;
  return result;
}
}  // namespace

// ---- registration and removal (lock held) ----

uint32_t ptTmrRegister(uint32_t ms, uint32_t value, void* ptr, int queue_index, PtTmrCallback cb, int mode,
                       int* result) {
  // Set before the checks so that every early return reports failure.
  if (result) *result = PT_TMR_RES_FAIL;
  int32_t qid = (queue_index >= 0 && queue_index < kPtTmrQueues) ? g_siTmrMsgQIDs[queue_index] : -1;
  if (!g_blTmrInited || (qid == -1 && !cb)) return kPtTmrNone;
  if (mode < PT_TMR_INS_PLAIN || mode > PT_TMR_INS_RETX_AGAIN) return kPtTmrNone;
  PtTmrNode* node = ptTmrGetNewTmrNode();
  if (!node) return kPtTmrNone;
  node->value = value;
  node->ptr = ptr;
  node->qid = qid;
  node->cb = cb;
  node->reg = now();
  // The sub-second part may carry: from {10, 900000} with 1250 ms, usec is 1150000, giving sec 10
  // + 1 + 1 = 12 and usec 150000. The 64-bit sums keep the intermediate values from overflowing.
  int64_t usec = static_cast<int64_t>(node->reg.usec) + static_cast<int64_t>(ms % 1000) * 1000;
  node->exp.sec = static_cast<int32_t>(node->reg.sec + static_cast<int64_t>(ms / 1000) + usec / 1000000);
  node->exp.usec = static_cast<int32_t>(usec % 1000000);
  node->id = ptTmrGetNextTmrID();
  int res = ptTmrInsertNodeByNodePtr(node, mode);
  if (result) *result = res;
  if (res == PT_TMR_RES_FAIL) {
    ptTmrFreeTmrNode(node);
    return kPtTmrNone;
  }
  // Read back from the node after insertion, since mode 2 may have put a mark in place of the new
  // id.
  return node->id;
}

int ptTmrDeleteNodeByTmrID(uint32_t id, int release) {
  PtTmrNode* n = unlink_first([id](const PtTmrNode* x) { return x->id == id; });
  if (!n) return -1;
  if (release) ptTmrFreeTmrNode(n);
  return 0;
}

int ptTmrKill(uint32_t id) {
  if (!g_blTmrInited || !g_pstrTmrRegHead) return -1;
  return ptTmrDeleteNodeByTmrID(id, 1);
}

// Removes the timer of an acknowledged packet and makes what waited behind it due. ptr_out hands
// the record to the caller, which is how ptTmrKillReTxDrct learns what to remove from the store.
int ptTmrDeleteNodeByMsgSeqNo(uint16_t seq, int, void** ptr_out, int release) {
  if (ptr_out) *ptr_out = nullptr;
  PtTmrNode* prev = nullptr;
  PtTmrNode* n = unlink_first([seq](const PtTmrNode* x) { return seq_match(x, seq); }, &prev);
  if (!n) return -1;
  if (ptr_out) *ptr_out = n->ptr;

  PtTmrTime t = now();
  if (!prev) {
    // It was the head: the new head goes now when it waits for the same destination.
    if (g_pstrTmrRegHead && same_dest(g_pstrTmrRegHead, n)) g_pstrTmrRegHead->exp = t;
  } else {
    // The run directly behind it to the same destination goes to the front, due now.
    PtTmrNode* run_first = prev->next;
    PtTmrNode* run_last = nullptr;
    for (PtTmrNode* x = run_first; x && same_dest(x, n); x = x->next) {
      x->exp = t;
      run_last = x;
    }
    // Still null when the next node goes elsewhere, and then nothing moves. Otherwise the gap is
    // closed before run_last->next is overwritten: acknowledging 1 in 9, 1, 2, 3 with 9 for
    // another destination gives 2, 3, 9.
    if (run_last) {
      prev->next = run_last->next;
      run_last->next = g_pstrTmrRegHead;
      g_pstrTmrRegHead = run_first;
    }
  }
  // Freed only here because the same_dest calls above still read n.
  if (release) ptTmrFreeTmrNode(n);
  ring_wake();  // something may be due now
  return 0;
}

int ptTmrKillReTx(uint16_t seq, void** ptr_out) {
  if (ptr_out) *ptr_out = nullptr;
  if (!g_blTmrInited || !g_pstrTmrRegHead) return -1;
  return ptTmrDeleteNodeByMsgSeqNo(seq, 1, ptr_out, 1);
}

int ptTmrPutNodeFrontByMsgSeqNo(uint16_t seq) {
  PtTmrNode* n = unlink_first([seq](const PtTmrNode* x) { return seq_match(x, seq); });
  if (!n) return -1;
  n->exp = now();
  n->next = g_pstrTmrRegHead;
  g_pstrTmrRegHead = n;
  // An overdue timer may already be at the head; taking over its earlier expiry keeps the list
  // sorted.
  if (n->next && earlier(n->next->exp, n->exp)) n->exp = n->next->exp;
  ring_wake();
  return 0;
}

int ptTmrPrioReTx(uint16_t seq) {
  if (!g_blTmrInited || !g_pstrTmrRegHead) return -1;
  return ptTmrPutNodeFrontByMsgSeqNo(seq);
}

// ---- entry points ----

uint32_t ptTmrRegisterDrct(uint32_t ms, uint32_t value, void* ptr, int queue_index, PtTmrCallback cb, int mode,
                           int* result) {
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  return ptTmrRegister(ms, value, ptr, queue_index, cb, mode, result);
}

int ptTmrKillDrct(uint32_t id) {
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  return ptTmrKill(id);
}

int ptTmrKillReTxDrct(uint16_t seq, uint32_t) {
  // The whole ACK runs under the send lock, so no retransmission callback
  // (which holds it for its whole run) sees the record half removed.
  std::lock_guard<std::mutex> send(g_tPktTxSema);
  void* rec = nullptr;
  int rc;
  {
    std::lock_guard<std::mutex> lk(g_tTmrSema);
    rc = ptTmrKillReTx(seq, &rec);
  }
  // Done after the timer is gone, because ptTmrKillReTx reads the record to compare destinations.
  if (rc == 0 && rec) ptPktTxRBufRemoveNode(static_cast<PtTxRBufRecord*>(rec));
  return rc;
}

int ptTmrPrioReTxDrct(uint16_t seq, uint32_t) {
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  return ptTmrPrioReTx(seq);
}

int ptTmrKillAllDrct() {
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  if (!g_blTmrInited) return -1;
  release_all();
  return 0;
}

int ptTmrKillDrctPtr(uint32_t id, const void* ptr) {
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  // Marked timers can share an id, so the pointer is needed to tell them apart.
  PtTmrNode* n = unlink_first([&](const PtTmrNode* x) { return x->id == id && x->ptr == ptr; });
  if (!n) return -1;
  ptTmrFreeTmrNode(n);
  return 0;
}

bool ptTmrIsRunning(uint32_t id, const void* ptr) {
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  for (PtTmrNode* n = g_pstrTmrRegHead; n; n = n->next)
    if (n->id == id && n->ptr == ptr) return true;
  return false;
}

// The predicate runs with g_tTmrSema held, so it must not call an entry point that takes that
// lock. prev moves only past nodes that stay.
int ptTmrKillReTxIf(bool (*dropped)(const void* ptr, void* ctx), void* ctx) {
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  int killed = 0;
  PtTmrNode* prev = nullptr;
  for (PtTmrNode* n = g_pstrTmrRegHead; n;) {
    PtTmrNode* next = n->next;
    if (is_retx(n) && dropped(n->ptr, ctx)) {
      if (prev)
        prev->next = next;
      else
        g_pstrTmrRegHead = next;
      ptTmrFreeTmrNode(n);
      ++killed;
    } else {
      prev = n;
    }
    n = next;
  }
  return killed;
}

// ---- expiry ----

void ptTmrProcessTmrEvt(const PtTmrNode* node, std::unique_lock<std::mutex>& lk) {
  if (node->qid != -1) {
    // Value 2 carries the pointer's low 32 bits; no timer of the stack asks
    // for a queue message with a pointer.
    ptMsgQSendType2Msg(node->qid, 6, 1, node->id, node->value,
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(node->ptr)));
  }
  if (node->cb) {
    lk.unlock();
    node->cb(node->id, node->value, node->ptr);
    lk.lock();
  }
}

void ptTmrAppTimerProcess() {
  std::unique_lock<std::mutex> lk(g_tTmrSema);
  if (!g_blTmrInited || !g_pstrTmrRegHead) return;
  // Read once per pass, so timers falling due after this moment wait for a later pass, however
  // long the callbacks take.
  PtTmrTime t = now();
  while (g_blTmrInited && g_pstrTmrRegHead && not_later(g_pstrTmrRegHead->exp, t)) {
    // A copy, because the callback or another thread may free the node while the lock is released.
    PtTmrNode copy = *g_pstrTmrRegHead;
    ptTmrProcessTmrEvt(&copy, lk);
    // The node stays listed during its callback, so ptTmrIsRunning still finds it then. Looking it
    // up again by id copes with a callback that killed its own timer: the lookup fails and the
    // result is ignored.
    ptTmrDeleteNodeByTmrID(copy.id, 1);
  }
}

int ptTmrMSleep(uint32_t ms) {
  bsp::sleep_ms(ms);
  return 0;
}
