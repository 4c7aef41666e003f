// The shell's line editor and its history of 30 lines. Keys come from the
// context's input channel, echo goes to its print channel; the line is
// edited in the caller's 1600-character buffer.
#include "board/bsp.h"
#include "console/cread.h"

#include <cstring>

#include "console/io/chan.h"
#include "console/cmd_table.h"
#include "console/io/con_clock.h"
#include "console/io/mt_print.h"
#include "console/io/maint_state.h"

namespace {

constexpr int kEscMax = 8;

void putch(ParConsole* ctx, char c) { par_putc(ctx->out_ch, c); }
void putnstr(ParConsole* ctx, const char* s, int n) { par_puts(ctx->out_ch, s, n); }
void repeat(ParConsole* ctx, char c, int n) {
  for (int i = 0; i < n; i++) putch(ctx, c);
}
void beep(ParConsole* ctx) { putch(ctx, KEY_BEL); }

// Moves the terminal's cursor to the start and blanks the line out.
void erase_line(ParConsole* ctx, int num, int eol) {
  // num is the cursor's place and eol the line's length; both must be the values from before the
  // edit, or part of the old text stays on screen.
  repeat(ctx, KEY_BS, num);
  repeat(ctx, ' ', eol);
  repeat(ctx, KEY_BS, eol);
}

}  // namespace

// Looks one key ahead: a key read here is held until GETC takes it, so repeated calls lose
// nothing. Call GETC after this returned 1, otherwise it hands out the previous key again.
int tstc(ParConsole* ctx) {
  if (ctx->held) return 1;
  uint8_t c;
  if (LI_GetCharInput(ctx->in_ch, &c) != 0) return 0;
  ctx->held_key = c;
  ctx->held = 1;
  return 1;
}

uint8_t GETC(ParConsole* ctx) {
  ctx->held = 0;
  return ctx->held_key;
}

void hist_init(ParConsole* ctx) {
  ctx->hist_max = 0;
  ctx->hist_add = 0;
  // -1 means no browse position yet; hist_prev and hist_next return null until cread_line sets
  // one.
  ctx->hist_cur = -1;
  ctx->hist_num = 0;
  for (int i = 0; i < kHistLines; i++) {
    ctx->hist_list[i] = ctx->hist_lines[i];
    ctx->hist_list[i][0] = '\0';
  }
}

void cread_add_to_hist(ParConsole* ctx, const char* line) {
  // A slot holds 1599 characters: the longest lines are kept cut.
  std::strncpy(ctx->hist_list[ctx->hist_add], line, kHistSlot - 1);
  ctx->hist_list[ctx->hist_add][kHistSlot - 1] = '\0';
  if (++ctx->hist_add >= kHistLines) ctx->hist_add = 0;
  // hist_max is the highest index reached by hist_add. The wrap comes first, so it stops at 29 in
  // a full ring, while hist_num keeps counting.
  if (ctx->hist_add > ctx->hist_max) ctx->hist_max = ctx->hist_add;
  ctx->hist_num++;
}

// The slot at hist_add bounds the walk. With three lines stored, hist_add and hist_max are 3:
// calls give slots 2, 1 and 0, then the wrap to 3 meets the bound, the position stays at 0 and
// null is returned.
const char* hist_prev(ParConsole* ctx) {
  if (ctx->hist_cur < 0) return nullptr;
  int old = ctx->hist_cur;
  if (--ctx->hist_cur < 0) ctx->hist_cur = ctx->hist_max;
  if (ctx->hist_cur == ctx->hist_add) {
    ctx->hist_cur = old;
    return nullptr;
  }
  return ctx->hist_list[ctx->hist_cur];
}

const char* hist_next(ParConsole* ctx) {
  if (ctx->hist_cur < 0 || ctx->hist_cur == ctx->hist_add) return nullptr;
  if (++ctx->hist_cur > ctx->hist_max) ctx->hist_cur = 0;
  // Stepping past the newest line gives an empty one; a further step gives null.
  return ctx->hist_cur == ctx->hist_add ? "" : ctx->hist_list[ctx->hist_cur];
}

bool hist_is_recall(const char* line) {
  while (*line == ' ' || (*line >= 0x09 && *line <= 0x0D)) line++;
  return *line == '!';
}

// Up to 30 lines stored, all are listed; from the 31st on, the last 10.
static int hist_shown(const ParConsole* ctx) { return ctx->hist_num <= kHistLines ? static_cast<int>(ctx->hist_num) : 10; }

