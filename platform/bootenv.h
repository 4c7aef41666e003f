// Boot environment and flash sectors: the access layer to /dev/bootenv.
#pragma once

#include <atomic>
#include <cstdint>

// Requests of /dev/bootenv (plain numbers, argument by pointer).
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
