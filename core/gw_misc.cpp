// Pending in part: the shared routines come with the start-up configuration
// issue; msleep is here already.
#include "core/gw_misc.h"

#include <ctime>

#include "board/bsp.h"

void MacStrtoHex(uint8_t* out, const char* text) {
  auto nib = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
  };
  for (int i = 0; i < 6; i++) out[i] = static_cast<uint8_t>(nib(text[2 * i]) << 4 | nib(text[2 * i + 1]));
}

char g_oStartTime[32];

void GW_SetPriority() { bsp::note("pending GW_SetPriority"); }

void msleep(unsigned ms) {
  if (ms == 0) return;
  timespec ts{0, static_cast<long>(ms) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Pending: direct sending to the peer's MAC comes with the shared routines.
int GetHubm_MacSearch(const uint32_t*, uint8_t*) { return 0; }
