// /dev/devmisc: board identification. Request MISC_CPU_TYPE, then a 1-byte
// read gives the CPU type, which fixes the model.
#pragma once

#include <cstdint>

constexpr const char* kDevMiscPath = "/dev/devmisc";

enum : unsigned long { MISC_CPU_TYPE = 2 };
enum : uint8_t { CPU_MP801 = 11, CPU_MP805 = 12, CPU_MP820 = 15 };  // DAXL4, DAXL8, DAXL32
