#include "dsp/ut_osw.h"

#include <cerrno>
#include <new>
#include <semaphore.h>
#include <sys/time.h>

#include "platform/log.h"

struct UT_Sem {
  sem_t s;
};

UT_Sem* UT_SemInit(uint32_t initial) {
  auto* p = new (std::nothrow) UT_Sem;
  if (!p) return nullptr;
  if (sem_init(&p->s, 0, initial) != 0) {
    delete p;
    return nullptr;
  }
  return p;
}

int UT_SemWait(UT_Sem* sem, uint32_t ms) {
  if (!sem) {
    UT_ErrorLog(LOG_MOD_UT, "UT_SemWait:SSem pointer is NULL\n");
    return -1;
  }
  if (ms == UT_WAIT_FOREVER) {
    while (sem_wait(&sem->s) != 0)
      if (errno != EINTR) return -1;
    return 0;
  }
  // Deadline on the wall clock: seconds + ms/1000, carry the milliseconds.
  timeval now{};
  gettimeofday(&now, nullptr);
  timespec dl{};
  dl.tv_sec = now.tv_sec + ms / 1000;
  long msec = static_cast<long>(ms % 1000) + now.tv_usec / 1000;
  if (msec >= 1000) {
    msec -= 1000;
    dl.tv_sec += 1;
  }
  dl.tv_nsec = msec * 1000000L;
  while (sem_timedwait(&sem->s, &dl) != 0)
    if (errno != EINTR) return -1;
  return 0;
}

int UT_SemPost(UT_Sem* sem) {
  if (!sem) {
    UT_ErrorLog(LOG_MOD_UT, "UT_SemPost:SSem pointer is NULL\n");
    return -1;
  }
  return sem_post(&sem->s) == 0 ? 0 : -1;
}

int UT_SemDestroy(UT_Sem* sem) {
  if (!sem) return -1;
  int rc = sem_destroy(&sem->s);
  delete sem;
  return rc;
}
