// Cost of one mt_printf call (a 60-byte line) from 1 and from 8 threads,
// with the pump draining print channel 0 to the serial line (a pty read by
// a thread) and with the pump stopped (the channel fills, then drops).
// The console queues have fixed keys: the program moves into an IPC
// namespace of its own first (needs root).
//   build/bench/bench_console_print [calls per thread]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pty.h>
#include <sched.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "board/sim/board.h"
#include "console/io/chan.h"
#include "console/io/comm.h"
#include "console/io/mt_print.h"
#include "console/uart_init.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double ns_per_call;
  double queued_share;
};

Result run(int threads, int calls, bool pump) {
  mt_flush();
  char drain[kPrnMsgMax];
  while (LI_GetStringPrn(0, drain) > 0) {
  }
  std::atomic<bool> stop{false};
  std::thread p;
  if (pump)
    p = std::thread([&] {
      // The pump's cadence: 1 ms after a cycle that moved output, else 5 ms.
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(LI_PrintAll(0) ? 1 : 5));
    });
  std::atomic<long> queued{0};
  std::atomic<double> busy_ns{0};
  std::vector<std::thread> w;
  for (int t = 0; t < threads; t++)
    w.emplace_back([&, t] {
      long q = 0;
      auto t0 = Clock::now();
      for (int i = 0; i < calls; i++)
        q += mt_printf("[T:%d, P:%d] ONHOOK_STATE > READY_OFFHOOK_STATE %06d\r\n", t, i % 32, i) > 0;
      double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
      queued += q;
      double cur = busy_ns.load();
      while (!busy_ns.compare_exchange_weak(cur, cur + ns)) {
      }
    });
  for (auto& x : w) x.join();
  stop = true;
  if (p.joinable()) p.join();
  // Time of one call as its caller sees it (each thread's loop time / calls).
  double per_call = busy_ns.load() / (static_cast<double>(threads) * calls);
  return {per_call, static_cast<double>(queued) / (static_cast<double>(threads) * calls)};
}

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWIPC) != 0) {
    std::perror("unshare(CLONE_NEWIPC)");
    return 2;
  }
  std::ofstream("/proc/sys/kernel/msgmnb") << 1048576;
  const int calls = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;

  int master, slave;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 2;
  std::thread([master] {
    char b[65536];
    while (read(master, b, sizeof b) > 0) {
    }
  }).detach();
  char dir[] = "/tmp/daxl-bench-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0 || mkdir("home", 0700) != 0) return 2;
  std::ofstream("board.conf") << "model = DAXL8\ncontrol_socket = 0\nserial_pty = " << name << "\n";
  sim::reset_for_test();
  COMM_Initialize(nullptr, 0, 0);
  LI_PrnInitialize(nullptr);
  LI_InpInitialize(nullptr);
  UL_OpenLineDefault();

  std::printf("mt_printf, 60-byte line, %d calls per thread (wall time per call, share queued)\n", calls);
  {
    // Every call queued: the channel is emptied after each (not timed).
    char drain[kPrnMsgMax];
    double ns = 0;
    for (int i = 0; i < calls; i++) {
      auto t0 = Clock::now();
      mt_printf("[T:%d, P:%d] ONHOOK_STATE > READY_OFFHOOK_STATE %06d\r\n", 0, i % 32, i);
      ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
      LI_GetStringPrn(0, drain);
    }
    std::printf("  room always 1 thread :  %8.0f ns per call, 100.0%% queued\n", ns / calls);
  }
  for (bool pump : {true, false})
    for (int threads : {1, 8}) {
      Result r = run(threads, calls, pump);
      std::printf("  pump %-7s %d thread%s: %8.0f ns per call, %5.1f%% queued\n", pump ? "running" : "stopped",
                  threads, threads > 1 ? "s" : " ", r.ns_per_call, 100.0 * r.queued_share);
    }
  return 0;
}
