// Builders of the boot-ROM commands (MCE and PCI) and the boot-loader
// commands (POS): one network-order message of one command on channel 0,
// sent through VMC_SendMSPReq.
#include <initializer_list>

#include "base/bytes.h"
#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/vmc_boot.h"
#include "platform/log.h"

namespace {

// Builds the commands that bring the processor up, through two helpers: brm for the boot ROM and
// pos for the boot loader. Both end in send, which fills in the message and passes it to
// VMC_SendMSPReq. The device's interface type steers the work: most boot-ROM builders use it to
// choose the byte order, and pos refuses every interface but GTL_ITF_POS. Lengths are given by
// hand and must match the values listed: brm puts 6 bytes ahead of its words, pos 12 ahead of its
// values.
constexpr uint8_t kBootClass = 4;
constexpr uint8_t kPosType = 0x14;
constexpr size_t kSmallFifo = 40;  // every command without image bytes

// A null channel, or one without a device, counts as MCE, so mce() is true for it and pos refuses
// it.
uint32_t itf_of(const VmcChnl* ch) { return ch && ch->pstDev ? ch->pstDev->ulItfType : GTL_ITF_MCE; }

uint16_t hi(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
uint16_t lo(uint32_t v) { return static_cast<uint16_t>(v); }

// Sends m (msg_id 2, channel 0, fifo_len bytes) on ch.
int32_t send(VmcChnl* ch, GtlMsg* m, uint32_t fifo_len) {
  m->msg_id = kGtlMsgBoot;
  m->param1 = static_cast<uint16_t>(fifo_len);
  m->param2 = 0;
  m->param3 = 0;
  m->fifo_len = fifo_len;
  return VMC_SendMSPReq(ch, m);
}

// A boot-ROM command: header and parameter words (from w3) as host values,
// big-endian in the FIFO when swap is set; then the raw bytes, as they are.
int32_t brm(VmcChnl* ch, uint8_t type, std::initializer_list<uint16_t> words, uint32_t fifo_len, bool swap,
            const uint8_t* raw = nullptr, uint16_t raw_len = 0) {
  // Only words pass through here. Image bytes are copied as they are, whatever the byte order of
  // the words around them.
  auto put = [swap](bytes::Writer& w, uint16_t v) {
    if (swap)
      w.be16(v);
    else
      w.le16(v);
  };
  auto build = [&](GtlMsg* m, size_t cap) {
    bytes::Writer w(m->fifo, cap);
    put(w, 0);  // w0: the sequence index goes in when sent
    put(w, static_cast<uint16_t>(kBootClass << 8 | type));
    put(w, 0);
    for (uint16_t v : words) put(w, v);
    if (raw_len) w.put(raw, raw_len);
    return send(ch, m, fifo_len);
  };
  // Without image bytes a zeroed stack buffer is enough: the longest such command, from
  // VMC_MassAssign, takes 20 of its 40 bytes.
  if (!raw_len) {
    uint16_t fifo[kSmallFifo / 2] = {};
    GtlMsg m{};
    m.fifo = fifo;
    return build(&m, sizeof fifo);
  }
  // With image bytes the size depends on the caller, so the message is allocated. It is released
  // after the send whatever the result, and the send's result is what the caller gets.
  GtlMsg* m = VMC_AllocMsg(fifo_len);
  if (!m) return VMP_ERR_NO_MEMORY;
  int32_t rc = build(m, fifo_len + 1);
  VMC_FreeMsg(m);
  return rc;
}

bool mce(const VmcChnl* ch) { return itf_of(ch) == GTL_ITF_MCE; }

// A boot-loader command: w1 0x0414, w3 0, the sub-command and u32 values.
int32_t pos(VmcChnl* ch, const char* name, uint32_t sub, std::initializer_list<uint32_t> values, uint32_t fifo_len,
            const uint8_t* raw = nullptr, uint16_t raw_len = 0) {
  // Checked before the allocation, so a refusal has nothing to release. The name is passed in only
  // to identify the builder in the log.
  if (itf_of(ch) != GTL_ITF_POS) {
    UT_ErrorLog(LOG_MOD_VMC, "%s: Invalid Interface type\n", name);
    return VMP_ERR_FAILED;
  }
  GtlMsg* m = VMC_AllocMsg(fifo_len);
  if (!m) return VMP_ERR_NO_MEMORY;
  bytes::Writer w(m->fifo, fifo_len + 1);
  // Four 16-bit header words and the 32-bit sub-command make the 12 bytes ahead of the values. All
  // of it is little-endian, with no swap option as in brm.
  w.le16(0).le16(kBootClass << 8 | kPosType).le16(0).le16(0).le32(sub);
  for (uint32_t v : values) w.le32(v);
  if (raw_len) w.put(raw, raw_len);
  int32_t rc = send(ch, m, fifo_len);
  VMC_FreeMsg(m);
  return rc;
}

// An odd byte count travels in a whole last word (the count word tells
// the processor how many bytes to take): the last byte is not cut off.
uint32_t even(uint32_t n) { return (n + 1) & ~1u; }

}  // namespace

int32_t VMC_MassAssign(VmcChnl* ch) {
  // The address block is read as an MceItfInfo without asking for the interface type, so this is
  // meant for a device whose block has that form. A missing device or block gives
  // VMP_ERR_INVALID_ARG.
  auto* info = ch->pstDev ? static_cast<const MceItfInfo*>(ch->pstDev->pvAddrBlock) : nullptr;
  if (!info) return VMP_ERR_INVALID_ARG;
  const uint8_t* d = info->aucDspMac;
  const uint8_t* h = info->aucHostMac;
  // The first byte goes to the high half because the words are then written big-endian, which
  // restores the address order: 0x02, 0x1A becomes 0x021A and leaves as 02 1A.
  auto pair = [](const uint8_t* m) { return static_cast<uint16_t>(m[0] << 8 | m[1]); };
  return brm(ch, 0x1B,
             {pair(d), pair(d + 2), pair(d + 4), pair(h), pair(h + 2), pair(h + 4), 0x889B}, 20, true);
}

int32_t VMC_BRMSetClock(VmcChnl* ch) {
  uint32_t itf = itf_of(ch);
  if (itf != GTL_ITF_MCE && itf != GTL_ITF_PCI) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_BRMSetClock: Invalid Interface type\n");
    return VMP_ERR_FAILED;
  }
  // Both choices put the same two bytes in the FIFO: 0x1400 written big-endian and 20 written
  // little-endian are each 14 00. Changing one value means changing the other, byte-swapped.
  return brm(ch, 0x0C, {static_cast<uint16_t>(itf == GTL_ITF_MCE ? 0x1400 : 20)}, 8, itf == GTL_ITF_MCE);
}

