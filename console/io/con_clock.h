// Console time: the 10 ms count of the console's time-outs (monotonic, on
// the seam clock, so a changed time of day never ends or stretches a wait).
#pragma once

#include <cstdint>

// Seam clock in 10 ms units, wrapping at 2^32.
uint32_t lm_gettimeby10ms();
// True once more than span units have passed since start (wrap-aware).
bool lm_CheckTimeOut(uint32_t start, uint32_t span);
// Board milliseconds until lm_CheckTimeOut(start, span) turns true (at
// least 1): how long a reader with that time-out may wait for input.
int64_t lm_TimeOutLeftMs(uint32_t start, uint32_t span);
