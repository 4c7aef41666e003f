// Counters and switches of the main loop that every layer reads: the tick
// count (the time base of the main loop, the lines and the statistics),
// the main loop's exit switch ("mexit"), the media processor's link state
// and the ticks it has been down, and the time-stamp switch ("printtime").
// The main loop (core/daxl.cpp) writes them, the console sets the switches.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> TimeCountInterval;  // 10 ms ticks
extern std::atomic<uint8_t> g_oMainExit;
extern std::atomic<int32_t> g_LinkStatus;
extern int32_t g_LinkCnt;
extern uint8_t g_printTimeStamp;
