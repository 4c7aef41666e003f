// The parameter store's files as the store loads them at start-up
// (ConfigParamInit): the CRC and generation checks, the record list, the
// choice between the two files and the repair of the other; then every
// record read back by number and name, and a change committed.
//
// Input: a control byte, then the bytes of /home/config1 (0xFF to 8192
// bytes). Control byte: bit 0 the harness seals the image (writes its
// CRC, as the store's writer does, so the list is what is checked);
// bits 1-2 /home/config2: missing, the same image, an empty image of a
// newer generation, or 0xFF.
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/bsp.h"
#include "fuzz/fuzz.h"
#include "platform/config.h"

namespace {

void put(const char* path, const std::vector<uint8_t>& img) {
  FILE* f = bsp::fopen(path, "wb");
  if (!f) return;
  std::fwrite(img.data(), 1, img.size(), f);
  std::fclose(f);
}

void seal(std::vector<uint8_t>& img) {
  uint16_t crc = EccCrc16(0, img.data() + 2, img.size() - 2);
  img[0] = static_cast<uint8_t>(crc);
  img[1] = static_cast<uint8_t>(crc >> 8);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + static_cast<size_t>(kConfigImageSize)) return -1;
  const uint8_t ctl = data[0];
  std::vector<uint8_t> one(kConfigImageSize, 0xFF);
  std::memcpy(one.data(), data + 1, size - 1);
  if (ctl & 1) seal(one);
  put(kConfigPath1, one);
  std::vector<uint8_t> two(kConfigImageSize, 0xFF);
  switch (ctl >> 1 & 3) {
    case 0:
      bsp::unlink(kConfigPath2);
      break;
    case 1:
      put(kConfigPath2, one);
      break;
    case 2:
      two[2] = static_cast<uint8_t>(one[2] + 1);
      two[3] = one[3];
      two[4] = 0;
      seal(two);
      put(kConfigPath2, two);
      break;
    case 3:
      put(kConfigPath2, two);
      break;
  }
  config_testing::forget();
  ConfigParamInit();
  char name[128], value[128];
  for (int n = 1; ConfigGetParamName(n, name, sizeof name) == CONFIG_OK && n < 200; n++)
    ConfigGetParam(name, value, sizeof value);
  ConfigGetInfo(nullptr, nullptr);
  ConfigSetParam("RESET_CNT", "01");
  ConfigCommit();
  return 0;
}
