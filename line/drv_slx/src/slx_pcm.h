// SLX PCM interface: the chip's PCM interface configuration, the per-line
// PCM channel (coding, timeslots, highway) and the device's timeslot maps.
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

// Channel configuration (kept in the channel record's aPcmCfg).
struct SLX_PCM_CH_CFG {
  uint16_t nDev;
  uint8_t nCh;
  uint32_t nRxTs;
  uint32_t nTxTs;
  uint32_t nHighway;     // 0 or 1
  uint32_t nResolution;  // SLX_PCM_RES_*
  uint32_t nRes1, nRes2;
};

// Resolutions.
enum : uint32_t {
  SLX_PCM_RES_NB_G711_A = 0,   // 8-bit companded, chip coding 2
  SLX_PCM_RES_NB_G711_B = 1,   // 8-bit companded, chip coding 3
  SLX_PCM_RES_NB_LINEAR = 2,   // 16-bit linear
  SLX_PCM_RES_WB_LINEAR = 5,   // wideband, 4 timeslots
  SLX_PCM_RES_WB_SPLIT = 11,   // wideband, split slots (WbTsSplit capability)
};
constexpr uint32_t ePCM_NB_Resolution = 1;
constexpr uint32_t ePCM_WB_Resolution = 4;
constexpr uint32_t nPCM_Highway = 0;
constexpr int NB_TIMESLOT_MULTIPLIER = 1, NB_TIMESLOT_MULTIPLIER_LIN = 2, WB_TIMESLOT_MULTIPLIER = 2,
              WB_TIMESLOT_MULTIPLIER_LIN = 4;

// Status codes of the PCM interface.
enum : int {
  SLX_statusPcmIfNotCfg = 0x6025,
  SLX_statusPcmBadActivation = 0x602E,
  SLX_statusPcmChEnableErr = 0x602F,
  SLX_statusPcmChCfgErr = 0x6056,
  SLX_statusPcmChNotCfg = 0x6057,
  SLX_statusPcmBadResolution = 0x7006,
  SLX_statusPcmTsRange = 0x7037,
  SLX_statusPcmHighway = 0x7038,
  SLX_statusPcmResUnsup = 0x7048,
  SLX_statusPcmTsInUse = 0x7049,
};

int SLX_PCM_IF_Cfg(SLX_DEVICE* dev, const SLX_PCM_IF_CFG* cfg, void* unused);
int SLX_TEL_LL_PCM_IF_Cfg(SLX_DEVICE* dev, const SLX_PCM_IF_CFG* cfg, void* unused);
int SLX_PCM_IF_Stop(SLX_DEVICE* dev);
int SLX_TEL_LL_PCM_CH_Cfg(SLX_CHANNEL* ch, const SLX_PCM_CH_CFG* cfg);
int SLX_TEL_LL_PCM_CH_Enable(SLX_CHANNEL* ch, uint32_t act, const SLX_PCM_CH_CFG* cfg);
int SLX_PCM_ChStop(SLX_CHANNEL* ch);
int TEL_Phone_PCM_Set_Config(SLX_CHANNEL* ch, const SLX_PCM_CH_CFG* cfg);
int TEL_Phone_PCM_Set_Activation(SLX_CHANNEL* ch, uint32_t act);
// The board glue's entry: receive and transmit timeslot, narrowband unless
// the wideband flag is set.
int PCM_SetActivation(SLX_CHANNEL* ch, uint32_t act, uint32_t rx, uint32_t tx, int wideband);
int PCM_GetNumberOfTimeslots(int wideband);

struct SLX_PCM_FUNCS {
  int (*pfnChCfg)(SLX_CHANNEL*, const SLX_PCM_CH_CFG*);
  int (*pfnChEnable)(SLX_CHANNEL*, uint32_t, const SLX_PCM_CH_CFG*);
  int (*pfnChStop)(SLX_CHANNEL*);
};
void SLX_PCM_Func_Register(SLX_PCM_FUNCS* f);

int SLX_PCM_Allocate_Ch_Structures(SLX_CHANNEL* ch);
void SLX_PCM_Free_Ch_Structures(SLX_CHANNEL* ch);
void SLX_PCM_InitCh(SLX_CHANNEL* ch);