void hist_print(ParConsole* ctx, int (*print)(const char* format, ...)) {
  mt_printf("hist_printf!! hist_num(%d)\n", static_cast<int>(ctx->hist_num));
  if (ctx->hist_num == 0) {
    print(" no history!\n\r");
    return;
  }
  // The slots before the browse position, as many as hist_get recalls: with
  // 30 lines in the ring the first of them is the browse position itself.
  int count = hist_shown(ctx);
  // Assumes hist_cur equals hist_add, as cread_line leaves it when a line ends. After 31 lines
  // both are 1: 1 - 10 + 30 = 21, so slots 21 to 29 and then 0 are printed.
  int i = ctx->hist_cur - count;
  if (i < 0) i += kHistLines;
  for (int n = 1; n <= count; n++) {
    print("%-2d: %s\n\r", n, ctx->hist_list[i]);
    if (++i >= kHistLines) i = 0;
  }
}

// n is the number shown by hist_print, from 1. dst must hold a full slot with its terminator; 0
// means no such line.
int hist_get(ParConsole* ctx, int n, char* dst) {
  if (!ctx->hist_setup || n < 1 || n > hist_shown(ctx)) return 0;
  int first = ctx->hist_cur - hist_shown(ctx);
  if (first < 0) first += kHistLines;
  const char* line = ctx->hist_list[(first + n - 1) % kHistLines];
  size_t len = std::strlen(line);
  std::memcpy(dst, line, len + 1);
  return static_cast<int>(len);
}

void cread_add_char(ParConsole* ctx, char c, int insert, int* num, int* eol, char* buf, int limit) {
  if (insert || *num == *eol) {
    // Overwriting inside the line does not lengthen it, so that still works at the limit.
    if (*eol >= limit) {
      beep(ctx);
      return;
    }
    (*eol)++;
  }
  if (insert) {
    // wlen covers the new character and the tail behind it. Inserting b into "ac" at 1 gives wlen
    // 2: "bc" is printed and one backspace puts the cursor behind the b.
    int wlen = *eol - *num;
    if (wlen > 1) std::memmove(&buf[*num + 1], &buf[*num], static_cast<size_t>(wlen - 1));
    buf[*num] = c;
    putnstr(ctx, buf + *num, wlen);
    (*num)++;
    repeat(ctx, KEY_BS, wlen - 1);
  } else {
    buf[*num] = c;
    putnstr(ctx, buf + *num, 1);
    (*num)++;
  }
}

void cread_add_str(ParConsole* ctx, const char* s, int count, int insert, int* num, int* eol, char* buf, int limit) {
  for (int i = 0; i < count; i++) cread_add_char(ctx, s[i], insert, num, eol, buf, limit);
}

