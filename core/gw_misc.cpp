// Pending in part: the shared routines come with the start-up configuration
// issue; msleep is here already.
#include "core/gw_misc.h"

#include <ctime>

#include "board/bsp.h"

void GW_SetPriority() { bsp::note("pending GW_SetPriority"); }

void msleep(unsigned ms) {
  if (ms == 0) return;
  timespec ts{0, static_cast<long>(ms) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Pending: direct sending to the peer's MAC comes with the shared routines.
int GetHubm_MacSearch(const uint32_t*, uint8_t*) { return 0; }
