// The line benchmarks' board: a simulated DAXL32 board of the given type in
// a fresh board root, the console to a file, the event queues open, and the
// line services started with Korean pulse telephones on every port.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "line/line_tick.h"
#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/testing/peer_queues.h"
#include "line/line_if.h"

namespace line_bench {

// False (with a message) when the root or the queues cannot be had.
inline bool start(const char* name, const char* board_type, std::optional<peer_test::Queues>& q) {
  char tmpl[] = "/tmp/daxl-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return false;
  std::ofstream("board.conf") << "model = DAXL32\ncpu_type = 15\nboard_type = " << board_type
                              << "\ncontrol_socket = 0\nwatchdog_reset = 0\n";
  if (!freopen("console.txt", "w", stdout)) return false;
  q.emplace();
  if (!q->ok()) {
    std::fprintf(stderr, "%s: the queues do not open\n", name);
    return false;
  }
  GW_GetCpuType();
  SLTG_InitGpio();
  SLTG_InitBoardLines();
  g_usNationCode = 0x82FF;
  SLTG_InitTimeValues();
  SLTG_InitSPI();
  for (int i = 0; i < 33; i++) g_dwCallID[i] = 0xC0000100u + static_cast<uint32_t>(i);
  std::memset(SltType, 0, sizeof SltType);  // pulse telephones
  return true;
}

// One line tick as the main loop runs it; its time in microseconds.
inline double timed_tick() {
  auto a = std::chrono::steady_clock::now();
  SLTG_Services(TimeCountInterval.load());
  auto b = std::chrono::steady_clock::now();
  TimeCountInterval++;
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// Tick times sorted: p50, p99 and the largest.
struct Spread {
  double p50, p99, max;
};
inline Spread spread(std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  auto pct = [&](double p) { return us[std::min(us.size() - 1, static_cast<size_t>(p * us.size()))]; };
  return {pct(0.5), pct(0.99), us.back()};
}

inline int ringing_ports() {
  int n = 0;
  for (int p = 0; p < 32; p++) n += pxHandset[p].bRinging;
  return n;
}

}  // namespace line_bench
