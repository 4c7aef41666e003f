// The SLX driver's OS layer: memory, mutexes, print functions, sleeps and
// elapsed time.
#include "line/drv_slx/os/slxos.h"

#include <string>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "line/drv_slx/testing/slx_fixture.h"

namespace {

using slx_test::capture;

// One mutex goes through its whole life. The braces zero it, so the first get and delete find it
// not initialised and are refused.
TEST(SlxOs, MutexLifecycle) {
  SLXOS_mutex_t m{};
  EXPECT_EQ(SLXOS_MutexGet(&m), -1) << "not initialised";
  EXPECT_EQ(SLXOS_MutexDelete(&m), -1);
  EXPECT_EQ(SLXOS_MutexInit(&m), 0);
  EXPECT_EQ(SLXOS_MutexInit(&m), -1) << "already initialised";
  EXPECT_EQ(SLXOS_MutexGet(&m), 0);
  EXPECT_EQ(SLXOS_MutexRelease(&m), 0);
  EXPECT_EQ(SLXOS_MutexGet(&m), 0);
  EXPECT_EQ(SLXOS_MutexDelete(&m), 0) << "deleting a held mutex unlocks it first";
  EXPECT_EQ(m.bInitialized, 0);
  EXPECT_EQ(SLXOS_MutexInit(nullptr), -1);
}

TEST(SlxOs, MemoryAndPrintFunctions) {
  EXPECT_EQ(SLXOS_MemAlloc(0), nullptr);
  void* p = SLXOS_BlockAlloc(16);
  ASSERT_NE(p, nullptr);
  SLXOS_BlockFree(p);
  // Capturing starts after the block above is freed, so the text compared holds the output of the
  // null free alone.
  testing::internal::CaptureStdout();
  SLXOS_MemFree(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING - Cannot <free> NULL pointer\n");

  slx_test::out().clear();
  SLXOS_PrintDbgFctSet(capture);
  // The level is a threshold: NORMAL drops LOW and passes NORMAL and HIGH, while OFF drops HIGH
  // too.
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_NORMAL;
  SLXOS_PRN(SLXOS_PRN_LOW, "trace %d\n", 1);
  SLXOS_PRN(SLXOS_PRN_NORMAL, "info %d\n", 2);
  SLXOS_PRN(SLXOS_PRN_HIGH, "error %d\n", 3);
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_OFF;
  SLXOS_PRN(SLXOS_PRN_HIGH, "hidden\n");
  EXPECT_EQ(slx_test::out(), "info 2\nerror 3\n");
  SLXOS_PrintDbgFctSet(nullptr);
  EXPECT_EQ(SLXOS_fctDbgPrintf, SLXOS_LocalDbgPrintout) << "none restores the local printout";
  // The level is a global, so it is left at HIGH and not at OFF for whatever runs next in the
  // process.
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;
}

TEST(SlxOs, MicrosecondsOfASecondOrMoreKeepTheirSeconds) {
  // Whole seconds must move to s so that ns stays below one second: 2500001 us is 2 s and 500001
  // us, which gives 500001000 ns.
  struct {
    uint32_t us;
    time_t s;
    long ns;
  } cases[] = {{0, 0, 0}, {50, 0, 50000}, {999999, 0, 999999000}, {1000000, 1, 0}, {2500001, 2, 500001000}};
  for (const auto& c : cases) {
    timespec t = SLXOS_USecToTimespec(c.us);
    EXPECT_EQ(t.tv_sec, c.s) << c.us;
    EXPECT_EQ(t.tv_nsec, c.ns) << c.us;
  }
}

TEST(SlxOs, ElapsedTimeFromAReference) {
  testing_board::BoardRoot board;
  // With the clock driven by the test, time moves by the given steps, so the differences can be
  // compared exactly.
  sim::clock_drive(true);
  sim::clock_advance_ns(1'000'000'000ull * 100);
  uint32_t now = SLXOS_ElapsedTimeMSecGet(0);
  sim::clock_advance_ns(250'000'000ull);
  EXPECT_EQ(SLXOS_ElapsedTimeMSecGet(now), 250u);
  // The clock has moved 250 ms since now was read, hence now + 250.
  EXPECT_EQ(SLXOS_ElapsedTimeMSecGet(now + 1'000'000), now + 250) << "a reference past now gives now";
  uint32_t s = SLXOS_ElapsedTimeSecGet(0);
  sim::clock_advance_ns(3'000'000'000ull);
  EXPECT_EQ(SLXOS_ElapsedTimeSecGet(s), 3u);
  sim::clock_drive(false);
}

}  // namespace
