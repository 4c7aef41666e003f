// Thread start: the one way the program starts a thread, with the name,
// stack size and scheduling priority its owner asks for.
#pragma once

#include <pthread.h>

#include <cstddef>

struct ThreadSpec {
  // For thread lists (ps, top, a debugger, a sanitizer's report): the
  // kernel keeps 15 characters. The thread-name registry is the thread's
  // own business. nullptr: the thread keeps the process's name.
  const char* name = nullptr;
  // Bytes; 0 takes the default attributes' stack. A size below the C
  // library's minimum gets the minimum; sanitizer builds get eight times
  // the size, their instrumentation needs it.
  size_t stack = 0;
  // Scheduling parameter under the default policy, where Linux takes only 0
  // and refuses any other: the thread is then made without it. -1: none.
  int priority = -1;
  bool joinable = false;  // else detached
};

// Starts fn(arg); 0, or the error number of the failed step (then no
// thread exists and *t is left as it was). t may be null for a detached
// thread nobody names again.
int thread_start(pthread_t* t, void* (*fn)(void*), void* arg, const ThreadSpec& spec);
