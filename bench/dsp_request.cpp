// DSP library request round trip and event decoding against the simulated
// media processor: synchronous request latency on one channel and on 32
// channels at once (one caller thread each), the event path from the
// media processor to the callback, and the decoder alone.
//   build/bench/bench_dsp_request [requests per channel]
// Runs in a board root of its own (a temporary directory).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "base/bytes.h"
#include "bench/dsp_bench.h"
#include "board/sim/mp.h"
#include "dsp/dmgr.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmc_event.h"
#include "dsp/vmp_api.h"

namespace {

using dsp_bench::now_ns;

double pct(const std::vector<int64_t>& v, double p) { return dsp_bench::pct_us(v, p); }

struct Cmd {
  uint8_t cls;
  uint16_t fcode;
  uint16_t param;
};

// One command and its checked reply, as every request handler does.
int32_t one_cmd(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "one_cmd");
  if (!r) return VMP_ERR_FAILED;
  auto* c = static_cast<Cmd*>(r->pvParams);
  if (r->usState == 1) {
    GtlMsg* m = VMC_AllocMsg(16);
    VMC_SetupCmdMsg(m, ch->usMspChnl, c->cls, VMC_TYPE_CMD, c->fcode, 10);
    bytes::Writer w(reinterpret_cast<uint8_t*>(m->fifo) + 6, 4);
    w.le16(0).le16(c->param);
    r->pstWorkMsg = m;
    int32_t rc = VMC_SendMSPReq(ch, m);
    if (rc == 0) return 0;
    r->iStatus = rc;
    VMC_DoReqCompletion(ch, r, 1);
    return rc;
  }
  r->iStatus = VMC_CheckStatus(msg, ch->usMspChnl, c->cls, VMC_TYPE_RESP, c->fcode);
  int32_t st = r->iStatus;
  VMC_DoReqCompletion(ch, r, 1);
  return st;
}

int32_t request(VmcChnl* ch, uint8_t cls, uint16_t fcode, uint16_t param, VmcRequest** keep = nullptr) {
  auto* c = static_cast<Cmd*>(std::calloc(1, sizeof(Cmd)));
  *c = {cls, fcode, param};
  return VMP_SubmitRequest(ch, VMP_NewRequest(ch->uiConnId, 1, one_cmd, c), nullptr, keep);
}

void latency_report(const char* what, std::vector<int64_t>& lat, int64_t wall_ns) {
  std::printf("%-34s %8zu requests  p50 %7.1f us  p99 %7.1f us  max %8.1f us  %9.0f requests/s\n", what, lat.size(),
              pct(lat, 0.50), pct(lat, 0.99), pct(lat, 1.0),
              static_cast<double>(lat.size()) * 1e9 / static_cast<double>(wall_ns));
}

std::atomic<uint64_t> g_events{0};
void count_event(uint32_t, VmpEventData*) { g_events++; }

}  // namespace

int main(int argc, char** argv) {
  const int per = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  char dir[] = "/tmp/daxl-bench-XXXXXX";
  if (!::mkdtemp(dir) || ::chdir(dir) != 0) return 2;
  std::ofstream("board.conf") << "model = DAXL8\ncontrol_socket = 0\n";
  std::fflush(stdout);
  if (VMP_Init() != 0 || VMP_OpenDevice(0, nullptr) != 0) {
    std::fprintf(stderr, "library start failed\n");
    return 1;
  }
  std::printf("\n");
  VmpDevice* dev = DMGR_GetDevice(0);

  // One channel: the device's own, one request after the other.
  std::vector<int64_t> lat;
  lat.reserve(per);
  int64_t t0 = now_ns();
  for (int i = 0; i < per; i++) {
    int64_t s = now_ns();
    if (request(&dev->stDevChnl, VMC_CLASS_DEV, 0x0101, 0) != 0) return 1;
    lat.push_back(now_ns() - s);
  }
  latency_report("round trip, 1 channel", lat, now_ns() - t0);

  // 32 channels of the media processor, one synchronous caller each.
  constexpr int kChannels = 32;
  std::vector<VmcChnl*> chans;
  for (int i = 0; i < kChannels; i++) {
    VmcRequest* kept = nullptr;
    if (request(&dev->stDevChnl, VMC_CLASS_DEV, 0x0010, 2, &kept) != 0 || !kept) return 1;
    VMP_FreeRequest(kept);
    VmcChnl t{};
    t.uiConnId = static_cast<uint32_t>(i);
    t.usConnType = VMC_CONN_VOIP;
    t.pfnEventCallback = count_event;
    VmcChnl* ch = VMC_InitChannel(dev, static_cast<uint16_t>(i), &t);
    if (!ch) return 1;
    chans.push_back(ch);
  }
  std::vector<std::vector<int64_t>> per_ch(kChannels);
  std::vector<std::thread> th;
  t0 = now_ns();
  for (int c = 0; c < kChannels; c++)
    th.emplace_back([&, c] {
      per_ch[c].reserve(per / 4);
      for (int i = 0; i < per / 4; i++) {
        int64_t s = now_ns();
        if (request(chans[c], VMC_CLASS_CHNL, 0x8005, 0) != 0) std::abort();
        per_ch[c].push_back(now_ns() - s);
      }
    });
  for (auto& t : th) t.join();
  int64_t wall = now_ns() - t0;
  std::vector<int64_t> all;
  for (auto& v : per_ch) all.insert(all.end(), v.begin(), v.end());
  latency_report("round trip, 32 channels at once", all, wall);

  // Events from the media processor to the callback.
  const int events = per * 2;
  g_events = 0;
  t0 = now_ns();
  for (int i = 0; i < events; i++) {
    while (sim::mp_tone(static_cast<uint16_t>(i % kChannels), 5, static_cast<uint32_t>(i)) != 0) {
    }
    // Keep the socket from filling: stay at most 200 ahead.
    while (static_cast<int64_t>(i) - static_cast<int64_t>(g_events.load()) > 200) std::this_thread::yield();
  }
  while (g_events.load() < static_cast<uint64_t>(events)) std::this_thread::yield();
  wall = now_ns() - t0;
  std::printf("%-34s %8d events    %9.0f events/s\n", "events, media processor to callback", events,
              static_cast<double>(events) * 1e9 / static_cast<double>(wall));

  // The decoder alone: one received tone event, decoded again and again.
  uint16_t fifo[8] = {};
  bytes::Writer w(fifo, sizeof fifo);
  w.u8(14).u8(0).u8(VMC_TYPE_EVENT).u8(VMC_CLASS_CHNL).le16(0x800D).le16(0).le16(5).le16(0x1234).le16(0).le16(0);
  GtlMsg m{kGtlMsgCmd, 16, 3, 0, 16, fifo};
  const int decodes = per * 50;
  g_events = 0;
  t0 = now_ns();
  for (int i = 0; i < decodes; i++) VMC_GTLReadCallback(0, &m);
  wall = now_ns() - t0;
  std::printf("%-34s %8d events    %9.0f events/s  %6.0f ns/event\n", "event decode, in one thread", decodes,
              static_cast<double>(decodes) * 1e9 / static_cast<double>(wall),
              static_cast<double>(wall) / static_cast<double>(decodes));
  if (g_events.load() != static_cast<uint64_t>(decodes)) return 1;

  VMP_Close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
