// SLX GPIO: the chip's eight general-purpose pins, reserved through
// handles, configured, set, read and watched for edge events per device.
#pragma once

#include <cstdint>

#include "line/drv_slx/src/slx_api.h"

using SLX_GPIO_CB = void (*)(uint32_t devNum, uint32_t unused, uint32_t edge);

// Configuration modes.
enum : uint32_t {
  SLX_GPIO_MODE_SET = 0x100,
  SLX_GPIO_MODE_CLEAR = 0x200,
  SLX_GPIO_MODE_EVENT = 0x400,
  SLX_GPIO_EVT_LOW = 0x1000,   // the low (rising) event byte
  SLX_GPIO_EVT_HIGH = 0x2000,  // the high (falling) event byte
};
// Group-6 command numbers.
enum : uint8_t { SLX_CMD_GPIO_CFG = 2, SLX_CMD_GPIO_DATA = 3, SLX_CMD_EVT_MASK = 12 };

struct SLX_GPIO_HANDLE {
  SLX_DEVICE* pDev;
  SLX_GPIO* pGpio;
  uint16_t nPins;  // pins owned
  int32_t nErr;    // last error
};

struct SLX_GPIO {
  uint16_t cfgCmd[2 + 1];   // bits 7-0 per pin, bit 15 module enable
  uint16_t dataCmd[2 + 1];  // bits 7-0 values, bits 15-8 cleared where a value is set
  uint16_t nReserved;
  SLX_GPIO_HANDLE handles[8];
  SLX_GPIO_CB callbacks[8];
};

struct SLX_GPIO_CONFIG {
  uint16_t nPins;
  uint32_t nMode;
  SLX_GPIO_CB cb;  // none: _GpioNull
};

void _GpioNull(uint32_t devNum, uint32_t unused, uint32_t edge);
void SLX_GpioInit(void* rec);
void SLX_GpioReset(SLX_DEVICE* dev);
int SLX_GpioReserve(void* rec, uint16_t pins, SLX_GPIO_HANDLE** out);
int SLX_GpioRelease(SLX_GPIO_HANDLE* h);
int SLX_GpioConfig(SLX_GPIO_HANDLE* h, const SLX_GPIO_CONFIG* cfg);
int _GpioConfig(SLX_GPIO_HANDLE* h, const SLX_GPIO_CONFIG* cfg);
int _GpioEvtCtrl(SLX_GPIO_HANDLE* h, const SLX_GPIO_CONFIG* cfg);
int SLX_GpioIntMask(SLX_GPIO_HANDLE* h, uint16_t values, uint16_t pins, uint32_t mode);
int SLX_GpioSet(SLX_GPIO_HANDLE* h, uint16_t values, uint16_t pins);
int SLX_GpioGet(SLX_GPIO_HANDLE* h, uint16_t* values, uint16_t pins);
int _GpioSet(SLX_GPIO_HANDLE* h, uint16_t values, uint16_t pins);
int _GpioGet(SLX_GPIO_HANDLE* h, uint16_t* values, uint16_t pins);
void SLX_GpioIntDispatch(SLX_DEVICE* dev, uint16_t bits);
// The same with error events and GPIO status codes.
int SLX_GpioReserveUser(void* rec, uint16_t pins, SLX_GPIO_HANDLE** out);
int SLX_GpioReleaseUser(SLX_GPIO_HANDLE* h);
int SLX_GpioConfigUser(SLX_GPIO_HANDLE* h, const SLX_GPIO_CONFIG* cfg);
int SLX_GpioSetUser(SLX_GPIO_HANDLE* h, uint16_t values, uint16_t pins);
int SLX_GpioGetUser(SLX_GPIO_HANDLE* h, uint16_t* values, uint16_t pins);
