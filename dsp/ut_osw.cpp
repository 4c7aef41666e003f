// DSP library OS wrappers: threads, semaphores, mutexes, time of day, and
// the start and stop of the OS layer.
#include "dsp/ut_osw.h"

#include <cerrno>
#include <new>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include "board/bsp.h"
#include "dsp/ut_log.h"
#include "dsp/ut_timer.h"
#include "platform/log.h"
#include "platform/thread.h"

struct UT_Thread {
  pthread_t id;
};

// A counting semaphore whose timed wait runs on the monotonic clock (a
// mutex, a condition on CLOCK_MONOTONIC and the count).
struct UT_Sem {
  pthread_mutex_t m;
  pthread_cond_t c;
  uint32_t count;
};

struct UT_Mutex {
  pthread_mutex_t m;
};

UT_Thread** pstT38Thread_g = nullptr;

namespace {
constexpr uint64_t kNsPerSec = 1000000000u, kNsPerMs = 1000000u;

// The host's monotonic time at which a look of ms of board time ends: the
// board's time scale shortens it, and on a clock that a test drives it is a
// short look (the clock steps without time passing).
timespec host_deadline(int64_t ms) {
  ms = bsp::deadline_wait_ms(ms);
  timespec len{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  bsp::scale_timespec(&len);
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += len.tv_sec;
  at.tv_nsec += len.tv_nsec;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}
}  // namespace

UT_Thread* UT_ThreadCreate(UT_ThreadFn fn, void* arg) {
  auto* t = new (std::nothrow) UT_Thread;
  if (!t) return nullptr;
  if (thread_start(&t->id, fn, arg, {.joinable = true}) != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

UT_Thread* UT_ThreadCreate_1(UT_ThreadFn fn, void* arg) {
  UT_Thread* t = UT_ThreadCreate(fn, arg);
  if (t && pstT38Thread_g) pstT38Thread_g[0] = t;
  return t;
}

int UT_ThreadDetach(UT_Thread* t) { return t ? pthread_detach(t->id) : -1; }
int UT_ThreadCancel(UT_Thread* t) { return t ? pthread_cancel(t->id) : -1; }
int UT_ThreadJoin(UT_Thread* t) { return t ? pthread_join(t->id, nullptr) : -1; }
void UT_ThreadFree(UT_Thread* t) { delete t; }
void UT_ThreadTestCancel() { pthread_testcancel(); }
bool UT_ThreadIsSelf(const UT_Thread* t) { return t && pthread_equal(t->id, pthread_self()); }

UT_Sem* UT_SemInit(uint32_t initial) {
  auto* p = new (std::nothrow) UT_Sem;
  if (!p) return nullptr;
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  bool ok = pthread_mutex_init(&p->m, nullptr) == 0;
  if (ok && pthread_cond_init(&p->c, &a) != 0) {
    pthread_mutex_destroy(&p->m);
    ok = false;
  }
  pthread_condattr_destroy(&a);
  if (!ok) {
    delete p;
    return nullptr;
  }
  p->count = initial;
  return p;
}

UT_TimeSpec UT_SemDeadline(UT_TimeSpec now, uint32_t ms) {
  UT_TimeSpec dl{};
  dl.tv_sec = now.tv_sec + ms / 1000;
  long msec = static_cast<long>(ms % 1000) + now.tv_nsec / 1000000L;
  if (msec >= 1000) {
    msec -= 1000;
    dl.tv_sec += 1;
  }
  dl.tv_nsec = msec * 1000000L;
  return dl;
}

int UT_SemWait(UT_Sem* sem, uint32_t ms) {
  if (!sem) {
    UT_ErrorLog(LOG_MOD_UT, "UT_SemWait:SSem pointer is NULL\n");
    return -1;
  }
  // The deadline stands on the seam's monotonic clock in board time; each
  // look waits on the host's monotonic clock for what is left of it.
  uint64_t end = 0;
  if (ms != UT_WAIT_FOREVER) {
    const uint64_t now = bsp::mono_ns();
    UT_TimeSpec d = UT_SemDeadline({static_cast<int64_t>(now / kNsPerSec), static_cast<long>(now % kNsPerSec)}, ms);
    end = static_cast<uint64_t>(d.tv_sec) * kNsPerSec + static_cast<uint64_t>(d.tv_nsec);
  }
  pthread_mutex_lock(&sem->m);
  while (sem->count == 0) {
    if (ms == UT_WAIT_FOREVER) {
      pthread_cond_wait(&sem->c, &sem->m);
      continue;
    }
    const uint64_t now = bsp::mono_ns();
    if (now >= end) break;
    timespec at = host_deadline(static_cast<int64_t>((end - now + kNsPerMs - 1) / kNsPerMs));
    pthread_cond_timedwait(&sem->c, &sem->m, &at);
  }
  bool taken = sem->count > 0;
  if (taken) sem->count--;
  pthread_mutex_unlock(&sem->m);
  return taken ? 0 : -1;
}

int UT_SemPost(UT_Sem* sem) {
  if (!sem) {
    UT_ErrorLog(LOG_MOD_UT, "UT_SemPost:SSem pointer is NULL\n");
    return -1;
  }
  pthread_mutex_lock(&sem->m);
  sem->count++;
  pthread_cond_signal(&sem->c);
  pthread_mutex_unlock(&sem->m);
  return 0;
}

int UT_SemDestroy(UT_Sem* sem) {
  if (!sem) return -1;
  int rc = pthread_cond_destroy(&sem->c);
  int rm = pthread_mutex_destroy(&sem->m);
  delete sem;
  return rc ? rc : rm;
}

UT_Mutex* UT_MutexInit() {
  auto* m = new (std::nothrow) UT_Mutex;
  if (!m) return nullptr;
  if (pthread_mutex_init(&m->m, nullptr) != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

int UT_MutexLock(UT_Mutex* m) {
  if (!m) return -1;
  int rc = pthread_mutex_lock(&m->m);
  if (rc != 0) UT_ErrorLog(LOG_MOD_UT, "ERROR while locking Mutex\n");
  return rc;
}

int UT_MutexUnLock(UT_Mutex* m) { return m ? pthread_mutex_unlock(&m->m) : -1; }

void UT_MutexDestroy(UT_Mutex* m) {
  if (m) pthread_mutex_destroy(&m->m);
}

void UT_MutexFree(UT_Mutex* m) { delete m; }

int UT_GetTimeOfDay(UT_TimeVal* tv) {
  timeval t{};
  int rc = gettimeofday(&t, nullptr);
  if (tv) {
    tv->ulSec = static_cast<uint32_t>(t.tv_sec);
    tv->ulNsec = static_cast<uint32_t>(t.tv_usec) * 1000u;
  }
  return rc;
}

int UT_OSWInit() {
  UT_TimerInit();
  UT_InitLog();
  return 0;
}

int UT_OSWClose() {
  UT_TimerShutDown();
  UT_CloseLog();
  return 0;
}

int UT_Init() {
  int rc = UT_OSWInit();
  return rc == -1 ? -1 : 0;
}

int UT_Close() { return UT_OSWClose(); }
