// Idle cost of a registered gateway on a simulated DAXL32 board, the test
// peer polling it and no calls: CPU seconds per minute and wake-ups (context
// switches) per second of each thread by name, beside a process that runs
// only the 10 ms tick (a POSIX timer whose thread notification posts a
// semaphore, one thread waiting on it) over the same window; and how far the
// gateway's tick period strays from 10 ms (p50/p99/max).
//   tools/sandbox exec -- build/bench/bench_idle [seconds] [poll seconds]   (60, 5)
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench/lan_peer.h"
#include "bench/tick_only.h"
#include "core/base/gw_tick.h"
#include "core/daxl.h"
#include "core/gw_register.h"

namespace {

using lan_peer::now_s;
using lan_peer::usage_cpu;

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// One thread's run time (ns, from schedstat) and context switches.
struct ThreadStat {
  std::string name;
  double run_ns = 0;
  double switches = 0;
};

std::map<int, ThreadStat> threads_of_self(int skip_tid) {
  std::map<int, ThreadStat> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    int tid = std::atoi(e->d_name);
    if (tid <= 0 || tid == skip_tid) continue;
    std::string base = std::string("/proc/self/task/") + e->d_name + "/";
    ThreadStat s;
    s.name = slurp(base + "comm");
    if (!s.name.empty() && s.name.back() == '\n') s.name.pop_back();
    s.run_ns = std::atof(slurp(base + "schedstat").c_str());
    std::string st = slurp(base + "status");
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      size_t at = st.find(std::string("\n") + key);
      if (at != std::string::npos) s.switches += std::atof(st.c_str() + at + 1 + std::strlen(key));
    }
    out[tid] = s;
  }
  closedir(d);
  return out;
}

// A child process killed and reaped on every path.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const char* poll_s = argc > 2 ? argv[2] : "5";
  lan_peer::Sandbox sb;
  if (!sb.ok()) return 2;
  const char *gw_ip = sb.gw_ip, *lan_ip = sb.lan_ip, *lan_ns = sb.lan_ns;
  std::string src = std::filesystem::path(__FILE__).parent_path().parent_path().string();
  char tmpl[23];
  if (!lan_peer::board_root(sb, src, "", tmpl)) return 1;

  // The tick-only process is forked before any thread exists.
  tick_only::Process tick;
  if (!tick.start()) return 1;

  Child peer;
  peer.pid = fork();
  if (peer.pid == 0) {
    int log = open("peer.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    std::string hubm = src + "/tools/peer/hubm.py";
    execlp("ip", "ip", "netns", "exec", lan_ns, "python3", hubm.c_str(), "--bind", lan_ip, "--gateway", gw_ip,
           "--poll", poll_s, static_cast<char*>(nullptr));
    _exit(127);
  }

  // The gateway's console goes to a file, not to the terminal.
  if (!freopen("console.txt", "w", stdout)) return 1;
  std::thread([] { daxl_main(); }).detach();
  double t_reg = now_s();
  auto registered = [] {
    return std::atomic_ref<uint8_t>(g_bSetCallID).load() == 1 && std::atomic_ref<uint8_t>(g_bSetCadence).load() == 1;
  };
  while (!registered() && now_s() - t_reg < 60) usleep(20000);
  if (!registered()) {
    std::fprintf(stderr, "the gateway did not register within 60 s (see %s/console.txt, peer.log)\n", tmpl);
    return 1;
  }
  sleep(2);  // the registration's own work settles

  int self = static_cast<int>(gettid());
  auto before = threads_of_self(self);
  rusage ru0{}, me0{};
  getrusage(RUSAGE_SELF, &ru0);
  getrusage(RUSAGE_THREAD, &me0);
  if (!tick.begin()) return 1;

  std::vector<double> seen;  // time each new tick value was first seen
  seen.reserve(static_cast<size_t>(seconds * 110));
  double t0 = now_s();
  uint32_t last = TimeCountInterval.load();
  timespec step{0, 200000};  // sampled every 0.2 ms
  while (now_s() - t0 < seconds) {
    nanosleep(&step, nullptr);
    uint32_t t = TimeCountInterval.load();
    if (t != last) {
      seen.push_back(now_s());
      last = t;
    }
  }
  double wall = now_s() - t0;
  rusage ru1{}, me1{};
  getrusage(RUSAGE_SELF, &ru1);
  getrusage(RUSAGE_THREAD, &me1);
  auto after = threads_of_self(self);
  tick_only::Figures tk;
  if (!tick.end(tk)) return 1;
  bool still_registered = registered();

  double gw_cpu = (usage_cpu(ru1) - usage_cpu(ru0)) - (usage_cpu(me1) - usage_cpu(me0));
  struct Row {
    int n = 0;
    double cpu = 0, wakes = 0;
  };
  std::map<std::string, Row> by_name;
  double wakes_all = 0;
  for (auto& [tid, a] : after) {
    auto b = before.find(tid);
    double run = a.run_ns - (b == before.end() ? 0 : b->second.run_ns);
    double sw = a.switches - (b == before.end() ? 0 : b->second.switches);
    Row& r = by_name[a.name];
    r.n++;
    r.cpu += run / 1e9;
    r.wakes += sw;
    wakes_all += sw;
  }
  std::vector<std::pair<std::string, Row>> rows(by_name.begin(), by_name.end());
  std::sort(rows.begin(), rows.end(), [](auto& x, auto& y) { return x.second.cpu > y.second.cpu; });

  tick_only::Deviation dev = tick_only::deviation(seen);
  double per_min = 60.0 / wall;
  std::fprintf(stderr, "idle %.1f s, registered DAXL32, peer polling every %s s%s\n", wall, poll_s,
               still_registered ? "" : " (REGISTRATION LOST)");
  std::fprintf(stderr, "%-18s %7s %12s %10s\n", "thread", "threads", "CPU s/min", "wakes/s");
  for (auto& [name, r] : rows)
    std::fprintf(stderr, "%-18s %7d %12.3f %10.1f\n", name.c_str(), r.n, r.cpu * per_min, r.wakes / wall);
  std::fprintf(stderr, "%-18s %7zu %12.3f %10.1f\n", "gateway (all)", after.size(), gw_cpu * per_min,
               wakes_all / wall);
  std::fprintf(stderr, "%-18s %7s %12.3f %10.1f   (%.0f ticks)\n", "tick-only process", "-", tk.cpu_s * per_min,
               tk.switches / wall, tk.ticks);
  std::fprintf(stderr, "gateway / tick-only CPU: %.2f\n", tk.cpu_s > 0 ? gw_cpu / tk.cpu_s : 0.0);
  std::fprintf(stderr,
               "tick period deviation from 10 ms (0.2 ms sampling, %zu ticks): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
               seen.size(), dev.p50, dev.p99, dev.max);
  std::fprintf(stderr, "tick-only process, same host and window:        p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
               tk.dev.p50, tk.dev.p99, tk.dev.max);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::fprintf(stderr, "host load average %.1f (%ld CPUs)\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));
  std::fflush(stderr);
  kill(peer.pid, SIGKILL);
  waitpid(peer.pid, nullptr, 0);
  peer.pid = -1;
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  _exit(0);
}
