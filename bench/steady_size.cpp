// A gateway left running keeps its size: a registered DAXL32 (LCF board)
// with the test peer (tools/tests/calls/loadpeer.py in the sandbox's LAN
// namespace), first idle for a stretch while the peer polls it every 5 s,
// then as long with all 32 ports in calls (the load of bench_calls_load:
// every telephone off-hook, every port connected to an RTP endpoint of its
// own, a DSP-side media packet every 20 ms, each port in turn a tone, a
// DTMF digit and the tone off, a flash every 0.5 s). The heap in use
// (mallinfo2) and RSS are sampled every 10 s; for each stretch, after its
// warm-up (its first third, at most 2 minutes), the least-squares slope
// per minute and the range of both. They count the simulated board too,
// whose logs keep board.conf model_log entries each; their sizes at the
// end are shown. Build it optimised without a sanitizer (DAXL_BENCH=ON).
//   tools/sandbox exec -- build/bench/bench_steady_size [--full | SECONDS] [ms between commands]
//   (180 s a stretch; --full: 600 s, the ten and ten minutes)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench/call_load.h"
#include "bench/lan_peer.h"
#include "board/sim/board.h"
#include "board/sim/gpio.h"
#include "board/sim/lcf.h"
#include "board/sim/model_log.h"
#include "board/sim/mp.h"
#include "board/sim/netc.h"
#include "core/daxl.h"
#include "core/gw_register.h"

