// Time per line of the service command interpreter (Set_Serial_Specific):
// the blank-dropping copy and the keyword scan for a line no keyword takes
// (all 83 compared), a keyword near the head and one at the end of the
// table, a long line cut at 200 characters, and a handler that writes a
// template word. Output (standard output and the unopened console) goes to
// /dev/null; the figures go to standard error. Runs on a board root of its own in /tmp.
//   build/bench/bench_console_svc [lines]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/svc.h"
#include "core/base/gw_board.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;
  char dir[] = "/tmp/daxl-bench-svc-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  g_cMaxChannel = 8;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"no keyword (du)", "du 05 12"},
      {"keyword 14 (pulsedial 1)", "pulsedial 1"},
      {"keyword 83 (link x)", "link x"},
      {"dtmftune 123 (template word)", "dtmftune 123"},
      {"250 characters, no keyword", "zz" + std::string(248, 'q')},
  };
  if (!freopen("/dev/null", "w", stdout)) return 1;
  std::vector<std::pair<const char*, double>> results;
  for (const Case& c : cases) {
    std::vector<double> rounds;
    for (int round = 0; round < 5; round++) {
      auto t0 = Clock::now();
      for (int i = 0; i < lines; i++) Set_Serial_Specific(static_cast<int>(c.text.size()), c.text.c_str(), nullptr);
      auto ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
      std::fflush(stdout);
      rounds.push_back(ns / lines);
    }
    results.push_back({c.name, median(rounds)});
  }
  std::FILE* out = stderr;
  std::fprintf(out, "service command interpreter, %d lines a round, median of 5 rounds:\n", lines);
  for (auto& [name, ns] : results) std::fprintf(out, "  %-30s %8.1f ns/line\n", name, ns);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
