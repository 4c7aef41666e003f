// SLX coefficient download from block-based download containers (BBD):
// the one block walker (integrity check and block look-up), the block
// handlers (coefficient RAM, ring and basic DC configuration, white-listed
// commands), the DC/DC converter check and the read-back copies.
//
// Container: blocks of {tag 16, version 16, length 32, data}, big-endian;
// a header block (tag 0x000A) is 20 bytes long whatever its length says
// and opens the blocks of one chip family; tag 0 ends the container. The
// walker yields whole blocks only: a block that runs past the buffer ends
// the walk, so no handler ever reads beyond it.
#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "line/drv_slx/src/slx_alm.h"
#include "line/drv_slx/src/slx_dwld.h"
#include "line/drv_slx/src/slx_gpio.h"

// Type code that a converter command in a download must carry to be accepted. The codes read from
// a command start at 1, so 0 here refuses every such command until a type is set.
uint32_t nAllowedDcDcType = 0;
// Nonzero freezes the read-back copies: keep() stores nothing and SLX_BBD_Download leaves their
// sizes alone.
uint8_t g_firstBBDDwld = 0;
// Read-back copies of the words written to the chip. keep() appends to them, so several blocks of
// one kind, or one block sent to two lines, end up behind each other.
uint16_t g_usCramCoef[300];
uint16_t g_usRingCfg[64];
uint16_t g_usBasicCfg[64];
uint16_t g_usWhiteListedCmd[64];
// Fill levels of the copies, counted in words and not in bytes.
uint16_t g_usCramCoefSize, g_usRingCfgSize, g_usBasicCfgSize, g_usWhiteListedCmdSize;

namespace {

constexpr unsigned kHeaderSpan = 12;  // data bytes of a header block
// One address word and 29 coefficients make a payload of 60 bytes. The count must also fit the
// 5-bit field of that address word.
constexpr unsigned kCramPerCmd = 29;
constexpr const char kMagic[4] = {'!', 'b', 'b', 'd'};

// A view of one block. data points into the caller's container, so it is valid only as long as
// that buffer is.
struct Block {
  uint16_t tag, version;
  uint32_t len;
  const uint8_t* data;
};

// Calls f on every whole block in order until f returns false.
template <class F>
void bbd_walk(const SLX_BBD_DESC* d, F f) {
  if (!d || !d->pBuf) return;
  bytes::Reader r(d->pBuf, d->nSize);
  // A rest of fewer than 8 bytes cannot hold a block head and ends the walk without an error.
  while (r.left() >= 8) {
    Block b{};
    b.tag = r.be16();
    b.version = r.be16();
    b.len = r.be32();
    // The fixed span replaces a header's own length before the bounds check, so a wrong length
    // there can neither end the walk nor shift the blocks behind it.
    uint32_t span = b.tag == BBD_TAG_HEADER ? kHeaderSpan : b.len;
    if (span > r.left()) return;
    b.data = r.here();
    if (b.tag == BBD_TAG_HEADER) b.len = kHeaderSpan;
    // Step over the data before calling f, which works on b.data and not on the reader. An end
    // block is handed to f like any other and the walk goes on behind it, which lets the integrity
    // check count two ends.
    r.skip(span);
    if (!f(b)) return;
  }
}

uint32_t header_family(const Block& b) {
  bytes::Reader r(b.data, b.len);
  // The family follows the four magic bytes. bbd_walk sets len to 12 for a header, so both fields
  // are present.
  r.skip(4);
  return r.be32();
}

// Words of a block, big-endian, from byte offset `at`.
uint16_t bw(const uint8_t* data, unsigned at) { return static_cast<uint16_t>(data[at] << 8 | data[at + 1]); }

// Appends n words to a copy. Words beyond cap are dropped silently, so a full copy holds the
// beginning of what was written.
void keep(uint16_t* copy, uint16_t* size, unsigned cap, const uint16_t* words, unsigned n) {
  if (g_firstBBDDwld) return;
  for (unsigned i = 0; i < n && *size < cap; i++) copy[(*size)++] = words[i];
}

SLX_DEVICE* dev_of(SLX_CHANNEL* ch) { return ch->pParent; }
// nChannel counts from 1, while the command header and the record array count from 0.
uint8_t idx_of(SLX_CHANNEL* ch) { return static_cast<uint8_t>(ch->nChannel - 1); }

}  // namespace

