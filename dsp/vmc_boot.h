// Bringing up a media processor that has no firmware yet, through its boot
// ROM, and reading its memory back: the boot-ROM and boot-loader command
// builders, the AIF image header, the request handlers of the boot, the
// boot MAC and the memory dump, and the operations that submit them on the
// device's own channel.
//
// Boot-ROM commands (MCE and PCI) are network-order messages (msg_id 2) of
// one class-4 command on channel 0: w0 the sequence index, w1 0x04tt, w2 0,
// parameters from w3. The builders write host values; on MCE every header
// and parameter word goes big-endian into the FIFO (the mass assign's on
// every interface), image bytes go as they are. Boot-loader commands (POS):
// w1 0x0414, w3 0, then a u32 sub-command and u32 parameters, little-endian.
// fifo_len is the command's exact length: no rounding, no terminator.
#pragma once

#include <cstdint>

#include "dsp/vmc_engine.h"
#include "dsp/vmp_api.h"

// ---- builders: boot ROM (MCE, PCI) ----
int32_t VMC_MassAssign(VmcChnl* dev_ch);
int32_t VMC_BRMSetClock(VmcChnl* dev_ch);  // -68011 on POS
int32_t VMC_BRMArmSetClkMode(VmcChnl* dev_ch);
int32_t VMC_BRMSetSdramParam(VmcChnl* dev_ch);
int32_t VMC_BRMSetSdramParam2(VmcChnl* dev_ch);  // PCI only, else -68011
int32_t VMC_BRMSetCSParam(VmcChnl* dev_ch);
int32_t VMC_CsmDownload(VmcChnl* dev_ch, uint32_t addr, const uint8_t* bytes, uint16_t count);
int32_t VMC_SendBRMZeroFill(VmcChnl* dev_ch, uint32_t addr, uint16_t words);
int32_t VMC_BRMFifoRead(VmcChnl* dev_ch, uint32_t addr, uint16_t count);
int32_t VMC_WordWrite(VmcChnl* dev_ch, uint32_t addr, uint16_t value);
int32_t VMC_WordRead(VmcChnl* dev_ch, uint32_t addr);
int32_t VMC_DwordWrite(VmcChnl* dev_ch, uint32_t addr, uint32_t value);
int32_t VMC_BRMDwordWriteAddr(VmcChnl* dev_ch, uint32_t addr);
int32_t VMC_BRMDwordWriteData(VmcChnl* dev_ch, uint32_t value);
int32_t VMC_RunCheckSum(VmcChnl* dev_ch, uint32_t addr);
int32_t VMC_RunMsp(VmcChnl* dev_ch, uint32_t start);

// ---- builders: boot loader (POS; -68011 on other interfaces) ----
int32_t VMC_POSPhyIdAssign(VmcChnl* dev_ch);  // PHY id: first byte of the device's MAC block, 0..30
int32_t VMC_POSSetPLL(VmcChnl* dev_ch);
int32_t VMC_POSSetSDRAM(VmcChnl* dev_ch);
int32_t VMC_POSProgStart(VmcChnl* dev_ch, uint32_t start);
int32_t VMC_POSChksum(VmcChnl* dev_ch, uint32_t addr);
int32_t VMC_POSMemFill(VmcChnl* dev_ch, uint32_t addr, uint32_t size, uint32_t value);
int32_t VMC_POSDownload(VmcChnl* dev_ch, uint32_t addr, const uint8_t* bytes, uint16_t count);
int32_t VMC_POSMemRead(VmcChnl* dev_ch, uint32_t addr, uint16_t count);

// ---- the AIF image ----
constexpr uint32_t kAifHeaderLen = 128;
constexpr uint32_t kAifFatHeaderLen = 44;  // next offset, load address, byte count, name
struct VmcAifHeader {
  uint32_t uiEntry;     // byte 12: the start address is this + the image base
  uint32_t uiCodeSize;  // byte 20
  uint32_t uiDataSize;  // byte 24
  uint32_t uiZeroInit;  // byte 32
  uint32_t uiImageBase; // byte 40: the code's load address
  uint32_t uiFatOffset; // byte 56: the first FAT entry, from the image's start; 0 none
};
// The header's words in host order (the image is little-endian).
VmcAifHeader VMC_ProcessAifHeader(const uint8_t* header);

// ---- handlers and their parameters ----

// The boot's work record: what is left of each area, where it loads, where
// it lies in the image (offsets from the image's start).
struct VmcBootWork {
  int32_t iCodeBytesToLoad;
  uint32_t uiCodeLoadAddr, uiCodeImageOffset;
  int32_t iDataBytesToLoad;
  uint32_t uiDataLoadAddr, uiDataImageOffset;
  int32_t iFatBytesToLoad;
  uint32_t uiFatLoadAddr, uiFatImageOffset;
  uint32_t uiImageEnd;  // the image's size
  uint32_t uiFatOffset;  // the FAT entry being loaded
  uint32_t uiChecksumAddr;
};
static_assert(sizeof(VmcBootWork) == 48);

// The image follows the record in the same allocation (pucImage points there).
struct VmcBootParams {
  uint32_t uiImageSize;
  const uint8_t* pucImage;
  VmcAifHeader stAif;
  VmcBootWork stWork;
};

struct VmcDumpParams {
  uint8_t* pucBuf;  // the caller's
  uint32_t uiBufSize;
  uint32_t* puiBytesRead;  // the caller's
  uint32_t uiBase, uiAreaSize, uiOffset;
  uint32_t* puiLastChunk;  // the caller's
  uint32_t uiChunkLen;  // work: the chunk being read
};

int32_t VMC_BootDevice(VmcChnl* ch, GtlMsg* msg);        // params: VmcBootParams
int32_t VMC_SetDeviceForDump(VmcChnl* ch, GtlMsg* msg);  // no params
int32_t VMC_ReadDeviceMemory(VmcChnl* ch, GtlMsg* msg);  // params: VmcDumpParams
int32_t VMC_AssignBootMAC(VmcChnl* ch, GtlMsg* msg);     // no params

// ---- operations ----
int32_t VMP_BootDevice(uint32_t dev_id, const uint8_t* image, uint32_t size, const VmpRequestInfo* info);
int32_t VMP_AssignBootMAC(uint32_t dev_id, const VmpRequestInfo* info);
// Synchronous only: reads memory area mem_index from offset into buf, adds
// what it read to *delivered and sets *last when the area's end is reached.
int32_t VMP_GetCoreDump(uint32_t dev_id, uint8_t mem_index, uint8_t* buf, uint32_t buf_size, uint32_t* delivered,
                        uint32_t offset, uint32_t* last);
