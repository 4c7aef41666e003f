// SLX debug operations for the console's service commands: raw register
// access, a line's status, mode, gains and test configuration through the
// command mailbox, mailbox health, one coefficient block patched in the
// work buffer and downloaded again, and the read-back test of a block
// against the copy the first chip's download kept. Results show in the SPI
// trace and the driver's prints, as the chips' meanings are the chip's.
//
// A patch is refused when it would fall outside the coefficient table in
// use: the console takes offsets up to 999.
#include "line/slx_debug.h"

#include <algorithm>
#include <cstring>

#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "line/drv_slx/src/slx_alm.h"
#include "line/drv_slx/src/slx_dbg.h"
#include "line/slx_daxl.h"
#include "line/slx_hooks.h"
#include "platform/log.h"

namespace {

// Words per read request. The count travels in the low five bits of the request word, so a piece
// may not exceed 31, and the piece plus two header words must fit in SLX_REPLY_WORDS.
constexpr unsigned kCramPiece = 26;

// Null for a port outside the board; callers test for it. The range check has to come before the
// division, as -1 / 2 is 0 and would pick the first chip.
SLX_DEVICE* dev_of_port(int port) { return port >= 0 && port < g_cMaxChannel ? getSlxDevice(port / 2) : nullptr; }
uint8_t ch_of(int port) { return static_cast<uint8_t>(port % 2); }

// The offset is that of the block's first data byte in the work buffer, past the block header. The
// tag tells the download which block to send.
struct Block {
  char letter;
  uint16_t tag;
  unsigned offset;
};
// Entry 'w' holds the lamp command's offset; SLX_SDDBBDWrite works out the DC/DC offset itself, as
// both commands share one tag.
constexpr Block kBlocks[] = {
    {'c', BBD_SLX_BLOCK_CRAM, bbd_data_cramcoef_offset},
    {'r', BBD_SLX_BLOCK_RING, bbd_data_ringcfg_offset},
    {'b', BBD_SLX_BLOCK_BASIC, bbd_data_basiccfg_offset},
    {'w', BBD_SLX_BLOCK_WHITELIST, bbd_data_mwlcmd_offset},
};

// Compares n read words with the kept copy from index `from`.
int compare(int port, const char* label, const uint16_t* kept, const uint16_t* got, unsigned n, unsigned from) {
  int diffs = 0;
  for (unsigned i = 0; i < n; i++) {
    if (kept[from + i] == got[i]) continue;
    diffs++;
    GWLOG(6, "[P:%02x] %s [%d] [%04x : %04x] \r\n", port, label, static_cast<int>(from + i), kept[from + i], got[i]);
  }
  return diffs;
}

}  // namespace

void Reg_RdWr(int port, int read, uint8_t reg, uint16_t value) {
  SLX_DEVICE* d = dev_of_port(port);
  if (!d) return;
  // A value other than 1 writes, so a caller that means to read must pass exactly 1.
  if (read == 1) {
    uint16_t v = 0;
    SLX_RegRead(d, reg, &v);
  } else {
    SLX_RegWrite(d, reg, value);
  }
}

void Rd_Test(int chip) {
  // The array is indexed directly here, so this check is what keeps the index inside the board's
  // chips.
  if (chip < 0 || chip >= g_cMaxChannel / 2) return;
  SLX_CmdBoxReadTest(&SlxDevices[chip], 0);
}


void Rd_ChStatus(int port) {
  if (port < 0 || port >= g_cMaxChannel) return;
  mt_printf("Port:%d, isOffhook:%d\n", port, isOffhook(port));
}

void Rd_Opmode(int port) {
  uint16_t r[SLX_REPLY_WORDS];
  if (SLX_DEVICE* d = dev_of_port(port)) SLX_CmdBoxReadOpmode(d, ch_of(port), r);
}
void Rd_TxRxGain(int port) {
  uint16_t r[SLX_REPLY_WORDS];
  if (SLX_DEVICE* d = dev_of_port(port)) SLX_CmdBoxReadTxRxGain(d, ch_of(port), r);
}
void Rd_TestCfg(int port) {
  uint16_t r[SLX_REPLY_WORDS];
  if (SLX_DEVICE* d = dev_of_port(port)) SLX_CmdBoxReadTestCfg(d, ch_of(port), r);
}
void Rd_CramCoef(int port) {
  if (SLX_DEVICE* d = dev_of_port(port)) SLX_CmdBoxReadCramCoef(d, ch_of(port));
}