// Splits the coefficients into commands of up to 29 words, each with its own start address. The
// first write that fails ends the loop, and the chunks before it stay on the chip.
int slx_bbd_DwldCram(SLX_CHANNEL* ch, const SLX_BBD_BLOCK* blk) {
  // Four bytes are not coefficients: the start address in front and one word at the end, which is
  // not sent. A block of 62 bytes gives (62 - 4) / 2 = 29 words, one of 64 bytes gives 30 and so a
  // second command with one word.
  unsigned n = blk->nSize >= 4 ? (blk->nSize - 4) / 2 : 0;
  // A block without coefficients counts as a failure, so it takes the error path below without any
  // write.
  int r = n ? 0 : -1;
  uint16_t start = n ? bw(blk->pData, 0) : 0;
  for (unsigned sent = 0; r == 0 && sent < n;) {
    unsigned k = std::min(kCramPerCmd, n - sent);
    uint16_t cmd[2 + 1 + kCramPerCmd];
    SLX_CmdHdrSet(cmd, idx_of(ch), 1, SLX_CMD_CRAM, static_cast<uint8_t>(2 + 2 * k));
    // Address in bits 15-5, word count in bits 4-0. With start 0x40 the second chunk begins at
    // 0x40 + 29 = 0x5D, and a count of 1 gives 0x0BA1.
    cmd[2] = static_cast<uint16_t>(((start + sent) & 0x7FF) << 5 | (k & 0x1F));
    for (unsigned i = 0; i < k; i++) cmd[3 + i] = bw(blk->pData, 2 + 2 * (sent + i));
    r = SLX_CmdWrite(dev_of(ch), cmd);
    // Copy only what the write accepted, and without the address word.
    if (r == 0) keep(g_usCramCoef, &g_usCramCoefSize, 300, &cmd[3], k);
    sent += k;
  }
  if (r) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "errmsg : Download of CRAM BBD block failed..................");
    return SLX_statusCramDwldErr;
  }
  return 0;
}

// Read-modify-write of nine words: the block supplies words 1 to 7 and part of word 0, the chip's
// own values fill the rest. Hence 16 bytes are enough.
int slx_bbd_RingCfg(SLX_CHANNEL* ch, const SLX_BBD_BLOCK* blk) {
  if (blk->nSize < 16) return SLX_statusRingCfgDwldErr;
  uint16_t cmd[2 + 9];
  SLX_CmdHdrSet(cmd, idx_of(ch), 1, SLX_CMD_RING_CFG, 18);
  if (SLX_CmdRead(dev_of(ch), cmd, cmd) != 0) return SLX_statusRingCfgDwldErr;
  uint16_t* p = &cmd[2];
  // Only bits 13-8 come from the block. A read value of 0xFFFF and a block word of 0x2A2A give
  // 0xEAFF.
  p[0] = static_cast<uint16_t>((p[0] & ~0x3F00) | (bw(blk->pData, 0) & 0x3F00));
  for (unsigned i = 1; i <= 7; i++) p[i] = bw(blk->pData, 2 * i);
  // The read used this buffer for its answer too, so the header is built anew before the write.
  SLX_CmdHdrSet(cmd, idx_of(ch), 1, SLX_CMD_RING_CFG, 18);
  if (SLX_CmdWrite(dev_of(ch), cmd) != 0) return SLX_statusRingCfgDwldErr;
  keep(g_usRingCfg, &g_usRingCfgSize, 64, p, 9);
  return 0;
}

