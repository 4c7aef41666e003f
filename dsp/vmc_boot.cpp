// Request handlers of the boot ROM: booting a device from an AIF image,
// preparing it for a memory dump and reading its memory, and assigning its
// boot MAC. Each step checks the reply that woke it, then sends its command
// or, where the interface has none at that step, goes on to the next.
#include <cstring>

#include "base/bytes.h"
#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/vmc_boot.h"
#include "platform/log.h"

namespace {

constexpr uint8_t kReplyType = 0x14;
constexpr uint32_t kBootMacWord = 0x100DE344;
constexpr uint16_t kSupervisorReady = 0xFFFF;

// The boot ROM's reply: class 4 / type 0x14 on MCE, seen the other way
// round on PCI and POS; channel 0, function code 0.
int32_t check_rom(const VmcChnl* ch, const GtlMsg* msg) {
  if (ch->pstDev->ulItfType == GTL_ITF_MCE) return VMC_CheckStatus(msg, 0, VMC_CLASS_BOOT, kReplyType, 0);
  return VMC_CheckStatus(msg, 0, kReplyType, VMC_CLASS_BOOT, 0);
}

int32_t finish(VmcChnl* ch, VmcRequest* r, int32_t st, uint32_t ok_state) {
  ch->pstDev->ulState = st == 0 ? ok_state : VMP_DEV_OPENED;
  return VMC_CompleteRequest(ch, r, st);
}

uint32_t u32_at(const uint8_t* image, uint32_t off) {
  bytes::Reader rd(image + off, 4);
  return rd.le32();
}

// Takes the FAT entry at off: false when its header lies beyond the image.
bool take_fat(const uint8_t* image, VmcBootWork& w, uint32_t off) {
  if (off > w.uiImageEnd || w.uiImageEnd - off < kAifFatHeaderLen) return false;
  bytes::Reader rd(image + off, kAifFatHeaderLen);
  rd.le32();  // next
  w.uiFatLoadAddr = rd.le32();
  w.iFatBytesToLoad = static_cast<int32_t>(rd.le32());
  w.uiFatImageOffset = off + kAifFatHeaderLen;
  w.uiFatOffset = off;
  if (std::memcmp(image + off + 12, "CHECKSUM", 9) == 0 && w.iFatBytesToLoad >= 4 &&
      w.uiFatImageOffset + 4 <= w.uiImageEnd)
    w.uiChecksumAddr = u32_at(image, w.uiFatImageOffset);
  return true;
}

// The entry's bytes lie inside the image.
bool fat_fits(const VmcBootWork& w) {
  return w.iFatBytesToLoad >= 0 && w.uiFatImageOffset <= w.uiImageEnd &&
         static_cast<uint32_t>(w.iFatBytesToLoad) <= w.uiImageEnd - w.uiFatImageOffset;
}

// Steps 2 to 4 of the boot and of the dump's set-up: the clock (POS: the
// PLL), the ARM clock mode (none on POS), the SDRAM.
constexpr int32_t kSkip = 1;
int32_t clock_and_sdram(VmcChnl* ch, int s, bool pos) {
  if (s == 2) return pos ? VMC_POSSetPLL(ch) : VMC_BRMSetClock(ch);
  if (s == 3) return pos ? kSkip : VMC_BRMArmSetClkMode(ch);
  return pos ? VMC_POSSetSDRAM(ch) : VMC_BRMSetSdramParam(ch);
}

// Sends the next chunk of an area (1 sent, 0 nothing left, < 0 refused).
int32_t next_chunk(VmcChnl* ch, const uint8_t* image, int32_t& left, uint32_t& addr, uint32_t& off) {
  if (left <= 0) return 0;
  VmpDevice* d = ch->pstDev;
  uint32_t n = static_cast<uint32_t>(left);
  if (n > d->usMaxMsgSize) n = d->usMaxMsgSize;
  auto count = static_cast<uint16_t>(n);
  int32_t rc = d->ulItfType == GTL_ITF_POS ? VMC_POSDownload(ch, addr, image + off, count)
                                          : VMC_CsmDownload(ch, addr, image + off, count);
  if (rc) return rc;
  left -= static_cast<int32_t>(n);
  addr += n;
  off += n;
  return 1;
}

// Step 1 of a boot: the image's areas, or -68010.
int32_t lay_out(VmcBootParams* p) {
  VmcBootWork& w = p->stWork;
  const uint8_t* img = p->pucImage;
  w = VmcBootWork{};
  w.uiImageEnd = p->uiImageSize;
  if (p->uiImageSize < kAifHeaderLen) return VMP_ERR_BAD_IMAGE;
  p->stAif = VMC_ProcessAifHeader(img);
  const VmcAifHeader& h = p->stAif;
  w.iCodeBytesToLoad = static_cast<int32_t>(h.uiCodeSize);
  w.uiCodeLoadAddr = h.uiImageBase;
  w.uiCodeImageOffset = kAifHeaderLen;
  if (h.uiCodeSize > w.uiImageEnd - kAifHeaderLen || w.iCodeBytesToLoad < 0) return VMP_ERR_BAD_IMAGE;
  w.iDataBytesToLoad = static_cast<int32_t>(h.uiDataSize);
  w.uiDataLoadAddr = h.uiImageBase + h.uiCodeSize;
  w.uiDataImageOffset = kAifHeaderLen + h.uiCodeSize;
  if (h.uiDataSize > w.uiImageEnd - w.uiDataImageOffset || w.iDataBytesToLoad < 0) return VMP_ERR_BAD_IMAGE;
  // An image without a FAT says so with offset 0 (its header is no entry).
  if (h.uiFatOffset) {
    if (!take_fat(img, w, h.uiFatOffset) || !fat_fits(w)) return VMP_ERR_BAD_IMAGE;
    if (w.uiChecksumAddr)
      VLOG(LOG_MOD_VMC, 1, "Check Sum Address = %X , Actual = %X size = %d\n", w.uiChecksumAddr, w.uiFatLoadAddr,
           w.iFatBytesToLoad);
  }
  VLOG(LOG_MOD_VMC, 1, "uiImageEnd = %d\n", w.uiImageEnd);
  VLOG(LOG_MOD_VMC, 1, "iCodeBytesToLoad = %d\n", w.iCodeBytesToLoad);
  VLOG(LOG_MOD_VMC, 1, "uiCodeLoadAddr = %X\n", w.uiCodeLoadAddr);
  VLOG(LOG_MOD_VMC, 1, "iDataBytesToLoad = %d\n", w.iDataBytesToLoad);
  VLOG(LOG_MOD_VMC, 1, "uiDataLoadAddr = %X\n", w.uiDataLoadAddr);
  VLOG(LOG_MOD_VMC, 1, "iFatBytesToLoad = %d\n", w.iFatBytesToLoad);
  VLOG(LOG_MOD_VMC, 1, "uiFatLoadAddr = %X\n", w.uiFatLoadAddr);
  VLOG(LOG_MOD_VMC, 1, "uiFatOffset = %d\n", w.uiFatOffset);
  return 0;
}

// Step 11: the FAT entries' chunks, entry after entry along the chain.
int32_t next_fat_chunk(VmcChnl* ch, VmcBootParams* p) {
  VmcBootWork& w = p->stWork;
  const uint8_t* img = p->pucImage;
  while (p->stAif.uiFatOffset) {
    int32_t rc = next_chunk(ch, img, w.iFatBytesToLoad, w.uiFatLoadAddr, w.uiFatImageOffset);
    if (rc) return rc;
    // The chain only moves forward: an entry naming itself or one before
    // it would load for ever.
    uint32_t next = u32_at(img, w.uiFatOffset);
    if (next <= w.uiFatOffset || !take_fat(img, w, next)) return 0;
    if (!fat_fits(w)) return VMP_ERR_BAD_IMAGE;
    if (w.uiChecksumAddr) VLOG(LOG_MOD_VMC, 1, "Check Sum Address = %X\n", w.uiChecksumAddr);
  }
  return 0;
}

}  // namespace

