// All 32 ports of a registered DAXL32 (LCF board) in calls at once for a
// long stretch: every telephone off-hook and every port connected by the
// peer (tools/tests/calls/loadpeer.py in the sandbox's LAN namespace) to an
// RTP endpoint of its own on the LAN, so each port holds its DSP channel
// and its relay entries throughout; the DSP side sends a packet of one port
// every 20 ms (round robin) that the relay carries to the port's far end;
// the peer polls every 5 s and sends every port in turn a tone, a DTMF
// digit and the tone off; the telephones flash one after the other.
// Reports how far the tick period strays from 10 ms (p50/p99/max): as the
// tick counter steps (after the tick's peer commands, whose DSP requests
// the main loop waits for), seen by a sampling thread and on the main
// thread itself, and as the main loop wakes for the tick, beside a process
// that runs only the tick timer in the same window. Also: the main loop's
// work per tick and per peer message (by kind, with the DSP command
// messages the main thread sent for it); the gateway's CPU seconds per
// minute; its RSS at the start and at the end of the stretch; and whether
// anything was lost: every command acknowledged, every poll answered, every
// off-hook and flash delivered once, every media packet received, every
// channel and relay entry still there at the end.
// RSS and the heap in use (mallinfo2) per minute count the simulated board
// too, whose logs (codec frames and history, media-processor and relay
// logs, call record) grow to their bounds in the first seconds; with
// DAXL_BENCH_MODEL_LOGS=off the codec, media-processor, relay and GPIO logs
// are emptied every 10 s, so what still grows is the gateway's.
//   tools/sandbox exec -- build/bench/bench_calls_load [seconds] [ms between commands]   (600, 10)
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <semaphore.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "line/line_tick.h"
#include "base/bytes.h"
#include "bench/call_load.h"
#include "bench/lan_peer.h"
#include "bench/tick_only.h"
#include "board/sim/gpio.h"
#include "board/sim/lcf.h"
#include "board/sim/mp.h"
#include "board/sim/netc.h"
#include "core/base/gw_tick.h"
#include "core/base/ipkts_msg.h"
#include "core/daxl.h"
#include "core/gw_register.h"
#include "platform/ptmsg.h"

// The main loop's wake for each tick, seen through the linker's wrap of
// sem_wait (this program only): the tick as its work starts. The tick
// counter steps later in the same tick, after the tick's peer commands.
namespace {
constexpr int kWakes = 1 << 18;
double g_wake_at[kWakes];
std::atomic<int> g_wakes{0};
std::atomic<bool> g_wake_on{false};

// The main loop's work per tick: from its wake to its next wait.
double g_work_s[kWakes];

// When the tick counter stepped in each tick, seen on the main thread as it
// steps (the wrap of CountRingMsg, the tick's next call after the step).
double g_step_at[kWakes];

// Each peer message the main loop dispatches (linker's wrap of
// Process_IPKTS_Msg): its code, the DSP command messages the main thread
// sent while handling it (wrap of bsp::mce_sendmsg) and its time.
struct Dispatch {
  uint8_t code, tone_on, sends;
  float us;
};
constexpr int kDispatches = 1 << 18;
Dispatch g_disp[kDispatches];
std::atomic<int> g_disps{0};
thread_local int t_sends = -1;  // counting while >= 0
}  // namespace

extern "C" int __real_sem_wait(sem_t* s);
extern "C" int __wrap_sem_wait(sem_t* s) {
  bool tick = s == &daxl_semaphore && g_wake_on.load(std::memory_order_relaxed);
  if (tick) {
    int k = g_wakes.load(std::memory_order_relaxed);
    if (k > 0 && k <= kWakes) g_work_s[k - 1] = lan_peer::now_s() - g_wake_at[k - 1];
  }
  int rc = __real_sem_wait(s);
  if (rc == 0 && tick) {
    int k = g_wakes.load(std::memory_order_relaxed);
    if (k < kWakes) {
      g_wake_at[k] = lan_peer::now_s();
      g_work_s[k] = -1;
      g_step_at[k] = -1;
      g_wakes.store(k + 1, std::memory_order_release);
    }
  }
  return rc;
}