void Rd_CIB(int chip) {
  SLX_DEVICE* d = getSlxDevice(chip);
  if (d && Wait_CIB_Space(d, 0) != 0)
    mt_printf("Rd_CIB() : devNem=%d  >>> Command inbox is not available.\n", chip);
}

void Rd_COB(int chip) {
  SLX_DEVICE* d = getSlxDevice(chip);
  uint8_t n = 0;
  if (d && Wait_COB_Data(d, &n) != 0)
    mt_printf("Rd_CIB() : devNem=%d  >>> read command data not available.\n", chip);
}

int SLX_SDDReadCmd(int port, uint16_t word0, uint16_t word1) {
  SLX_DEVICE* d = dev_of_port(port);
  if (!d) return -1;
  // The channel is ORed into the first word, so the caller must leave that bit clear: 0x8100 on
  // port 5 becomes 0x8101. The same buffer then takes the reply.
  uint16_t buf[SLX_REPLY_WORDS] = {static_cast<uint16_t>(word0 | ch_of(port)), word1, 0};
  return SLX_CmdRead_xT(d, buf, buf, 0);
}

int SLX_SDDBBDWrite(int port, char block, int offset, uint8_t byte0, uint8_t byte1) {
  SLX_DEVICE* d = dev_of_port(port);
  if (!d) return -1;
  const Block* b = nullptr;
  for (const Block& k : kBlocks)
    if (k.letter == block) b = &k;
  // An unknown letter counts as nothing to do and gives 0, whereas a bad port has already given
  // -1.
  if (!b) return 0;
  unsigned at = b->offset + static_cast<unsigned>(offset);
  // The two commands are not adjacent: 12 header bytes lie between the lamp data, which ends at
  // 374, and the DC/DC data at 386. Offset 10 therefore means byte 388.
  if (block == 'w' && offset >= 8) at = bbd_data_dcdccmd_offset + static_cast<unsigned>(offset - 8);
  // The descriptor's pointer is const, but it leads to the work buffer, which is writable. The
  // buffer is shared, so a patch made for one port goes out with later downloads to other ports
  // too.
  uint8_t* work = const_cast<uint8_t*>(SlxDwld.bbd.pBuf);
  // Two bytes are written, so the pair must end within the table: with 402 bytes, offset 370 of
  // block 'c' gives 400 and fits, 371 is refused. A negative offset has wrapped in the unsigned
  // sum and is caught by its own test.
  if (offset < 0 || !work || at + 2 > SlxDwld.bbd.nSize) {
    mt_printf("SLX_SDDBBDWrite : offset %d outside the coefficient table (%u bytes)\n", offset,
              static_cast<unsigned>(SlxDwld.bbd.nSize));
    return -1;
  }
  work[at] = byte0;
  work[at + 1] = byte1;
  SLX_CHANNEL* ch = &d->pChannel[ch_of(port)];
  // With the flag at 0 the download keeps its words as the copy that SLX_SDDBBDReadTest compares
  // with. It returns to 1 whether or not the download succeeds, so that later downloads leave the
  // copy alone.
  g_firstBBDDwld = 0;
  // Must come before the download, which sets the type anew from the patched command.
  if (block == 'w') ch->nDcDcType = 0;
  int r = SLX_BBD_Download(ch, &SlxDwld.bbd, b->tag);
  g_firstBBDDwld = 1;
  return r;
}