namespace {

using lan_peer::now_s;

struct Sample {
  double t_s;  // since the stretch began
  long heap, rss;
};

struct Fit {
  double slope = 0;  // KiB per minute
  long lo = 0, hi = 0;
};

// Least-squares slope of v over the samples from `from` s on.
Fit fit(const std::vector<Sample>& s, double from, long Sample::*v) {
  Fit f;
  double n = 0, st = 0, sv = 0, stt = 0, stv = 0;
  bool any = false;
  for (const Sample& x : s) {
    if (x.t_s < from) continue;
    double t = x.t_s / 60.0, y = static_cast<double>(x.*v);
    n++, st += t, sv += y, stt += t * t, stv += t * y;
    f.lo = any ? std::min(f.lo, x.*v) : x.*v;
    f.hi = any ? std::max(f.hi, x.*v) : x.*v;
    any = true;
  }
  double d = n * stt - st * st;
  if (n >= 2 && d > 0) f.slope = (n * stv - st * sv) / d;
  return f;
}

double load1() {
  double l[3] = {0, 0, 0};
  return getloadavg(l, 3) == 3 ? l[0] : -1;
}

// Runs the stretch for `seconds`, sampling every 10 s; `step` runs every
// millisecond (the call load's media and flashes).
template <class Step>
std::vector<Sample> stretch(double seconds, Step step) {
  std::vector<Sample> out;
  double t0 = now_s(), next = t0;
  timespec ms{0, 1000000};
  while (now_s() - t0 < seconds) {
    if (now_s() >= next) {
      out.push_back({now_s() - t0, call_load::heap_kib(), call_load::rss_kib()});
      next += 10;
    }
    step();
    nanosleep(&ms, nullptr);
  }
  out.push_back({now_s() - t0, call_load::heap_kib(), call_load::rss_kib()});
  return out;
}

void report(const char* name, const std::vector<Sample>& s, double seconds) {
  double warm = std::min(seconds / 3, 120.0);
  Fit h = fit(s, warm, &Sample::heap), r = fit(s, warm, &Sample::rss);
  std::fprintf(stderr, "%s, %.0f s (after %.0f s of warm-up):\n", name, s.back().t_s, warm);
  std::fprintf(stderr, "  heap in use %+.1f KiB/min (%ld to %ld KiB), RSS %+.1f KiB/min (%ld to %ld KiB)\n", h.slope,
               h.lo, h.hi, r.slope, r.lo, r.hi);
  // Six samples a minute.
  std::fprintf(stderr, "  heap KiB each minute:");
  for (size_t i = 0; i < s.size(); i += 6) std::fprintf(stderr, " %ld", s[i].heap);
  std::fprintf(stderr, "\n  RSS KiB each minute: ");
  for (size_t i = 0; i < s.size(); i += 6) std::fprintf(stderr, " %ld", s[i].rss);
  std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 180;
  if (argc > 1) seconds = std::strcmp(argv[1], "--full") == 0 ? 600 : std::atof(argv[1]);
  const char* gap = argc > 2 ? argv[2] : "10";
  lan_peer::Sandbox sb;
  if (!sb.ok()) return 2;
  std::string src = std::filesystem::path(__FILE__).parent_path().parent_path().string();
  char tmpl[23];
  // The hardware watchdog would end the run at a stall of a loaded host.
  if (!lan_peer::board_root(sb, src, " --set watchdog_reset=0", tmpl)) return 1;
  call_load::Peer peer;
  if (!peer.start(src + "/tools/tests/calls/loadpeer.py", sb.lan_ns, sb.lan_ip, sb.gw_ip, gap)) return 1;
  if (!freopen("console.txt", "w", stdout)) return 1;
  double load_start = load1();
  std::thread([] { daxl_main(); }).detach();
  if (peer.line().rfind("registered", 0) != 0 ||
      !call_load::wait_for([] { return std::atomic_ref<uint8_t>(g_bSetCadence).load() == 1; }, 30)) {
    std::fprintf(stderr, "the gateway did not register (see %s)\n", tmpl);
    return 1;
  }
  peer.say("poll");
  std::vector<Sample> idle = stretch(seconds, [] {});
  bool idle_ok = std::atomic_ref<uint8_t>(g_bSetCallID).load() == 1;

  for (int p = 0; p < 32; p++) sim::lcf_set_hook(p, false);
  if (!call_load::wait_for(call_load::all_off_hook, 10)) {
    std::fprintf(stderr, "not every port went off-hook\n");
    return 1;
  }
  peer.say("connect");
  std::string conn = peer.line();
  if (conn != "connected 64\n" || !call_load::wait_for([] { return call_load::relay_entries() == 128; }, 10)) {
    std::fprintf(stderr, "not every port connected: peer %s, %d relay entries\n", conn.c_str(),
                 call_load::relay_entries());
    return 1;
  }
  peer.say("load");
  uint16_t seq = 0;
  int dropped = 0, port = 0;
  double next_media = now_s(), next_flash = now_s() + 0.5;
  std::vector<Sample> calls = stretch(seconds, [&] {
    if (now_s() >= next_media) {
      if (sim::netc_packet(false, call_load::dsp_frame(sb.gw_ip, seq % 32, seq)).empty()) dropped++;
      seq++;
      next_media += 0.02;
    }
    if (now_s() >= next_flash) {
      sim::lcf_script(port, {{true, 20}, {false, 1}});  // a flash of 20 ticks
      port = (port + 1) % 32;
      next_flash += 0.5;
    }
  });
  bool calls_ok = std::atomic_ref<uint8_t>(g_bSetCallID).load() == 1 && call_load::all_off_hook() &&
                  call_load::relay_entries() == 128 && call_load::dsp_channels() == 32 && dropped == 0;
  double load_end = load1();
  peer.say("stop");
  std::string summary = peer.line();

  std::fprintf(stderr, "a registered DAXL32 (LCF board) left running; board.conf model_log %zu%s\n",
               sim::model_log_bound(), idle_ok && calls_ok ? "" : " (THE REGISTRATION, A CALL OR MEDIA WAS LOST)");
  report("idle, polled every 5 s", idle, seconds);
  report(("32 ports in calls, a command every " + std::string(gap) + " ms").c_str(), calls, seconds);
  std::fprintf(stderr,
               "board models' logs at the end: LCF frames %zu, LCF history %zu, GPIO %zu, relay %zu, media "
               "processor %zu, call record %zu\n",
               sim::lcf_frames().size(), sim::lcf_history().size(), sim::gpio_log_size(), sim::netc_log().size(),
               sim::mp_log().size(), sim::records().size());
  // The peer's counts, without its per-port media and events.
  std::string counts = summary.substr(0, summary.find(", \"media\""));
  std::fprintf(stderr, "%d media packets sent, %d dropped; peer: %s}\n", seq, dropped, counts.c_str());
  std::fprintf(stderr, "host load average %.1f at the start, %.1f at the end (%ld CPUs)\n", load_start, load_end,
               sysconf(_SC_NPROCESSORS_ONLN));
  std::fflush(stderr);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  _exit(idle_ok && calls_ok ? 0 : 1);
}
