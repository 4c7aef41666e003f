// Watchdog pulses, the simulated watchdog, and the reset-log ring.
#include "core/base/gw_reset.h"
#include "core/base/gw_tick.h"

#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/sim/gpio.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/daxl.h"
#include "core/gw_polling.h"
#include "core/gw_register.h"
#include "line/line_if.h"
#include "platform/config.h"

namespace {

// Checks watchdog feeding and the reset log against a simulated board and a real parameter store.
// The watchdog cases move the tick counter or the simulated clock, then compare the GPIO requests
// that wdt() filters out of the log. The log cases call gw_log and read the RESET_CNT counter and
// the RESET_nn entries back from the store. Tick, link count and time text are globals shared with
// other cases, so the fixtures reset them before each case. A last case logs from several threads
// at once.
class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest() : board_({{"watchdog_reset", "0"}, {"watchdog_timeout_ms", "1000"}}) {
    SLTG_InitGpio();
    SLTG_InitBoardLines();
    sim::clock_drive(true);
    g_iTmpVal = 0;
    g_bWatchdog = 1;
    TimeCountInterval = 0;
    // The main loop's polling supervision, as earlier cases may leave it,
    // would end the process with a reset.
    g_wHUBPPolling = g_wEventPolling = 0;
    g_bSetCadence = 0;
  }
  // Hands back the clock that the constructor took over so that cases can move time themselves.
  ~WatchdogTest() override { sim::clock_drive(false); }
  // Watchdog requests since the probe.
  static std::vector<unsigned long> wdt() {
    // Keeps the requests in the order they were made, so a case can compare pulses and on/off
    // switches as one sequence.
    std::vector<unsigned long> v;
    for (auto& e : sim::gpio_log())
      if (e.req >= GPIO_WDT_LEVEL0 && e.req <= GPIO_WDT_ON) v.push_back(e.req);
    return v;
  }
  testing_board::BoardRoot board_;
};

// Tick 7 is no multiple of 5 and gives nothing; tick 10 gives the first level, 0x71. The forced
// pulse at tick 7 then gives 0x70, so the level alternates from pulse to pulse, not by tick.
TEST_F(WatchdogTest, PulseOnlyOnFifthTicksUnlessForced) {
  TimeCountInterval = 7;
  WatchdogPulse(0);
  EXPECT_EQ(wdt(), std::vector<unsigned long>{});
  TimeCountInterval = 10;
  WatchdogPulse(0);
  EXPECT_EQ(wdt(), std::vector<unsigned long>{0x71});
  g_bWatchdog = 0;
  TimeCountInterval = 15;
  WatchdogPulse(0);
  EXPECT_EQ(wdt().size(), 1u) << "not fed while disabled";
  TimeCountInterval = 7;
  WatchdogPulse(1);
  EXPECT_EQ(wdt(), (std::vector<unsigned long>{0x71, 0x70})) << "forced: any tick, also disabled";
  WatchdogEnable();
  EXPECT_EQ(g_bWatchdog.load(), 1);
  WatchdogDisable();
  EXPECT_EQ(g_bWatchdog.load(), 0);
  EXPECT_EQ(wdt(), (std::vector<unsigned long>{0x71, 0x70, 0x73, 0x72}));
}

// Runs 52 passes, so ten pulses are due and the last two passes must add none. The tick is read
// after ProcessDAXL, and so is the one the pulse was made on.
TEST_F(WatchdogTest, MainLoopTogglesEveryFifthTick) {
  std::vector<uint32_t> at;
  for (int i = 0; i < 52; i++) {
    size_t before = wdt().size();
    ProcessDAXL();
    if (wdt().size() != before) at.push_back(TimeCountInterval.load());
  }
  EXPECT_EQ(at, (std::vector<uint32_t>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50}));
  auto v = wdt();
  for (size_t i = 0; i < v.size(); i++) EXPECT_EQ(v[i], i % 2 ? 0x70u : 0x71u) << i;
}

