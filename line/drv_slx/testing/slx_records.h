// Device records for tests and benchmarks, built as the board glue builds
// them, and their release.
#pragma once

#include <cstring>

#include "line/drv_slx/src/slx_alm.h"
#include "line/drv_slx/src/slx_api.h"
#include "line/drv_slx/src/slx_gpio.h"
#include "line/drv_slx/src/slx_pcm.h"

namespace slx_test {

inline void free_device(SLX_DEVICE* d) { SLX_DeviceRelease(d); }

inline SLX_DEVICE* prepare_device(unsigned n) {
  SLX_DEVICE* d = &SlxDevices[n];
  free_device(d);
  d->nDevNum = n;
  for (int i = 0; i < 2; i++) {
    d->pChannel[i].nChannel = static_cast<uint8_t>(i + 1);
    d->pChannel[i].pParent = d;
  }
  SLX_GpioInit(d);
  d->nDevState |= SLX_DEV_PREPARED;
  slx_AddCaps(d);
  return d;
}

}  // namespace slx_test
