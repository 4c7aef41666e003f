// The console's input editor: PAR_GetArguments reads one line into a
// ParArgs record, through the line editor (the shell, with its context) or
// its own simple editor (login prompt, IP dialog, no context): echo or
// mask, BS to erase, and with a context ESC [ A / B to recall earlier lines
// from a small ring. Also the ring and the console context's set-up.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "board/bsp.h"
#include "console/io/chan.h"
#include "console/io/con_clock.h"
#include "console/cread.h"
#include "console/io/maint_state.h"
#include "console/par.h"
#include "console/uart_ipcfg.h"

namespace {

constexpr uint8_t kEsc = 0x1B, kBs = 0x08;

void clear_args(ParArgs* a) {
  a->count = 0;
  for (auto& w : a->words) w = nullptr;
  a->line[0] = '\0';
  par_rawreset(a);
}

// Stores a finished line with words in the ring, once for a repeat.
void remember(ParConsole* ctx, ParArgs* a) {
  if (!ctx || a->count == 0) return;
  ParArgs* cur = par_current(ctx);
  if (cur && std::strcmp(cur->raw, a->raw) == 0) return;
  // The first line goes to the current record: records then fill 0, 1, ...
  // as the recall's offsets (modulo the used count) expect, so a recall
  // never lands on a record still empty.
  if (cur) par_move(ctx, 1);
  par_putkey(ctx, a);
  par_count(ctx, 1);
}

}  // namespace

int par_checktimeout(uint32_t start, int32_t span) {
  return span != -1 && lm_CheckTimeOut(start, static_cast<uint32_t>(span)) ? 1 : 0;
}

int64_t par_waitbound(uint32_t start, int32_t span) {
  if (span == -1) return 1000;
  return lm_TimeOutLeftMs(start, static_cast<uint32_t>(span));
}

void par_putc(int ch, char c) {
  if (ch >= 0) LI_PutCharPrn(ch, static_cast<uint8_t>(c));
}

void par_puts(int ch, const char* text, int len) {
  if (ch >= 0 && len > 0) LI_PutStringPrn(ch, text, len);
}

void par_deletechar(int ch) { par_puts(ch, "\b \b", 3); }
void par_newline(int ch) { par_puts(ch, "\n\r", 2); }

int par_lflongcmdline(int ch, ParConsole* ctx, ParArgs* a) {
  if (!ctx) return 0;
  int plen = ctx->prompt ? static_cast<int>(std::strlen(ctx->prompt)) : 0;
  if (a->length < 80 - plen) return 0;
  par_newline(ch);
  if (ctx->prompt) par_puts(ch, ctx->prompt, plen);
  return 1;
}

static void repeat(int ch, char c, int n) {
  char buf[kParLineMax];
  if (n > kParLineMax) n = kParLineMax;
  if (n <= 0) return;
  std::memset(buf, c, static_cast<size_t>(n));
  par_puts(ch, buf, n);
}

void par_updatecmdline(int ch, const ParArgs* old_line, const ParArgs* new_line) {
  int old_len = old_line ? old_line->length : 0;
  if (old_line) repeat(ch, '\b', old_len);
  par_puts(ch, new_line->raw, new_line->length);
  if (new_line->length < old_len) {
    repeat(ch, ' ', old_len - new_line->length);
    repeat(ch, '\b', old_len - new_line->length);
  }
}

void par_delete(int ch, const ParArgs* a) {
  repeat(ch, '\b', a->length);
  repeat(ch, ' ', a->length);
  repeat(ch, '\b', a->length);
}

void par_rawreset(ParArgs* a) {
  a->raw[0] = '\0';
  a->length = 0;
}

int par_rawpush(ParArgs* a, char c) {
  if ((c == ' ' && a->length == 0) || a->length >= kParLineMax + 2) return a->length;
  a->raw[a->length++] = c;
  a->raw[a->length] = '\0';
  return a->length;
}

int par_rawpop(ParArgs* a) {
  if (a->length > 0) a->raw[--a->length] = '\0';
  return a->length;
}

