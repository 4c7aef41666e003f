// DSP library timer service: the timer list, its routines and the 1-second
// timer thread.
#include "dsp/ut_timer.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <time.h>

#include "board/bsp.h"
#include "dsp/ut_osw.h"
#include "platform/log.h"

// Entries are kept in ascending expiry order, so the timer thread need only look at the first. The
// list routines take no lock themselves; the timer calls hold pstTimerMutex_g around them.
UT_TimerList* pstTimerLinklist_g = nullptr;
UT_Mutex* pstTimerMutex_g = nullptr;
// Clock seconds at UT_TimerInit; expiries count from here.
uint32_t ulBaseTime_g = 0;
UT_Thread* pstThread_g = nullptr;

namespace {
UT_Sem* g_stop = nullptr;          // posted to end the timer thread
UT_Timer* g_running = nullptr;     // timer whose callback runs now (under the mutex)
bool g_cancelled = false;          // another thread stopped or deleted it since (under the mutex)
// Set once by the timer thread, so code can tell whether it runs inside a callback.
thread_local bool t_timer_thread = false;

// Under the mutex: t's entries are gone; a callback of t in progress hears
// of it, unless t is stopped from inside that callback.
void cancel_running(const UT_Timer* t) {
  if (t == g_running && !t_timer_thread) g_cancelled = true;
}

// Truncated to 32 bits; the unsigned subtraction in UT_TimerNow still gives the right distance if
// this value wraps.
uint32_t mono_seconds() { return static_cast<uint32_t>(bsp::mono_ns() / 1000000000ull); }

// The zeroed memory leaves pstNext null, which UT_add_node_end relies on for the new tail.
UT_TimerNode* new_node(UT_Timer* item, uint32_t key) {
  auto* n = static_cast<UT_TimerNode*>(UT_calloc(1, sizeof(UT_TimerNode)));
  if (!n) return nullptr;
  n->ulKey = key;
  n->pstItem = item;
  return n;
}

void pause_1ms() { bsp::sleep_ms(1); }
}  // namespace

void* UT_calloc(uint32_t count, uint32_t size) { return std::calloc(count, size); }

uint32_t UT_TimerNow() { return mono_seconds() - ulBaseTime_g; }

UT_TimerList* UT_create_linklist() { return static_cast<UT_TimerList*>(UT_calloc(1, sizeof(UT_TimerList))); }

// A null list and a failed allocation share the result 255, and the list is then unchanged.
int UT_add_node_beg(UT_TimerList* l, UT_Timer* item, uint32_t key) {
  UT_TimerNode* n = l ? new_node(item, key) : nullptr;
  if (!n) {
    UT_ErrorLog(LOG_MOD_UT, "Not enough memory");
    return 255;
  }
  n->pstNext = l->pstFirst;
  l->pstFirst = n;
  if (!l->pstLast) l->pstLast = n;
  l->ulCount++;
  return 0;
}

int UT_add_node_end(UT_TimerList* l, UT_Timer* item, uint32_t key) {
  UT_TimerNode* n = l ? new_node(item, key) : nullptr;
  if (!n) {
    UT_ErrorLog(LOG_MOD_UT, "Not enough memory");
    return 255;
  }
  if (l->pstLast)
    l->pstLast->pstNext = n;
  else
    l->pstFirst = n;
  l->pstLast = n;
  l->ulCount++;
  return 0;
}

namespace {
// Front when empty or the first key is not smaller, end when the key is not
// smaller than the last, else before the first larger key (after equal ones).
int insert_sorted(UT_TimerList* l, UT_Timer* item, uint32_t key, int fail) {
  // fail is the caller's error value, since the two public versions differ only in that: -1 or
  // 255.
  if (!l) return fail;
  // A key equal to the first goes in front of it, so of timers due at that same second the one
  // started last fires first.
  if (!l->pstFirst || l->pstFirst->ulKey >= key) return UT_add_node_beg(l, item, key) ? fail : 0;
  if (key >= l->pstLast->ulKey) return UT_add_node_end(l, item, key) ? fail : 0;
  UT_TimerNode* n = new_node(item, key);
  if (!n) return fail;
  // The first key is known to be smaller, so the search begins behind it. Adding 5 to 2, 5, 5, 9
  // puts it between the second 5 and 9.
  UT_TimerNode* prev = l->pstFirst;
  while (prev->pstNext && prev->pstNext->ulKey <= key) prev = prev->pstNext;
  n->pstNext = prev->pstNext;
  prev->pstNext = n;
  l->ulCount++;
  return 0;
}
}  // namespace

int UT_add_node_sorted_timer(UT_TimerList* l, UT_Timer* item, uint32_t key) { return insert_sorted(l, item, key, -1); }

int UT_add_node_sorted(UT_TimerList* l, UT_Timer* item, uint32_t key) { return insert_sorted(l, item, key, 255); }