// *len is the limit on entry and the line's length on return; buf needs one byte more for the
// terminator. Returns 0 for a finished line, -1 for CTRL-C, -4 when the console moved or its input
// closed, -5 when idle too long.
int cread_line(ParConsole* ctx, char* buf, int* len) {
  const int limit = *len;
  int num = 0, eol = 0, insert = 1, esc_len = 0;
  char esc_save[kEscMax];
  uint32_t t = lm_gettimeby10ms();
  for (;;) {
    while (!tstc(ctx)) {
      if (mnt_ConsoleMoved() || LI_GetIputLine(ctx->in_ch) == kInpClosed) return -4;
      if (par_checktimeout(t, ctx->idle_timeout)) return -5;
      LI_WaitInput(ctx->in_ch, par_waitbound(t, ctx->idle_timeout));
    }
    uint8_t c = GETC(ctx);
    // Each key restarts the idle time.
    t = lm_gettimeby10ms();

    if (c == KEY_CR || c == KEY_LF) {
      par_newline(ctx->out_ch);
      *len = eol;
      buf[eol] = '\0';
      // Empty lines and "!" recalls are not stored, so they do not shift the numbers of the list.
      if (eol > 0 && !hist_is_recall(buf)) cread_add_to_hist(ctx, buf);
      ctx->hist_cur = ctx->hist_add;
      return 0;
    }

    if (esc_len == 0 && c == KEY_ESC) {
      esc_save[esc_len++] = static_cast<char>(c);
      continue;
    }
    // esc_len is the state: 0 outside a sequence, 1 after ESC, 2 or more inside one.
    if (esc_len == 1) {
      if (c == '[' || c == 'O') {
        esc_save[esc_len++] = static_cast<char>(c);
        continue;
      }
      // Not a sequence: the ESC counts as a character, the key is dropped.
      esc_len = 0;
      cread_add_char(ctx, static_cast<char>(KEY_ESC), insert, &num, &eol, buf, limit);
      continue;
    }
    if (esc_len >= 2) {
      bool done = true;
      // A final byte is turned into the matching control key and handled by the switch below.
      // Parameters before it are ignored: ESC [ 1 ; 5 C moves right like ESC [ C.
      switch (c) {
        case 'A': c = KEY_CTRL_P; break;
        case 'B': c = KEY_CTRL_N; break;
        case 'C': c = KEY_CTRL_F; break;
        case 'D': c = KEY_CTRL_B; break;
        case 'F': c = KEY_CTRL_E; break;
        case 'H': c = KEY_CTRL_A; break;
        case '~':
          // ESC [ 3 ~ deletes under the cursor; other sequences ending in "~" are dropped.
          if (esc_len == 3 && esc_save[2] == '3') {
            c = KEY_CTRL_D;
          } else {
            esc_len = 0;
            continue;
          }
          break;
        default:
          done = false;
          break;
      }
      if (!done) {
        // The sequence goes on; one that would overrun the buffer is dropped.
        if (esc_len < kEscMax)
          esc_save[esc_len++] = static_cast<char>(c);
        else
          esc_len = 0;
        continue;
      }
      esc_len = 0;
    }

    switch (c) {
      case KEY_CTRL_A:
        repeat(ctx, KEY_BS, num);
        num = 0;
        break;
      case KEY_CTRL_B:
        if (num > 0) {
          putch(ctx, KEY_BS);
          num--;
        }
        break;
      case KEY_CTRL_C:
        // An abandoned line ends too: browsing starts anew.
        buf[0] = '\0';
        *len = 0;
        ctx->hist_cur = ctx->hist_add;
        return -1;
      case KEY_CTRL_D:
        if (num < eol) {
          // Characters behind the deleted one. In "abcd" at 1, "cd" and a blank over the old last
          // character are printed, then 3 backspaces return to 1.
          int wlen = eol - num - 1;
          std::memmove(buf + num, buf + num + 1, static_cast<size_t>(wlen));
          putnstr(ctx, buf + num, wlen);
          putch(ctx, ' ');
          repeat(ctx, KEY_BS, wlen + 1);
          eol--;
        }
        break;
      case KEY_CTRL_E:
        // Printing the tail again is what moves the cursor to the end.
        putnstr(ctx, buf + num, eol - num);
        num = eol;
        break;
      case KEY_CTRL_F:
        if (num < eol) {
          putch(ctx, buf[num]);
          num++;
        }
        break;
      case KEY_BS:
      case KEY_DEL:
      case 0xFF:
        if (num > 0) {
          // Taken before num drops, so it is the tail behind the cursor. In "abc" at 2: back one,
          // "c" and a blank, then 2 backspaces end at 1.
          int wlen = eol - num;
          num--;
          std::memmove(buf + num, buf + num + 1, static_cast<size_t>(wlen));
          putch(ctx, KEY_BS);
          putnstr(ctx, buf + num, wlen);
          putch(ctx, ' ');
          repeat(ctx, KEY_BS, wlen + 1);
          eol--;
        }
        break;
      case KEY_TAB: {
        if (num != eol) {
          beep(ctx);
          break;
        }
        // The line has no terminator while it is edited, and completion reads it as a string.
        buf[num] = '\0';
        int col = (ctx->prompt ? static_cast<int>(std::strlen(ctx->prompt)) : 0) + eol;
        int grown = num;
        if (cmd_auto_complete(ctx, buf, &grown, &col)) {
          int added = grown - num;
          num += added;
          eol += added;
        }
        break;
      }
      case KEY_CTRL_K:
        if (num < eol) {
          repeat(ctx, ' ', eol - num);
          repeat(ctx, KEY_BS, eol - num);
          // The cut characters stay in buf; eol alone decides what belongs to the line.
          eol = num;
        }
        break;
      case KEY_CTRL_N:
      case KEY_CTRL_P: {
        const char* h = c == KEY_CTRL_P ? hist_prev(ctx) : hist_next(ctx);
        if (!h) {
          beep(ctx);
          break;
        }
        // Must run before num and eol take the recalled line's length. The text typed so far is
        // overwritten and not kept.
        erase_line(ctx, num, eol);
        size_t n = std::strlen(h);
        if (n > static_cast<size_t>(limit)) n = static_cast<size_t>(limit);
        std::memcpy(buf, h, n);
        eol = num = static_cast<int>(n);
        putnstr(ctx, buf, eol);
        break;
      }
      case KEY_CTRL_O:
        insert = !insert;
        break;
      case KEY_CTRL_U:
      case KEY_CTRL_X:
        erase_line(ctx, num, eol);
        num = eol = 0;
        break;
      default:
        cread_add_char(ctx, static_cast<char>(c), insert, &num, &eol, buf, limit);
        break;
    }
  }
}

// Returns the length, 0 for an empty line, or cread_line's negative code. The history is set up on
// the first call. Lower-casing comes after the line was stored, so a recalled line keeps its
// capitals.
int readline_into_buffer(ParConsole* ctx, char* buf) {
  if (!ctx->hist_setup) {
    hist_init(ctx);
    ctx->hist_setup = 1;
  }
  int len = kParLineMax;
  int r = cread_line(ctx, buf, &len);
  if (r < 0) return r;
  if (len > 0 && ctx->lower)
    for (int i = 0; i < len; i++)
      if (buf[i] >= 'A' && buf[i] <= 'Z') buf[i] = static_cast<char>(buf[i] - 'A' + 'a');
  return len;
}

int readline(ParConsole* ctx, char* buf) { return readline_into_buffer(ctx, buf); }
