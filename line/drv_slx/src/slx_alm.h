// SLX analog line module: the per-line block of prepared chip commands
// (line mode, line test, gain, calibration, DC and ring configuration,
// capacitance) kept in step with the chip.
#pragma once

#include <cstdint>

#include "line/drv_slx/src/slx_api.h"

// Operating modes (bits 3-0 of the line-mode payload).
enum : uint8_t {
  SLX_OPMODE_DISABLED = 0,
  SLX_OPMODE_RINGING = 1,
  SLX_OPMODE_STANDBY = 2,
  SLX_OPMODE_ACTIVE = 3,
  SLX_OPMODE_CALIBRATION = 6,
  SLX_OPMODE_LINETEST = 7,
};
// Line-mode payload bits.
enum : uint16_t {
  SLX_LM_MODE_MASK = 0x000F,
  SLX_LM_LAMP = 0x0800,
  SLX_LM_BIT13 = 0x2000,
  SLX_LM_HIGH_LEVEL = 0x4000,
  SLX_LM_REVERSED = 0x8000,
};

// Group-1 command numbers of the line module.
enum : uint8_t {
  SLX_CMD_CALIBRATION = 3,
  SLX_CMD_BASIC_CFG = 4,
  SLX_CMD_RING_CFG = 5,
  SLX_CMD_MWI = 6,
  SLX_CMD_LINE_MODE = 7,
  SLX_CMD_LINE_TEST = 8,
  SLX_CMD_GR909_RESULT = 9,
  SLX_CMD_DCDC = 12,
  SLX_CMD_CRAM = 13,
  SLX_CMD_GAIN = 14,
  SLX_CMD_CAPACITANCE = 16,
};

struct SLX_ALM_CH {
  uint16_t lineModeCmd[2 + 1];
  uint16_t lineTestCmd[2 + 13];    // word 0 tests and selector, words 1-12 GR-909 limits
  uint16_t gainCmd[2 + 2];
  uint16_t calCmd[2 + 8];
  uint8_t calCopy[20];
  uint32_t nCalState;
  uint16_t basicCfgCmd[2 + 12];
  uint16_t basicCfgSaved[2 + 12];  // the chip's DC configuration saved around the lamp
  uint16_t ringCfgCmd[2 + 9];
  uint32_t nRingCfgWord;           // the word after the ring configuration, 1 at set-up
  uint16_t capCmd[2 + 3];
  uint32_t capState[4];
  float fOpenLoop[3];
  float fCapFloat[3];
  uint32_t nLimitSet;              // GR-909 limit set 0, 1 or 2
  uint16_t nLastHookTs;
  uint32_t bHookWindow;
  uint32_t bHookTimeValid;
  uint8_t nDupTimer;
};

int SLX_ALM_Allocate_Ch_Structures(SLX_CHANNEL* ch);
void SLX_ALM_Free_Ch_Structures(SLX_CHANNEL* ch);
void SLX_ALM_InitCh(SLX_CHANNEL* ch);
int SLX_ALM_GR909_SetLimits(SLX_CHANNEL* ch, uint32_t set);
