// Host calls shared by the two seams (board/ only).
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <time.h>

namespace bsp::detail {

// Sleeps to an absolute monotonic deadline, so a signal neither cuts the
// interval short nor makes it drift.
inline void sleep_host_ns(uint64_t ns) {
  if (ns == 0) return;
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  uint64_t end = static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec) + ns;
  t.tv_sec = static_cast<time_t>(end / 1000000000ull);
  t.tv_nsec = static_cast<long>(end % 1000000000ull);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

// An fopen mode with the close-on-exec flag.
inline std::string cloexec_mode(const char* mode) {
  std::string m = mode ? mode : "";
  if (m.find('e') == std::string::npos) m += 'e';
  return m;
}

}  // namespace bsp::detail
