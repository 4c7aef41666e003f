// DSP library OS wrappers: threads, counting semaphores with a timed wait
// (used as locks and as completion signals), mutexes, time of day, and the
// start and stop of the library's OS layer (timer service and log lock).
#pragma once

#include <cstdint>

struct UT_Thread;
struct UT_Sem;
struct UT_Mutex;

using UT_ThreadFn = void* (*)(void*);

// Threads with default attributes; NULL when the handle cannot be had or
// the thread cannot be started.
UT_Thread* UT_ThreadCreate(UT_ThreadFn fn, void* arg);
// As UT_ThreadCreate, and the handle is also stored in the first slot of the
// application's per-port T.38 thread array when the application has set it.
UT_Thread* UT_ThreadCreate_1(UT_ThreadFn fn, void* arg);
extern UT_Thread** pstT38Thread_g;
// The system call's result; -1 for a NULL handle.
int UT_ThreadDetach(UT_Thread* t);
int UT_ThreadCancel(UT_Thread* t);
int UT_ThreadJoin(UT_Thread* t);
void UT_ThreadFree(UT_Thread* t);
void UT_ThreadTestCancel();
// True when t is the calling thread.
bool UT_ThreadIsSelf(const UT_Thread* t);

constexpr uint32_t UT_WAIT_FOREVER = 0xFFFFFFFEu;

UT_Sem* UT_SemInit(uint32_t initial);
// 0 taken; -1 time-out, error or NULL semaphore. UT_WAIT_FOREVER waits
// without limit. The deadline is board time on the seam's monotonic clock
// (bsp::mono_ns), which no step of the wall clock moves (the gateway steps
// its wall clock from the peer's time).
int UT_SemWait(UT_Sem* sem, uint32_t ms);
int UT_SemPost(UT_Sem* sem);
int UT_SemDestroy(UT_Sem* sem);

struct UT_TimeSpec {
  int64_t tv_sec;
  long tv_nsec;
};
// The absolute deadline of a wait of ms from now: seconds + ms / 1000, the
// milliseconds (ms mod 1000 + now's whole milliseconds) carried at 1000.
UT_TimeSpec UT_SemDeadline(UT_TimeSpec now, uint32_t ms);

UT_Mutex* UT_MutexInit();
// 0 or the error; -1 for NULL.
int UT_MutexLock(UT_Mutex* m);
int UT_MutexUnLock(UT_Mutex* m);
// Destroys the mutex; the memory stays with the caller (UT_MutexFree).
void UT_MutexDestroy(UT_Mutex* m);
void UT_MutexFree(UT_Mutex* m);

struct UT_TimeVal {
  uint32_t ulSec;
  uint32_t ulNsec;
};
// Time of day; the nanoseconds are the microseconds x 1000.
int UT_GetTimeOfDay(UT_TimeVal* tv);

// The library's OS layer: timer service and log lock.
int UT_OSWInit();
int UT_OSWClose();
int UT_Init();
int UT_Close();