// Adjusts the block's words to its version, merges them with the bits the chip must keep, and
// takes two driver flags from the result before writing it.
int slx_bbd_DcBasicCfg(SLX_CHANNEL* ch, const SLX_BBD_BLOCK* blk) {
  if (blk->nSize < 24) return SLX_statusBasicCfgDwldErr;
  SLX_DEVICE* dev = dev_of(ch);
  uint16_t b[12];
  for (unsigned i = 0; i < 12; i++) b[i] = bw(blk->pData, 2 * i);
  if (blk->nVersion == 1) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX BBD Dwld: Basic Cfg block v1, setting defaults for new parameters\n");
    // Version 1 gets fixed values for these bits: bit 3 of word 1 set, bit 5 cleared, and bits
    // 15-12, 3 and 0 of word 2 cleared. Whatever the block holds there is ignored.
    b[1] = static_cast<uint16_t>((b[1] | 0x0008) & ~0x0020);
    b[2] = static_cast<uint16_t>(b[2] & ~0xF009);
  } else if (blk->nVersion == 3) {
    SLXOS_PRN(SLXOS_PRN_LOW, "SLX BBD Dwld ch%d: Idle Ext %d, AutoBias %d, LpBias %d, LpVoltOff %d GrFaultDisEn %d\n",
              idx_of(ch), b[1] >> 3 & 1, b[1] >> 5 & 1, b[2] & 1, b[2] >> 12 & 0xF, b[2] >> 3 & 1);
  } else {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX BBD Dwld: unknown Basic Cfg block version\n");
    // An unknown version does not fail the download. The bits that only version 3 defines are all
    // cleared, unlike version 1, where bit 3 of word 1 is set.
    b[1] = static_cast<uint16_t>(b[1] & ~0x0028);
    b[2] = static_cast<uint16_t>(b[2] & ~0xF009);
  }
  uint16_t cmd[2 + 12];
  SLX_CmdHdrSet(cmd, idx_of(ch), 1, SLX_CMD_BASIC_CFG, 24);
  if (SLX_CmdRead(dev, cmd, cmd) != 0) return SLX_statusBasicCfgDwldErr;
  uint16_t* p = &cmd[2];
  // Bits 3-0 of word 0 and bits 4 and 2-0 of word 1 keep the values read from the chip. Bits 2 and
  // 1 of word 2 are cleared instead.
  p[0] = static_cast<uint16_t>((b[0] & ~0x000F) | (p[0] & 0x000F));
  p[1] = static_cast<uint16_t>((b[1] & ~0x0017) | (p[1] & 0x0017));
  p[2] = static_cast<uint16_t>(b[2] & ~0x0006);
  for (unsigned i = 3; i < 12; i++) p[i] = b[i];
  // Taken from the merged word, so every version other than 3 has this bit cleared above and
  // prints the warning.
  ch->bGfPowerDown = p[2] >> 3 & 1;
  if (!ch->bGfPowerDown)
    SLXOS_PRN(SLXOS_PRN_HIGH, "\n!WARNING! Ch %d: Automatic line power down in HW upon ground fault is disabled\n",
              idx_of(ch));
  // This flag belongs to the device, so the line configured last decides it for both.
  dev->bIdleExt = p[1] >> 3 & 1;
  SLX_CmdHdrSet(cmd, idx_of(ch), 1, SLX_CMD_BASIC_CFG, 24);
  if (SLX_CmdWrite(dev, cmd) != 0) return SLX_statusBasicCfgDwldErr;
  uint16_t copy[12];
  std::memcpy(copy, p, sizeof copy);
  // Bits 7-4 of word 2 are masked in the copy only; the chip has received them.
  copy[2] = static_cast<uint16_t>(copy[2] & ~0x00F0);
  keep(g_usBasicCfg, &g_usBasicCfgSize, 64, copy, 12);
  return 0;
}

// The block holds a complete command: two header words, then the payload. It is sent only after
// the converter check, which may change or suppress it.
int slx_bbd_WhiteListedCmdWr(SLX_CHANNEL* ch, const SLX_BBD_BLOCK* blk) {
  if (blk->nSize < 4) return SLX_statusBbdBlockErr;
  uint16_t cmd[SLX_CMD_WORDS_MAX] = {};
  unsigned nw = std::min<unsigned>(blk->nSize / 2, SLX_CMD_WORDS_MAX);
  for (unsigned i = 0; i < nw; i++) cmd[i] = bw(blk->pData, 2 * i);
  // A payload length of 8 bytes needs 2 + 4 = 6 words, so a block of 5 words is refused.
  if (2u + SLX_CmdLen(cmd) / 2u > nw) return SLX_statusBbdBlockErr;  // payload beyond the block
  // The channel stored in the block is replaced, so one table serves either line.
  SLX_CmdChSet(cmd, idx_of(ch));
  int r = slx_bbd_CheckForSddDcDcConfig(ch, cmd);
  if (r) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "slx_bbd_WhiteListedCmdWr >>> ch:%d, ret=%d\n", ch->nChannel, r);
    // A converter that is already set up is no error; the command is just not sent.
    return r == SLX_statusDcDcSkip ? 0 : r;
  }
  r = SLX_CmdWrite(dev_of(ch), cmd);
  if (r == 0) keep(g_usWhiteListedCmd, &g_usWhiteListedCmdSize, 64, &cmd[2], SLX_CmdLen(cmd) / 2u);
  return r;
}

