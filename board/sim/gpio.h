// The simulated GPIO driver (/dev/devgpio) and its hardware watchdog, as
// tests see them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct GpioEvent {
  uint64_t t_ns;      // board time of the request (bsp::mono_ns / time_scale)
  unsigned long req;  // request number
  unsigned long arg;  // its value argument
  long result;
};
// The newest requests the driver took (model_log.h), in order (empty
// without the device).
std::vector<GpioEvent> gpio_log();
size_t gpio_log_size();
void gpio_log_clear();  // a long run's log starts again empty

struct WatchdogState {
  bool running;         // started (0x73 or a level) and not stopped (0x72)
  bool starved;         // ran longer than its timeout without a level change
  unsigned long pulses; // level changes (0x70 / 0x71)
  uint64_t last_ns;     // board time of the last level change or start
};
// Checks for starvation now (the monitor also checks when the time-out after
// the last level change runs out) and reports.
WatchdogState watchdog_state();

}  // namespace sim
