// Watchdog, reset and reset log.
//
// reset_gw writes the reset-log entry (ring RESET_01..RESET_20, RESET_CNT;
// entries cut to 99 characters; one lock around read-advance-write), pulses
// once, stops feeding, waits 1.4 s and asks for a reboot: the simulated board
// ends with bsp::kExitReboot and tools/supervise starts the program again.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/abi/devgpio.h"

void WatchdogPulse(uint8_t force);
void WatchdogEnable();
void WatchdogDisable();
// Appends a reset-log entry (ring RESET_01..RESET_20, newest in RESET_CNT).
void gw_log(const char* text);
[[noreturn]] void reset_gw(const char* reason);

extern std::atomic<uint8_t> g_bWatchdog;
extern std::atomic<int32_t> g_iTmpVal;  // watchdog pulses so far
// Peer time text at the head of every reset-log entry (empty until the peer
// sends its time).
extern char g_hubm_time[32];