namespace {

// Bits 7-5 plus 1 give the type, and bit 4 adds 6 for the combined variants. 0x1240 gives 2 + 1 =
// 3, 0x1210 gives 0 + 1 + 6 = 7.
uint32_t dcdc_type(uint16_t w) { return (w >> 5 & 7u) + 1u + ((w & 0x10) ? 6u : 0u); }

}  // namespace

// Counts headers, ends and data blocks in one walk and then reports the first rule that is broken.
// A block that runs past the buffer stops the walk before the end block, so it shows up as a
// missing end.
uint32_t bbd_check_integrity(const SLX_BBD_DESC* desc, uint32_t family) {
  if (!desc || !desc->pBuf || desc->nSize == 0) return BBD_INTEGRITY_NO_DATA;
  unsigned headers = 0, matches = 0, ends = 0, data = 0;
  bool bad_magic = false;
  bbd_walk(desc, [&](const Block& b) {
    if (b.tag == BBD_TAG_END) {
      ends++;
    } else if (b.tag == BBD_TAG_HEADER) {
      if (std::memcmp(b.data, kMagic, 4) != 0) {
        bad_magic = true;
        return false;
      }
      headers++;
      if (header_family(b) == family) matches++;
    } else if (matches == 1) {
      data++;
    }
    return true;
  });
  if (bad_magic) return BBD_INTEGRITY_BAD_MAGIC;
  if (headers == 0) return BBD_INTEGRITY_NO_HEADER;
  if (matches == 0) return BBD_INTEGRITY_NO_FAMILY;
  if (matches > 1) return BBD_INTEGRITY_MULTI_FAMILY;
  if (ends == 0) return BBD_INTEGRITY_NO_END;
  if (ends > 1) return BBD_INTEGRITY_MULTI_END;
  if (data == 0) return BBD_INTEGRITY_NO_BLOCK;
  return BBD_INTEGRITY_OK;
}

// q carries the family, tag and index in and the result out. The result fields are cleared first,
// so a null pData afterwards means not found.
void bbd_get_block(const SLX_BBD_DESC* desc, SLX_BBD_BLOCK* q) {
  q->pData = nullptr;
  q->nSize = 0;
  q->nVersion = 0;
  bool wanted = false;
  unsigned seen = 0;
  bbd_walk(desc, [&](const Block& b) {
    if (b.tag == BBD_TAG_HEADER) {
      // Every header switches the search on or off for the blocks that follow it.
      wanted = header_family(b) == q->nFamily;
      return true;
    }
    if (!wanted || b.tag != q->nTag) return true;
    // Only blocks with the wanted family and tag are counted, so index 1 is the second match,
    // whatever lies between the two.
    if (seen++ != q->nIndex) return true;
    q->pData = b.data;
    q->nSize = b.len;
    q->nVersion = b.version;
    return false;
  });
}

// The comparison is exact and case-sensitive. Null and unknown names give 0, which no converter
// command can match.
uint32_t SLX_BBD_DcDcStringTranslate(const char* name) {
  static const struct {
    const char* name;
    uint32_t type;
  } kTypes[] = {{"EVAL", 128}, {"IBB12", 1}, {"IBB", 1},    {"IB12", 2},   {"IB", 2},     {"BB48", 3},
                {"BB", 3},     {"IFB3", 4},  {"IFB12", 4},  {"IFB", 4},    {"IBGD12", 5}, {"IBGD", 5},
                {"IBVD3", 6},  {"IBVD12", 6}, {"IBVD", 6},  {"CIBB12", 7}, {"CIBB", 7}};
  if (!name) return 0;
  for (const auto& t : kTypes)
    if (std::strcmp(name, t.name) == 0) return t.type;
  return 0;
}

