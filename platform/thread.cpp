// Thread start (see thread.h).
#include "platform/thread.h"

#include <cerrno>
#include <cstring>
#include <limits.h>
#include <new>

namespace {

// What the new thread needs before it runs its function: it names itself,
// so a detached thread that ends at once is never named after its end.
struct Start {
  void* (*fn)(void*);
  void* arg;
  char name[16];
};

void* run(void* p) {
  Start s = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  if (s.name[0]) pthread_setname_np(pthread_self(), s.name);
  return s.fn(s.arg);
}

size_t stack_of(size_t asked) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  asked *= 8;
#endif
  const size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
  return asked < least ? least : asked;
}

}  // namespace

int thread_start(pthread_t* t, void* (*fn)(void*), void* arg, const ThreadSpec& spec) {
  if (!fn) return EINVAL;
  auto* s = new (std::nothrow) Start{fn, arg, {}};
  if (!s) return ENOMEM;
  if (spec.name) std::strncpy(s->name, spec.name, sizeof s->name - 1);
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    delete s;
    return rc;
  }
  if (spec.stack) rc = pthread_attr_setstacksize(&attr, stack_of(spec.stack));
  if (rc == 0 && spec.priority >= 0) {
    sched_param sp{};
    sp.sched_priority = spec.priority;
    pthread_attr_setschedparam(&attr, &sp);  // refused under the default policy unless 0: ignored
  }
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, spec.joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  // The id goes straight into *t, which so holds it before the thread runs
  // (a thread may look for its own handle).
  pthread_t local{};
  pthread_t* into = t ? t : &local;
  const pthread_t before = *into;
  if (rc == 0) rc = pthread_create(into, &attr, run, s);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    *into = before;
    delete s;
  }
  return rc;
}
