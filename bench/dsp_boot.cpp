// Booting a media processor through its boot ROM against the simulated
// processor: the boot MAC's round trip, a boot from a 256 KiB image (code
// and data in 1360-byte chunks up to the supervisor-ready message), and a
// dump of a 1 MiB memory area in 1400-byte chunks.
//   build/bench/bench_dsp_boot [iterations]
// Runs in a board root of its own (a temporary directory).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <unistd.h>

#include "base/bytes.h"
#include "bench/dsp_bench.h"
#include "board/sim/mp.h"
#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/vmc_boot.h"
#include "dsp/vmc_engine.h"

using dsp_bench::now_ns;
using dsp_bench::report;

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 20;
  char dir[] = "/tmp/bench_dsp_boot.XXXXXX";
  if (!::mkdtemp(dir) || ::chdir(dir) != 0) return 1;
  std::ofstream("board.conf") << "model = DAXL8\ncontrol_socket = 0\nmp_boot_rom = 1\n";
  sim::mp_reset();
  astMCEUserData[0].ulBootNeeded = 1;
  if (VMP_Init() != 0 || VMP_OpenDevice(0, nullptr) != 0) return 1;
  VmpDevice* d = DMGR_GetDevice(0);

  // 128-byte header, 192 KiB of code, 64 KiB of data at 0x10000.
  const uint32_t code = 192 * 1024, data = 64 * 1024;
  std::vector<uint8_t> img(128 + code + data);
  for (size_t i = 128; i < img.size(); i++) img[i] = static_cast<uint8_t>(i * 13);
  auto word = [&](size_t at, uint32_t v) { bytes::Writer(img.data() + at, 4).le32(v); };
  word(12, 0x80);
  word(20, code);
  word(24, data);
  word(40, 0x10000);

  std::vector<int64_t> mac, boot, dump;
  std::vector<uint8_t> buf(1 << 20);
  for (int i = 0; i < n; i++) {
    d->ulState = VMP_DEV_OPENED;
    int64_t t0 = now_ns();
    if (VMP_AssignBootMAC(0, nullptr) != 0) return 1;
    mac.push_back(now_ns() - t0);
    t0 = now_ns();
    if (VMP_BootDevice(0, img.data(), static_cast<uint32_t>(img.size()), nullptr) != 0) return 1;
    boot.push_back(now_ns() - t0);
    d->ulState = VMP_DEV_DUMP;
    uint32_t got = 0, last = 0;
    t0 = now_ns();
    if (VMP_GetCoreDump(0, 2, buf.data(), static_cast<uint32_t>(buf.size()), &got, 0, &last) != 0 || !last) return 1;
    dump.push_back(now_ns() - t0);
    sim::mp_log_clear();
  }
  std::printf("DSP boot ROM (%d iterations)\n", n);
  report("boot MAC (mass assign, write, read)", mac);
  report("boot of a 256 KiB image (194 chunks)", boot);
  report("dump of 1 MiB (749 chunks)", dump);
  std::printf("boot %.1f MB/s, dump %.1f MB/s (p50)\n", img.size() / dsp_bench::pct_us(boot, 0.5),
              buf.size() / dsp_bench::pct_us(dump, 0.5));
  VMP_Close();
  if (::chdir("/") == 0) std::filesystem::remove_all(dir);
  return 0;
}
