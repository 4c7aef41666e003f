// Program-wide logging: the log calls and the console printer of the lower layers.
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>


// Formats log lines and sends them to the registered console printer or to standard output.
// UT_VxLog and log_printf share console_text, while UT_ErrorLog writes to standard output
// directly. The thresholds are only stored here; the functions below do not test them.
std::atomic<uint8_t> aucSeverity_g[kLogModules] = {6, 6, 6, 6, 6, 6};

namespace {
std::atomic<ConsolePrintf> g_console{nullptr};

void console_text(const char* text) {
  // One load serves both the test and the call, and it pairs with the release store in
  // log_set_console.
  if (ConsolePrintf p = g_console.load(std::memory_order_acquire))
    p("%s", text);
  else
    std::fputs(text, stdout);
}

// Formats into a 152-byte buffer; true when the whole text fits 150 characters.
bool format_bounded(char (&buf)[kLogBufSize], const char* format, va_list ap) {
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  // vsnprintf returns the full length wanted, so a text of 151 characters is dropped whole
  // although the buffer could hold it.
  return n >= 0 && n <= kLogMaxText;
}
}  // namespace

void UT_VxLog(uint8_t, uint8_t, const char* format, ...) {
  char buf[kLogBufSize];
  va_list ap;
  va_start(ap, format);
  bool ok = format_bounded(buf, format, ap);
  va_end(ap);
  if (ok) console_text(buf);
}

void log_set_console(ConsolePrintf print) { g_console.store(print, std::memory_order_release); }

int log_printf(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  console_text(buf);
  // A longer text is cut, and the count returned is what was printed, at most 2047.
  return n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf) - 1;
}

void UT_ErrorLog(uint8_t, const char* format, ...) {
  char buf[kLogBufSize];
  va_list ap;
  va_start(ap, format);
  bool ok = format_bounded(buf, format, ap);
  va_end(ap);
  if (ok) std::printf("%s", buf);
}
