// SLX firmware download: boot configuration, controller reset, the image
// transfer through the command inbox and the wait for the image to run.
#include <algorithm>
#include <cstring>

#include "line/drv_slx/src/slx_dwld.h"

namespace {

// Loads a firmware image into the chip and waits until it reports running. SLX_DwldFirmware drives
// the sequence: boot configuration for download, reset, image transfer, status polling, then the
// boot configuration back to 0. The image goes out in 64-byte pieces, each turned into words,
// swapped in pairs and followed by a wait for inbox space. Progress is kept in nDevState: a reset
// clears the chip-up flag and a completed download sets the firmware-ready flag.
constexpr unsigned kImagePiece = 64;
// 501 polls bound the wait to about one second.
constexpr unsigned kBootPolls = 501;   // 2 ms apart after a reset
constexpr unsigned kDwldPolls = 11;    // 2 ms apart; the first 10 count

}  // namespace

int SLX_SetBootConfig(SLX_DEVICE* dev, int mode) {
  if (SLX_RegWrite(dev, SLX_HOST_BOOT, mode == 2 ? 3 : 0) == -1) return SLX_REPORT(dev, SLX_statusHostAccessErr);
  return 0;
}

// A nonzero flag returns straight after the reset. The download relies on this, since the wait
// would end by writing boot configuration 0 over the one just set.
int SLX_ResetController(SLX_DEVICE* dev, int flag) {
  dev->nDevState &= ~SLX_DEV_UP;
  if (SLX_RegWrite(dev, SLX_HOST_CTRL, 0x0080) == -1) return SLX_REPORT(dev, SLX_statusHostAccessErr);
  if (flag != 0) return 0;
  for (unsigned i = 0; i < kBootPolls; i++) {
    uint16_t v = 0;
    if (SLX_RegRead(dev, SLX_HOST_BOOT, &v) == 0 && v == 0x0010) {
      if (SLX_SetBootConfig(dev, 0) != 0) return SLX_REPORT(dev, SLX_statusBootCfgErr);
      return 0;
    }
    SLXOS_MSecSleep(2);
  }
  return 0;
}

void SLX_WordSwap(uint16_t* words, unsigned count) {
  // Whole pairs only: an odd last word stays where it is.
  for (unsigned i = 0; i + 1 < count; i += 2) std::swap(words[i], words[i + 1]);
}

int SLX_DwldBinary(SLX_DEVICE* dev, const uint8_t* image, uint32_t len) {
  if (!image || len == 0) {
    dev->nErrorCode = SLX_statusInvalidArg;
    return SLX_REPORT(dev, SLX_statusInvalidArg);
  }
  uint16_t words[kImagePiece / 2];
  // An image of 130 bytes goes out as pieces of 64, 64 and 2 bytes. A full piece has 32 words, so
  // just the last piece can leave a word unswapped.
  for (uint32_t off = 0; off < len; off += kImagePiece) {
    unsigned n = std::min<uint32_t>(kImagePiece, len - off);
    SLX_cpb2w(words, image + off, n);
    unsigned nw = (n + 1) / 2;  // an odd last byte travels in a padded word
    SLX_WordSwap(words, nw);
    if (slx_write_spi(dev, SLX_HOST_CMD_DATA, words, nw * 2) == -1) return SLX_REPORT(dev, SLX_statusCmdWrErr);
    if (Wait_CIB_Space(dev, kImagePiece) != 0) return SLX_REPORT(dev, SLX_statusCibDrainErr);
  }
  return 0;
}

int SLX_DwldFirmware(SLX_DEVICE* dev, const SLX_FW_DESC* fw) {
  if (!fw) {
    dev->nErrorCode = SLX_statusInvalidArg;
    return SLX_REPORT(dev, SLX_statusInvalidArg);
  }
  // Flag bit 0 skips the download: the ready flag is cleared and the call still succeeds.
  if (fw->nFlags & 1) {
    dev->nDevState &= ~SLX_DEV_FW_READY;
    return 0;
  }
  int r = 0;
  if (SLX_SetBootConfig(dev, 2) != 0 || SLX_ResetController(dev, 2) != 0 ||
      SLX_DwldBinary(dev, fw->pImage, fw->nImageSize) != 0) {
    r = SLX_statusDwldStepErr;
  } else {
    r = SLX_statusDwldTimeout;
    for (unsigned i = 0; i < kDwldPolls; i++) {
      uint16_t v = 0;
      if (SLX_RegRead(dev, SLX_HOST_DWLD_STAT, &v) == -1) {
        r = SLX_statusHostAccessErr;
        break;
      }
      // Bits 7-4 must read 4, as in 0x0040. The eleventh read can still report an access error but
      // no longer success.
      if (i < kDwldPolls - 1 && (v >> 4 & 0xF) == 4) {
        r = 0;
        break;
      }
      SLXOS_MSecSleep(2);
    }
  }
  if (r == 0) {
    dev->nDevState |= SLX_DEV_FW_READY;
    SLXOS_PRN(SLXOS_PRN_LOW, "INFO: SLX_DwldFirmware returned successfully\n");
    if (SLX_SetBootConfig(dev, 0) == 0) return 0;
    r = SLX_statusBootCfgErr;
  }
  SLXOS_PRN(SLXOS_PRN_HIGH, "INFO: SLX_DwldFirmware returned an error\n");
  return SLX_REPORT(dev, r);
}

// The caller owns the copy and frees it with OS_UnmapBuffer; a null source or a failed allocation
// gives null.
void* OS_MapBuffer(const void* src, uint32_t size) {
  if (!src) return nullptr;
  void* b = SLXOS_MemAlloc(size);
  if (b) std::memcpy(b, src, size);
  return b;
}

void OS_UnmapBuffer(void* block) { SLXOS_MemFree(block); }
