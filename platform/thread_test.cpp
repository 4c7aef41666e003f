// Thread start: the stack, name and detach state a thread gets, and a start
// that fails.
#include "platform/thread.h"

#include <atomic>
#include <cstring>
#include <limits.h>
#include <string>

#include <gtest/gtest.h>

namespace {

// What a thread finds of itself.
struct Seen {
  size_t stack = 0;
  int detach = -1;
  char name[16] = {};
  std::atomic<bool> done{false};
};

void* look(void* p) {
  auto* s = static_cast<Seen*>(p);
  pthread_attr_t a;
  if (pthread_getattr_np(pthread_self(), &a) == 0) {
    pthread_attr_getstacksize(&a, &s->stack);
    pthread_attr_getdetachstate(&a, &s->detach);
    pthread_attr_destroy(&a);
  }
  pthread_getname_np(pthread_self(), s->name, sizeof s->name);
  s->done = true;
  return nullptr;
}

size_t default_stack() {
  pthread_attr_t a;
  pthread_attr_init(&a);
  size_t n = 0;
  pthread_attr_getstacksize(&a, &n);
  pthread_attr_destroy(&a);
  return n;
}

// Starts a joinable thread that looks at itself, and joins it.
void start_joined(ThreadSpec spec, Seen* s) {
  spec.joinable = true;
  pthread_t t{};
  ASSERT_EQ(thread_start(&t, look, s, spec), 0);
  pthread_join(t, nullptr);
}

TEST(ThreadStart, StackNameAndDetachStateAsAsked) {
  // No stack size: the default attributes' stack (what the C library gives
  // a thread of its own accord, far above the minimum).
  Seen d;
  start_joined({.name = "Init_Task"}, &d);
  ASSERT_TRUE(d.done);
  EXPECT_EQ(d.stack, default_stack());
  EXPECT_GT(d.stack, static_cast<size_t>(PTHREAD_STACK_MIN));
  EXPECT_STREQ(d.name, "Init_Task");
  EXPECT_EQ(d.detach, PTHREAD_CREATE_JOINABLE);

  // A size given is given at least (sanitizer builds more); one below the
  // minimum gets the minimum. The kernel keeps 15 characters of a name.
  Seen g;
  start_joined({.name = "_UartThreadTcpTrace", .stack = 32768}, &g);
  EXPECT_GE(g.stack, 32768u);
  EXPECT_LT(g.stack, default_stack());
  EXPECT_STREQ(g.name, std::string("_UartThreadTcpTrace").substr(0, 15).c_str());
  Seen m;
  start_joined({.stack = 8192}, &m);
  EXPECT_GE(m.stack, static_cast<size_t>(PTHREAD_STACK_MIN));

  // Detached: nobody joins it.
  Seen det;
  ASSERT_EQ(thread_start(nullptr, look, &det, {.name = "x"}), 0);
  while (!det.done) sched_yield();
  EXPECT_EQ(det.detach, PTHREAD_CREATE_DETACHED);

  // A priority under the default policy that Linux refuses does not stop
  // the start.
  Seen p;
  start_joined({.priority = 8}, &p);
  EXPECT_TRUE(p.done);
}

TEST(ThreadStart, FailureIsReportedAndNothingRuns) {
  Seen s;
  pthread_t t = 77;
  // A stack no address space holds.
  EXPECT_NE(thread_start(&t, look, &s, {.stack = size_t{1} << 50, .joinable = true}), 0);
  EXPECT_EQ(t, 77u) << "the handle stays as it was";
  EXPECT_FALSE(s.done);
  EXPECT_NE(thread_start(&t, nullptr, nullptr, {}), 0);
}

}  // namespace