// Removes the first entry that refers to the timer and frees only the entry; the timer itself goes
// back to the caller.
UT_Timer* UT_delete_node(UT_TimerList* l, UT_Timer* item) {
  if (!l || !l->pstFirst) {
    VLOG(LOG_MOD_UT, 4, "UT_delete_node: Link LIST EMPTY!!!\n");
    return nullptr;
  }
  UT_TimerNode* prev = nullptr;
  for (UT_TimerNode* n = l->pstFirst; n; prev = n, n = n->pstNext) {
    if (n->pstItem != item) continue;
    if (prev)
      prev->pstNext = n->pstNext;
    else
      l->pstFirst = n->pstNext;
    // When the tail goes, prev takes over, or null if the list is now empty.
    if (l->pstLast == n) l->pstLast = prev;
    l->ulCount--;
    std::free(n);
    return item;
  }
  return nullptr;
}

UT_Timer* UT_delete_node_beg(UT_TimerList* l) {
  if (!l || !l->pstFirst) {
    VLOG(LOG_MOD_UT, 4, "UT_delete_node_beg:Link LIST EMPTY!!!");
    return nullptr;
  }
  UT_TimerNode* n = l->pstFirst;
  l->pstFirst = n->pstNext;
  if (!l->pstFirst) l->pstLast = nullptr;
  l->ulCount--;
  UT_Timer* item = n->pstItem;
  std::free(n);
  return item;
}

// Returns 0 when expiry a has been reached at time b, else 2: 40 against 45 gives 0, and 45
// against 40 gives 2.
int UT_modulo_compare(uint32_t a, uint32_t b) {
  if (a == b || a < b) return 0;
  // An expiry in the last 100 values before the wrap counts as reached while the time is below
  // 100: 0xFFFFFFF0 at time 5 gives 0.
  if (a >= 0xFFFFFF9Cu && b < 100) return 0;  // due across the 32-bit wrap
  return 2;
}

int UT_compare_first_entry(UT_TimerList* l, uint32_t now) {
  // 255 is neither of the two due results, 0 and 1, so the timer thread treats an empty list as
  // nothing to do.
  if (!l || !l->pstFirst) return 255;
  if (l->pstFirst->ulKey == now) return 1;
  return UT_modulo_compare(l->pstFirst->ulKey, now);
}

UT_TimerNode* UT_get_node_beg(UT_TimerList* l) { return l ? l->pstFirst : nullptr; }

uint32_t UT_get_first_entry_ID(UT_TimerList* l) {
  if (!l || !l->pstFirst) {
    VLOG(LOG_MOD_UT, 4, "Linklist not initialise");
    return 0xFFFFFFFFu;
  }
  return l->pstFirst->ulKey;
}

void UT_display_lnl(UT_TimerList* l) {
  for (UT_TimerNode* n = l ? l->pstFirst : nullptr; n; n = n->pstNext) std::printf("%u \n", n->ulKey);
}

int UT_TimerInit() {
  pstTimerLinklist_g = UT_create_linklist();
  if (!pstTimerLinklist_g) {
    UT_ErrorLog(LOG_MOD_UT, "Unable to initialize linklist for timer");
    return -1;
  }
  pstTimerMutex_g = UT_MutexInit();
  g_stop = UT_SemInit(0);
  ulBaseTime_g = mono_seconds();
  // Started last, because the thread uses the list, the mutex, the stop semaphore and the base
  // time straight away.
  pstThread_g = UT_ThreadCreate(UT_TimerThread, nullptr);
  if (!pstTimerMutex_g || !g_stop || !pstThread_g) {
    UT_TimerShutDown();
    return -1;
  }
  return 0;
}

void UT_TimerShutDown() {
  if (pstThread_g) {
    // The post ends the thread's one-second wait early, and the join ensures that nothing uses the
    // list, mutex or semaphore when they are freed below. The thread looks at the semaphore only
    // when no timer is due, so timers already due still fire first.
    UT_SemPost(g_stop);
    UT_ThreadJoin(pstThread_g);
    UT_ThreadFree(pstThread_g);
    pstThread_g = nullptr;
  }
  // Timers still in the list are freed along with it, so their handles are dead afterwards.
  if (pstTimerLinklist_g) {
    while (UT_Timer* t = UT_delete_node_beg(pstTimerLinklist_g)) std::free(t);
    std::free(pstTimerLinklist_g);
    pstTimerLinklist_g = nullptr;
  }
  if (pstTimerMutex_g) {
    UT_MutexDestroy(pstTimerMutex_g);
    UT_MutexFree(pstTimerMutex_g);
    pstTimerMutex_g = nullptr;
  }
  UT_SemDestroy(g_stop);
  g_stop = nullptr;
}

UT_Timer* UT_CreateTimer() {
  auto* t = static_cast<UT_Timer*>(UT_calloc(1, sizeof(UT_Timer)));
  if (!t) UT_ErrorLog(LOG_MOD_UT, "Timer_create:No Memory Avilable");
  return t;
}

