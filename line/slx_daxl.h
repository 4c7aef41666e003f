// SLX board glue: the board's chip records, the download record (firmware
// and the country's coefficient table), chip bring-up, the per-tick poll,
// the line-feed set, the GR-909 line test and the console's operations.
#pragma once

#include <cstdint>

#include "line/drv_slx/src/slx_api.h"
#include "line/drv_slx/src/slx_dwld.h"

// Download record handed to the driver: bit 0 of the flag byte set when
// filled, the coefficient table, the firmware image.
struct SlxDownload {
  uint8_t nFlags;
  SLX_BBD_DESC bbd;
  SLX_FW_DESC fw;
};
extern SlxDownload SlxDwld;
// Work buffers of the chosen coefficient table (the console patches them).
extern uint8_t slx_bbd_data_32[402];
extern uint8_t slx_bbd_data_8[402];
// Ticks a GR-909 test may take from its start to its result.
constexpr uint32_t kSlxGr909MaxTicks = 3000;

SLX_DEVICE* getSlxDevice(int chip);
SLX_CHANNEL* getSlxChannel(SLX_DEVICE* dev, int index);
// The coefficient table by nation code and model; its name.
const char* Slx_BbdTableName(uint16_t nation, uint8_t systemId, bool board32);
void Init_SLX_Download(SlxDownload* rec);
int Init_SlxDevices(int chip);
void Init_SlxChannels(SLX_DEVICE* dev);
void SLX_InitSLX(SLX_DEVICE* dev);
int DEVICE_SLX_Init(SLX_DEVICE* dev, const SLX_BBD_DESC* bbd);
int SLX_CfgPCMInterface(SLX_DEVICE* dev);
int SLX_PCM_SetActivation(SLX_DEVICE* dev);
int SLX_Set_LineFeed(SLX_DEVICE* dev, int feed);
int TEL_Phone_Set_Linefeed(SLX_CHANNEL* ch, int feed);
void SLX_LineEvent(SLX_DEVICE* dev);
void SLX_GR909Routine(SLX_DEVICE* dev);
// The five result bytes of message 165 (0 not measured, 1 failed, 2 passed).
void SLX_GR909Bytes(const SLX_DEVICE* dev, uint32_t valid, uint32_t passed, uint8_t out[5]);

// Console operations.
void SLX_GR909Test(int port, int op);
void SlxTrace(int level);
void SLTG_InitSLXDev(int chip);
void SLTG_SLX_ReadRevision(int chip);
void Init_SLX_BBD_KOR_48_52V(int index);