VmcAifHeader VMC_ProcessAifHeader(const uint8_t* hdr) {
  VmcAifHeader h{};
  if (!hdr) return h;
  h.uiEntry = u32_at(hdr, 12);
  h.uiCodeSize = u32_at(hdr, 20);
  h.uiDataSize = u32_at(hdr, 24);
  h.uiZeroInit = u32_at(hdr, 32);
  h.uiImageBase = u32_at(hdr, 40);
  h.uiFatOffset = u32_at(hdr, 56);
  return h;
}

int32_t VMC_BootDevice(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_BootDevice");
  if (!r) return -68011;
  VmpDevice* d = ch->pstDev;
  auto* p = static_cast<VmcBootParams*>(r->pvParams);
  if (!p || !p->pucImage || !p->uiImageSize) return finish(ch, r, VMP_ERR_INVALID_ARG, 0);
  const uint32_t itf = d->ulItfType;
  const bool pos = itf == GTL_ITF_POS, pci = itf == GTL_ITF_PCI;
  const bool mce_type1 = itf == GTL_ITF_MCE && d->ucDevType == 1;
  VmcBootWork& w = p->stWork;
  int s = r->usState;
  // The reply to the previous step's command.
  if (s > 1) {
    int32_t st = s == 16 ? 0 : check_rom(ch, msg);
    if (s == 2 && pos && st) st = VMP_ERR_BOOT_ROM;
    if (s == 13 && pos) st = 0;  // the zero fill's answer is not looked at
    if (s == 14) {
      bool valid = st == 0;
      if (pci) valid = valid && VMC_CmdWord(msg, 3) != 0;
      if (mce_type1) valid = valid && VMC_CmdWord(msg, 4) != 0;
      if (!valid) {
        UT_ErrorLog(LOG_MOD_VMC, "VMC_BootDevice: FRM Checksum Failed Status -> %d\n", st);
        st = VMP_ERR_CHECKSUM;
      }
    }
    if (s == 15 && st) st = VMP_ERR_BOOT_STEP;
    if (s == 16) {
      bool ready = msg && msg->fifo && msg->param2 == kVmcDevChannel && VMC_CmdClass(msg) == VMC_CLASS_EVENT &&
                   VMC_CmdType(msg) == 0xD4;
      if (ready && VMC_CmdWord(msg, 4) != kSupervisorReady)
        UT_ErrorLog(LOG_MOD_VMC, "Supervisor Ready returned an error %d\n", VMC_CmdWord(msg, 4));
      st = ready && VMC_CmdWord(msg, 4) == kSupervisorReady ? 0 : VMP_ERR_NOT_READY;
    }
    if (st) return finish(ch, r, st, 0);
  }
  int32_t rc = 0;
  for (;; s++) {
    switch (s) {
      case 1: {
        uint32_t was = d->ulState;
        d->ulState = VMP_DEV_BOOTING;
        if (int32_t st = lay_out(p)) return finish(ch, r, st, 0);
        if (itf != GTL_ITF_MCE && was != VMP_DEV_OPENED) GTL_Reset(d->ulDevId);
        if (pos) {
          rc = VMC_POSPhyIdAssign(ch);
          break;
        }
        continue;
      }
      case 2:
      case 3:
      case 4:
        rc = clock_and_sdram(ch, s, pos);
        if (rc == kSkip) continue;
        break;
      case 5:
        if (pos) {
          s = 7;  // on to the code
          continue;
        }
        rc = pci ? VMC_BRMSetSdramParam2(ch) : VMC_BRMSetCSParam(ch);
        break;
      case 6:
        if (!pci) continue;
        rc = VMC_BRMSetCSParam(ch);
        break;
      case 7:
        if (!pci) continue;
        rc = VMC_SendBRMZeroFill(ch, w.uiCodeLoadAddr, static_cast<uint16_t>((w.iCodeBytesToLoad + 1) / 2));
        break;
      case 8:
      case 10: {
        bool code = s == 8;
        rc = code ? next_chunk(ch, p->pucImage, w.iCodeBytesToLoad, w.uiCodeLoadAddr, w.uiCodeImageOffset)
                  : next_chunk(ch, p->pucImage, w.iDataBytesToLoad, w.uiDataLoadAddr, w.uiDataImageOffset);
        if (rc == 0) continue;
        if (rc == 1) {
          r->usState = static_cast<uint16_t>(s - 1);  // the step repeats
          return 0;
        }
        break;
      }
      case 9:
        if (!pci) continue;
        rc = VMC_SendBRMZeroFill(ch, w.uiDataLoadAddr, static_cast<uint16_t>((w.iDataBytesToLoad + 1) / 2));
        break;
      case 11:
        rc = next_fat_chunk(ch, p);
        if (rc == 0) continue;
        if (rc == 1) {
          r->usState = 10;
          return 0;
        }
        break;
      case 12:
        if (!pos) continue;
        rc = VMC_POSMemFill(ch, p->stAif.uiImageBase + p->stAif.uiCodeSize + p->stAif.uiDataSize,
                            p->stAif.uiZeroInit, 0);
        break;
      case 13:
        if (!pci && !pos && !mce_type1) continue;
        rc = pos ? VMC_POSChksum(ch, w.uiChecksumAddr) : VMC_RunCheckSum(ch, w.uiChecksumAddr);
        break;
      case 14: {
        uint32_t start = p->stAif.uiEntry + p->stAif.uiImageBase;
        rc = pos ? VMC_POSProgStart(ch, start) : VMC_RunMsp(ch, start);
        break;
      }
      case 15:
        if (pci) return finish(ch, r, 0, VMP_DEV_UP);
        // The firmware announces itself within the response time-out.
        r->usState = 15;
        VMC_StartRespTimer(ch);
        return 0;
      default:
        return finish(ch, r, 0, VMP_DEV_UP);
    }
    if (rc) return finish(ch, r, rc, 0);
    r->usState = static_cast<uint16_t>(s);
    return 0;
  }
}