// Returns 0 when the caller may send the command, SLX_statusDcDcSkip when it should leave it out
// without an error, and another code on failure. Commands other than the converter one pass
// unchanged.
int slx_bbd_CheckForSddDcDcConfig(SLX_CHANNEL* ch, uint16_t* cmd) {
  if (SLX_CmdGroup(cmd) != 1 || SLX_CmdNumber(cmd) != SLX_CMD_DCDC || SLX_CmdSub(cmd) != 0 || SLX_CmdLen(cmd) < 4)
    return 0;
  SLX_DEVICE* dev = dev_of(ch);
  // A reference into the caller's command, so clearing a bit here changes what is written later.
  uint16_t& p0 = cmd[2];
  uint32_t type = dcdc_type(p0);
  if (type != nAllowedDcDcType) {
    SLXOS_PRN(SLXOS_PRN_HIGH,
              "SLX INFO: errmsg: nNewDcDcType=%d, nAllowedDcDcType=%d >>>>> DC/DC converter type in the BBD download "
              "must match the DC/DC HW type set at driver configuration.\n",
              type, nAllowedDcDcType);
    return SLX_statusDcDcMismatch;
  }
  if (type == 3 && !dev->bBuckBoost) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX INFO: errmsg: Desired buck-or-boost DC/DC operation not supported by FW\n");
    return SLX_statusBuckBoostUnsup;
  }
  // Comes after the type checks, so a table of the wrong type is still refused on a line that is
  // already set up.
  if (ch->nDcDcType != 0) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX INFO: Skipping SDD DC/DC reconfiguration\n");
    return SLX_statusDcDcSkip;
  }
  if (p0 & 0x10) {
    if (!dev->bCombDcDc) {
      SLXOS_PRN(SLXOS_PRN_HIGH, "SLX INFO: Ignoring combined DC/DC because FW does not support this mode\n");
      p0 = static_cast<uint16_t>(p0 & ~0x10);
    } else if (dev->nALM != 2) {
      SLXOS_PRN(SLXOS_PRN_HIGH, "SLX INFO: Ignoring combined DC/DC on 1 channel device\n");
      p0 = static_cast<uint16_t>(p0 & ~0x10);
    }
  }
  // Decoded again because bit 4 may just have been dropped: 0x1210 becomes 0x1200, and type 7
  // becomes 1.
  type = dcdc_type(p0);
  ch->nDcDcType = type;
  if (idx_of(ch) == 0) {
    dev->bCombDcDcActive = (p0 & 0x10) ? 1 : 0;
    if (dev->bCombDcDcActive) {
      uint16_t other[SLX_CMD_WORDS_MAX];
      std::memcpy(other, cmd, (2u + SLX_CmdLen(cmd) / 2u) * sizeof(uint16_t));
      SLX_CmdChSet(other, 1);
      int r = SLX_CmdWrite(dev, other);
      if (r) return r;
      dev->pChannel[1].nDcDcType = type;
    }
  }
  // The two pins are reserved once per device. If that fails the handle stays null and the command
  // is still sent.
  if (type == 3 && !dev->pDcDcGpio) {
    if (SLX_GpioReserve(dev, 0xC0, &dev->pDcDcGpio) == 0) {
      SLX_GPIO_CONFIG cfg{0xC0, SLX_GPIO_MODE_CLEAR, nullptr};
      SLX_GpioConfig(dev->pDcDcGpio, &cfg);
    } else {
      dev->pDcDcGpio = nullptr;
    }
  }
  return 0;
}

// Folds the handlers' own error codes into one, so callers see only that a block failed.
int slx_bbd_BlockHandler(SLX_CHANNEL* ch, const SLX_BBD_BLOCK* blk) {
  SLXOS_PRN(SLXOS_PRN_LOW, "%s - bbd block with tag 0x%04X passed\n", "slx_bbd_BlockHandler", blk->nTag);
  int r = 0;
  switch (blk->nTag) {
    case BBD_SLX_BLOCK_CRAM:
      r = slx_bbd_DwldCram(ch, blk);
      break;
    // Blocks of this kind are accepted but write nothing.
    case BBD_SLX_BLOCK_SKIP:
      break;
    case BBD_SLX_BLOCK_RING:
      r = slx_bbd_RingCfg(ch, blk);
      break;
    case BBD_SLX_BLOCK_BASIC:
      r = slx_bbd_DcBasicCfg(ch, blk);
      break;
    case BBD_SLX_BLOCK_WHITELIST:
      r = slx_bbd_WhiteListedCmdWr(ch, blk);
      break;
    default:
      break;
  }
  return r ? SLX_statusBbdBlockErr : 0;
}

