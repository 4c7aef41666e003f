// Boot environment and flash sectors (/dev/bootenv).
#include "platform/bootenv.h"

#include <cstring>
#include <fcntl.h>

#include "board/bsp.h"

// Gives access to boot variables and flash through ioctls on one shared descriptor, opened on
// first use and then kept. Variable calls exchange fixed-size text fields, while flash calls share
// a helper that lends the buffer to the driver for one request.
std::atomic<int> g_fdEnvMan{-1};

int env_getEnvFd() {
  int fd = g_fdEnvMan.load();
  if (fd >= 0) return fd;
  fd = bsp::dev_open(kDevBootEnvPath, O_RDWR | O_NONBLOCK);
  // A failed open is not stored, so the next call tries again.
  if (fd < 0) return fd;
  // Two first calls at once: one descriptor is kept, the other closed.
  int none = -1;
  if (!g_fdEnvMan.compare_exchange_strong(none, fd)) {
    bsp::dev_close(fd);
    // The failed exchange has loaded the winner's descriptor into none.
    return none;
  }
  return fd;
}

namespace {

bool copy_text(char (&dst)[kBootEnvText], const char* src) {
  size_t n = std::strlen(src);
  // The NUL must fit too: a text of kBootEnvText - 1 characters is the longest accepted.
  if (n >= kBootEnvText) return false;
  std::memcpy(dst, src, n + 1);
  return true;
}

// One flash request; the buffer travels as a 32-bit word valid for the call.
int flash_request(unsigned long req, FlashSectorRequest* r, void* buffer) {
  int fd = env_getEnvFd();
  if (fd < 0) return -1;
  r->buffer = buffer ? bsp::ptr_word(buffer) : 0;
  int rc = bsp::dev_ioctl(fd, req, r);
  // Released only after the ioctl, which still needs the word to reach the buffer.
  if (r->buffer) bsp::release_ptr_word(r->buffer);
  return rc;
}

}  // namespace

int getbootenv(char* name, char* value, int index) {
  if (!name || !value) return -1;
  int fd = env_getEnvFd();
  if (fd < 0) return -2;
  BootEnvRecord rec{};
  rec.index = index;
  // Index -1 looks up by name; with another index the name buffer is output only and its old
  // content is not read.
  if (index == -1) {
    std::strncpy(rec.name, name, kBootEnvText - 1);
    rec.name[kBootEnvText - 1] = '\0';
  }
  // Emptied before the request, so a refused read cannot pass off old text as a value.
  value[0] = '\0';
  if (bsp::dev_ioctl(fd, BOOTENV_GET_VAR, &rec) != 0) return -3;
  // Ends both fields by force, which bounds the strlen calls below whatever the driver filled in.
  rec.value[kBootEnvText - 1] = '\0';
  rec.name[kBootEnvText - 1] = '\0';
  std::memcpy(value, rec.value, std::strlen(rec.value) + 1);
  if (index != -1) std::memcpy(name, rec.name, std::strlen(rec.name) + 1);
  return 0;
}

int setbootenv(const char* name, const char* value) {
  if (!name || !name[0] || !value) return -1;
  BootEnvRecord rec{};
  rec.index = -1;
  // Longer texts are refused rather than cut: a cut value would be stored.
  if (!copy_text(rec.name, name) || !copy_text(rec.value, value)) return -1;
  int fd = env_getEnvFd();
  if (fd < 0) return -2;
  return bsp::dev_ioctl(fd, BOOTENV_SET_VAR, &rec) == 0 ? 0 : -3;
}

int getflashsectorsize(uint32_t offset) {
  FlashSectorRequest r{offset, 0, 0};
  // Checked here as well because flash_request's own -1 for a missing device would otherwise be
  // reported as -2, a refusal.
  if (env_getEnvFd() < 0) return -1;
  return flash_request(BOOTENV_SECTOR_SIZE, &r, nullptr) == 0 ? static_cast<int>(r.count) : -2;
}

int getflashsectorenv() {
  FlashSectorRequest r{0, 0, 0};
  if (env_getEnvFd() < 0) return -1;
  return flash_request(BOOTENV_SECTOR_ENV, &r, nullptr) == 0 ? static_cast<int>(r.offset) : -2;
}

int getflashsectordata(uint32_t offset, uint32_t count, void* buffer) {
  FlashSectorRequest r{offset, count, 0};
  if (env_getEnvFd() < 0) return -1;
  // The count is the one left in the request and can be smaller than asked: 64 bytes wanted 16
  // before the end give 16.
  return flash_request(BOOTENV_FLASH_READ, &r, buffer) == 0 ? static_cast<int>(r.count) : -2;
}

int setflashsectordata(uint32_t offset, uint32_t count, const void* buffer) {
  FlashSectorRequest r{offset, count, 0};
  if (env_getEnvFd() < 0) return -1;
  int rc = flash_request(BOOTENV_FLASH_WRITE, &r, const_cast<void*>(buffer));
  return rc == 0 ? static_cast<int>(r.count) : rc;
}

int getemacreg(void* buffer) {
  if (!buffer) return -1;
  int fd = env_getEnvFd();
  if (fd < 0) return -2;
  return bsp::dev_ioctl(fd, BOOTENV_EMAC_REG, buffer) == 0 ? 0 : -3;
}
