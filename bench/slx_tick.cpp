// Line services per tick (SLTG_Services) on a simulated DAXL32 SLX board
// (16 chips) with all 32 ports active: 12 ringing, 6 with a message-waiting
// lamp, 14 off-hook dialling pulse trains, so every tick polls every chip,
// decodes hook events and sets line feeds. Prints p50/p99/max of the tick
// in microseconds and the SPI frames per tick.
//   build/bench/bench_slx_tick [ticks]   (default 20000; root: the event
//   queues live in an IPC namespace of their own)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include <unistd.h>

#include "bench/line_board.h"
#include "board/sim/slx_chip.h"
#include "core/base/gw_tick.h"
#include "core/testing/peer_queues.h"
#include "line/line_if.h"

int main(int argc, char** argv) {
  int ticks = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::optional<peer_test::Queues> qq;
  if (!line_bench::start("slx_tick", "SLX", qq)) return 1;
  peer_test::Queues& q = *qq;
  for (int t = 0; t < 3; t++) SLTG_Services(TimeCountInterval++);

  for (int p = 0; p < 12; p++) SLTG_RingCommand(p, p % 3, 1);
  const uint8_t lamp[2] = {1, 0};
  for (int p = 12; p < 18; p++) Cmd_MsgWait_Control(p, lamp, 2);
  for (int p = 18; p < 32; p++) sim::slx::hook_polls(static_cast<unsigned>(p), {1});
  // Digits 1..0 of 4-tick breaks and makes with 22 ticks between them.
  std::vector<unsigned> dial;
  for (int d = 1; d <= 10; d++) {
    for (int k = 0; k < d; k++) dial.insert(dial.end(), {k == 0 ? (d == 1 ? 40u : 22u) : 4u, 4u});
  }

  std::vector<double> us;
  us.reserve(static_cast<size_t>(ticks));
  size_t frames_max = 0, frames_sum = 0, events = 0;
  for (int t = 0; t < ticks; t++) {
    if (t % 700 == 0)  // the digits take 678 ticks
      for (int p = 18; p < 32; p++) sim::slx::hook_polls(static_cast<unsigned>(p), dial);
    for (unsigned c = 0; c < 16; c++) sim::slx::clear_log(c);
    us.push_back(line_bench::timed_tick());
    size_t f = 0;
    for (unsigned c = 0; c < 16; c++) f += sim::slx::frames(c).size();
    frames_max = std::max(frames_max, f);
    frames_sum += f;
    events += q.sent().size();
  }
  line_bench::Spread sp = line_bench::spread(us);
  int ringing = line_bench::ringing_ports();
  std::fprintf(stderr,
               "slx_tick: %d ticks, 32 ports on 16 chips (%d ringing, 6 lamps, 14 dialling), %zu events\n"
               "  tick p50 %.1f us  p99 %.1f us  max %.1f us\n"
               "  SPI frames per tick: mean %.2f  max %zu\n",
               ticks, ringing, events, sp.p50, sp.p99, sp.max, static_cast<double>(frames_sum) / ticks,
               frames_max);
  return 0;
}
