// SLX chip bring-up on a simulated 32-line board (16 chips): revision,
// firmware download and start, firmware initialisation and the coefficient
// download of both lines, per chip: SPI frames and time (p50/max over the
// runs, microseconds), and the whole board.
//   build/bench/bench_slx_bringup [runs]   (default 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include <unistd.h>

#include "board/sim/board.h"
#include "board/sim/slx_chip.h"
#include "line/drv_slx/src/slx_dwld.h"
#include "line/drv_slx/testing/slx_link.h"
#include "line/drv_slx/testing/slx_records.h"
#include "line/slx_tables.h"

namespace {

// Takes the place of the driver's debug print and discards its arguments, so printing adds nothing
// to the measured times.
int quiet(const char*, ...) { return 0; }

// The && chain runs the steps in order and stops at the first that fails, so false doesn't tell
// which one it was. Preparing the device is part of the time main measures.
bool bring_up(unsigned n) {
  SLX_DEVICE* d = slx_test::prepare_device(n);
  SLX_FW_DESC fw{0, slx_fw_V5_2513_V14.data(), static_cast<uint32_t>(slx_fw_V5_2513_V14.size())};
  SLX_BBD_DESC bbd{slx_bbd_data_32_KOR.data(), static_cast<uint32_t>(slx_bbd_data_32_KOR.size())};
  return slx_ReadRevision(d) == 0 && SLX_DwldAndStartFW(d, &fw) == 0 && SLX_TEL_LL_FW_Init(d, nullptr) == 0 &&
         SLX_BBD_Download(&d->pChannel[0], &bbd, BBD_SLX_ALL) == 0 &&
         SLX_BBD_Download(&d->pChannel[1], &bbd, BBD_SLX_ALL) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  char tmpl[] = "/tmp/daxl-bench-XXXXXX";
  // mkdtemp fills in the X's of tmpl in place. The chdir has to come before board.conf is written,
  // as that path is relative.
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  std::ofstream("board.conf") << "model = DAXL32\nports = 32\nboard_type = SLX\ncontrol_socket = 0\n";
  sim::reset_for_test();
  if (!slx_link::open()) return 1;
  SLXOS_PrintDbgFctSet(quiet);
  nAllowedDcDcType = 1;
  std::vector<double> chip_us, board_ms;
  size_t frames = 0;
  for (int r = 0; r < runs; r++) {
    auto b0 = std::chrono::steady_clock::now();
    for (unsigned n = 0; n < 16; n++) {
      // Emptied before each bring-up, so that the count read below covers this one alone and not
      // earlier runs.
      sim::slx::clear_log(n);
      auto t0 = std::chrono::steady_clock::now();
      if (!bring_up(n)) {
        std::fprintf(stderr, "slx_bringup: chip %u failed\n", n);
        return 1;
      }
      chip_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      // Overwritten each time: the printed count is that of the last chip in the last run. This
      // read falls outside the chip's time but inside the board's.
      frames = sim::slx::frames(n).size();
    }
    board_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - b0).count());
  }
  std::sort(chip_us.begin(), chip_us.end());
  std::sort(board_ms.begin(), board_ms.end());
  // Index size / 2 takes the upper middle value of an even count: 20 runs give 320 chip times, of
  // which the 161st is printed, and the 11th of 20 board times.
  std::printf("slx_bringup: %zu SPI frames per chip; per chip p50 %.0f us, max %.0f us; 16 chips p50 %.1f ms, max %.1f ms (%d runs)\n",
              frames, chip_us[chip_us.size() / 2], chip_us.back(), board_ms[board_ms.size() / 2], board_ms.back(), runs);
  for (auto& d : SlxDevices) slx_test::free_device(&d);
  slx_link::close();
  return 0;
}
