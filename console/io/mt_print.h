// The console's print and read calls of channel 0 for the whole program
// (console/io/mt_print.cpp): every thread may print, below every library
// that prints.
#pragma once

#include <cstdint>

// Console output of every thread: formats (at most 2048 bytes) and queues
// the text on print channel 0 without waiting; the bytes queued, 0 when the
// text was dropped (channel not open yet, or no room).
int mt_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int mt_putstring(const void* text, int len);
int mt_putchar(uint8_t c);
int mt_getchar(uint8_t* out);
void mt_flush();
int vm_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vm_printf_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dm_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vp_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ht_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int lm_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int RdPsysTrcStackLog();

namespace console_testing {
// While print channel 0 is not open, mt_printf texts go to standard output
// instead of being dropped (unit tests of other subsystems read them there).
void unopened_to_stdout(bool on);
}  // namespace console_testing
