// Line services per tick (SLTG_Services) on a simulated DAXL32 LCF board
// with all 32 ports active: 12 ringing (the generator's capacity), 6 with a
// message-waiting lamp, 14 off-hook dialling pulse trains without pause, so
// every tick runs hook steps, cadences, lamp cadences, LEDs and events.
// Prints p50/p99/max of the tick in microseconds and the device calls per
// tick (SPI frames of the codecs, GPIO requests).
//   build/bench/bench_line_tick [ticks]   (default 20000; root: the event
//   queues live in an IPC namespace of their own)
#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <unistd.h>

#include "bench/line_board.h"
#include "board/sim/gpio.h"
#include "board/sim/lcf.h"
#include "core/testing/peer_queues.h"
#include "line/line_if.h"

int main(int argc, char** argv) {
  int ticks = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::optional<peer_test::Queues> qq;
  if (!line_bench::start("line_tick", "LCF", qq)) return 1;
  peer_test::Queues& q = *qq;

  for (int p = 0; p < 12; p++) SLTG_RingCommand(p, p % 3, 1);
  const uint8_t lamp[2] = {1, 0};
  for (int p = 12; p < 18; p++) Cmd_MsgWait_Control(p, lamp, 2);
  auto dial = sim::lcf_dial_script("1234567890", 4, 4, 22);
  for (int p = 18; p < 32; p++) sim::lcf_script(p, {{false, 40}});

  std::vector<double> us;
  us.reserve(static_cast<size_t>(ticks));
  uint64_t spi_max = 0, gpio_max = 0, spi_sum = 0;
  size_t events = 0;
  for (int t = 0; t < ticks; t++) {
    if (t % 400 == 0)
      for (int p = 18; p < 32; p++) sim::lcf_script(p, dial);
    if (t % 100 == 0) sim::lcf_clear_log();
    uint64_t spi0 = sim::lcf_calls();
    size_t gpio0 = sim::gpio_log().size();
    us.push_back(line_bench::timed_tick());
    uint64_t spi = sim::lcf_calls() - spi0;
    uint64_t gp = sim::gpio_log().size() - gpio0;
    spi_max = std::max(spi_max, spi);
    gpio_max = std::max(gpio_max, gp);
    spi_sum += spi;
    events += q.sent().size();
  }
  line_bench::Spread sp = line_bench::spread(us);
  int ringing = line_bench::ringing_ports();
  std::fprintf(stderr,
               "line_tick: %d ticks, 32 ports (%d ringing, 6 lamps, 14 dialling), %zu events\n"
               "  tick p50 %.1f us  p99 %.1f us  max %.1f us\n"
               "  SPI frames per tick: mean %.2f  max %llu;  GPIO requests per tick: max %llu\n",
               ticks, ringing, events, sp.p50, sp.p99, sp.max, static_cast<double>(spi_sum) / ticks,
               static_cast<unsigned long long>(spi_max), static_cast<unsigned long long>(gpio_max));
  return 0;
}
