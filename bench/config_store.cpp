// Parameter store: get on a full store, set + commit latency, and the
// longest time a reader waits while another thread commits.
// Runs in a temporary board root under $TMPDIR (default /tmp).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/config.h"

namespace {

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void summary(const char* what, std::vector<double> ns) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return ns[std::min(ns.size() - 1, static_cast<size_t>(q * ns.size()))] / 1000.0; };
  std::printf("%-40s n=%zu median %.1f us  p99 %.1f us  max %.1f us\n", what, ns.size(), at(0.5), at(0.99),
              ns.back() / 1000.0);
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/daxl-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/home");
  std::ofstream(root + "/board.conf") << "model = DAXL8\ncontrol_socket = 0\n";
  if (::chdir(root.c_str()) != 0) return 1;
  if (ConfigParamInit() != CONFIG_OK) return 1;

  // Fill the store: 79 records of 103 bytes.
  std::vector<std::string> names;
  for (int i = 0;; i++) {
    char n[16];
    std::snprintf(n, sizeof n, "KEY%05d", i);
    if (ConfigSetParam(n, std::string(89, 'v').c_str()) != CONFIG_OK) break;
    names.push_back(n);
  }
  ConfigCommit();
  int used = 0;
  ConfigGetInfo(nullptr, &used);
  std::printf("store: %zu records, %d of 8192 bytes used\n", names.size(), used);

  char buf[100];
  for (const char* which : {"first", "last", "missing"}) {
    std::string name = which[0] == 'f' ? names.front() : which[0] == 'l' ? names.back() : "NOSUCHKEY";
    constexpr int kGets = 200000;
    auto t0 = Clock::now();
    for (int i = 0; i < kGets; i++) ConfigGetParam(name.c_str(), buf, sizeof buf);
    std::printf("get on a full store, %-8s key: %.0f ns per get\n", which, ns_since(t0) / kGets);
  }

  std::vector<double> commits;
  for (int i = 0; i < 300; i++) {
    std::string v = std::to_string(i);
    auto t0 = Clock::now();
    ConfigSetParam(names.back().c_str(), v.c_str());
    ConfigCommit();
    commits.push_back(ns_since(t0));
  }
  summary("set + commit (full store)", commits);

  // A reader keeps getting while another thread sets and commits, with a
  // pause between commits (the wait for one commit) and back to back (the
  // mutex is not fair: a thread committing in a loop can starve a reader).
  for (int pause_us : {1000, 0}) {
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::thread committer([&] {
      for (int i = 0; !stop.load(); i++) {
        ConfigSetParam(names.front().c_str(), std::to_string(i).c_str());
        ConfigCommit();
        done++;
        if (pause_us) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
      }
    });
    std::vector<double> waits;
    auto end = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < end) {
      auto t0 = Clock::now();
      ConfigGetParam(names.back().c_str(), buf, sizeof buf);
      waits.push_back(ns_since(t0));
    }
    stop = true;
    committer.join();
    char what[80];
    std::snprintf(what, sizeof what, "get, commits %s (%d)", pause_us ? "1 ms apart" : "back to back", done.load());
    summary(what, waits);
  }

  if (::chdir("/") != 0) return 1;
  std::filesystem::remove_all(root);
  return 0;
}