extern "C" void __real__Z12CountRingMsgi(int mode);
extern "C" void __wrap__Z12CountRingMsgi(int mode) {
  if (mode == 1 && g_wake_on.load(std::memory_order_relaxed)) {
    int k = g_wakes.load(std::memory_order_relaxed);
    if (k > 0 && k <= kWakes) g_step_at[k - 1] = lan_peer::now_s();
  }
  __real__Z12CountRingMsgi(mode);
}

extern "C" void __real__Z17Process_IPKTS_MsgPKhi(const uint8_t* msg, int len);
extern "C" void __wrap__Z17Process_IPKTS_MsgPKhi(const uint8_t* msg, int len) {
  if (!g_wake_on.load(std::memory_order_relaxed)) return __real__Z17Process_IPKTS_MsgPKhi(msg, len);
  Dispatch d{};
  const uint8_t* m = nullptr;
  uint16_t mlen = 0;
  IpktsMsgHeader h{};
  if (ptMsgQGetParamType3(msg, nullptr, nullptr, nullptr, &m, &mlen) == 0 && m && IpktsReadHeader(m, mlen, &h)) {
    d.code = h.code;
    // Tone and ring: IE 28 {tone, on}, the first IE of the load's commands.
    d.tone_on = h.len >= 4 && m[9] == 28 ? m[12] : 0;
  }
  t_sends = 0;
  double t0 = lan_peer::now_s();
  __real__Z17Process_IPKTS_MsgPKhi(msg, len);
  d.us = static_cast<float>((lan_peer::now_s() - t0) * 1e6);
  d.sends = static_cast<uint8_t>(std::min(t_sends, 255));
  t_sends = -1;
  int k = g_disps.load(std::memory_order_relaxed);
  if (k < kDispatches) {
    g_disp[k] = d;
    g_disps.store(k + 1, std::memory_order_release);
  }
}

namespace bsp {
ssize_t __real_mce_sendmsg(int, const struct msghdr*, int) __asm__("__real__ZN3bsp11mce_sendmsgEiPK6msghdri");
ssize_t wrap_mce_sendmsg(int, const struct msghdr*, int) __asm__("__wrap__ZN3bsp11mce_sendmsgEiPK6msghdri");
ssize_t wrap_mce_sendmsg(int sock, const struct msghdr* msg, int flags) {
  if (t_sends >= 0) t_sends++;
  return __real_mce_sendmsg(sock, msg, flags);
}
}  // namespace bsp

