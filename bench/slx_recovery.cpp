// The line tick that brings SLX chips up again after their firmware
// watchdog restarted them, on a simulated DAXL32 SLX board (16 chips, the
// line services running): that tick downloads the firmware and the
// coefficients, sets up PCM and the line feeds of each restarted chip. Two
// cases: one chip restarted (each in turn), and all 16 in the same tick
// (a supply dip), where the stall adds up chip by chip. For each it prints,
// in milliseconds on the board's clock, p50 and max of the tick's length and
// of the longest stretch within it without a hardware-watchdog feed, and the
// feeds the tick gave; an ordinary tick's p50 for comparison.
//   build/bench/bench_slx_recovery [runs]   (default 32; the all-chips case runs runs / 4)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bench/line_board.h"
#include "board/abi/devgpio.h"
#include "board/bsp.h"
#include "board/sim/gpio.h"
#include "board/sim/slx_chip.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_tick.h"
#include "line/slx_daxl.h"

namespace {

constexpr unsigned kChips = 16;

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double most(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

struct Figures {
  std::vector<double> tick_ms, unfed_ms;
  size_t feeds_min = ~size_t{0}, feeds_max = 0;
};

// One tick after the chips [first, first + count) were restarted; false
// when one of them is not up again after it.
bool recovery_tick(unsigned first, unsigned count, Figures& f) {
  sim::gpio_log_clear();
  for (unsigned c = first; c < first + count; c++) sim::slx::watchdog_reset(c);
  uint64_t t0 = bsp::mono_ns();
  SLTG_Services(TimeCountInterval.load());
  uint64_t t1 = bsp::mono_ns();
  TimeCountInterval++;
  for (unsigned c = first; c < first + count; c++) {
    const SLX_DEVICE& d = SlxDevices[c];
    if (!(d.nDevState & SLX_DEV_STARTED) || !d.bPollEnable || sim::slx::chip(c).image_pieces == 0) {
      std::fprintf(stderr, "slx_recovery: chip %u was not brought up again\n", c);
      return false;
    }
  }
  // The stretches between the tick's start, each feed (a level change of
  // the watchdog line) and its end.
  uint64_t last = t0, longest = 0;
  size_t feeds = 0;
  for (const sim::GpioEvent& e : sim::gpio_log()) {
    if ((e.req != GPIO_WDT_LEVEL0 && e.req != GPIO_WDT_LEVEL1) || e.t_ns < t0 || e.t_ns > t1) continue;
    longest = std::max(longest, e.t_ns - last);
    last = e.t_ns;
    feeds++;
  }
  longest = std::max(longest, t1 - last);
  f.tick_ms.push_back(ms(t1 - t0));
  f.unfed_ms.push_back(ms(longest));
  f.feeds_min = std::min(f.feeds_min, feeds);
  f.feeds_max = std::max(f.feeds_max, feeds);
  return true;
}

void print(const char* what, const Figures& f) {
  std::fprintf(stderr,
               "  %s\n"
               "    recovery tick   p50 %.1f ms  max %.1f ms\n"
               "    longest unfed   p50 %.1f ms  max %.1f ms   watchdog feeds in the tick: %zu..%zu\n",
               what, p50(f.tick_ms), most(f.tick_ms), p50(f.unfed_ms), most(f.unfed_ms), f.feeds_min, f.feeds_max);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 32;
  if (runs < 1) runs = 1;
  std::optional<peer_test::Queues> q;
  if (!line_bench::start("slx_recovery", "SLX", q)) return 1;
  if (!g_bWatchdog.load()) {
    std::fprintf(stderr, "slx_recovery: the watchdog is off after start-up\n");
    return 1;
  }
  std::vector<double> ordinary_us;
  Figures one, all;
  for (int r = 0; r < runs; r++) {
    for (int t = 0; t < 5; t++) ordinary_us.push_back(line_bench::timed_tick());
    if (!recovery_tick(static_cast<unsigned>(r) % kChips, 1, one)) return 1;
  }
  for (int r = 0; r < std::max(1, runs / 4); r++) {
    for (int t = 0; t < 5; t++) ordinary_us.push_back(line_bench::timed_tick());
    if (!recovery_tick(0, kChips, all)) return 1;
  }
  std::fprintf(stderr, "slx_recovery: %d runs on a DAXL32 SLX board (ordinary tick p50 %.1f us)\n", runs,
               p50(ordinary_us));
  print("one chip restarted by its firmware watchdog", one);
  print("all 16 chips restarted in the same tick", all);
  return 0;
}
