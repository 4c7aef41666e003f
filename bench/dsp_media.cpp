// DSP tones, conferences, T.38 switch-over and playback against the
// simulated media processor: the round trip of a synchronous tone start,
// of a conference's creation with two participants and its destruction,
// of a connection's switch to T.38 (with its creation and destruction),
// and of playing a two-frame buffer; the memory a conference holds.
//   build/bench/bench_dsp_media [iterations]
// Runs in a board root of its own (a temporary directory).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <unistd.h>

#include "bench/dsp_bench.h"
#include "board/sim/mp.h"
#include "dsp/dmgr.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmc_media.h"
#include "dsp/vmc_recplay.h"
#include "dsp/vmp_ops.h"

using dsp_bench::now_ns;
using dsp_bench::report;

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 200;
  char dir[] = "/tmp/bench_dsp_media.XXXXXX";
  if (!dsp_bench::bring_up(dir)) return 1;
  std::vector<uint8_t> buf(2 * 308 + 8, 0);
  buf[6] = 44;
  buf[7] = 1;  // 300 bytes
  buf[308 + 6] = 44;
  buf[308 + 7] = 1;
  std::vector<int64_t> tone, conf, t38, play;
  const uint32_t cp[2] = {0, 1};
  for (int i = 0; i < n; i++) {
    int64_t t0 = now_ns();
    if (VMP_StartTone(4, 0, 1, 0, nullptr) != 0) return 1;
    tone.push_back(now_ns() - t0);
    t0 = now_ns();
    if (VMP_CreateConference(0, 60, cp, 0, nullptr, nullptr) || VMP_CreateTdmSideParticipant(60, 20, 1, 0, nullptr, nullptr) ||
        VMP_CreateIpSideParticipant(60, 21, nullptr, nullptr) || VMP_DestroyConference(60, nullptr))
      return 1;
    conf.push_back(now_ns() - t0);
    t0 = now_ns();
    if (VMP_CreateConnection(0, 5, 2, 5, 1, nullptr, nullptr) || VMP_SwitchToT38(5, nullptr, nullptr) ||
        VMP_DestroyConnection(5, nullptr))
      return 1;
    t38.push_back(now_ns() - t0);
    t0 = now_ns();
    if (VMP_StartPlaying(4, 0, 0, 1, 30, buf.data(), static_cast<uint32_t>(buf.size()), nullptr)) return 1;
    play.push_back(now_ns() - t0);
  }
  std::printf("DSP tones, conferences, T.38 and playback (%d iterations)\n", n);
  report("tone start, synchronous", tone);
  report("conference + 2 participants + destroy", conf);
  report("create + switch to T.38 + destroy", t38);
  report("play 2 frames of 300 bytes (8 commands)", play);
  std::printf("%-40s %zu bytes + %zu per participant\n", "memory per conference", sizeof(VmcConf) + 8 + 24,
              sizeof(VmcChnl) + sizeof(VmpVoipParams));
  VMP_Close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
