// The watchdog keeper's decisions, wake by wake: nothing while the tick
// moves, a pulse per check while it stands still, at most 49 in a row,
// never with the watchdog off, and a fresh count after the tick moves again.
#include <gtest/gtest.h>

#include "console/uart_init.h"

namespace {

// Runs n wakes (5 per 100 ms check) and counts the pulses.
int run(WdtKeeper* k, int wakes, uint32_t* tick, bool advance, bool watchdog = true) {
  int pulses = 0;
  for (int i = 0; i < wakes; i++) {
    if (advance) (*tick)++;
    pulses += wdt_keeper_wake(k, *tick, watchdog);
  }
  return pulses;
}

TEST(WdtKeeper, PulsesOnlyWhileTheTickStandsStill) {
  struct Case {
    const char* name;
    int running_wakes, stalled_wakes;
    bool watchdog;
    int pulses;
  } cases[] = {
      {"tick runs", 500, 0, true, 0},
      {"3 s stall", 50, 150, true, 30},
      {"4.9 s stall", 50, 245, true, 49},
      {"long stall stops at 49", 50, 1000, true, 49},
      {"watchdog off", 50, 150, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WdtKeeper k;
    uint32_t tick = 0;
    EXPECT_EQ(run(&k, c.running_wakes, &tick, true, c.watchdog), 0);
    EXPECT_EQ(run(&k, c.stalled_wakes, &tick, false, c.watchdog), c.pulses);
  }
}

TEST(WdtKeeper, MovingTickStartsTheCountOver) {
  WdtKeeper k;
  uint32_t tick = 7;
  EXPECT_EQ(run(&k, 5, &tick, true), 0);
  EXPECT_EQ(run(&k, 1000, &tick, false), 49);
  EXPECT_EQ(run(&k, 10, &tick, true), 0);
  EXPECT_EQ(run(&k, 100, &tick, false), 20);
}

}  // namespace