int SLX_BBD_Download(void* rec, const SLX_BBD_DESC* desc, uint16_t tag) {
  if (!rec || !desc) return SLX_statusInvalidArg;
  // Device and channel records both begin with a kind byte, 0 for a device, so either can be
  // passed as rec.
  uint8_t kind = *static_cast<const uint8_t*>(rec);
  SLX_DEVICE* dev = nullptr;
  SLX_CHANNEL* one = nullptr;
  if (kind == 0) {
    dev = static_cast<SLX_DEVICE*>(rec);
  } else {
    one = static_cast<SLX_CHANNEL*>(rec);
    dev = one->pParent;
  }
  if (!dev) return SLX_statusInvalidArg;
  // A broadcast needs just one line that is set up; the loop below passes over the other.
  if (one ? !one->pALM : (!dev->pChannel[0].pALM && !dev->pChannel[1].pALM))
    return SLX_REPORT(dev, SLX_statusNoLineRes);
  // A table that is not there is a missing argument, not an empty download.
  if (!desc->pBuf) return SLX_REPORT(dev, SLX_statusInvalidArg);
  // Only the copies this download will fill are emptied, so a download of one tag keeps the
  // others.
  if (!g_firstBBDDwld) {
    if (tag == BBD_SLX_ALL || tag == BBD_SLX_BLOCK_CRAM) g_usCramCoefSize = 0;
    if (tag == BBD_SLX_ALL || tag == BBD_SLX_BLOCK_RING) g_usRingCfgSize = 0;
    if (tag == BBD_SLX_ALL || tag == BBD_SLX_BLOCK_BASIC) g_usBasicCfgSize = 0;
    if (tag == BBD_SLX_ALL || tag == BBD_SLX_BLOCK_WHITELIST) g_usWhiteListedCmdSize = 0;
  }
  if (bbd_check_integrity(desc, SLX_BBD_FAMILY) != BBD_INTEGRITY_OK) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "The BBD download buffer is corrupt!!!!!!!!!!!\r");
    return SLX_REPORT(dev, SLX_statusBbdCorrupt);
  }
  if (!one) SLXOS_PRN(SLXOS_PRN_HIGH, "\n\nThe BBD download >>>> bBroadcast!!!!!!!!!!!11\r\n");
  // Blocks are sent in this order, not in that of the container; white-listed commands, the
  // converter's among them, come last.
  static const uint16_t kOrder[] = {BBD_SLX_BLOCK_CRAM, BBD_SLX_BLOCK_SKIP, BBD_SLX_BLOCK_RING, BBD_SLX_BLOCK_BASIC,
                                    BBD_SLX_BLOCK_WHITELIST};
  for (uint16_t t : kOrder) {
    if (tag != BBD_SLX_ALL && tag != t) continue;
    if (tag != BBD_SLX_ALL) SLXOS_PRN(SLXOS_PRN_HIGH, "SLX_BBD_Download : bbd_slx_block.tag = 0x%04x\n", t);
    // Up to ten blocks per tag, by index. The first index that finds nothing, or an empty block,
    // ends the tag.
    for (uint16_t i = 0; i < 10; i++) {
      SLX_BBD_BLOCK blk{SLX_BBD_FAMILY, t, i, 0, nullptr, 0};
      bbd_get_block(desc, &blk);
      if (!blk.pData || blk.nSize == 0) break;
      // Each block goes to both lines before the next one is looked up. For a single channel the
      // loop runs once.
      for (int c = 0; c < 2; c++) {
        SLX_CHANNEL* ch = one ? one : &dev->pChannel[c];
        if (!ch->pALM) continue;
        // The first failure ends the whole download, and blocks written before it stay on the
        // chip.
        if (slx_bbd_BlockHandler(ch, &blk) != 0) return SLX_REPORT(dev, SLX_statusBbdBlockErr);
        if (one) break;
      }
    }
  }
  return 0;
}
