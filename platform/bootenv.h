// Boot environment and flash sectors: the access layer to /dev/bootenv.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/abi/bootenv.h"

// Descriptor of /dev/bootenv (-1 until the first successful open).
extern std::atomic<int> g_fdEnvMan;

int env_getEnvFd();
// name and value buffers hold kBootEnvText bytes. 0, -1 buffer missing,
// -2 no device, -3 refused (no such variable or index).
int getbootenv(char* name, char* value, int index);
// 0, -1 name missing/empty, value missing or either longer than 255
// characters, -2 no device, -3 refused.
int setbootenv(const char* name, const char* value);
// Sector size holding offset; -1 no device, -2 refused (past the flash).
int getflashsectorsize(uint32_t offset);
// Flash offset of the boot-environment sector; -1 no device, -2 refused.
int getflashsectorenv();
// Count transferred; -1 no device, -2 refused.
int getflashsectordata(uint32_t offset, uint32_t count, void* buffer);
// Count transferred; -1 no device; the ioctl result when refused.
int setflashsectordata(uint32_t offset, uint32_t count, const void* buffer);
// 0, -1 buffer missing, -2 no device, -3 refused.
int getemacreg(void* buffer);
