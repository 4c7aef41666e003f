// The command table between __start_cmd_maint and __stop_cmd_maint: lookup
// by name or unique prefix (the part of a word before its first "."),
// execution of ";"-separated command lists (quotes and backslashes keep a
// ";"), CTRL-C between commands, help, Tab completion and its columned
// list printer.
#include "console/cmd_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/io/chan.h"
#include "console/io/mt_print.h"

namespace {

constexpr char kRule[] = "====================================================================\r\n";
constexpr char kHeader[] = "Command     Arguments                Description\r\n";
// Slots of the Tab list: up to 98 names, then "..." and the closing null pointer.
constexpr int kCompleteCap = 100;
constexpr int kLineMaxCol = 78;

// A context may bring its own table; each bound left null falls back to the linker section.
MaintCmd* rows_begin(ParConsole* ctx) { return ctx && ctx->cmd_start ? ctx->cmd_start : __start_cmd_maint; }
MaintCmd* rows_end(ParConsole* ctx) { return ctx && ctx->cmd_end ? ctx->cmd_end : __stop_cmd_maint; }

size_t name_part(const char* word) {
  const char* dot = std::strchr(word, '.');
  return dot ? static_cast<size_t>(dot - word) : std::strlen(word);
}

void out(ParConsole* ctx, const char* s) { par_puts(ctx->out_ch, s, static_cast<int>(std::strlen(s))); }

void print_row(const MaintCmd* c) {
  size_t n = std::strlen(c->name);
  // Usage starts at column 12: "ver" is followed by 9 blanks, a name of 12 or more characters by
  // 2.
  int pad = n >= 12 ? 2 : static_cast<int>(12 - n);
  mt_printf("%s%*s%s", c->name, pad, "", c->usage);
}

// Words of the part being run: valid until the next line is read.
char g_part[kParLineMax + 1];

}  // namespace

// Sorts the section in place, so a row pointer taken earlier may refer to another command
// afterwards. Rows with equal order keep their link order.
void cmd_table_sort() {
  std::stable_sort(__start_cmd_maint, __stop_cmd_maint,
                   [](const MaintCmd& a, const MaintCmd& b) { return a.order < b.order; });
}

// An exact match wins at once, even if longer names share the prefix; otherwise the prefix must
// fit a single row. "hi" finds history, while "h" also fits help and gives null.
MaintCmd* find_cmd(ParConsole* ctx, const char* word) {
  if (!word) return nullptr;
  size_t len = name_part(word);
  MaintCmd* found = nullptr;
  int n = 0;
  for (MaintCmd* c = rows_begin(ctx); c < rows_end(ctx); c++) {
    if (std::strncmp(word, c->name, len) != 0) continue;
    if (std::strlen(c->name) == len) return c;
    found = c;
    n++;
  }
  return n == 1 ? found : nullptr;
}

void process_macros(const char* in, char* outbuf) { std::strcpy(outbuf, in); }

// Cuts the line in place: argv points into it and lives as long as it does. argv needs kParMaxArgs
// + 1 slots for the closing null.
int parse_line(ParConsole* ctx, char* line, char** argv) {
  int n = 0;
  while (n < kParMaxArgs) {
    while (*line == ' ' || *line == '\t') line++;
    if (*line == '\0') {
      argv[n] = nullptr;
      return n;
    }
    argv[n++] = line;
    while (*line && *line != ' ' && *line != '\t') line++;
    if (*line == '\0') {
      argv[n] = nullptr;
      return n;
    }
    *line++ = '\0';
  }
  // Reached once the last slot is filled and a blank followed that word, even if nothing comes
  // after the blank. The words found so far are still returned and run.
  char msg[64];
  std::snprintf(msg, sizeof msg, "** Too many args (max. %d) **\n\r", kParMaxArgs);
  out(ctx, msg);
  argv[n] = nullptr;
  return n;
}

// Splits like parse_line but silently, keeping at most capacity - 1 words.
int make_argv(char* s, int capacity, char** argv) {
  int n = 0;
  while (n < capacity - 1) {
    while (*s == ' ' || *s == '\t') s++;
    if (*s == '\0') break;
    argv[n++] = s;
    while (*s && *s != ' ' && *s != '\t') s++;
    if (*s == '\0') break;
    *s++ = '\0';
  }
  argv[n] = nullptr;
  return n;
}

