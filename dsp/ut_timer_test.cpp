// The 1-second timer service: expiry order, equal expiries, stop, delete,
// re-arming from a callback, the due rule across the wrap. Time is the
// driven seam clock; the timer thread scans it once a second of it.
#include "dsp/ut_timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "dsp/ut_osw.h"

namespace {

std::mutex g_mu;
std::vector<std::string> g_fired;

// Callbacks counted and waited for on the host's clock: the seam's clock,
// which a timed UT_SemWait runs on, stands still while the test drives it.
struct Signal {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  void post() {
    std::lock_guard<std::mutex> g(mu);
    count++;
    cv.notify_all();
  }
  bool wait(int ms) {
    std::unique_lock<std::mutex> g(mu);
    if (!cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return count > 0; })) return false;
    count--;
    return true;
  }
} g_signal;

void note(void* p) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_fired.push_back(static_cast<const char*>(p));
  }
  g_signal.post();
}

class UtTimerConcurrency : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    sim::clock_drive(true);
    g_fired.clear();
    g_signal.count = 0;
    ASSERT_EQ(UT_TimerInit(), 0);
  }
  void TearDown() override {
    UT_TimerShutDown();
    sim::clock_drive(false);
  }
  // Moves the clock and waits for n callbacks (the thread scans once a second).
  bool advance_and_wait(uint32_t seconds, int n) {
    sim::clock_advance_ns(uint64_t(seconds) * 1000000000ull);
    for (int i = 0; i < n; i++)
      if (!g_signal.wait(5000)) return false;
    return true;
  }
  std::vector<std::string> fired() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_fired;
  }
};

TEST_F(UtTimerConcurrency, FiresInExpiryOrderAndEqualExpiriesLastArmedFirst) {
  UT_Timer* a = UT_CreateTimer();
  UT_Timer* b = UT_CreateTimer();
  UT_Timer* c = UT_CreateTimer();
  UT_Timer* d = UT_CreateTimer();
  static char A[] = "a", B[] = "b", C[] = "c", D[] = "d";
  UT_StartTimer(a, 30, note, A);
  UT_StartTimer(b, 30, note, B);  // placed before a
  UT_StartTimer(c, 10, note, C);
  UT_StartTimer(d, 20, note, D);
  ASSERT_EQ(pstTimerLinklist_g->ulCount, 4u);
  EXPECT_EQ(UT_get_first_entry_ID(pstTimerLinklist_g), UT_TimerNow() + 10);
  sim::clock_advance_ns(9000000000ull);
  EXPECT_FALSE(g_signal.wait(1500));  // a scan or more: nothing is due yet
  ASSERT_TRUE(advance_and_wait(31, 4));
  EXPECT_EQ(fired(), (std::vector<std::string>{"c", "d", "b", "a"}));
  EXPECT_EQ(pstTimerLinklist_g->ulCount, 0u);
  for (UT_Timer* t : {a, b, c, d}) UT_DeleteTimer(t);
}

TEST_F(UtTimerConcurrency, StoppedTimerNeverFiresAndStopTwiceIsHarmless) {
  UT_Timer* a = UT_CreateTimer();
  UT_Timer* b = UT_CreateTimer();
  static char A[] = "a", B[] = "b";
  UT_StartTimer(a, 5, note, A);
  UT_StartTimer(b, 6, note, B);
  UT_StopTimer(a);
  UT_StopTimer(a);
  UT_StopTimer(nullptr);
  ASSERT_TRUE(advance_and_wait(7, 1));
  EXPECT_EQ(fired(), (std::vector<std::string>{"b"}));
  UT_DeleteTimer(a);
  UT_DeleteTimer(b);
}

struct Rearm {
  UT_Timer* t;
  int left;
};
void rearm(void* p) {
  auto* x = static_cast<Rearm*>(p);
  if (--x->left > 0) UT_StartTimer(x->t, 0, rearm, x);
  g_signal.post();
}

TEST_F(UtTimerConcurrency, ZeroSecondsFiresAtTheNextScanAndCallbacksMayRearm) {
  Rearm r{UT_CreateTimer(), 3};
  UT_StartTimer(r.t, 0, rearm, &r);
  // The next scan comes a second of board time on: it fires, re-arms
  // itself, fires again.
  ASSERT_TRUE(advance_and_wait(1, 3));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(pstTimerLinklist_g->ulCount, 0u);
  UT_DeleteTimer(r.t);
}

