// Test link of the SLX driver to /dev/ekora_spi: frames as the line-chip
// SPI transport builds them (chip select, request words little-endian,
// answers from frame byte 2), a failed device call reported as -1, and the
// device's microsecond delay. Installed as the driver's transport.
#pragma once

#include <cstring>

#include "board/abi/ekora_spi.h"
#include "board/bsp.h"
#include "line/drv_slx/src/slx_api.h"

namespace slx_link {

inline int& fd() {
  static int f = -1;
  return f;
}

inline int send(int chip, const uint8_t* req, int reqLen, uint8_t* ans, int ansLen) {
  uint8_t frame[ekora_spi::kFrameMax] = {};
  frame[0] = static_cast<uint8_t>(chip);
  for (int k = 0; 2 * k < reqLen; k++) {  // each request pair exchanged
    frame[2 * k + 1] = req[2 * k + 1 < reqLen ? 2 * k + 1 : 2 * k];
    frame[2 * k + 2] = req[2 * k];
  }
  if (!ans) return bsp::dev_write(fd(), frame, static_cast<size_t>(reqLen + 1)) < 0 ? -1 : 0;
  if (bsp::dev_read(fd(), frame, static_cast<size_t>(ansLen + 1)) < 0) return -1;
  std::memcpy(ans, frame + ekora_spi::kAnswerAt, static_cast<size_t>(ansLen));
  return 0;
}

inline int usleep(uint32_t us) { return bsp::dev_ioctl_val(fd(), ekora_spi::kUsleep, us) < 0 ? -1 : 0; }

inline uint8_t trace_on = 0;

// Opens the device and installs the transport; false without the device.
inline bool open() {
  if (fd() >= 0) bsp::dev_close(fd());
  fd() = bsp::dev_open(ekora_spi::kPath, 2 /* O_RDWR */);
  SLX_SPI_TRANSPORT t{send, usleep, &trace_on};
  SLX_SetSpiTransport(&t);
  return fd() >= 0;
}

inline void close() {
  if (fd() >= 0) bsp::dev_close(fd());
  fd() = -1;
  SLX_SetSpiTransport(nullptr);
}

}  // namespace slx_link