// The fixture sets a timeout of 1000 ms: gaps of 900 and 600 ms pass, 1100 ms starves.
TEST_F(WatchdogTest, StalledFeedingStarvesTheWatchdog) {
  WatchdogEnable();
  for (int i = 0; i < 5; i++) {
    sim::clock_advance_ns(900'000'000);
    WatchdogPulse(1);
    EXPECT_FALSE(sim::watchdog_state().starved) << "fed within its timeout";
  }
  // Stopped, it may wait any time.
  WatchdogDisable();
  sim::clock_advance_ns(5'000'000'000);
  EXPECT_FALSE(sim::watchdog_state().starved);
  WatchdogEnable();
  sim::clock_advance_ns(600'000'000);
  WatchdogPulse(1);
  // The main loop stalls: no more pulses.
  sim::clock_advance_ns(1'100'000'000);
  auto st = sim::watchdog_state();
  EXPECT_TRUE(st.starved);
  // Five pulses in the loop and one after the second enable; switching the watchdog on or off does
  // not count as a pulse.
  EXPECT_EQ(st.pulses, 6u);
  bool reported = false;
  for (auto& r : sim::records()) reported |= r.rfind("watchdog starved: no pulse for 1100 ms", 0) == 0;
  EXPECT_TRUE(reported);
}

class ResetLogTest : public testing_board::BoardTest {
 protected:
  // Link count, tick and time text all go into an entry, so they start from known values; the
  // expected strings depend on it.
  ResetLogTest() {
    g_LinkCnt = 0;
    TimeCountInterval = 0;
    g_hubm_time[0] = '\0';
    config_testing::forget();
    testing::internal::CaptureStdout();
    ConfigParamInit();  // its first-start lines are not the log's
    testing::internal::GetCapturedStdout();
  }
  // What the store files hold, read again as at the next start.
  static std::string stored(const char* name) {
    config_testing::forget();
    char buf[128];
    return ConfigGetParam(name, buf, sizeof buf) == CONFIG_OK ? buf : "<missing>";
  }
};

// A minute is 6000 ticks: 185999 / 6000 gives TC:30, the rest is dropped. The printed count is the
// one found before the entry is numbered, so entry 01 prints 00 and entry 02 prints 01.
TEST_F(ResetLogTest, EntryTextAndFirstNumber) {
  TimeCountInterval = 30 * 6000 + 5999;  // 30 minutes and a bit
  std::snprintf(g_hubm_time, sizeof g_hubm_time, "2026 12/21 20:30  ");
  testing::internal::CaptureStdout();
  gw_log("Mac_Change");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(stored("RESET_CNT"), "01") << "missing count: entry 01";
  EXPECT_EQ(stored("RESET_01"), "2026 12/21 20:30  Mac_Change, LC:0, TC:30");
  EXPECT_EQ(out, "   Reset Count :  00 \r\nreset_log [2026 12/21 20:30  Mac_Change, LC:0, TC:30] ~~~~\n");
  g_LinkCnt = 42;
  testing::internal::CaptureStdout();
  gw_log("Link Status : ON");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(stored("RESET_CNT"), "02");
  EXPECT_EQ(stored("RESET_02"), "2026 12/21 20:30  Link Status : ON, LC:42, TC:30");
  EXPECT_EQ(out.substr(0, 22), "   Reset Count :  01\r\n");
}

// The next number is the count plus one, with 20 going back to 01. A count that is no number, is
// missing or is 00 also leads to entry 01.
TEST_F(ResetLogTest, RingOfTwenty) {
  struct Case {
    const char* count;  // nullptr: missing
    const char* next;
  } cases[] = {{"20", "01"}, {"07", "08"}, {"19", "20"}, {"xx", "01"}, {nullptr, "01"}, {"00", "01"}};
  for (auto& c : cases) {
    ConfigSetParam("RESET_CNT", c.count ? c.count : "");
    testing::internal::CaptureStdout();
    gw_log("hubm polling 140s");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stored("RESET_CNT"), c.next) << (c.count ? c.count : "missing");
    EXPECT_EQ(stored((std::string("RESET_") + c.next).c_str()), "hubm polling 140s, LC:0, TC:0");
  }
  // 25 entries from a fresh ring: 21 to 25 overwrite 01 to 05.
  ConfigSetParam("RESET_CNT", "");
  testing::internal::CaptureStdout();
  for (int i = 1; i <= 25; i++) gw_log(("reason " + std::to_string(i)).c_str());
  testing::internal::GetCapturedStdout();
  // Entry 25 lands in slot 25 - 20 = 5, while slot 06 still holds entry 6 because the second round
  // ended before it.
  EXPECT_EQ(stored("RESET_CNT"), "05");
  EXPECT_EQ(stored("RESET_05"), "reason 25, LC:0, TC:0");
  EXPECT_EQ(stored("RESET_06"), "reason 6, LC:0, TC:0");
  EXPECT_EQ(stored("RESET_20"), "reason 20, LC:0, TC:0");
}

// The time text takes 18 characters, so 81 of the 140 reason characters fit into the 99 kept, and
// the LC and TC fields fall away. Entry 01 is checked last to show that the long one did not spill
// into it.
TEST_F(ResetLogTest, LongEntryIsCutNotLost) {
  std::snprintf(g_hubm_time, sizeof g_hubm_time, "2026 12/21 20:30  ");
  std::string reason(140, 'r');
  testing::internal::CaptureStdout();
  gw_log("first");
  gw_log(reason.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(stored("RESET_CNT"), "02");
  std::string e = stored("RESET_02");
  EXPECT_EQ(e.size(), 99u);
  EXPECT_EQ(e, ("2026 12/21 20:30  " + reason).substr(0, 99));
  EXPECT_EQ(stored("RESET_01"), "2026 12/21 20:30  first, LC:0, TC:0");
}

}  // namespace

namespace {

// Entries logged from several threads at once each take a number of their own.
TEST(ResetLogConcurrency, NoEntryTakesAnotherOnesNumber) {
  // Four threads with five entries fill the twenty slots exactly once from a fresh store. Two
  // entries sharing a number would leave the count below 20 or a slot empty.
  testing_board::BoardRoot board;
  config_testing::forget();
  testing::internal::CaptureStdout();
  ConfigParamInit();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 5; i++) gw_log(("t" + std::to_string(t) + " e" + std::to_string(i)).c_str());
    });
  // Every thread must have ended before the output capture is closed and the store is read again.
  for (auto& th : threads) th.join();
  testing::internal::GetCapturedStdout();
  config_testing::forget();
  char buf[128];
  ASSERT_EQ(ConfigGetParam("RESET_CNT", buf, sizeof buf), CONFIG_OK);
  EXPECT_STREQ(buf, "20");
  // Thread and entry number make each text unique, so a set of 20 means that no text was lost or
  // stored twice.
  std::set<std::string> seen;
  for (int n = 1; n <= 20; n++) {
    char name[16];
    std::snprintf(name, sizeof name, "RESET_%02d", n);
    ASSERT_EQ(ConfigGetParam(name, buf, sizeof buf), CONFIG_OK) << name;
    seen.insert(buf);
  }
  EXPECT_EQ(seen.size(), 20u) << "every entry kept";
}

}  // namespace
