// Parsed console lines (ParArgs), the shell's console context (ParConsole)
// and the console's input editor and argument parser.
#pragma once

#include <cstdint>

constexpr int kParMaxArgs = 20;
constexpr int kParLineMax = 1600;
constexpr int kHistLines = 30;
constexpr int kHistSlot = 1600;  // bytes of a history slot, terminator included

struct ParArgs {
  int32_t count;
  char* words[kParMaxArgs];
  char line[kParLineMax + 1];  // split in place
  char raw[kParLineMax + 3];   // as typed, before splitting
  int32_t length;              // of raw
};

struct MaintCmd;

struct ParConsole {
  char* prompt;
  int32_t ring_cap, ring_used, ring_cur;
  ParArgs* ring;
  int32_t out_ch;        // -1: output dropped
  int32_t in_ch;         // -2: none
  int32_t idle_timeout;  // 10 ms units, -1 none
  int32_t lower, mask;
  int32_t held;          // a key taken by tstc and not consumed yet
  uint8_t held_key;
  // Line history of the line editor.
  int32_t hist_setup;
  int32_t hist_max;      // slots filled
  int32_t hist_add;      // write position
  int32_t hist_cur;      // browse position, -1 before set-up
  uint32_t hist_num;     // lines added in all
  char* hist_list[kHistLines];
  char hist_lines[kHistLines][kHistSlot];
  // Command table bounds.
  MaintCmd* cmd_start;
  MaintCmd* cmd_end;
};

// 0 a line was read (it may be empty), -1 no parsed line or CTRL-C in the
// line editor, -4 input channel closed (or the console moved to another
// terminal), -5 idle time-out (line editor only).
int PAR_GetArguments(int out_ch, int in_ch, int mask, int lower, ParArgs* a, int idle_timeout, ParConsole* ctx);
// Copies line into raw, then splits line in place at blanks and 0x09-0x0D
// into at most 20 words; pointers past the count point to an empty text.
int par_parse(ParArgs* a);
int par_init(ParConsole* ctx, const char* prompt, int ring_cap, MaintCmd* start, MaintCmd* end);
int par_checktimeout(uint32_t start, int32_t span);
// How long a reader with that time-out waits on its channel's bell before it
// looks again: until the time-out; without a time-out 1 s (a writer the
// bell misses).
int64_t par_waitbound(uint32_t start, int32_t span);
void par_putc(int ch, char c);
void par_puts(int ch, const char* text, int len);
void par_deletechar(int ch);
void par_newline(int ch);
int par_lflongcmdline(int ch, ParConsole* ctx, ParArgs* a);
void par_updatecmdline(int ch, const ParArgs* old_line, const ParArgs* new_line);
void par_delete(int ch, const ParArgs* a);
void par_rawreset(ParArgs* a);
int par_rawpush(ParArgs* a, char c);
int par_rawpop(ParArgs* a);
int par_count(ParConsole* ctx, int add);
int par_move(ParConsole* ctx, int delta);
ParArgs* par_current(ParConsole* ctx);
int par_getkey(ParConsole* ctx, ParArgs* dst, int offset);
int par_putkey(ParConsole* ctx, const ParArgs* a);
void par_copy(ParConsole* ctx, ParArgs* a, int index, int to_ring);
int par_compare(const ParArgs* a, const ParArgs* rec);
void par_reset(ParConsole* ctx);
int par_getindex(ParConsole* ctx, const ParArgs* rec);
