// DSP command builders and connection operations against the simulated
// media processor: the time to lay out the default VoIP set-up message
// (seven appended commands), and the round
// trip of a synchronous IP header request and of a connection's creation
// (0x0010 and the set-up) with its destruction; the memory a connection
// holds.
//   build/bench/bench_dsp_builders [iterations]
// Runs in a board root of its own (a temporary directory).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "bench/dsp_bench.h"
#include "board/sim/mp.h"
#include "dsp/dmgr.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_defaults.h"
#include "dsp/vmp_ops.h"

using dsp_bench::now_ns;
using dsp_bench::report;

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  char dir[] = "/tmp/bench_dsp_builders.XXXXXX";
  if (!dsp_bench::bring_up(dir)) return 1;
  VmcChnl* ch = DMGR_GetConnection(4);
  auto* v = static_cast<VmpVoipParams*>(ch->pvParams);

  // Laying out only: the set-up message (what creation sends).
  std::vector<int64_t> setup;
  GtlMsg* m = VMC_AllocMsg(kMspMultiFifo);
  for (int i = 0; i < n; i++) {
    int64_t t0 = now_ns();
    for (int k = 0; k < 100; k++) {
      m->param1 = 0;
      m->fifo_len = 0;
      VMC_VoipVceopt(ch, &v->stVceOpt, m);
      VMC_VoipVopena(ch, &v->stVopena, m);
      VMC_VoipJbopt(ch, &v->stJbopt, m);
      VMC_VoipDgain(ch, &v->stDgain, m);
      VMC_SetToneCtrlOptions(ch, &v->stToneCtrl, m);
      VMC_VoipDtmfOpt(ch, &v->stDtmfOpt, m);
      VMC_SetToneRelayOptions(ch, &v->stToneRelay, m);
    }
    setup.push_back((now_ns() - t0) / 100);
  }
  VMC_FreeMsg(m);

  // Round trips through the transport and the model.
  std::vector<int64_t> iphdr, cycle;
  VmpConnIpParams cip{0x01000010, 0x50C3, 0x0501000A, 0x421F};
  int rounds = std::max(1, n / 10);
  for (int i = 0; i < rounds; i++) {
    int64_t t0 = now_ns();
    if (VMP_SetConnIpParams(4, &cip, nullptr) != 0) return 1;
    iphdr.push_back(now_ns() - t0);
    t0 = now_ns();
    if (VMP_CreateConnection(0, 5, 2, 5, 1, nullptr, nullptr) != 0 || VMP_DestroyConnection(5, nullptr) != 0)
      return 1;
    cycle.push_back(now_ns() - t0);
  }
  std::printf("DSP builders and connection operations (%d iterations)\n", n);
  report("set-up message, 7 commands", setup);
  report("IP header request, synchronous", iphdr);
  report("create + destroy connection", cycle);
  std::printf("%-34s %zu bytes (channel record %zu + VoIP record %zu)\n", "memory per VoIP connection",
              sizeof(VmcChnl) + sizeof(VmpVoipParams), sizeof(VmcChnl), sizeof(VmpVoipParams));
  VMP_Close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
