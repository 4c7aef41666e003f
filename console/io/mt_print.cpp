// The program-wide console print mt_printf and the other puts and reads of
// channel 0: every thread formats on its own stack and queues one message
// without waiting, so texts of one call are never split between threads and
// a slow or absent console never holds a caller up.
#include "console/io/mt_print.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/io/chan.h"
#include "console/io/maint_state.h"

namespace {

std::atomic<bool> g_unopenedToStdout{false};

// Formats into a 2048-byte buffer behind an optional prefix (a longer text
// is cut at the buffer) and puts it on the channel.
int vput(int ch, const char* prefix, const char* format, va_list ap) {
  char buf[kPrnMsgMax];
  size_t pre = prefix ? std::strlen(prefix) : 0;
  if (pre >= sizeof buf) pre = sizeof buf - 1;
  std::memcpy(buf, prefix ? prefix : "", pre);
  int n = std::vsnprintf(buf + pre, sizeof buf - pre, format, ap);
  if (n < 0) return 0;
  size_t len = pre + static_cast<size_t>(n);
  if (len >= sizeof buf) len = sizeof buf - 1;
  if (ch == 0 && LI_GetPrintLine(0) == kPrnClosed) {
    if (!g_unopenedToStdout.load(std::memory_order_relaxed)) return 0;
    std::fwrite(buf, 1, len, stdout);
    return static_cast<int>(len);
  }
  return LI_PutStringPrn(ch, buf, static_cast<int>(len));
}

}  // namespace

namespace console_testing {
void unopened_to_stdout(bool on) { g_unopenedToStdout = on; }
}  // namespace console_testing

#define PRINT_ON(ch, prefix)             \
  va_list ap;                            \
  va_start(ap, format);                  \
  int r = vput((ch), (prefix), format, ap); \
  va_end(ap);                            \
  return r

int mt_printf(const char* format, ...) { PRINT_ON(0, nullptr); }
int vm_printf(const char* format, ...) { PRINT_ON(1, nullptr); }
int vm_printf_raw(const char* format, ...) { PRINT_ON(1, "RAW-"); }
int dm_printf(const char* format, ...) { PRINT_ON(1, nullptr); }
int vp_printf(const char* format, ...) { PRINT_ON(1, ""); }
int ht_printf(const char* format, ...) { PRINT_ON(2, "[HTTP] "); }

int lm_printf(const char* format, ...) {
  int state = mnt_IsLogState();
  if (state != 0) return state;
  PRINT_ON(0, nullptr);
}

int mt_putstring(const void* text, int len) { return LI_PutStringPrn(0, text, len); }
int mt_putchar(uint8_t c) { return LI_PutCharPrn(0, c); }
int mt_getchar(uint8_t* out) { return LI_GetCharInput(0, out); }
void mt_flush() { LI_ResetInput(0); }
int RdPsysTrcStackLog() { return 1; }
