// Pending: watchdog and reset log come with the board-services issue; until
// then pulses are not driven and a reset reboots at once.
#include "core/gw_reset.h"

#include <sys/reboot.h>

#include "board/bsp.h"

std::atomic<uint8_t> g_bWatchdog{1};

void WatchdogPulse(uint8_t force) {
  if (force) bsp::note("pending WatchdogPulse 1");
}
void WatchdogEnable() {
  g_bWatchdog = 1;
  bsp::note("pending WatchdogEnable");
}
void WatchdogDisable() {
  g_bWatchdog = 0;
  bsp::note("pending WatchdogDisable");
}
void gw_log(const char* text) { bsp::note("pending gw_log %s", text); }
void reset_gw(const char* reason) {
  bsp::note("pending reset_gw %s", reason);
  bsp::reboot(RB_AUTOBOOT);
  for (;;) {
  }
}
void GW_SetGlobalVar() { bsp::note("pending GW_SetGlobalVar"); }
void Err_InitVal() { bsp::note("pending Err_InitVal"); }