// Arms the timer once. The callback's data must not be null, or the call only logs and the timer
// stays unarmed.
void UT_StartTimer(UT_Timer* t, uint32_t seconds, UT_TimerCallback cb, void* data) {
  if (!data) {
    UT_ErrorLog(LOG_MOD_UT, "Timer Data passed is NULL");
    return;
  }
  if (!t) return;
  if (UT_MutexLock(pstTimerMutex_g) != 0) {
    UT_MutexUnLock(pstTimerMutex_g);
    return;
  }
  // At time 40 a delay of 5 gives expiry 45. The clock is cut to whole seconds, so this point can
  // lie up to a second less than the delay away.
  t->ulExpiry = seconds + UT_TimerNow();
  t->pfnCallback = cb;
  t->pvData = data;
  if (UT_add_node_sorted_timer(pstTimerLinklist_g, t, t->ulExpiry) != 0)
    UT_ErrorLog(LOG_MOD_UT, "UT_StartTimer: Error While starting Timer\n");
  UT_MutexUnLock(pstTimerMutex_g);
}

// Does not wait for a callback already running; that one can learn of the stop through
// UT_TimerCancelled. UT_DeleteTimer is the call that waits.
void UT_StopTimer(UT_Timer* t) {
  VLOG(LOG_MOD_UT, 1, "UT_StopTimer: ENTRY\n");
  if (t && pstTimerLinklist_g && UT_MutexLock(pstTimerMutex_g) == 0) {
    if (pstTimerLinklist_g->pstFirst) UT_delete_node(pstTimerLinklist_g, t);
    cancel_running(t);
    UT_MutexUnLock(pstTimerMutex_g);
  }
  VLOG(LOG_MOD_UT, 1, "UT_StopTimer: EXIT\n");
}

void UT_DeleteTimer(UT_Timer* t) {
  if (!t) return;
  if (pstTimerLinklist_g && UT_MutexLock(pstTimerMutex_g) == 0) {
    // Each UT_StartTimer adds an entry and UT_delete_node takes out one, so this repeats until
    // none refers to the timer that is about to be freed.
    while (pstTimerLinklist_g->pstFirst && UT_delete_node(pstTimerLinklist_g, t)) {
    }
    cancel_running(t);
    // A callback of this timer in progress ends before its data can go.
    while (g_running == t && !UT_ThreadIsSelf(pstThread_g)) {
      // The mutex must be given up while waiting, since the timer thread needs it to clear
      // g_running. A callback deleting its own timer skips the wait, which could never end.
      UT_MutexUnLock(pstTimerMutex_g);
      pause_1ms();
      UT_MutexLock(pstTimerMutex_g);
    }
    UT_MutexUnLock(pstTimerMutex_g);
  }
  std::free(t);
}

// Lets a long callback ask whether its timer was stopped or deleted meanwhile. The timer thread
// holds no mutex during a callback, so taking it here cannot deadlock.
bool UT_TimerCancelled() {
  if (!t_timer_thread) return false;
  UT_MutexLock(pstTimerMutex_g);
  bool c = g_cancelled;
  UT_MutexUnLock(pstTimerMutex_g);
  return c;
}

void* UT_TimerThread(void*) {
  pthread_setname_np(pthread_self(), "UT_TimerThread");  // for thread lists
  t_timer_thread = true;
  for (;;) {
    std::fflush(stdout);
    UT_ThreadTestCancel();
    UT_MutexLock(pstTimerMutex_g);
    int due = UT_compare_first_entry(pstTimerLinklist_g, UT_TimerNow());
    // 0 is overdue and 1 is due this second; 2 and 255 mean nothing to fire.
    if (due != 0 && due != 1) {
      UT_MutexUnLock(pstTimerMutex_g);
      // The stop semaphore doubles as the pause between looks, so a stop is noticed at once. After
      // a callback the loop looks again without this pause, so timers due together run back to
      // back.
      if (UT_SemWait(g_stop, 1000) == 0) return nullptr;
      continue;
    }
    // Remove before the call, so the callback may arm its own timer again.
    UT_Timer* t = UT_delete_node_beg(pstTimerLinklist_g);
    // Set under the same lock as the removal, so another thread finds the timer either in the list
    // or running, with no gap between.
    g_running = t;
    g_cancelled = false;
    // Copied while the mutex is held: the callback may delete its own timer, so t is not read
    // after this.
    UT_TimerCallback cb = t->pfnCallback;
    void* data = t->pvData;
    UT_MutexUnLock(pstTimerMutex_g);
    // Called without the mutex, so the callback can start, stop and delete timers.
    if (cb) cb(data);
    UT_MutexLock(pstTimerMutex_g);
    // Ends the wait of a UT_DeleteTimer in another thread, which may then free the timer.
    g_running = nullptr;
    UT_MutexUnLock(pstTimerMutex_g);
  }
}