int32_t VMC_SetDeviceForDump(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetDeviceForDump");
  if (!r) return -68011;
  const uint32_t itf = ch->pstDev->ulItfType;
  const bool pos = itf == GTL_ITF_POS, pci = itf == GTL_ITF_PCI;
  int s = r->usState;
  if (s > 1)
    if (int32_t st = check_rom(ch, msg)) return finish(ch, r, st, 0);
  int32_t rc = 0;
  for (;; s++) {
    switch (s) {
      case 1:
        if (pci) continue;
        if (pos) {
          VLOG(LOG_MOD_VMC, 2, "VMC_SetDeviceForDump: Sending PHYID assign\n");
          rc = VMC_POSPhyIdAssign(ch);
        } else {
          VLOG(LOG_MOD_VMC, 2, "VMC_SetDeviceForDump: Sending MASS assign\n");
          rc = VMC_MassAssign(ch);
        }
        break;
      case 2:
      case 3:
      case 4:
        rc = clock_and_sdram(ch, s, pos);
        if (rc == kSkip) continue;
        break;
      case 5:
        if (!pci) continue;
        rc = VMC_BRMSetSdramParam2(ch);
        break;
      case 6:
        if (pos) continue;
        rc = VMC_BRMSetCSParam(ch);
        break;
      default:
        return finish(ch, r, 0, VMP_DEV_DUMP);
    }
    if (rc) return finish(ch, r, rc, 0);
    r->usState = static_cast<uint16_t>(s);
    return 0;
  }
}