int had_ctrlc(ParConsole* ctx) {
  uint8_t c;
  // Reads until CTRL-C or an empty channel, so keys typed ahead while a command ran are consumed
  // here.
  while (LI_GetCharInput(ctx->in_ch, &c) == 0)
    if (c == 0x03) return 1;
  return 0;
}

// An unknown name sets rc to -1 and the list goes on; each command run adds 1. So "alpha;zz" gives
// -1, "zz;alpha" 0 and "zz;zz;alpha;beta" 1.
int run_command(ParConsole* ctx, ParArgs* a) {
  const char* cmd = a->raw;
  if (!cmd[0]) return -1;
  if (std::strlen(cmd) > kParLineMax - 1) {
    out(ctx, "## Command too long!\n\r");
    return -1;
  }
  char buf[kParLineMax + 1];
  std::strcpy(buf, cmd);
  int rc = 0;
  char* str = buf;
  while (*str) {
    bool quoted = false;
    char* sep = str;
    for (; *sep; sep++) {
      if (*sep == '\'' && (sep == str || sep[-1] != '\\')) quoted = !quoted;
      // A ";" at the very start of a part does not separate, so ";alpha" is looked up as one word
      // and fails.
      if (!quoted && *sep == ';' && sep != str && sep[-1] != '\\') break;
    }
    char* part = str;
    if (*sep) {
      *sep = '\0';
      str = sep + 1;
    } else {
      str = sep;
    }
    process_macros(part, g_part);
    char* argv[kParMaxArgs + 1];
    int argc = parse_line(ctx, g_part, argv);
    MaintCmd* c = argc > 0 ? find_cmd(ctx, argv[0]) : nullptr;
    if (!c) {
      rc = -1;
      continue;
    }
    a->count = argc;
    // Unused words point at a terminator inside g_part, so a handler can read any of them as an
    // empty string without checking count.
    for (int i = 0; i < kParMaxArgs; i++) a->words[i] = i < argc ? argv[i] : g_part + std::strlen(g_part);
    c->handler(a);
    rc++;
    // Polled after the handler, so the interrupted command is included in the count.
    if (had_ctrlc(ctx)) return rc;
  }
  return rc;
}

void help_command(ParConsole* ctx, const char* name) {
  if (name) {
    for (MaintCmd* c = rows_begin(ctx); c < rows_end(ctx); c++) {
      // Help wants the full name: no prefixes, and an unknown name prints nothing.
      if (std::strcmp(c->name, name) != 0) continue;
      mt_printf("%s%s%s", kRule, kHeader, kRule);
      print_row(c);
      mt_printf("%s", c->help);
      return;
    }
    return;
  }
  for (MaintCmd* c = rows_begin(ctx); c < rows_end(ctx); c++) {
    if (c == rows_begin(ctx)) mt_printf("%s%s%s", kRule, kHeader, kRule);
    print_row(c);
  }
}

// Fills list with names and a closing null and returns their number, or -2 if capacity cannot hold
// even "..." and the null. The names belong to the table and must not be written to.
int complete_cmdv(ParConsole* ctx, int argc, char** argv, char last, int capacity, char** list) {
  if (capacity < 2) return -2;
  list[0] = nullptr;
  int n = 0;
  // Adds a name; once capacity - 2 are filled, "..." ends the list.
  auto add = [&](const char* name) {
    // With capacity 4, two names fit, "..." takes the third slot and the null the fourth; the
    // result is 3.
    if (n >= capacity - 2) {
      list[n++] = const_cast<char*>("...");
      return false;
    }
    list[n++] = const_cast<char*>(name);
    return true;
  };
  if (argc == 0) {
    for (MaintCmd* c = rows_begin(ctx); c < rows_end(ctx) && add(c->name); c++) {
    }
    list[n] = nullptr;
    return n;
  }
  // The first word is finished, so its command's own completer decides about the rest; without one
  // there are no proposals.
  if (argc > 1 || last == '\0' || last == ' ' || last == '\t') {
    MaintCmd* c = find_cmd(ctx, argv[0]);
    if (!c || !c->complete) return 0;
    return c->complete(ctx, argc, argv, last, capacity, list);
  }
  size_t len = name_part(argv[0]);
  for (MaintCmd* c = rows_begin(ctx); c < rows_end(ctx); c++) {
    // The length test comes first so that memcmp does not read past a shorter name.
    if (std::strlen(c->name) < len || std::memcmp(argv[0], c->name, len) != 0) continue;
    if (!add(c->name)) break;
  }
  list[n] = nullptr;
  return n;
}

