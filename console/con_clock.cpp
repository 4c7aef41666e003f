// Console time: 10 ms counts on the seam's monotonic clock.
#include "console/con_clock.h"

#include "board/bsp.h"

uint32_t lm_gettimeby10ms() { return static_cast<uint32_t>(bsp::mono_ns() / 10000000u); }

bool lm_CheckTimeOut(uint32_t start, uint32_t span) {
  return static_cast<int32_t>(lm_gettimeby10ms() - (start + span)) > 0;
}
