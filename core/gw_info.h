// Console information routines: the local information screen and the
// uptime line (the European nation codes and the time-stamp line of the
// traces are in core/base/gw_misc.h).
#pragma once

#include <cstdint>

// Prints the uptime and load line; 0.
int uptime_main();
// The uptime line for an uptime in seconds and the three load figures
// (fixed point, 65536 = 1.0).
void UptimeLine(long uptime, const unsigned long loads[3]);
// Prints the local information screen; 1.
int mnt_display_local_info();
