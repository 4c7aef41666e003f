// Splitting a typed console line into its words.
#include <cstring>

#include "console/par.h"

namespace {
char g_empty[1] = {0};
bool separator(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
}  // namespace

int par_parse(ParArgs* a) {
  if (!a) return 0;
  // Bounds the strlen below even when the line fills the whole buffer.
  a->line[kParLineMax] = '\0';
  size_t n = std::strlen(a->line);
  std::memcpy(a->raw, a->line, n + 1);
  a->length = static_cast<int32_t>(n);
  int count = 0;
  char* p = a->line;
  while (*p && count < kParMaxArgs) {
    while (*p && separator(*p)) p++;
    // Trailing blanks end here, so "a " gives one word and no empty second one.
    if (!*p) break;
    a->words[count++] = p;
    while (*p && !separator(*p)) p++;
    // Without the step past the new terminator the outer loop would stop after the first word.
    if (*p) *p++ = '\0';
  }
  a->count = count;
  for (int i = count; i < kParMaxArgs; i++) a->words[i] = g_empty;
  return count;
}
