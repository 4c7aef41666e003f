// SLX firmware download and the block-based coefficient download (BBD):
// container check and look-up, block handlers, the DC/DC converter check,
// and the read-back copies of what was written.
#pragma once

#include <cstdint>

#include "line/drv_slx/src/slx_api.h"

// ---- firmware ----
int SLX_DwldFirmware(SLX_DEVICE* dev, const SLX_FW_DESC* fw);
int SLX_DwldBinary(SLX_DEVICE* dev, const uint8_t* image, uint32_t len);
int SLX_SetBootConfig(SLX_DEVICE* dev, int mode);
int SLX_ResetController(SLX_DEVICE* dev, int flag);
void SLX_WordSwap(uint16_t* words, unsigned count);
void* OS_MapBuffer(const void* src, uint32_t size);
void OS_UnmapBuffer(void* block);

// ---- BBD container ----
// Family id of the chip's containers (the "SLX!" family).
constexpr uint32_t SLX_BBD_FAMILY = 0x44585421;
enum : uint16_t {
  BBD_TAG_HEADER = 0x000A,
  BBD_TAG_END = 0x0000,
  BBD_SLX_BLOCK_CRAM = 0x1001,
  BBD_SLX_BLOCK_SKIP = 0x1002,
  BBD_SLX_BLOCK_RING = 0x1003,
  BBD_SLX_BLOCK_BASIC = 0x1005,
  BBD_SLX_BLOCK_WHITELIST = 0x1200,
  BBD_SLX_ALL = 12,  // download tag: every block
};
// Integrity results.
enum : uint32_t {
  BBD_INTEGRITY_OK = 0x100,
  BBD_INTEGRITY_NO_DATA = 0x101,
  BBD_INTEGRITY_NO_HEADER = 0x102,
  BBD_INTEGRITY_BAD_MAGIC = 0x103,
  BBD_INTEGRITY_NO_BLOCK = 0x104,
  BBD_INTEGRITY_NO_FAMILY = 0x105,
  BBD_INTEGRITY_MULTI_FAMILY = 0x106,
  BBD_INTEGRITY_NO_END = 0x107,
  BBD_INTEGRITY_MULTI_END = 0x108,
};

struct SLX_BBD_DESC {
  const uint8_t* pBuf;
  uint32_t nSize;
};
struct SLX_BBD_BLOCK {
  uint32_t nFamily;
  uint16_t nTag;
  uint16_t nIndex;    // 0 = first block of the tag
  uint16_t nVersion;  // out
  const uint8_t* pData;  // out, none when not found
  uint32_t nSize;        // out
};

uint32_t bbd_check_integrity(const SLX_BBD_DESC* desc, uint32_t family);
void bbd_get_block(const SLX_BBD_DESC* desc, SLX_BBD_BLOCK* q);
// The download to one line (a channel record) or to both (a device record).
int SLX_BBD_Download(void* rec, const SLX_BBD_DESC* desc, uint16_t tag);
uint32_t SLX_BBD_DcDcStringTranslate(const char* name);
int slx_bbd_BlockHandler(SLX_CHANNEL* ch, const SLX_BBD_BLOCK* blk);
// The block handler's downloads by block type, each to one line: 0 or the
// block's own failure code.
int slx_bbd_DwldCram(SLX_CHANNEL* ch, const SLX_BBD_BLOCK* blk);           // 0x1001: 0x7008
int slx_bbd_RingCfg(SLX_CHANNEL* ch, const SLX_BBD_BLOCK* blk);            // 0x1003: 0x7009
int slx_bbd_DcBasicCfg(SLX_CHANNEL* ch, const SLX_BBD_BLOCK* blk);         // 0x1005: 0x700A
int slx_bbd_WhiteListedCmdWr(SLX_CHANNEL* ch, const SLX_BBD_BLOCK* blk);   // 0x1200: the DC/DC check's refusal or the write's failure
int slx_bbd_CheckForSddDcDcConfig(SLX_CHANNEL* ch, uint16_t* cmd);

// DC/DC converter type the board allows (set by the board glue).
extern uint32_t nAllowedDcDcType;

// Read-back copies of the words the coefficient download writes, kept
// while g_firstBBDDwld is 0.
extern uint8_t g_firstBBDDwld;
extern uint16_t g_usCramCoef[300];
extern uint16_t g_usRingCfg[64];
extern uint16_t g_usBasicCfg[64];
extern uint16_t g_usWhiteListedCmd[64];
extern uint16_t g_usCramCoefSize, g_usRingCfgSize, g_usBasicCfgSize, g_usWhiteListedCmdSize;
