// A firmware container as every download path hands it to the installer
// (DeMergeFile on /home/fw.rom, pages into /home/http, the file removed
// afterwards): the header with its board revision, length and CRC-32, then
// each entry in order: boot loader and kernel into the flash (with the
// boot-environment move), files, the application image into the slot not
// running with /etc/autoload, page archives, device nodes, scripts and tar
// archives, gzip entries with their inflated size, names from outside.
//
// Input: a set-up byte, then the container. Set-up: bit 0 the harness seals
// the header (writes the length and CRC of what follows it, as the writer
// does, so the entries are what is checked); bit 1 slot 1 runs
// (/etc/autoload names it); bit 2 board issue 5 (a revision-0 container is
// refused); bit 3 the 32-line board's ROM code; bit 4 the boot environment
// still at its old place (the boot loader entry moves it).
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <zlib.h>

#include "base/bytes.h"
#include "fuzz/fw_board.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fwboard::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return -1;
  const uint8_t ctl = data[0];
  std::vector<uint8_t> img(data + 1, data + size);
  if ((ctl & 1) && img.size() >= kMergeFileHeaderSize) {
    const uint8_t* body = img.data() + kMergeFileHeaderSize;
    size_t n = img.size() - kMergeFileHeaderSize;
    uint32_t crc = static_cast<uint32_t>(crc32(0, body, static_cast<uInt>(n)));
    bytes::Writer(img.data() + 24, 8).be32(static_cast<uint32_t>(n)).be32(crc);
  }
  fwboard::board(ctl & 16, ctl & 2, ctl & 4, ctl & 8);
  FILE* f = std::fopen("home/fw.rom", "wb");
  if (!f) std::abort();
  if (!img.empty()) std::fwrite(img.data(), 1, img.size(), f);
  std::fclose(f);
  DeMergeFile("/home/http", "/home/fw.rom", 1);
  fwboard::after();
  return 0;
}