int32_t VMC_BRMArmSetClkMode(VmcChnl* ch) { return brm(ch, 0x15, {3}, 8, mce(ch)); }

int32_t VMC_BRMSetSdramParam(VmcChnl* ch) {
  // MCE gets all five words in one command. Other interfaces get the first three here, and on PCI
  // VMC_BRMSetSdramParam2 sends 10 and 0 in a command of its own.
  if (mce(ch)) return brm(ch, 0x0D, {0xD2DB, 0xEA, 0x79E, 10, 0}, 16, true);
  return brm(ch, 0x0D, {0xD2DB, 0xEA, 0x79E}, 12, false);
}

int32_t VMC_BRMSetSdramParam2(VmcChnl* ch) {
  if (itf_of(ch) != GTL_ITF_PCI) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_BRMSetSdramParam2: Invalid Interface type\n");
    return VMP_ERR_FAILED;
  }
  return brm(ch, 0x0E, {10, 0, 0}, 12, false);
}

int32_t VMC_BRMSetCSParam(VmcChnl* ch) { return brm(ch, 0x0F, {0, 0, 12}, 12, mce(ch)); }

int32_t VMC_CsmDownload(VmcChnl* ch, uint32_t addr, const uint8_t* b, uint16_t count) {
  if (!b || !count) return VMP_ERR_INVALID_ARG;
  // The count word keeps the true byte count while the length is rounded up: 5 bytes give a count
  // of 5 and a length of 6 + 12 = 18.
  return brm(ch, 0x05, {hi(addr), lo(addr), count}, even(count) + 12, mce(ch), b, count);
}

int32_t VMC_SendBRMZeroFill(VmcChnl* ch, uint32_t addr, uint16_t words) {
  return brm(ch, 0x08, {lo(addr), hi(addr), words}, 12, mce(ch));
}

