// SLX analog line module: the per-line block of prepared chip commands
// (line mode, line test, gain, calibration, DC and ring configuration,
// capacitance) kept in step with the chip; line modes, the
// message-waiting lamp, the GR-909 line test and hook time stamps.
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

// Status codes of the line module.
enum : int {
  SLX_statusBadLamp = 0x6017,
  SLX_statusGr909RdErr = 0x601A,
  SLX_statusGr909WrErr = 0x6023,
  SLX_statusFeedNotAllowed = 0x7005,
  SLX_statusUnsupported = 0x7007,
  SLX_statusGr909NotReady = 0x7017,
  SLX_statusLineModeWrErr = 0x7026,
  SLX_statusLampNeedsStandby = 0x7034,
  SLX_statusLampNotOn = 0x7036,
  SLX_statusRingCfgRdErr = 0x703C,
  SLX_statusRingCfgWrErr = 0x703D,
  SLX_statusDcCfgRdErr = 0x703E,
  SLX_statusDcCfgWrErr = 0x703F,
  SLX_statusLimitSet = 0x7043,
  SLX_statusLampCombDcDc = 0x7044,
  SLX_statusTestNeighbour = 0x7046,
  SLX_statusFeedNeighbour = 0x7047,
  SLX_statusNoDcDcType = 0x704B,
};

// Lamp request: the second word switches (1 on, 0 off).
struct SLX_MWL_REQ {
  uint32_t nReserved;
  uint32_t nActivation;
};

// GR-909 start: selector bit 0, tests of the mask (bit k - 1 = test k).
struct SLX_GR909_START {
  uint32_t nReserved;
  uint16_t nSelector;
  uint32_t nTestMask;
};

// GR-909 result. Mask bits: test 1 = 0x01 ... test 5 = 0x10; on a chip
// with the extended line test the valid bit of test 3 is 0x400.
struct SLX_GR909_RESULT {
  uint32_t nReserved;
  uint32_t nDevType;  // 2 once a result was decoded
  uint32_t nValid;
  uint32_t nPassed;
  uint16_t aT12[6];   // tests 1 and 2
  uint16_t aT12b[6];  // the same values again
  uint16_t RFT_R2G, RFT_T2G, RFT_T2R;
  uint16_t aT4[2];
  uint16_t nT5;
  float fOpenLoop[3];
};
constexpr uint32_t SLX_GR909_T3_VALID_EXT = 0x400;

// Line feeds of the line-mode set (TEL numbering).
enum : int {
  SLX_LF_ACTIVE = 0,
  SLX_LF_ACTIVE_REV = 1,
  SLX_LF_STANDBY = 2,
  SLX_LF_DISABLED = 4,
  SLX_LF_RING_BURST = 10,
  SLX_LF_RING_PAUSE = 11,
};

int SLX_ALM_Allocate_Ch_Structures(SLX_CHANNEL* ch);
void SLX_ALM_Free_Ch_Structures(SLX_CHANNEL* ch);
void SLX_ALM_InitCh(SLX_CHANNEL* ch);
int SLX_ALM_GR909_SetLimits(SLX_CHANNEL* ch, uint32_t set);

// Line feed (the previous feed is not used); the guarded form checks the
// block, the DC/DC type and a combined converter's neighbour.
int SLX_TEL_LL_ALM_Line_Mode_Set(SLX_CHANNEL* ch, int feed, int prev);
int slx_alm_Line_Mode_Set_Unprot(SLX_CHANNEL* ch, int feed);
int SLX_TEL_LL_ALM_Line_Mode_Get(SLX_CHANNEL* ch, int* feed);
// Message-waiting lamp: the ringing mode with a modified ring and DC
// configuration, both restored when it goes off or any feed is set.
int SLX_ALM_MWL_Activation_Set(SLX_CHANNEL* ch, const SLX_MWL_REQ* req);
int SLX_TEL_LL_ALM_MWL_Activation_Set(SLX_CHANNEL* ch, const SLX_MWL_REQ* req);
int SLX_ALM_MWL_Activation_Get(SLX_CHANNEL* ch, SLX_MWL_REQ* req);
int SLX_TEL_LL_ALM_MWL_Activation_Get(SLX_CHANNEL* ch, SLX_MWL_REQ* req);
int SLX_TEL_LL_ALM_Volume_High_Level(SLX_CHANNEL* ch, int on);

int SLX_TEL_LL_ALM_LT_GR909_Start(SLX_CHANNEL* ch, const SLX_GR909_START* req);
int SLX_TEL_LL_ALM_LT_GR909_Stop(SLX_CHANNEL* ch);
int SLX_TEL_LL_ALM_LT_GR909_Result(SLX_CHANNEL* ch, SLX_GR909_RESULT* res);
int SLX_TEL_LL_ALM_NLT_OLConfig_Set(SLX_CHANNEL* ch, const float* ol3);
int SLX_TEL_LL_ALM_NLT_OLConfig_Get(SLX_CHANNEL* ch, float* ol3);
int SLX_TEL_LL_ALM_NLT_RmesConfig_Set(SLX_CHANNEL* ch, uint32_t set);

