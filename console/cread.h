// The shell's line editor: cursor movement, insert and overwrite, deletion,
// VT100 cursor keys, a ring of 30 remembered lines and Tab completion,
// reading an input channel and echoing on a print channel of the context.
#pragma once

#include <cstdint>

#include "console/par.h"

// Key codes of the editor.
enum : uint8_t {
  KEY_CTRL_A = 0x01, KEY_CTRL_B = 0x02, KEY_CTRL_C = 0x03, KEY_CTRL_D = 0x04, KEY_CTRL_E = 0x05,
  KEY_CTRL_F = 0x06, KEY_BEL = 0x07, KEY_BS = 0x08, KEY_TAB = 0x09, KEY_LF = 0x0A, KEY_CTRL_K = 0x0B,
  KEY_CR = 0x0D, KEY_CTRL_N = 0x0E, KEY_CTRL_O = 0x0F, KEY_CTRL_P = 0x10, KEY_CTRL_U = 0x15,
  KEY_CTRL_X = 0x18, KEY_ESC = 0x1B, KEY_DEL = 0x7F,
};

int tstc(ParConsole* ctx);
uint8_t GETC(ParConsole* ctx);
// Line length (0 or more), -1 after CTRL-C, -4 when the input channel
// closed or the console moved to another terminal, -5 after the idle time.
int readline(ParConsole* ctx, char* buf);
int readline_into_buffer(ParConsole* ctx, char* buf);
int cread_line(ParConsole* ctx, char* buf, int* len);
void cread_add_char(ParConsole* ctx, char c, int insert, int* num, int* eol, char* buf, int limit);
void cread_add_str(ParConsole* ctx, const char* s, int count, int insert, int* num, int* eol, char* buf, int limit);

// A line the shell takes for a recall: its first word begins with "!". The
// history keeps none of them, so a recalled line never recalls another.
bool hist_is_recall(const char* line);
void hist_init(ParConsole* ctx);
void cread_add_to_hist(ParConsole* ctx, const char* line);
const char* hist_prev(ParConsole* ctx);
const char* hist_next(ParConsole* ctx);
void hist_print(ParConsole* ctx, int (*print)(const char* format, ...));
int hist_get(ParConsole* ctx, int n, char* dst);
