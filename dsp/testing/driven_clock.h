// Test helper: the seam's monotonic clock driven by the test for a scope
// (the library's timer service counts its seconds), and a probe timer that
// tells when the timer thread's scan has passed a given second.
#pragma once

#include <cstdint>

#include "board/sim/board.h"
#include "dsp/testing/collected.h"
#include "dsp/ut_timer.h"

namespace dsp_testing {

class DrivenClock {
 public:
  DrivenClock() { sim::clock_drive(true); }
  ~DrivenClock() { sim::clock_drive(false); }
  DrivenClock(const DrivenClock&) = delete;
  DrivenClock& operator=(const DrivenClock&) = delete;
  void advance(uint32_t seconds) { sim::clock_advance_ns(uint64_t{seconds} * 1000000000ull); }
};

// Armed for seconds from now; fired() once the timer thread has called
// every timer due before it. A timer armed later with an equal expiry goes
// first, one armed earlier after it: arm it a second beyond what it follows.
class ProbeTimer {
 public:
  explicit ProbeTimer(uint32_t seconds) : t_(UT_CreateTimer()) { UT_StartTimer(t_, seconds, fire, &done_); }
  ~ProbeTimer() { UT_DeleteTimer(t_); }
  ProbeTimer(const ProbeTimer&) = delete;
  ProbeTimer& operator=(const ProbeTimer&) = delete;
  bool fired(int ms = 10000) { return done_.wait(1, ms); }

 private:
  static void fire(void* p) { static_cast<Collected<int>*>(p)->push(1); }
  UT_Timer* t_;
  Collected<int> done_;
};

}  // namespace dsp_testing