// Shrinks len name by name: "beta" and "bang" leave 1. An ending "..." in the list brings it to 0.
int find_common_prefix(char** list) {
  if (!list[0]) return 0;
  const char* first = list[0];
  size_t len = std::strlen(first);
  for (char** p = list + 1; *p; p++) {
    size_t i = 0;
    while (i < len && first[i] == (*p)[i]) i++;
    len = i;
  }
  return static_cast<int>(len);
}

void print_argv(ParConsole* ctx, const char* leader, const char* sep, int linemax, char* const argv[]) {
  if (!leader) leader = "";
  if (!sep) sep = "";
  const int ll = static_cast<int>(std::strlen(leader)), sl = static_cast<int>(std::strlen(sep));
  int col = linemax;  // the first name starts a line
  for (; *argv; argv++) {
    int w = static_cast<int>(std::strlen(*argv)) + sl;
    if (col + w >= linemax) {
      out(ctx, "\n\r");
      out(ctx, leader);
      // w counts a separator that the first name does not have, so it is taken off here. With
      // leader 2, separator 1 and linemax 16, two 4-letter names bring col to 11; a third would
      // reach 16 and wraps, a 3-letter one stops at 15 and fits.
      col = ll - sl;
    } else {
      out(ctx, sep);
    }
    out(ctx, *argv);
    col += w;
  }
  out(ctx, "\n\r");
}

int cmd_auto_complete(ParConsole* ctx, char* buf, int* np, int* colp) {
  // The line is copied because make_argv cuts it up. Both buffers are static, so calls must not
  // overlap.
  static char work[kParLineMax];
  static char* list[kCompleteCap];
  size_t blen = std::strlen(buf);
  if (blen >= sizeof work) return 0;
  char last = blen == 0 ? '\0' : buf[blen - 1];
  std::memcpy(work, buf, blen + 1);
  char* argv[kParMaxArgs + 1];
  int argc = make_argv(work, kParMaxArgs + 1, argv);
  int found = complete_cmdv(ctx, argc, argv, last, kCompleteCap, list);
  if (found <= 0) {
    // Returning 0 leaves a line with later words untouched and silent; an unknown first word
    // beeps.
    if (argc > 1) return 0;
    par_putc(ctx->out_ch, '\a');
    return 1;
  }
  const char* add = nullptr;
  int len = 0;
  bool blank = false;
  int typed = argc > 0 ? static_cast<int>(std::strlen(argv[argc - 1])) : 0;
  if (found == 1) {
    // The rest of the name after the typed word: none when the word is as
    // long or longer ("ver.x" proposes "ver", a completer may propose less).
    int name = static_cast<int>(std::strlen(list[0]));
    add = list[0] + (typed < name ? typed : name);
    len = static_cast<int>(std::strlen(add));
    blank = true;
  } else {
    // What the names share beyond the typed word: "b" against beta and bang gives 1 - 1 = 0, so
    // they are listed instead.
    int common = find_common_prefix(list) - typed;
    if (common > 0) {
      add = list[0] + typed;
      len = common;
    }
  }
  if (add) {
    int k = len + (blank ? 1 : 0);
    // Without room for the addition the line stays as it was.
    if (*np + k > kParLineMax - 3) {
      par_putc(ctx->out_ch, '\a');
      return 1;
    }
    char* t = buf + blen;
    std::memcpy(t, add, static_cast<size_t>(len));
    if (blank) t[len] = ' ';
    t[k] = '\0';
    *np += k;
    *colp += k;
    par_puts(ctx->out_ch, t, k);
    // The beep tells that the name is still ambiguous.
    if (!blank) par_putc(ctx->out_ch, '\a');
    return 1;
  }
  // Several names and nothing in common to add: list them.
  print_argv(ctx, "  ", " ", kLineMaxCol, list);
  // The list has moved the cursor to a new line, so prompt and text are drawn again.
  if (ctx->prompt) out(ctx, ctx->prompt);
  out(ctx, buf);
  return 1;
}
