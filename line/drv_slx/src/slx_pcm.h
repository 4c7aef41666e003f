// SLX PCM interface: the per-line PCM channel block and the driver's
// default interface configuration.
#pragma once

#include <cstdint>

#include "line/drv_slx/src/slx_api.h"

// Group-6 command numbers of the PCM interface.
enum : uint8_t { SLX_CMD_PCM_IF = 0, SLX_CMD_PCM_CH = 1 };

struct SLX_PCM_IF_CFG {
  uint32_t nUnused;
  uint32_t nMode;        // 2 is refused
  uint32_t nClock;       // 0-5: 8, 16, 24, 32, 64, 128 timeslots
  uint32_t bDoubleClock;
  uint32_t nTxSlope;     // bit 0: 1 falling
  uint32_t nRxSlope;     // 0 rising
  uint32_t nTxOffset;    // 0-7
  uint32_t nRxOffset;    // 0-7
  uint32_t bOptionA;
  uint32_t bOptionB;
};

struct SLX_PCM_CH {
  uint16_t chCmd[2 + 2];  // group 6, number 1: word 0 enable/coding, word 1 slots
};

// The driver's default interface configuration (set with a channel block).
extern SLX_PCM_IF_CFG g_SlxPcmIfDefault;

int SLX_PCM_Allocate_Ch_Structures(SLX_CHANNEL* ch);
void SLX_PCM_Free_Ch_Structures(SLX_CHANNEL* ch);
void SLX_PCM_InitCh(SLX_CHANNEL* ch);
