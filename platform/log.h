// Program-wide logging: per-module thresholds, gated at the call site.
#pragma once

#include <atomic>
#include <cstdint>

// Modules of aucSeverity_g.
enum : uint8_t {
  LOG_MOD_VMP = 0,   // DSP library API
  LOG_MOD_VMC = 1,   // DSP library request engine
  LOG_MOD_GTL = 2,   // DSP library transport
  LOG_MOD_UT = 3,    // DSP library utilities
  LOG_MOD_APPDSP = 4,  // DSP platform hooks of the application
  LOG_MOD_GW = 5,    // the gateway's own code
};
constexpr int kLogModules = 6;
constexpr int kLogBufSize = 152;
constexpr int kLogMaxText = 150;

// Read at every gate by every thread; relaxed loads are enough for a byte.
extern std::atomic<uint8_t> aucSeverity_g[kLogModules];

// Console output of the layers below the console. The console's printer
// (mt_printf) is registered at start-up; until then, and in programs
// without a console, lines go to standard output.
using ConsolePrintf = int (*)(const char* format, ...);
void log_set_console(ConsolePrintf print);
int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void UT_VxLog(uint8_t module, uint8_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void UT_ErrorLog(uint8_t module, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The call-site gate: arguments are not formatted while the gate is closed.
#define VLOG(module, level, ...)                                   \
  do {                                                             \
    if (aucSeverity_g[(module)].load(std::memory_order_relaxed) <= (level)) UT_VxLog((module), (level), __VA_ARGS__); \
  } while (0)
// The gateway's own operational lines (module 5).
#define GWLOG(level, ...) VLOG(LOG_MOD_GW, (level), __VA_ARGS__)