int32_t VMC_BRMFifoRead(VmcChnl* ch, uint32_t addr, uint16_t count) {
  return brm(ch, 0x04, {hi(addr), lo(addr), count}, 12, mce(ch));
}

int32_t VMC_WordWrite(VmcChnl* ch, uint32_t addr, uint16_t value) {
  return brm(ch, 0x0B, {hi(addr), lo(addr), value}, 12, mce(ch));
}

int32_t VMC_WordRead(VmcChnl* ch, uint32_t addr) { return brm(ch, 0x0A, {hi(addr), lo(addr), 0}, 12, mce(ch)); }

int32_t VMC_DwordWrite(VmcChnl* ch, uint32_t addr, uint32_t value) {
  // Address and value travel together here. VMC_BRMDwordWriteAddr uses the same type 0x17 with the
  // address alone, and VMC_BRMDwordWriteData carries a value under type 0x18.
  return brm(ch, 0x17, {hi(addr), lo(addr), hi(value), lo(value), 0}, 16, mce(ch));
}

int32_t VMC_BRMDwordWriteAddr(VmcChnl* ch, uint32_t addr) {
  return brm(ch, 0x17, {hi(addr), lo(addr), 0}, 12, mce(ch));
}

int32_t VMC_BRMDwordWriteData(VmcChnl* ch, uint32_t value) {
  return brm(ch, 0x18, {hi(value), lo(value), 0}, 12, mce(ch));
}

int32_t VMC_RunCheckSum(VmcChnl* ch, uint32_t addr) { return brm(ch, 0x10, {hi(addr), lo(addr)}, 10, mce(ch)); }

int32_t VMC_RunMsp(VmcChnl* ch, uint32_t start) { return brm(ch, 0x06, {hi(start), lo(start)}, 10, mce(ch)); }

int32_t VMC_POSPhyIdAssign(VmcChnl* ch) {
  // On another interface this call only logs and returns the error. It has to come before the
  // address block is read as plain bytes, since that block may have a different form there.
  if (itf_of(ch) != GTL_ITF_POS) return pos(ch, "VMC_POSPhyIdAssign", 1, {}, 16);
  auto* block = ch->pstDev ? static_cast<const uint8_t*>(ch->pstDev->pvAddrBlock) : nullptr;
  // A missing block yields 0xFF, which the range check below rejects, so it needs no error path of
  // its own.
  uint32_t id = block ? block[0] : 0xFF;
  if (id > 30) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_POSPhyIdAssign: Invalid Phy Id(%lu). Valid range is 0 to 30\n",
                static_cast<unsigned long>(id));
    return VMP_ERR_FAILED;
  }
  return pos(ch, "VMC_POSPhyIdAssign", 1, {id}, 16);
}

int32_t VMC_POSSetPLL(VmcChnl* ch) { return pos(ch, "VMC_POSSetPLL", 2, {25}, 16); }

// Six 32-bit values after the 12 leading bytes make 36.
int32_t VMC_POSSetSDRAM(VmcChnl* ch) { return pos(ch, "VMC_POSSetSDRAM", 3, {0xD2DB, 42, 1950, 0, 0, 12}, 36); }

int32_t VMC_POSProgStart(VmcChnl* ch, uint32_t start) { return pos(ch, "VMC_POSProgStart", 6, {start}, 16); }

int32_t VMC_POSChksum(VmcChnl* ch, uint32_t addr) { return pos(ch, "VMC_POSChksum", 7, {addr}, 16); }

int32_t VMC_POSMemFill(VmcChnl* ch, uint32_t addr, uint32_t size, uint32_t value) {
  return pos(ch, "VMC_POSMemFill", 8, {addr, size, value}, 24);
}

int32_t VMC_POSDownload(VmcChnl* ch, uint32_t addr, const uint8_t* b, uint16_t count) {
  if (!b || !count) return VMP_ERR_INVALID_ARG;
  // The fixed part is 12 bytes plus address and count, so 5 image bytes give a length of 6 + 20 =
  // 26.
  return pos(ch, "VMC_POSDownload", 9, {addr, count}, even(count) + 20, b, count);
}

int32_t VMC_POSMemRead(VmcChnl* ch, uint32_t addr, uint16_t count) {
  return pos(ch, "VMC_POSMemRead", 10, {addr, count}, 20);
}
