// Pending: the console chain (print channels, line monitor, shell, watchdog
// keeper) comes with the console's own issue. Until then mt_printf writes to
// standard output and the other services do nothing.
#include "console/console_if.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

uint8_t g_printTimeStamp = 0;

namespace {
std::mutex g_out;
}

int mt_printf(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  std::lock_guard<std::mutex> g(g_out);
  std::fwrite(buf, 1, len, stdout);
  return static_cast<int>(len);
}

void UartInit() {}

int mnt_SendPsuCtrl(const uint8_t*, int) { return 0; }

int (*g_pfnVoiceStatQuery)(int, uint8_t*, int);
int (*g_pfnT38StatQuery)(int, uint8_t*, int);

int getVoiceStat(int channel, uint8_t* reply, int size) {
  return g_pfnVoiceStatQuery ? g_pfnVoiceStatQuery(channel, reply, size) : 0;
}

int getT38Stat(int channel, uint8_t* reply, int size, int) {
  return g_pfnT38StatQuery ? g_pfnT38StatQuery(channel, reply, size) : 0;
}
