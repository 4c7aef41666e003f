// The tick-only process of the benchmarks (the gateway's 10 ms tick timer
// armed alone: a POSIX timer whose thread notification posts a semaphore,
// one thread waiting on it), measured over the same window as the gateway,
// and the tick period deviation of a list of tick times.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench/lan_peer.h"

namespace tick_only {

// How far each period of `at` (seconds) strays from 10 ms: p50, p99, max in ms.
struct Deviation {
  double p50 = 0, p99 = 0, max = 0;
};
inline Deviation deviation(const std::vector<double>& at) {
  std::vector<double> dev;
  for (size_t i = 1; i < at.size(); i++) dev.push_back(std::fabs((at[i] - at[i - 1]) * 1e3 - 10.0));
  Deviation d;
  d.p50 = lan_peer::pct(dev, 0.5);
  d.p99 = lan_peer::pct(dev, 0.99);
  d.max = dev.empty() ? 0.0 : *std::max_element(dev.begin(), dev.end());
  return d;
}

struct Figures {
  double cpu_s = 0, switches = 0, ticks = 0;
  Deviation dev;
};

namespace detail {
inline sem_t g_tick;
inline void post_tick(sigval) { sem_post(&g_tick); }

// The child: arms the timer (first expiry after 1 s, then every 10 ms),
// measures its usage and tick times between the two bytes on `go`, writes
// the figures to `out`.
[[noreturn]] inline void run(int go, int out) {
  sem_init(&g_tick, 0, 0);
  sigevent sev{};
  sev.sigev_notify = SIGEV_THREAD;
  sev.sigev_notify_function = post_tick;
  timer_t t;
  itimerspec its{{0, 10000000}, {1, 0}};
  if (timer_create(CLOCK_MONOTONIC, &sev, &t) != 0 || timer_settime(t, 0, &its, nullptr) != 0) _exit(1);
  std::atomic<long> ticks{0};
  std::atomic<bool> timing{false};
  static double at[1 << 20];  // tick times while measuring
  std::thread([&] {
    for (;;) {
      while (sem_wait(&g_tick) != 0 && errno == EINTR) {
      }
      long k = ticks.fetch_add(1);
      if (timing.load() && k < (1 << 20)) at[k] = lan_peer::now_s();
    }
  }).detach();
  char c;
  if (read(go, &c, 1) != 1) _exit(1);
  rusage a{}, b{};
  getrusage(RUSAGE_SELF, &a);
  long t0 = ticks.load();
  timing = true;
  if (read(go, &c, 1) != 1) _exit(1);
  timing = false;
  getrusage(RUSAGE_SELF, &b);
  long t1 = std::min<long>(ticks.load(), 1 << 20);
  Figures f;
  f.cpu_s = lan_peer::usage_cpu(b) - lan_peer::usage_cpu(a);
  f.switches = double(b.ru_nvcsw + b.ru_nivcsw - a.ru_nvcsw - a.ru_nivcsw);
  f.ticks = double(ticks.load() - t0);
  if (t1 > t0 + 1) f.dev = deviation(std::vector<double>(at + t0 + 1, at + t1));
  if (write(out, &f, sizeof f) != sizeof f) _exit(1);
  _exit(0);
}
}  // namespace detail

// The process, killed and reaped on every path. start() forks: call it
// before any thread of the benchmark exists.
class Process {
 public:
  bool start() {
    if (pipe(go_) != 0 || pipe(res_) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) detail::run(go_[0], res_[1]);
    return pid_ > 0;
  }
  bool begin() { return write(go_[1], "g", 1) == 1; }
  bool end(Figures& f) { return write(go_[1], "s", 1) == 1 && read(res_[0], &f, sizeof f) == sizeof f; }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  int go_[2] = {-1, -1}, res_[2] = {-1, -1};
};

}  // namespace tick_only