int SLX_SDDBBDRead(int port, char, uint16_t* dst, unsigned size, uint16_t word1, uint16_t word2) {
  SLX_DEVICE* d = dev_of_port(port);
  if (!d) return -1;
  // Reply size in bytes: two header words plus the data length in the low byte of word1. For 26
  // words that is 4 + 52 = 56 bytes, or 28 words of dst.
  unsigned want = 4u + (word1 & 0xFFu);
  if (want > 2u * size) return -1;  // the reply would not fit
  dst[0] = static_cast<uint16_t>(0x8100 | ch_of(port));
  dst[1] = word1;
  // dst carries the request and then receives the reply. With a size of 2 there is no third word
  // to fill.
  if (size > 2) dst[2] = word2;
  return SLX_CmdRead_xT(d, dst, dst, word2 ? 2 : 0);
}

int SLX_SDDBBDReadTest(int port, char block) {
  if (!dev_of_port(port)) return -1;
  uint16_t buf[SLX_REPLY_WORDS];
  auto rd = [&](uint8_t number, unsigned words, uint16_t word2) {
    // Command number in the high byte, data length in bytes in the low one: 26 words of command 13
    // give 0x0D34.
    return SLX_SDDBBDRead(port, block, buf, SLX_REPLY_WORDS,
                          static_cast<uint16_t>(number << 8 | (2 * words)), word2);
  };
  int diffs = 0;
  switch (block) {
    case 'c': {
      mt_printf("\nRead BBD_COEFF_CONFIG : ");
      // The copy is walked in steps of kCramPiece; k times the piece size equals done, since just
      // the last piece can be shorter. Read data starts at buf[2], after the two header words. A
      // failed read ends the test with -1 at once, without a total of the mismatches so far.
      for (unsigned k = 0, done = 0; done < g_usCramCoefSize; k++) {
        unsigned n = std::min<unsigned>(kCramPiece, g_usCramCoefSize - done);
        if (rd(SLX_CMD_CRAM, n, static_cast<uint16_t>((k * kCramPiece) << 5 | n)) != 0) return -1;
        diffs += compare(port, "Coeff mismatch !!!", g_usCramCoef, &buf[2], n, done);
        done += n;
        SLXOS_MSecSleep(5);
      }
      break;
    }
    case 'r':
      mt_printf("\nRead BBD_RING_CONFIG : ");
      if (rd(SLX_CMD_RING_CFG, g_usRingCfgSize, 0) != 0) return -1;
      diffs = compare(port, "Ring mismatch !!! ", g_usRingCfg, &buf[2], g_usRingCfgSize, 0);
      break;
    case 'b':
      mt_printf("\nRead BBD_BASIC_CONFIG : ");
      if (rd(SLX_CMD_BASIC_CFG, g_usBasicCfgSize, 0) != 0) return -1;
      diffs = compare(port, "Basic mismatch !!!", g_usBasicCfg, &buf[2], g_usBasicCfgSize, 0);
      break;
    case 'w': {
      // The kept copy holds the lamp command and the DC/DC command one after the other, half each.
      // The chip returns them separately, so they are joined in that order before comparing. Half
      // may be at most 32 words, as joined has 64.
      unsigned half = g_usWhiteListedCmdSize / 2u;
      uint16_t joined[64] = {};
      GWLOG(1, "\nRead BBD_MWI_COFIG : \n");
      if (rd(SLX_CMD_MWI, half, 0) != 0) return -1;
      // Saved before the second read, which reuses buf.
      std::memcpy(joined, &buf[2], half * 2);
      GWLOG(1, "\nRead BBD_DCDC_CONFIG : \n");
      if (rd(SLX_CMD_DCDC, half, 0) != 0) return -1;
      std::memcpy(joined + half, &buf[2], half * 2);
      diffs = compare(port, "MWI mismatch !!!  ", g_usWhiteListedCmd, joined, 2 * half, 0);
      break;
    }
    default:
      GWLOG(1, "\n[P:%02x] Type ERROR ! \r\n", port);
      return 0;
  }
  // Mismatches give the same -1 as a bad port or a failed read; the logged error count tells them
  // apart.
  if (diffs) {
    GWLOG(6, "\n[ERROR P:%02x] SLX_SDDBBDReadTest() FAIL !!!  error count = %d \r\n", port, diffs);
    return -1;
  }
  GWLOG(6, "\n[P:%02x] SLX_SDDBBDReadTest() success ! \r\n", port);
  return 0;
}