namespace {

// Reads the next chunk at base + offset; the chunk's length is kept.
int32_t read_chunk(VmcChnl* ch, VmcDumpParams* p) {
  bool mce = ch->pstDev->ulItfType == GTL_ITF_MCE;
  uint32_t n = p->uiAreaSize - p->uiOffset;
  uint32_t room = p->uiBufSize - *p->puiBytesRead;
  if (room < n) n = room;
  uint32_t cap = mce ? 1400 : 256;
  if (n > cap) n = cap;
  if (n > 1) n &= ~1u;
  p->uiChunkLen = n;
  uint32_t at = p->uiBase + p->uiOffset;
  p->uiOffset += n;
  auto count = static_cast<uint16_t>(n);
  return ch->pstDev->ulItfType == GTL_ITF_POS ? VMC_POSMemRead(ch, at, count) : VMC_BRMFifoRead(ch, at, count);
}

}  // namespace

int32_t VMC_ReadDeviceMemory(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_ReadDeviceMemory");
  if (!r) return -68011;
  auto* p = static_cast<VmcDumpParams*>(r->pvParams);
  if (!p || !p->pucBuf || !p->puiBytesRead || !p->puiLastChunk) return VMC_CompleteRequest(ch, r, -68004);
  bool mce = ch->pstDev->ulItfType == GTL_ITF_MCE;
  if (r->usState == 1) {
    *p->puiBytesRead = 0;
    *p->puiLastChunk = 0;
    int32_t rc = read_chunk(ch, p);
    return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
  }
  int32_t st = check_rom(ch, msg);
  if (st) return VMC_CompleteRequest(ch, r, st);
  // The chunk follows the reply's 6-byte head; a reply that carries less
  // than was asked is no answer to this read.
  uint32_t n = p->uiChunkLen;
  if (msg->fifo_len < 6 || msg->fifo_len - 6 < n) return VMC_CompleteRequest(ch, r, VMP_ERR_UNEXPECTED_RESP);
  const auto* src = reinterpret_cast<const uint8_t*>(msg->fifo) + 6;
  uint8_t* dst = p->pucBuf + *p->puiBytesRead;
  if (mce) {
    // The processor's words, high byte first: a lone last byte is the
    // high byte of its word.
    for (uint32_t i = 0; i + 1 < n; i += 2) {
      dst[i] = src[i + 1];
      dst[i + 1] = src[i];
    }
    if (n & 1) dst[n - 1] = msg->fifo_len - 6 > n ? src[n] : src[n - 1];
  } else {
    std::memcpy(dst, src, n);
  }
  *p->puiBytesRead += n;
  if (p->uiOffset >= p->uiAreaSize) *p->puiLastChunk = 1;
  uint32_t room = p->uiBufSize - *p->puiBytesRead;
  uint32_t rest = p->uiAreaSize - p->uiOffset;
  uint32_t whole = mce ? 1399 : 255;
  if (rest > 0 && (room > whole || room >= rest)) {
    int32_t rc = read_chunk(ch, p);
    return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
  }
  return VMC_CompleteRequest(ch, r, 0);
}

int32_t VMC_AssignBootMAC(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_AssignBootMAC");
  if (!r) return -68011;
  int32_t rc;
  switch (r->usState) {
    case 1:
      GTL_Reset(ch->pstDev->ulDevId);
      VLOG(LOG_MOD_VMC, 2, "VMC_Boot: Sending MASS assign\n");
      rc = VMC_MassAssign(ch);
      break;
    default: {
      if (check_rom(ch, msg)) return finish(ch, r, VMP_ERR_BOOT_MAC, 0);
      if (r->usState == 2)
        rc = VMC_WordWrite(ch, kBootMacWord, 16);
      else if (r->usState == 3)
        rc = VMC_WordRead(ch, kBootMacWord);
      else
        return finish(ch, r, 0, VMP_DEV_BOOTMAC);
    }
  }
  return rc ? finish(ch, r, rc, 0) : 0;
}
