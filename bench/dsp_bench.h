// Shared by the DSP benchmarks: a board root of their own, the library
// started with device 0 brought up and connection 4 created, and the
// percentile report.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>
#include <unistd.h>

#include "board/sim/mp.h"
#include "dsp/vmp_ops.h"

namespace dsp_bench {

inline int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double pct_us(std::vector<int64_t> v, double p) {
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return static_cast<double>(v[i]) / 1000.0;
}

inline void report(const char* what, const std::vector<int64_t>& v) {
  std::printf("%-40s p50 %8.1f us  p99 %8.1f us  (n=%zu)\n", what, pct_us(v, 0.5), pct_us(v, 0.99), v.size());
}

// Into dir (a mkdtemp template), the library started, the device's TDM,
// Ethernet header and address set and connection 4 created; false (with
// its line printed) when a step failed.
inline bool bring_up(char* dir) {
  if (!::mkdtemp(dir) || ::chdir(dir) != 0) return false;
  std::ofstream("board.conf") << "model = DAXL8\ncontrol_socket = 0\n";
  sim::mp_reset();
  if (VMP_Init() != 0 || VMP_OpenDevice(0, nullptr) != 0) {
    std::fprintf(stderr, "library start failed\n");
    return false;
  }
  uint8_t src[6] = {2, 0xda, 0, 0, 1, 1}, dst[6] = {0, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e};
  VmpTdmParams t{1, 1, 0, {}};
  t.astBus[0].usT = 255;
  VmpDeviceIpInfo ip{1, 0, {0x0201000A}, 1, 2};
  if (VMP_SetTDMParams(0, &t, nullptr) || VMP_SetEthMac(0, 1, src, dst, nullptr) ||
      VMP_SetDeviceIPAddr(0, &ip, nullptr) || VMP_CreateConnection(0, 4, 2, 4, 1, nullptr, nullptr)) {
    std::fprintf(stderr, "bring-up failed\n");
    return false;
  }
  return true;
}

}  // namespace dsp_bench
