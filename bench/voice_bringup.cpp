// The voice path's DSP traffic against the simulated media processor: the
// whole bring-up of an 8-port board, a pass-through template round trip
// (device level, one caller), and a direct command round trip (a PHY
// register read over the processor's MDIO bus).
//   build/bench/bench_voice_bringup [round trips]
// Runs in a board root of its own (a temporary directory).
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "bench/dsp_bench.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/voice_if.h"
#include "voice/vp_bringup.h"
#include "voice/vp_direct.h"

namespace {

using dsp_bench::now_ns;

double pct(const std::vector<int64_t>& v, double p) { return dsp_bench::pct_us(v, p); }

void report(const char* what, std::vector<int64_t>& lat, int64_t wall_ns) {
  std::printf("%-34s %8zu  p50 %7.1f us  p99 %7.1f us  max %8.1f us  %9.0f /s\n", what, lat.size(), pct(lat, 0.50),
              pct(lat, 0.99), pct(lat, 1.0), static_cast<double>(lat.size()) * 1e9 / static_cast<double>(wall_ns));
}

template <typename F>
bool measure(const char* what, int n, F f) {
  std::vector<int64_t> lat;
  lat.reserve(static_cast<size_t>(n));
  int64_t t0 = now_ns();
  for (int i = 0; i < n; i++) {
    int64_t s = now_ns();
    if (!f()) {
      std::fprintf(stderr, "%s failed at %d\n", what, i);
      return false;
    }
    lat.push_back(now_ns() - s);
  }
  report(what, lat, now_ns() - t0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  char dir[] = "/tmp/daxl-bench-XXXXXX";
  if (!::mkdtemp(dir) || ::chdir(dir) != 0) return 2;
  std::ofstream("board.conf") << "model = DAXL8\ncontrol_socket = 0\n";
  g_cMaxChannel = 8;
  g_dwLocalIpAddr = htonl(0x0A0A0AF8);
  std::fflush(stdout);

  int64_t t0 = now_ns();
  Vmp_Init_Dev();
  int64_t up = now_ns() - t0;
  std::printf("\nbring-up, 8 ports                  %8.1f ms\n", static_cast<double>(up) / 1e6);

  bool ok = measure("template round trip (row 41)", n,
                    [] { return PassThru_Ok(Set_PassThru_Cmd_Device(VOIP_SPU_CONTROL, nullptr)); });
  ok = ok && measure("direct command (PHY read)", n, [] { return vmp_readRegMDII(1, 1) != 0x00FF; });
  return ok ? 0 : 1;
}
