// OS wrappers: timed waits and their deadlines, semaphores as locks and
// signals, mutexes and threads with NULL handles.
#include "dsp/ut_osw.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"

namespace {

TEST(UtOsw, DeadlineCarriesMillisecondsIntoSeconds) {
  struct Case {
    int64_t sec;
    long nsec;
    uint32_t ms;
    int64_t want_sec;
    long want_ms;
  } cases[] = {
      {10, 600000000, 1500, 12, 100},  // 10.600 s + 1500 ms = 12.100 s
      {10, 600999999, 400, 11, 0},     // the microseconds below a millisecond are dropped
      {10, 0, 0, 10, 0},
      {5, 999000000, 1, 6, 0},
      {7, 250000000, 2999, 10, 249},
  };
  for (const auto& c : cases) {
    UT_TimeSpec d = UT_SemDeadline({c.sec, c.nsec}, c.ms);
    EXPECT_EQ(d.tv_sec, c.want_sec) << c.ms;
    EXPECT_EQ(d.tv_nsec, c.want_ms * 1000000L) << c.ms;
  }
}

class UtOswConcurrency : public testing_board::BoardTest {};

TEST_F(UtOswConcurrency, SemaphoreWaits) {
  UT_Sem* s = UT_SemInit(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(UT_SemWait(s, 0), -1);   // count 0: at once
  EXPECT_EQ(UT_SemWait(s, 50), -1);  // times out
  EXPECT_EQ(UT_SemPost(s), 0);
  EXPECT_EQ(UT_SemWait(s, 0), 0);
  // Without limit: blocks until another thread posts.
  std::atomic<bool> posted{false};
  std::thread t([&] {
    posted = true;
    UT_SemPost(s);
  });
  EXPECT_EQ(UT_SemWait(s, UT_WAIT_FOREVER), 0);
  EXPECT_TRUE(posted);
  t.join();
  EXPECT_EQ(UT_SemDestroy(s), 0);
}

// The time-out is board time on the seam's monotonic clock: while a test
// drives that clock and holds it, the host's time passing ends no wait; a
// step of the clock past the deadline (an hour at once) ends it.
TEST_F(UtOswConcurrency, TimedWaitRunsOnTheBoardClock) {
  struct Undrive {
    ~Undrive() { sim::clock_drive(false); }
  } undrive;
  sim::clock_drive(true);
  UT_Sem* s = UT_SemInit(0);
  ASSERT_NE(s, nullptr);
  std::atomic<int> result{1};
  std::thread waiter([&] { result = UT_SemWait(s, 50); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(result.load(), 1) << "timed out on the host's clock";
  sim::clock_advance_ns(3600ull * 1000000000ull);
  waiter.join();
  EXPECT_EQ(result.load(), -1);

  // A post ends a timed wait whatever the clock does.
  result = 1;
  std::thread taker([&] { result = UT_SemWait(s, 50); });
  EXPECT_EQ(UT_SemPost(s), 0);
  taker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(UT_SemDestroy(s), 0);
}

TEST_F(UtOswConcurrency, SemaphoreAsLockSerialises) {
  UT_Sem* lock = UT_SemInit(1);
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; i++) {
      UT_SemWait(lock, UT_WAIT_FOREVER);
      counter++;
      UT_SemPost(lock);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 4000);
  UT_SemDestroy(lock);
}

TEST_F(UtOswConcurrency, ThreadsAndMutexes) {
  std::atomic<int> ran{0};
  UT_Thread* t = UT_ThreadCreate(
      [](void* p) -> void* {
        static_cast<std::atomic<int>*>(p)->fetch_add(1);
        return nullptr;
      },
      &ran);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(UT_ThreadJoin(t), 0);
  UT_ThreadFree(t);
  EXPECT_EQ(ran, 1);

  // The first T.38 slot of the application takes the handle when it is set.
  UT_Thread* slots[32] = {};
  pstT38Thread_g = slots;
  t = UT_ThreadCreate_1([](void*) -> void* { return nullptr; }, nullptr);
  EXPECT_EQ(slots[0], t);
  pstT38Thread_g = nullptr;
  UT_ThreadJoin(t);
  UT_ThreadFree(t);

  UT_Mutex* m = UT_MutexInit();
  EXPECT_EQ(UT_MutexLock(m), 0);
  EXPECT_EQ(UT_MutexUnLock(m), 0);
  UT_MutexDestroy(m);
  UT_MutexFree(m);
}

TEST(UtOsw, NullHandlesAreReportedNotFatal) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(UT_SemWait(nullptr, 10), -1);
  EXPECT_EQ(UT_SemPost(nullptr), -1);
  EXPECT_EQ(UT_SemDestroy(nullptr), -1);
  EXPECT_EQ(UT_MutexLock(nullptr), -1);
  EXPECT_EQ(UT_MutexUnLock(nullptr), -1);
  EXPECT_EQ(UT_ThreadJoin(nullptr), -1);
  EXPECT_EQ(UT_ThreadDetach(nullptr), -1);
  EXPECT_EQ(UT_ThreadCancel(nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "UT_SemWait:SSem pointer is NULL\nUT_SemPost:SSem pointer is NULL\n");
}

}  // namespace
