// DSP library timer service: the timer list in expiry order and the thread
// that scans it once a second and calls the callbacks of expired timers.
// Expiries count whole seconds of the monotonic seam clock from the start.
#pragma once

#include <cstdint>

struct UT_Thread;
struct UT_Mutex;

using UT_TimerCallback = void (*)(void*);

// One timer, owned by its creator; the list only refers to it.
struct UT_Timer {
  uint32_t ulExpiry;  // seconds since ulBaseTime_g
  UT_TimerCallback pfnCallback;
  void* pvData;
};

struct UT_TimerNode {
  uint32_t ulKey;  // the expiry
  UT_Timer* pstItem;
  UT_TimerNode* pstNext;
};

struct UT_TimerList {
  UT_TimerNode* pstFirst;
  UT_TimerNode* pstLast;
  uint32_t ulCount;
};

extern UT_TimerList* pstTimerLinklist_g;
extern UT_Mutex* pstTimerMutex_g;
extern uint32_t ulBaseTime_g;
extern UT_Thread* pstThread_g;

int UT_TimerInit();
void UT_TimerShutDown();
UT_Timer* UT_CreateTimer();
// Arms the timer for seconds from now; a timer started again while armed
// gets a second entry.
void UT_StartTimer(UT_Timer* t, uint32_t seconds, UT_TimerCallback cb, void* data);
void UT_StopTimer(UT_Timer* t);
// Disarms and frees the timer. When its callback is running on the timer
// thread, waits until it has returned (the callback's data may go with it).
void UT_DeleteTimer(UT_Timer* t);
// On the timer thread, inside a callback: true once another thread has
// stopped or deleted the callback's timer since it fired. A callback that
// waits for a lock gives up then: whoever stopped the timer ended what it
// was timing, and one deleting it waits for the callback, perhaps holding
// that lock. False on every other thread.
bool UT_TimerCancelled();
void* UT_TimerThread(void*);
// Seconds on the service's clock (since ulBaseTime_g).
uint32_t UT_TimerNow();

// Timer-list routines (used by the timer service).
UT_TimerList* UT_create_linklist();
int UT_add_node_beg(UT_TimerList* l, UT_Timer* item, uint32_t key);
int UT_add_node_end(UT_TimerList* l, UT_Timer* item, uint32_t key);
int UT_add_node_sorted_timer(UT_TimerList* l, UT_Timer* item, uint32_t key);
int UT_add_node_sorted(UT_TimerList* l, UT_Timer* item, uint32_t key);
UT_Timer* UT_delete_node(UT_TimerList* l, UT_Timer* item);
UT_Timer* UT_delete_node_beg(UT_TimerList* l);
int UT_compare_first_entry(UT_TimerList* l, uint32_t now);
int UT_modulo_compare(uint32_t a, uint32_t b);
UT_TimerNode* UT_get_node_beg(UT_TimerList* l);
uint32_t UT_get_first_entry_ID(UT_TimerList* l);
void UT_display_lnl(UT_TimerList* l);
void* UT_calloc(uint32_t count, uint32_t size);