int par_count(ParConsole* ctx, int add) {
  ctx->ring_used += add;
  if (ctx->ring_used > ctx->ring_cap) ctx->ring_used = ctx->ring_cap;
  if (ctx->ring_used < 0) ctx->ring_used = 0;
  return ctx->ring_used;
}

int par_move(ParConsole* ctx, int delta) {
  int i = ctx->ring_cur + delta;
  if (i < 0) i = -i;
  if (ctx->ring_cap > 0 && i >= ctx->ring_cap) i %= ctx->ring_cap;
  ctx->ring_cur = i;
  return i;
}

ParArgs* par_current(ParConsole* ctx) {
  if (!ctx || ctx->ring_used == 0) return nullptr;
  return &ctx->ring[ctx->ring_cur];
}

int par_getkey(ParConsole* ctx, ParArgs* dst, int offset) {
  if (!ctx || ctx->ring_used == 0) return -1;
  int n = ctx->ring_used;
  int i = (ctx->ring_cur + offset % n) % n;
  if (i < 0) i += n;
  if (dst) par_copy(ctx, dst, i, 0);
  return i;
}

int par_putkey(ParConsole* ctx, const ParArgs* a) {
  if (!ctx || !a || a->count == 0) return 0;
  if (ctx->ring_used < ctx->ring_cap) {
    // The first empty record at or after the current index. A full ring
    // takes the line on the current record, the oldest one the caller moved
    // to: a step more would overwrite every second line.
    for (int k = 0; k < ctx->ring_cap; k++) {
      int i = (ctx->ring_cur + k) % ctx->ring_cap;
      if (ctx->ring[i].length == 0) {
        ctx->ring_cur = i;
        break;
      }
    }
  }
  std::memcpy(&ctx->ring[ctx->ring_cur], a, sizeof *a);
  return 1;
}

void par_copy(ParConsole* ctx, ParArgs* a, int index, int to_ring) {
  if (!ctx || !a) return;
  if (index < 0) index = ctx->ring_cur;
  if (index >= ctx->ring_cap) return;
  if (to_ring)
    std::memcpy(&ctx->ring[index], a, sizeof *a);
  else
    std::memcpy(a, &ctx->ring[index], sizeof *a);
  // Word pointers point into the copy's own line.
  ParArgs* d = to_ring ? &ctx->ring[index] : a;
  const ParArgs* s = to_ring ? a : &ctx->ring[index];
  for (auto& w : d->words)
    if (w && w >= s->line && w < s->line + sizeof s->line) w = d->line + (w - s->line);
}

int par_compare(const ParArgs* a, const ParArgs* rec) { return std::strcmp(a->raw, rec->raw) != 0 ? 1 : 0; }

void par_reset(ParConsole* ctx) {
  if (!ctx) return;
  for (int i = 0; i < ctx->ring_cap; i++) std::memset(&ctx->ring[i], 0, sizeof(ParArgs));
  ctx->ring_used = 0;
  ctx->ring_cur = 0;
}

int par_getindex(ParConsole* ctx, const ParArgs* rec) {
  if (!ctx || rec < ctx->ring || rec >= ctx->ring + ctx->ring_cap) return -1;
  return static_cast<int>(rec - ctx->ring);
}

int par_init(ParConsole* ctx, const char* prompt, int ring_cap, MaintCmd* start, MaintCmd* end) {
  if (!ctx || ring_cap <= 0) return -1;
  char* p = strdup(prompt ? prompt : "");
  auto* ring = static_cast<ParArgs*>(std::calloc(static_cast<size_t>(ring_cap), sizeof(ParArgs)));
  if (!p || !ring) {
    std::free(p);
    std::free(ring);
    return -2;
  }
  if (ctx->ring) {
    int keep = ctx->ring_used < ring_cap ? ctx->ring_used : ring_cap;
    for (int i = 0; i < keep; i++) std::memcpy(&ring[i], &ctx->ring[i], sizeof(ParArgs));
    ctx->ring_used = keep;
  } else {
    ctx->ring_used = 0;
  }
  std::free(ctx->prompt);
  std::free(ctx->ring);
  ctx->prompt = p;
  ctx->ring = ring;
  ctx->ring_cap = ring_cap;
  ctx->ring_cur = 0;
  ctx->out_ch = -1;
  ctx->in_ch = -2;
  ctx->held = 0;
  ctx->hist_setup = 0;
  ctx->hist_cur = -1;
  ctx->hist_max = 0;
  ctx->hist_add = 0;
  ctx->hist_num = 0;
  ctx->cmd_start = start;
  ctx->cmd_end = end;
  return 0;
}