// Follows a mode change the chip made itself (bits 3-0, nothing sent).
void SLX_ALM_CorrectLinemodeCache(SLX_CHANNEL* ch, uint8_t mode);
// Time since the previous hook event for this stamp; 0xFFFF unless the
// hook window is enabled (nothing in the system enables it).
uint16_t SLX_ALM_HookTime(SLX_CHANNEL* ch, uint16_t stamp);
void slx_alm_HookWindow_OnTimer(SLX_CHANNEL* ch);
// Line feed 4 when asked.
int SLX_ALM_ChStop(SLX_CHANNEL* ch, int stop);

// Operations of the module, as a table.
struct SLX_ALM_FUNCS {
  int (*pfnLineModeSet)(SLX_CHANNEL*, int, int);
  int (*pfnLineModeGet)(SLX_CHANNEL*, int*);
  int (*pfnMwlSet)(SLX_CHANNEL*, const SLX_MWL_REQ*);
  int (*pfnMwlGet)(SLX_CHANNEL*, SLX_MWL_REQ*);
  int (*pfnGr909Start)(SLX_CHANNEL*, const SLX_GR909_START*);
  int (*pfnGr909Stop)(SLX_CHANNEL*);
  int (*pfnGr909Result)(SLX_CHANNEL*, SLX_GR909_RESULT*);
};
void SLX_ALM_Func_Register(SLX_ALM_FUNCS* f);

// ---- offered to maintenance tools, never called by the gateway
// (slx_alm_tools.cpp) ----
int SLX_TEL_LL_ALM_Line_Type_Set(SLX_CHANNEL* ch, int type);  // 0..2, else 0x704A

// Receive gain -24..+1 dB, transmit gain -4..+24 dB, 1 dB steps.
constexpr int SLX_ALM_RX_GAIN_MIN = -24, SLX_ALM_RX_GAIN_MAX = 1;
constexpr int SLX_ALM_TX_GAIN_MIN = -4, SLX_ALM_TX_GAIN_MAX = 24;
extern const uint16_t SLX_AlmRxGain[SLX_ALM_RX_GAIN_MAX - SLX_ALM_RX_GAIN_MIN + 1];
extern const uint16_t SLX_AlmTxGain[SLX_ALM_TX_GAIN_MAX - SLX_ALM_TX_GAIN_MIN + 1];
int SLX_TEL_LL_ALM_Volume_Set(SLX_CHANNEL* ch, int rxDb, int txDb);

// Capacitance measurement: tip-ring, tip-ground, ring-ground; the result
// ends with event 0x29000002 (0x29000003 when it cannot be read), the
// kept result is given again with 0x29000006.
struct SLX_CAP_RESULT {
  uint16_t aRaw[3];
  float fCap[3];  // raw value over the block's scale factor
};
int SLX_TEL_LL_ALM_LT_CheckCapMeasSup(SLX_CHANNEL* ch);
int SLX_TEL_LL_ALM_LT_CapMeasStart(SLX_CHANNEL* ch);
int SLX_TEL_LL_ALM_LT_CapMeasStop(SLX_CHANNEL* ch);
int SLX_TEL_LL_ALM_LT_CapMeasResult(SLX_CHANNEL* ch, SLX_CAP_RESULT* res);
int SLX_TEL_LL_ALM_NLT_Cap_Result(SLX_CHANNEL* ch, SLX_CAP_RESULT* res);
int SLX_ALM_CapMeasInProgress(const SLX_CHANNEL* ch);

// Line calibration in the calibration mode; its end (Finish) reads the
// results and dispatches 0x36000001.
struct SLX_CALIBRATION {
  int16_t nTxOffset;
  int16_t nMeasOffset;
  int16_t nIdacGain;
  int16_t nDcDcVoltage;  // combined DC/DC voltage correction
};
int slx_alm_Calibration_Start(SLX_CHANNEL* ch);
int slx_alm_Calibration_Stop(SLX_CHANNEL* ch);
int slx_alm_Calibration_Get(SLX_CHANNEL* ch, SLX_CALIBRATION* out);
int slx_alm_Calibration_Set(SLX_CHANNEL* ch, const SLX_CALIBRATION* in);
int SLX_TEL_LL_ALM_Calibration_Start(SLX_CHANNEL* ch);
int SLX_TEL_LL_ALM_Calibration_Stop(SLX_CHANNEL* ch);
int SLX_TEL_LL_ALM_Calibration_Finish(SLX_CHANNEL* ch);
int SLX_TEL_LL_ALM_Calibration_Get(SLX_CHANNEL* ch, SLX_CALIBRATION* out);
int SLX_TEL_LL_ALM_Calibration_Set(SLX_CHANNEL* ch, const SLX_CALIBRATION* in);
int SLX_TEL_LL_ALM_Calibration_Results(SLX_CHANNEL* ch, SLX_CALIBRATION* out);

int SLX_TEL_LL_ALM_TestLoop(SLX_CHANNEL* ch, int on);           // group 1, number 30
int SLX_TEL_LL_ALM_TestHookGen(SLX_CHANNEL* ch);                // a 750 us hook pulse
int SLX_TEL_LL_ALM_CfgDupTimer_Override(SLX_CHANNEL* ch, uint8_t value);  // 0..15
