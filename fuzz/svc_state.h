// The state the service commands' handlers read, set up once as their
// tests have it: 8 ports from port 0, no DSP channel, GPIO open; and the
// store made anew (after a command restarted the program).
#pragma once

#include <fcntl.h>

#include "board/abi/devgpio.h"
#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "platform/config.h"
#include "voice/vp_ports.h"

namespace svc_state {

inline void fresh_store() {
  config_testing::forget();
  ConfigParamInit();
}

inline void setup() {
  fresh_store();
  g_cMaxChannel = 8;
  g_START_PORT_NO = 0;
  for (auto& c : g_uiConId) c = -1;
  devgpio = bsp::dev_open(kDevGpioPath, O_RDWR | O_NONBLOCK);
}

}  // namespace svc_state
