// /dev/bootenv: the boot loader's environment and the flash sectors.
// Requests are plain numbers with the argument by pointer; records are in
// the board's (host) byte order.
#pragma once

#include <cstdint>

constexpr const char* kDevBootEnvPath = "/dev/bootenv";

enum : unsigned long {
  BOOTENV_GET_NET = 0,      // 12 bytes: address, gateway, netmask (host order)
  BOOTENV_SET_NET = 1,
  BOOTENV_GET_MAC = 2,      // 8 bytes: MAC, 2 bytes
  BOOTENV_SET_MAC = 3,
  BOOTENV_GET_SERVER = 4,   // u32 server address (host order)
  BOOTENV_SET_SERVER = 5,
  BOOTENV_GET_VAR = 6,      // BootEnvRecord
  BOOTENV_SET_VAR = 7,
  BOOTENV_SECTOR_SIZE = 100,  // FlashSectorRequest
  BOOTENV_SECTOR_ENV = 101,
  BOOTENV_FLASH_READ = 102,
  BOOTENV_FLASH_WRITE = 103,
  BOOTENV_EMAC_REG = 0x2000,
};

constexpr int kBootEnvText = 256;  // name and value fields, NUL included

struct BootEnvRecord {
  int32_t index;  // -1: by name; 0..: the index-th variable
  char name[kBootEnvText];
  char value[kBootEnvText];
};

// Offset, count or size, and the caller's buffer as a 32-bit word
// (bsp::ptr_word: on the 64-bit simulated board a handle, not an address).
struct FlashSectorRequest {
  uint32_t offset;
  uint32_t count;
  uint32_t buffer;
};
