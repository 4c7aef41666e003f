// Parsed console lines (ParArgs), the shell's console context (ParConsole)
// and the console's input editor and argument parser.
#pragma once

#include <cstdint>

constexpr int kParMaxArgs = 20;
constexpr int kParLineMax = 1600;

struct ParArgs {
  int32_t count;
  char* words[kParMaxArgs];
  char line[kParLineMax + 1];  // split in place
  char raw[kParLineMax + 3];   // as typed, before splitting
  int32_t length;              // of raw
};

// Copies line into raw, then splits line in place at blanks and 0x09-0x0D
// into at most 20 words; pointers past the count point to an empty text.
int par_parse(ParArgs* a);
