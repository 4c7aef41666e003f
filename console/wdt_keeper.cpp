// The watchdog keeper: while the main loop's tick counter stands still it
// pulses the watchdog every 100 ms for at most 49 checks (about 4.9 s), then
// lets the hardware watchdog reset the board; a tick that moves again
// starts the count over.
#include "console/uart_init.h"

bool wdt_keeper_wake(WdtKeeper* k, uint32_t tick, bool watchdog_on) {
  if (++k->wakes % kKeeperWakesPerCheck != 0) return false;
  if (tick != k->last_tick) {
    k->stalls = 0;
    k->last_tick = tick;
    return false;
  }
  k->stalls++;
  return k->stalls <= kKeeperMaxPulses && watchdog_on;
}
