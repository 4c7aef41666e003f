// Cost of the statistics service's once-a-second work on a 32-port board:
// five voice requests over all ports against an instantly answering DSP,
// and one read of eth0's counters from /proc/net/dev.
//   build/bench/bench_nms_stats [passes]   (default 2000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/dsp_stat.h"
#include "core/base/gw_board.h"
#include "core/base/gw_tick.h"
#include "core/gw_stats.h"
#include "voice/vp_ports.h"

namespace {

uint32_t g_count;
int voice(int, uint8_t* reply, int size) {
  if (size < 180) return 0;
  std::memset(reply, 0, 180);
  g_count++;
  for (int k = 8; k < 180; k += 4) std::memcpy(reply + k, &g_count, 4);
  return 180;
}
int32_t dsp(uint32_t id, uint8_t, GtlMsg*, uint8_t* resp, uint32_t* len) {
  int n = voice(static_cast<int>(id), resp, static_cast<int>(*len));
  if (n <= 0) return -68006;
  *len = static_cast<uint32_t>(n);
  return 0;
}

double now_us() {
  using namespace std::chrono;
  return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  int passes = argc > 1 ? std::atoi(argv[1]) : 2000;
  g_cMaxChannel = 32;
  g_START_PORT_NO = 0;
  for (int p = 0; p < 32; p++) g_uiConId[p] = p;
  g_pfnDspPassThru = dsp;
  for (int s = 0; s < kNmsSlots; s++) {
    NmsStatData[s] = {};
    NmsStatData[s].InUse = 1;
    NmsStatData[s].Type = NMS_STAT_VOICE;
    NmsStatData[s].Period = 1;
    NmsStatData[s].Count = 0xFFFF;
    NmsStatData[s].Timer = 1;
    NmsStatData[s].Channel = 0xFFFFFFFFu;
  }
  // Every pass is a reporting second for all five slots (160 queries).
  double t0 = now_us();
  for (int i = 0; i < passes; i++) {
    for (auto& s : NmsStatData) s.Timer = 1;
    TimeCountInterval = static_cast<uint32_t>(100 * (i + 1));
    Get_NMS_Status();
  }
  double per_pass = (now_us() - t0) / passes;
  t0 = now_us();
  for (int i = 0; i < passes; i++) getPacketStat();
  double per_read = (now_us() - t0) / passes;
  std::printf("voice report pass (5 slots x 32 ports, 160 queries): %.1f us\n", per_pass);
  std::printf("eth0 counters from /proc/net/dev: %.1f us\n", per_read);
  std::printf("queries answered: %u, no reply: %u\n", g_count, g_dwNmsNoReply);
  return 0;
}
