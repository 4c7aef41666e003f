// Tick work of the main loop (ServiceMsgKeyset) on a registered simulated
// DAXL32 with a full batch of peer messages queued before each tick:
// p50/p99/max in microseconds. The answers queued for the transmit thread
// are drained between ticks, outside the measured time.
//   build/bench/bench_tick_work [ticks]   (default 5000; root: the queues live
//   in an IPC namespace of their own)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <unistd.h>

#include "core/base/gw_board.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_send.h"
#include "core/daxl.h"
#include "core/gw_register.h"
#include "core/testing/peer_queues.h"

int main(int argc, char** argv) {
  int ticks = argc > 1 ? std::atoi(argv[1]) : 5000;
  char tmpl[] = "/tmp/daxl-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  std::ofstream("board.conf") << "model = DAXL32\ncontrol_socket = 0\n";
  FILE* console = freopen("console.txt", "w", stdout);
  if (!console) return 1;

  peer_test::Queues q;
  if (!q.ok()) {
    std::fprintf(stderr, "tick_work: the queues do not open\n");
    return 1;
  }
  g_cMaxChannel = 32;
  g_START_PORT_NO = 0;
  g_bDaxl4 = 0;
  g_bSetCallID = g_bSetCadence = 1;
  std::snprintf(g_szHUBPIpAddr, sizeof g_szHUBPIpAddr, "198.18.0.1");
  for (int i = 0; i < 32; i++) g_dwCallID[i] = 0xC0000100u + static_cast<uint32_t>(i);

  // A full batch for 32 ports: the first message and 21 more. Polls (each
  // answered), caller-ID data, loop disconnects, lamps and disconnects.
  const int batch = 1 + g_cMaxChannel / 2 + 5;
  std::vector<std::vector<uint8_t>> msgs;
  for (int i = 0; i < batch; i++) {
    uint32_t id = g_dwCallID[(i * 7) % 32];
    switch (i % 5) {
      case 0: msgs.push_back(peer_test::msg(id, 29, {})); break;
      case 1: msgs.push_back(peer_test::msg(id, 161, {0x01, 12, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B'})); break;
      case 2: msgs.push_back(peer_test::msg(id, 162, {5})); break;
      case 3: msgs.push_back(peer_test::msg(id, 160, {0x01, 1, 1})); break;
      default: msgs.push_back(peer_test::msg(id, 67, {0x1a, 1, 1})); break;
    }
  }

  std::vector<double> us;
  us.reserve(static_cast<size_t>(ticks));
  size_t answers = 0;
  for (int t = 0; t < ticks; t++) {
    for (const auto& m : msgs)
      if (!q.to_app(m)) {
        std::fprintf(stderr, "tick_work: queue refused a message\n");
        return 1;
      }
    auto a = std::chrono::steady_clock::now();
    ServiceMsgKeyset();
    auto b = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(b - a).count());
    answers += q.sent().size();
  }
  std::sort(us.begin(), us.end());
  auto pct = [&](double p) { return us[static_cast<size_t>(p * (us.size() - 1))]; };
  std::fprintf(stderr, "tick work, DAXL32, %d messages per tick, %d ticks, %zu answers queued\n", batch,
               ticks, answers);
  std::fprintf(stderr, "p50 %.1f us  p99 %.1f us  max %.1f us  (budget 10000 us)\n", pct(0.5), pct(0.99),
               us.back());
  return 0;
}
