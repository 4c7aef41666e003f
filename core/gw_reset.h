// Watchdog, reset and reset log.
#pragma once

#include <atomic>
#include <cstdint>

// Callers pulse or switch the watchdog, log a reason, or reboot through a call without return.
void WatchdogPulse(uint8_t force);
void WatchdogEnable();
void WatchdogDisable();
void gw_log(const char* text);
[[noreturn]] void reset_gw(const char* reason);
void GW_SetGlobalVar();
void Err_InitVal();

extern std::atomic<uint8_t> g_bWatchdog;
