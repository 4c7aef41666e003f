// Runs the gateway idle on a simulated DAXL8 board for a fixed time and
// reports the CPU it uses per minute and how far the tick period strays from
// 10 ms (p50/p99/max).
//   tools/sandbox exec -- build/bench/bench_idle [seconds]   (default 30)
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "core/daxl.h"

namespace {

double now_s(clockid_t c) {
  timespec ts{};
  clock_gettime(c, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double process_cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  char tmpl[] = "/tmp/daxl-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  std::ofstream("board.conf") << "model = DAXL8\ncontrol_socket = 0\n";
  // The gateway's console goes to a file, not to the terminal.
  if (!freopen("console.txt", "w", stdout)) return 1;

  std::thread gw([] { daxl_main(); });
  gw.detach();
  // Wait for the timer's first expiry (tick 2), then measure.
  while (TimeCountInterval.load() < 2) usleep(1000);

  std::vector<double> seen;  // time each new tick value was first seen
  seen.reserve(static_cast<size_t>(seconds * 110));
  double cpu0 = process_cpu();
  double self0 = now_s(CLOCK_THREAD_CPUTIME_ID);
  double t0 = now_s(CLOCK_MONOTONIC);
  uint32_t last = TimeCountInterval.load();
  timespec step{0, 200000};  // sampled every 0.2 ms
  while (now_s(CLOCK_MONOTONIC) - t0 < seconds) {
    nanosleep(&step, nullptr);
    uint32_t t = TimeCountInterval.load();
    if (t != last) {
      seen.push_back(now_s(CLOCK_MONOTONIC));
      last = t;
    }
  }
  double wall = now_s(CLOCK_MONOTONIC) - t0;
  double sampler = now_s(CLOCK_THREAD_CPUTIME_ID) - self0;
  double cpu = process_cpu() - cpu0 - sampler;

  std::vector<double> dev;
  for (size_t i = 1; i < seen.size(); i++) dev.push_back(std::fabs((seen[i] - seen[i - 1]) * 1e3 - 10.0));
  std::sort(dev.begin(), dev.end());
  auto pct = [&](double p) { return dev.empty() ? 0.0 : dev[std::min(dev.size() - 1, size_t(p * dev.size()))]; };
  std::fprintf(stderr,
               "idle %.1f s: %zu ticks, gateway CPU %.3f s per minute\n"
               "tick period deviation from 10 ms (0.2 ms sampling): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
               wall, seen.size(), cpu * 60.0 / wall, pct(0.5), pct(0.99), dev.empty() ? 0.0 : dev.back());
  std::fflush(stderr);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  _exit(0);
}