TEST_F(UtTimerConcurrency, DeleteWaitsForItsRunningCallback) {
  static UT_Sem* inside = UT_SemInit(0);
  static UT_Sem* release = UT_SemInit(0);
  static std::atomic<bool> done{false};
  done = false;
  UT_Timer* t = UT_CreateTimer();
  UT_StartTimer(
      t, 0,
      [](void*) {
        UT_SemPost(inside);
        UT_SemWait(release, UT_WAIT_FOREVER);
        done = true;
      },
      t);
  sim::clock_advance_ns(1000000000ull);
  ASSERT_EQ(UT_SemWait(inside, UT_WAIT_FOREVER), 0);
  std::thread releaser([] { UT_SemPost(release); });
  UT_DeleteTimer(t);  // returns only after the callback
  EXPECT_TRUE(done);
  releaser.join();
}

// What a running callback hears of its timer: a stop or a delete from
// another thread cancels it, its own stop (or none) does not. The callback
// waits until it is let go or hears of a cancel.
struct Heard {
  UT_Timer* t;
  bool stop_itself;
  std::atomic<bool> inside{false}, go{false}, cancelled{false}, done{false};
};
void listen(void* p) {
  auto* h = static_cast<Heard*>(p);
  if (h->stop_itself) UT_StopTimer(h->t);
  h->inside = true;
  for (int i = 0; i < 20000 && !h->go && !UT_TimerCancelled(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  h->cancelled = UT_TimerCancelled();
  h->done = true;
}

TEST_F(UtTimerConcurrency, ACallbackHearsOfAStopOrDeleteFromAnotherThread) {
  enum Other { kNone, kStop, kDelete };
  struct Case {
    const char* what;
    bool stop_itself;
    Other other;
    bool cancelled;
  } cases[] = {
      {"nothing", false, kNone, false},
      {"its own stop", true, kNone, false},
      {"a stop from another thread", false, kStop, true},
      {"a delete from another thread, which waits for it", false, kDelete, true},
  };
  EXPECT_FALSE(UT_TimerCancelled()) << "off the timer thread";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Heard h;
    h.t = UT_CreateTimer();
    h.stop_itself = c.stop_itself;
    UT_StartTimer(h.t, 0, listen, &h);
    sim::clock_advance_ns(1000000000ull);
    for (int i = 0; i < 10000 && !h.inside; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(h.inside);
    std::thread other([&h, &c] {
      if (c.other == kStop) UT_StopTimer(h.t);
      if (c.other == kDelete) UT_DeleteTimer(h.t);
    });
    other.join();
    h.go = true;
    for (int i = 0; i < 10000 && !h.done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(h.cancelled, c.cancelled);
    if (c.other != kDelete) UT_DeleteTimer(h.t);
  }
}

TEST(UtTimerList, DueRuleAndListRoutines) {
  struct Case {
    uint32_t key, now;
    int due;
  } cases[] = {{30, 30, 0}, {29, 30, 0}, {31, 30, 2}, {0xFFFFFF9Cu, 5, 0}, {0xFFFFFF9Bu, 5, 2}, {0xFFFFFFF0u, 100, 2}};
  for (const auto& c : cases) EXPECT_EQ(UT_modulo_compare(c.key, c.now), c.due) << c.key << " " << c.now;

  UT_TimerList* l = UT_create_linklist();
  UT_Timer t1{}, t2{}, t3{};
  EXPECT_EQ(UT_compare_first_entry(l, 0), 255);
  EXPECT_EQ(UT_add_node_sorted_timer(l, &t1, 10), 0);
  EXPECT_EQ(UT_add_node_sorted(l, &t2, 5), 0);
  EXPECT_EQ(UT_add_node_sorted_timer(l, &t3, 7), 0);
  EXPECT_EQ(UT_compare_first_entry(l, 5), 1);
  EXPECT_EQ(UT_compare_first_entry(l, 4), 2);
  EXPECT_EQ(UT_delete_node(l, &t3), &t3);
  EXPECT_EQ(UT_delete_node(l, &t3), nullptr);
  EXPECT_EQ(UT_delete_node_beg(l), &t2);
  EXPECT_EQ(UT_delete_node_beg(l), &t1);
  EXPECT_EQ(UT_delete_node_beg(l), nullptr);
  EXPECT_EQ(UT_get_first_entry_ID(l), 0xFFFFFFFFu);
  EXPECT_EQ(UT_add_node_beg(nullptr, &t1, 1), 255);
  EXPECT_EQ(UT_add_node_sorted_timer(nullptr, &t1, 1), -1);
  std::free(l);
}

}  // namespace
