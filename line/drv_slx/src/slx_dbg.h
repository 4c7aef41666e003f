// SLX driver test functions for the maintenance console: mailbox reads of
// a line's status, operating mode, gains and test configuration, the
// mailbox read and write tests, the register access test, the print level
// and the version record.
#pragma once

#include <cstdint>

#include "line/drv_slx/src/slx_api.h"

// Reply buffers hold the two header words and the payload.
int SLX_CmdBoxReadChStatus(SLX_DEVICE* dev, uint8_t ch, uint16_t* reply);  // group 6, 17, 2 bytes
int SLX_CmdBoxReadOpmode(SLX_DEVICE* dev, uint8_t ch, uint16_t* reply);    // group 1, 7, 2 bytes
int SLX_CmdBoxReadTxRxGain(SLX_DEVICE* dev, uint8_t ch, uint16_t* reply);  // group 1, 14, 4 bytes
int SLX_CmdBoxReadTestCfg(SLX_DEVICE* dev, uint8_t ch, uint16_t* reply);   // group 1, 8, 26 bytes
int SLX_CmdBoxReadCramCoef(SLX_DEVICE* dev, uint8_t ch);                   // does nothing
constexpr unsigned SLX_REPLY_WORDS = SLX_CMD_WORDS_MAX;

// Reads host register 0x18, then count rounds of mailbox reads; a failed
// read counts, and any gives 0x602B.
int SLX_CmdBoxReadTest(SLX_DEVICE* dev, uint32_t count);
int SLX_CmdBoxWriteTest(SLX_DEVICE* dev, uint32_t count);
int SLX_AccessTest(SLX_DEVICE* dev, uint32_t count);
void SLX_Report_Set(uint32_t level);

struct SLX_VERSION {
  uint8_t nHwRev;
  uint16_t nFwRev;
  uint16_t nDevId;
  uint16_t nChipType;  // 3101/3103 one line, 3201/3203 two lines; 0 unknown
};
int SLX_Version(SLX_DEVICE* dev, SLX_VERSION* out);

enum : int {
  SLX_statusAccessTestErr = 0x6029,
  SLX_statusAccessCmpErr = 0x602A,
  SLX_statusWriteTestErr = 0x602C,
};
