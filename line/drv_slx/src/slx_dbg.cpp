// SLX driver test functions: the console's mailbox reads, the mailbox read
// test, and the register and write tests and version record that nothing
// in the system calls.
#include "line/drv_slx/src/slx_dbg.h"

#include <cstring>

#include "line/drv_slx/src/slx_alm.h"

namespace {

// The caller's buffer carries the command header out and takes the reply, so it must hold two
// header words plus len bytes; len 26 needs 2 + 13 = 15 words.
int read(SLX_DEVICE* dev, uint8_t ch, uint8_t group, uint8_t number, uint8_t len, uint16_t* reply) {
  SLX_CmdHdrSet(reply, ch, group, number, len);
  return SLX_CmdRead(dev, reply, reply);
}

}  // namespace

int SLX_CmdBoxReadChStatus(SLX_DEVICE* dev, uint8_t ch, uint16_t* reply) { return read(dev, ch, 6, 17, 2, reply); }
int SLX_CmdBoxReadOpmode(SLX_DEVICE* dev, uint8_t ch, uint16_t* reply) {
  return read(dev, ch, 1, SLX_CMD_LINE_MODE, 2, reply);
}
int SLX_CmdBoxReadTxRxGain(SLX_DEVICE* dev, uint8_t ch, uint16_t* reply) {
  return read(dev, ch, 1, SLX_CMD_GAIN, 4, reply);
}
int SLX_CmdBoxReadTestCfg(SLX_DEVICE* dev, uint8_t ch, uint16_t* reply) {
  return read(dev, ch, 1, SLX_CMD_LINE_TEST, 26, reply);
}
int SLX_CmdBoxReadCramCoef(SLX_DEVICE*, uint8_t) {
  uint16_t local[32];
  std::memset(local, 0, sizeof local);
  return 0;
}

// The low byte of the host register is read once and picks the set of reads for all rounds. A
// value of 23 or less picks none, so the test then returns 0 without mailbox traffic.
int SLX_CmdBoxReadTest(SLX_DEVICE* dev, uint32_t count) {
  uint16_t reg = 0;
  SLX_RegRead(dev, SLX_HOST_LEN_CB, &reg);
  if (count == 0) return 0;
  // Counts single reads, not rounds: each comparison adds 0 or 1, so one round with low byte 0x20
  // can add up to five.
  uint32_t failed = 0;
  uint16_t reply[SLX_REPLY_WORDS];
  for (uint32_t i = 0; i < count; i++) {
    uint8_t low = reg & 0xFF;
    // 0x20 is 32 and would also pass the test for more than 23, so it has to be checked first.
    if (low == 0x20) {
      failed += read(dev, 0, 1, SLX_CMD_BASIC_CFG, 24, reply) != 0;
      failed += read(dev, 0, 1, SLX_CMD_DCDC, 8, reply) != 0;
      // This read also refreshes the revision and capability fields of the device record.
      failed += slx_ReadRevision(dev) != 0;
      failed += SLX_CmdBoxReadChStatus(dev, 0, reply) != 0;
      failed += SLX_CmdBoxReadChStatus(dev, 0, reply) != 0;
    } else if (low > 23) {
      failed += read(dev, 0, 1, SLX_CMD_BASIC_CFG, 24, reply) != 0;
      failed += read(dev, 0, 1, SLX_CMD_DCDC, 8, reply) != 0;
      failed += SLX_CmdBoxReadChStatus(dev, 0, reply) != 0;
    }
  }
  if (failed) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "mailbox read test failed: nCount = 0x%x\n", failed);
    SLX_DevErrorEvent(dev, SLX_statusMbxTestErr, __LINE__, __FILE__, nullptr);
    return SLX_statusMbxTestErr;
  }
  return 0;
}

int SLX_CmdBoxWriteTest(SLX_DEVICE* dev, uint32_t count) {
  if (count > 32767) count = 32767;
  uint16_t cmd[2 + 13], reply[2 + 13];
  for (uint32_t i = 0; i < count; i++) {
    SLX_CmdHdrSet(cmd, 0, 1, SLX_CMD_LINE_TEST, 26);
    // The pattern moves up by one each round (0 to 12, then 1 to 13), so a reply left from the
    // round before does not match.
    for (unsigned k = 0; k < 13; k++) cmd[2 + k] = static_cast<uint16_t>(i + k);
    if (SLX_CmdWrite(dev, cmd)) return SLX_statusWriteTestErr;
    if (SLX_CmdBoxReadTestCfg(dev, 0, reply)) return SLX_statusWriteTestErr;
    for (unsigned k = 0; k < 13; k++)
      if (reply[2 + k] != static_cast<uint16_t>(i + k)) return SLX_statusWriteTestErr;
  }
  return 0;
}

// Tests the values 0 to count inclusive, at most up to 0xFFFF, so count 0 still tests one value.
// The same count then sets the rounds of both mailbox tests, which do none for 0.
int SLX_AccessTest(SLX_DEVICE* dev, uint32_t count) {
  constexpr uint8_t kScratch = 0x28;
  for (uint32_t v = 0; v <= count && v <= 0xFFFF; v++) {
    if (SLX_RegWrite(dev, kScratch, static_cast<uint16_t>(v)) == -1) return SLX_statusHostAccessErr;
    bool same = false;
    // A differing value is read again, up to five reads in all, before it counts as a compare
    // error; a failed access ends the test at once.
    for (int k = 0; k < 5 && !same; k++) {
      uint16_t got = 0;
      if (SLX_RegRead(dev, kScratch, &got) == -1) return SLX_statusAccessTestErr;
      same = got == static_cast<uint16_t>(v);
    }
    if (!same) return SLX_statusAccessCmpErr;
  }
  int r = SLX_CmdBoxReadTest(dev, count);
  if (r) return r;
  return SLX_CmdBoxWriteTest(dev, count);
}

void SLX_Report_Set(uint32_t level) { SLXOS_PrnUsrModule_SLX = level >= 1 && level <= 3 ? level : SLXOS_PRN_OFF; }

int SLX_Version(SLX_DEVICE* dev, SLX_VERSION* out) {
  // slx_SetDevCaps sets this flag, not slx_ReadRevision, so until the firmware initialisation has
  // run each call asks the chip again.
  if (!dev->bCapsFilled) {
    int r = slx_ReadRevision(dev);
    if (r) return r;
  }
  out->nHwRev = dev->nHwRev;
  out->nFwRev = dev->nFwRev;
  out->nDevId = dev->nDevId;
  switch (dev->nDevId) {
    case 3101:
    case 3103:
    case 3201:
    case 3203:
      out->nChipType = dev->nDevId;
      break;
    default:
      out->nChipType = 0;
  }
  return 0;
}