namespace {

using call_load::all_off_hook;
using call_load::dsp_channels;
using call_load::dsp_frame;
using call_load::heap_kib;
using call_load::Peer;
using call_load::relay_entries;
using call_load::rss_kib;
using call_load::wait_for;
using lan_peer::now_s;
using lan_peer::usage_cpu;

// The tick counter sampled every 0.2 ms on a thread of its own, so that the
// load's work on the main thread does not delay what it sees; its own CPU
// is kept apart from the gateway's.
struct TickSampler {
  std::atomic<bool> on{true};
  std::vector<double> seen;  // time each new tick value was first seen
  double cpu_s = 0;
  std::thread th;
  void start(double seconds) {
    seen.reserve(static_cast<size_t>(seconds * 110));
    th = std::thread([this] {
      timespec c0{}, c1{}, step{0, 200000};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
      uint32_t last = TimeCountInterval.load();
      while (on.load()) {
        nanosleep(&step, nullptr);
        uint32_t t = TimeCountInterval.load();
        if (t != last) {
          seen.push_back(now_s());
          last = t;
        }
      }
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
      cpu_s = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) / 1e9;
    });
  }
  void stop() {
    on = false;
    if (th.joinable()) th.join();
  }
  ~TickSampler() { stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  const char* gap = argc > 2 ? argv[2] : "10";
  lan_peer::Sandbox sb;
  if (!sb.ok()) return 2;
  std::string src = std::filesystem::path(__FILE__).parent_path().parent_path().string();
  char tmpl[23];
  if (!lan_peer::board_root(sb, src, " --set relay_files=0 --set watchdog_reset=0", tmpl)) return 1;
  auto cleanup = [&] {
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  };

  // The tick-only process is forked before any thread exists.
  tick_only::Process tick;
  if (!tick.start()) return 1;
  Peer peer;
  if (!peer.start(src + "/tools/tests/calls/loadpeer.py", sb.lan_ns, sb.lan_ip, sb.gw_ip, gap)) return 1;
  if (!freopen("console.txt", "w", stdout)) return 1;
  std::thread([] { daxl_main(); }).detach();
  if (peer.line().rfind("registered", 0) != 0 ||
      !wait_for([] { return std::atomic_ref<uint8_t>(g_bSetCadence).load() == 1; }, 30)) {
    std::fprintf(stderr, "the gateway did not register (see %s)\n", tmpl);
    return 1;
  }
  sleep(3);  // the first attributes' LED flash and the registration's own work
  for (int p = 0; p < 32; p++) sim::lcf_set_hook(p, false);
  if (!wait_for(all_off_hook, 10)) {
    std::fprintf(stderr, "not every port went off-hook\n");
    return 1;
  }
  peer.say("connect");
  std::string conn = peer.line();
  if (conn != "connected 64\n" || !wait_for([] { return relay_entries() == 128; }, 10) || dsp_channels() != 32) {
    std::fprintf(stderr, "not every port connected: peer %s, %d relay entries, %d DSP channels\n", conn.c_str(),
                 relay_entries(), dsp_channels());
    return 1;
  }
  peer.say("load");
  sleep(2);
  const char* logs = std::getenv("DAXL_BENCH_MODEL_LOGS");
  bool clear_logs = logs && std::strcmp(logs, "off") == 0;

  rusage ru0{}, me0{};
  getrusage(RUSAGE_SELF, &ru0);
  getrusage(RUSAGE_THREAD, &me0);
  long rss0 = rss_kib(), heap0 = heap_kib();
  std::map<int, int> flashes;
  std::vector<long> rss_minutes, heap_minutes, gpio_minutes;  // the board models' logs fill up in the first seconds
  std::vector<int> media_sent(32);
  int media_dropped = 0;
  uint16_t media_seq = 0;
  TickSampler sampler;
  if (!tick.begin()) return 1;
  sampler.start(seconds);
  g_wake_on = true;
  double t0 = now_s(), next_flash = t0 + 0.5, next_rss = t0 + 60, next_media = t0, next_clear = t0 + 10;
  int port = 0;
  timespec step{0, 1000000};
  while (now_s() - t0 < seconds) {
    nanosleep(&step, nullptr);
    if (now_s() >= next_rss) {
      rss_minutes.push_back(rss_kib());
      heap_minutes.push_back(heap_kib());
      gpio_minutes.push_back(static_cast<long>(sim::gpio_log_size()));
      next_rss += 60;
    }
    if (clear_logs && now_s() >= next_clear) {
      sim::lcf_clear_log();
      sim::mp_log_clear();
      sim::netc_log_clear();
      sim::gpio_log_clear();
      next_clear += 10;
    }
    if (now_s() >= next_media) {
      int p = media_seq % 32;
      if (sim::netc_packet(false, dsp_frame(sb.gw_ip, p, media_seq)).empty())
        media_dropped++;
      else
        media_sent[p]++;
      media_seq++;
      next_media += 0.02;
    }
    if (now_s() >= next_flash) {
      // A flash of 20 ticks: far from both limits of the hook machine.
      sim::lcf_script(port, {{true, 20}, {false, 1}});
      flashes[port]++;
      port = (port + 1) % 32;
      next_flash += 0.5;
    }
  }
  sampler.stop();
  g_wake_on = false;
  double wall = now_s() - t0;
  rusage ru1{}, me1{};
  getrusage(RUSAGE_SELF, &ru1);
  getrusage(RUSAGE_THREAD, &me1);
  tick_only::Figures tk;
  if (!tick.end(tk)) return 1;
  long rss1 = rss_kib(), heap1 = heap_kib();
  int entries1 = relay_entries(), channels1 = dsp_channels();
  sleep(1);  // the last flash confirmed and delivered
  peer.say("stop");
  std::string summary = peer.line();
  bool still = all_off_hook() && std::atomic_ref<uint8_t>(g_bSetCallID).load() == 1 && entries1 == 128 &&
               channels1 == 32 && media_dropped == 0;

  // What the peer received per call-ID index: one off-hook, the flashes made.
  int lost = 0;
  for (int p = 0; p < 32; p++) {
    char key[64];
    std::snprintf(key, sizeof key, "\"c00001%02x\": {", p);
    size_t at = summary.find(key);
    int off = 0, fl = 0;
    if (at != std::string::npos) {
      size_t end = summary.find('}', at);
      std::string ev = summary.substr(at, end - at);
      size_t o = ev.find("\"160\": "), f = ev.find("\"162\": ");
      if (o != std::string::npos) off = std::atoi(ev.c_str() + o + 7);
      if (f != std::string::npos) fl = std::atoi(ev.c_str() + f + 7);
    }
    std::snprintf(key, sizeof key, "\"c00001%02x/162\": ", p);
    size_t pk = summary.find(key);
    int packets = pk == std::string::npos ? 0 : std::atoi(summary.c_str() + pk + std::strlen(key));
    // A retransmission that reaches the peer after its duplicate window
    // (a stalled host) is recorded again: packets count the events.
    if (off != 1 || packets != flashes[p]) {
      std::fprintf(stderr, "port %d: %d off-hook events (want 1), %d flashes in %d packets (made %d)\n", p, off, fl,
                   packets, flashes[p]);
      lost++;
    }
  }

  // Every packet the DSP side sent reached its port's far end.
  size_t media_at = summary.find("\"media\": {");
  for (int p = 0; p < 32; p++) {
    char key[16];
    std::snprintf(key, sizeof key, "\"%d\": ", p);
    size_t at = media_at == std::string::npos ? std::string::npos : summary.find(key, media_at);
    int got = at == std::string::npos ? -1 : std::atoi(summary.c_str() + at + std::strlen(key));
    if (got != media_sent[p]) {
      std::fprintf(stderr, "port %d: %d media packets at the far end of %d sent\n", p, got, media_sent[p]);
      lost++;
    }
  }

  tick_only::Deviation dev = tick_only::deviation(sampler.seen);
  int wakes = g_wakes.load(std::memory_order_acquire);
  tick_only::Deviation wake = tick_only::deviation(std::vector<double>(g_wake_at, g_wake_at + wakes));
  // The counter's steps as the main thread makes them, and the worst one
  // taken apart: how late its tick woke and how long the two ticks worked.
  std::vector<double> steps;
  int worst = -1;
  double worst_dev = -1;
  for (int k = 0; k < wakes; k++) {
    if (g_step_at[k] < 0) continue;
    if (k > 0 && g_step_at[k - 1] >= 0) {
      double d = std::fabs((g_step_at[k] - g_step_at[k - 1]) * 1e3 - 10.0);
      if (d > worst_dev) worst_dev = d, worst = k;
    }
    steps.push_back(g_step_at[k]);
  }
  tick_only::Deviation stepped = tick_only::deviation(steps);
  // The main loop's work per tick, and per peer message by kind with the
  // DSP command messages it sent (each a synchronous request's round trip).
  auto pct = [](std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
  };
  std::vector<double> work;
  for (int k = 0; k + 1 < wakes; k++)
    if (g_work_s[k] >= 0) work.push_back(g_work_s[k] * 1e3);
  struct Kind {
    std::vector<double> us;
    long sends = 0;
  };
  std::map<std::string, Kind> kinds;
  int disps = g_disps.load(std::memory_order_acquire);
  for (int i = 0; i < disps; i++) {
    const Dispatch& d = g_disp[i];
    std::string k = d.code == 68 ? (d.tone_on ? "tone on (68)" : "tone off (68)")
                    : d.code == 71 ? "DTMF digit (71)"
                    : d.code == 29 ? "poll (29)"
                                   : "code " + std::to_string(d.code);
    kinds[k].us.push_back(d.us);
    kinds[k].sends += d.sends;
  }
  double gw_cpu = (usage_cpu(ru1) - usage_cpu(ru0)) - (usage_cpu(me1) - usage_cpu(me0)) - sampler.cpu_s;
  std::fprintf(stderr, "32 ports in calls on a DAXL32 (LCF board) for %.1f s, a command every %s ms%s\n", wall, gap,
               still ? "" : " (A CALL OR THE REGISTRATION WAS LOST)");
  std::fprintf(stderr,
               "tick period deviation from 10 ms (0.2 ms sampling, %zu ticks): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
               sampler.seen.size(), dev.p50, dev.p99, dev.max);
  std::fprintf(stderr, "as the main thread steps the counter (%zu ticks): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
               steps.size(), stepped.p50, stepped.p99, stepped.max);
  if (worst > 0)
    std::fprintf(stderr,
                 "  worst step: %.3f ms after the one before; its tick woke %.3f ms after the one before and "
                 "stepped %.3f ms after waking (the tick before: %.3f ms)\n",
                 (g_step_at[worst] - g_step_at[worst - 1]) * 1e3, (g_wake_at[worst] - g_wake_at[worst - 1]) * 1e3,
                 (g_step_at[worst] - g_wake_at[worst]) * 1e3, (g_step_at[worst - 1] - g_wake_at[worst - 1]) * 1e3);
  std::fprintf(stderr, "the main loop's wake for the tick (%d ticks):     p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
               wakes, wake.p50, wake.p99, wake.max);
  std::fprintf(stderr, "tick-only process, same host and window:        p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
               tk.dev.p50, tk.dev.p99, tk.dev.max);
  std::fprintf(stderr, "the main loop's work per tick (%zu ticks):        p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
               work.size(), pct(work, 0.5), pct(work, 0.99),
               work.empty() ? 0.0 : *std::max_element(work.begin(), work.end()));
  for (auto& [k, v] : kinds)
    std::fprintf(stderr, "  %-16s %6zu, %.2f DSP commands each: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", k.c_str(),
                 v.us.size(), double(v.sends) / double(v.us.size()), pct(v.us, 0.5) / 1e3, pct(v.us, 0.99) / 1e3,
                 *std::max_element(v.us.begin(), v.us.end()) / 1e3);
  std::fprintf(stderr, "gateway CPU %.3f s/min; RSS %ld KiB at the start, %ld KiB at the end (%+ld KiB)\n",
               gw_cpu * 60.0 / wall, rss0, rss1, rss1 - rss0);
  std::fprintf(stderr, "heap in use %ld KiB at the start, %ld KiB at the end (%+ld KiB)%s\n", heap0, heap1,
               heap1 - heap0, clear_logs ? "; codec, media-processor, relay and GPIO logs emptied every 10 s" : "");
  std::fprintf(stderr, "RSS KiB after each minute:");
  for (long r : rss_minutes) std::fprintf(stderr, " %ld", r);
  std::fprintf(stderr, "\nheap KiB after each minute:");
  for (long r : heap_minutes) std::fprintf(stderr, " %ld", r);
  std::fprintf(stderr, "\nGPIO model log entries after each minute (32 bytes each, up to board.conf model_log):");
  for (long r : gpio_minutes) std::fprintf(stderr, " %ld", r);
  std::fprintf(stderr, "\n%d relay entries and %d DSP channels at the end (want 128, 32); %d media packets sent, %d dropped",
               entries1, channels1, media_seq - media_dropped, media_dropped);
  std::fprintf(stderr, "\npeer: %s", summary.c_str());
  std::fprintf(stderr, "ports with a lost or repeated event: %d\n", lost);
  int made = 0;
  for (auto& [p, n] : flashes) made += n;
  std::fprintf(stderr, "flashes made: %d\n", made);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::fprintf(stderr, "host load average %.1f (%ld CPUs)\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));
  std::fflush(stderr);
  cleanup();
  _exit(lost == 0 && still ? 0 : 1);
}
