// A port's media path against the simulated media processor and the relay
// model of an 8-port board: opening and closing a port's DSP channel, and
// a call's connect of both directions of leg 1 with its disconnect (DSP
// commands, relay entries), on a channel that stays open. The relay model
// writes no diagnostics files here.
//   build/bench/bench_voice_calls [cycles]   (default 500)
#include <arpa/inet.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "bench/dsp_bench.h"
#include "board/abi/netc.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "dsp/ut_avl.h"
#include "voice/relay.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"
#include "voice/vp_request.h"

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(50, std::atoi(argv[1])) : 500;
  char dir[] = "/tmp/daxl-bench-XXXXXX";
  if (!dsp_bench::bring_up(dir)) return 2;
  VMP_DestroyConnection(4, nullptr);  // the ports' own channels are opened below
  g_cMaxChannel = 8;
  g_dwLocalIpAddr = htonl(0x0A000102);
  for (int p = 0; p < 8; p++)
    for (int leg = 0; leg < 2; leg++) g_wLocalRTPPort[p][leg] = htons(static_cast<uint16_t>(8002 + 4 * p + 2 * leg));
  // The relay model's diagnostics files off: the figures are the program's.
  std::ofstream("board.conf", std::ios::app) << "relay_files = 0\n";
  sim::reset_for_test();
  GlobalInit();
  pstTree_g = UT_CreateAVLTree();
  g_fdIpFilter = bsp::dev_open(netc::kDevice, O_RDWR | O_NONBLOCK);
  if (g_fdIpFilter < 0) return 2;
  csp_initRelay(8);

  std::vector<int64_t> open_close, call;
  for (int i = 0; i < n; i++) {
    int64_t t = dsp_bench::now_ns();
    if (Vmp_Create_Channel(3) != 0) return 1;
    Vmp_Destroy_Channel(3);
    open_close.push_back(dsp_bench::now_ns() - t);
  }
  // Far end 10.0.1.9:4000, G.711 A-law, 20 ms; the SSRC changes every call.
  if (Vmp_Create_Channel(3) != 0) return 1;
  for (int i = 0; i < n; i++) {
    uint8_t rx[] = {2, 4, 10, 0, 1, 9, 23, 2, 0x0F, 0xA0, 26, 2, 1, 1, 27, 1, 8, 44, 1, 20};
    uint8_t tx[] = {2, 4, 10, 0, 1, 9, 23, 2, 0x0F, 0xA0, 26, 2, 1, 2, 27, 1, 8, 44, 1, 20,
                    82, 4, 0x11, 0x22, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    uint8_t drx[] = {26, 2, 1, 1}, dtx[] = {26, 2, 1, 2};
    int64_t t = dsp_bench::now_ns();
    Dev_Connect_Voice(3, rx, sizeof rx);
    Dev_Connect_Voice(3, tx, sizeof tx);
    Dev_Disconnect_Voice(3, dtx, sizeof dtx);
    Dev_Disconnect_Voice(3, drx, sizeof drx);
    call.push_back(dsp_bench::now_ns() - t);
    if (g_oConnectedRxTx[3][0] != 0) return 1;
  }
  Vmp_Destroy_Channel(3);
  dsp_bench::report("channel open + close", open_close);
  dsp_bench::report("connect RX+TX, disconnect TX+RX", call);
  return 0;
}
