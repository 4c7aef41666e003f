// Console time: 10 ms counts on the seam's monotonic clock.
#include "console/io/con_clock.h"

#include "board/bsp.h"

uint32_t lm_gettimeby10ms() { return static_cast<uint32_t>(bsp::mono_ns() / 10000000u); }

bool lm_CheckTimeOut(uint32_t start, uint32_t span) {
  return static_cast<int32_t>(lm_gettimeby10ms() - (start + span)) > 0;
}

int64_t lm_TimeOutLeftMs(uint32_t start, uint32_t span) {
  uint64_t now = bsp::mono_ns();
  // The check turns true at the first count past start + span.
  int64_t counts = static_cast<int32_t>(start + span + 1 - static_cast<uint32_t>(now / 10000000u));
  int64_t ns = counts * 10000000 - static_cast<int64_t>(now % 10000000u);
  return ns <= 0 ? 1 : (ns + 999999) / 1000000;
}