int PAR_GetArguments(int out_ch, int in_ch, int mask, int lower, ParArgs* a, int idle_timeout, ParConsole* ctx) {
  if (!a) return -1;
  if (ctx && ipcfg_state.load() == 0) {
    ctx->out_ch = out_ch;
    ctx->in_ch = in_ch;
    ctx->idle_timeout = idle_timeout;
    ctx->lower = lower;
    ctx->mask = mask;
    clear_args(a);
    int n = readline(ctx, a->line);
    if (n < 0) return n;
    a->line[n] = '\0';
    par_parse(a);
    return 0;
  }

  // The simple editor.
  clear_args(a);
  int pos = 0, esc = 0, offset = 0, saved = -1;
  bool last_up = false, last_down = false;
  for (;;) {
    if (mnt_ConsoleMoved()) return -4;
    uint8_t c;
    int r = LI_GetCharInput(in_ch, &c);
    if (r == -2) return -4;
    if (r != 0) {
      LI_WaitInput(in_ch, par_waitbound(0, -1));  // a key, or the console moved
      continue;
    }
    if (c == '\t') continue;
    if (esc && (c == 'C' || c == 'D')) continue;
    if (ctx && c == kEsc) {
      esc |= 1;
      continue;
    }
    if (ctx && c == '[') {
      esc |= 2;
      continue;
    }
    if (ctx && esc == 3 && (c == 'A' || c == 'B')) {
      int adjust = 0;
      if (c == 'A') {
        if (last_down) {
          adjust = -1;
          offset--;
        }
        last_up = true;
        last_down = false;
      } else {
        if (last_up) {
          adjust = 1;
          offset++;
        }
        last_down = true;
        last_up = false;
      }
      int idx = par_getkey(ctx, nullptr, offset + adjust);
      if (idx >= 0 && std::strcmp(ctx->ring[idx].raw, a->raw) != 0) {
        if (saved < 0) saved = ctx->ring_cur;
        if (offset + adjust != 0 && idx == saved) {
          // A full turn of the ring: back to an empty line.
          if (!par_lflongcmdline(out_ch, ctx, a)) par_delete(out_ch, a);
          par_rawreset(a);
          pos = 0;
          offset = 0;
          continue;
        }
        if (!par_lflongcmdline(out_ch, ctx, a)) par_updatecmdline(out_ch, a, &ctx->ring[idx]);
        par_copy(ctx, a, idx, 0);
        std::memcpy(a->line, a->raw, static_cast<size_t>(a->length) + 1);
        pos = a->length;
      }
      // The turn's adjustment once more: the offset again names the record
      // after the one shown, in the direction of the key.
      offset += adjust + (c == 'A' ? -1 : 1);
      continue;
    }
    esc = 0;
    offset = 0;
    saved = -1;
    last_up = last_down = false;
    if (c == kBs) {
      if (pos > 0) {
        par_deletechar(out_ch);
        par_rawpop(a);
        pos--;
      }
      continue;
    }
    int state = ipcfg_state.load();
    if (c == '\r' || c == '\n') {
      if (state == 9) continue;
      if (state == 0) par_newline(out_ch);
      a->line[pos] = '\0';
      par_parse(a);
      remember(ctx, a);
      return 0;
    }
    par_rawpush(a, static_cast<char>(c));
    if (mask && c != ' ') {
      par_putc(out_ch, '*');
    } else if (state != 0) {
      if (uart_IPCFG_Check(c) != 1) continue;
      par_putc(out_ch, static_cast<char>(c));
    } else {
      par_putc(out_ch, static_cast<char>(c));
    }
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    a->line[pos++] = static_cast<char>(c);
    if (pos >= kParLineMax) {
      a->line[pos] = '\0';
      par_parse(a);
      remember(ctx, a);
      return 0;
    }
  }
}
