// The LLDP agent's cost at idle and its reaction to a switch's policy. The
// whole gateway runs in this process on a simulated DAXL8 board (gateway
// namespace) with LLDP and LLDP-MED on; a switch in the LAN namespace sends
// LLDPDUs on lan0 through a packet socket.
//   idle:   CPU time of the agent thread per second of wall time, while
//           it only ticks and sends its LLDPDU every 31 s
//   policy: from the send of an LLDPDU with a new DSCP to the signalling
//           socket's IP_TOS showing it (DSCP 46 and 34 in turn)
//
//   tools/sandbox exec -- build/bench/bench_lldp [idle seconds] [policies]
//   (default: 20 100)
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "bench/lan_peer.h"
#include "core/daxl.h"
#include "lldp/lldp_if.h"
#include "lldp/lldp_port.h"
#include "platform/config.h"
#include "sigproto/ptkts.h"

namespace {

using clk = std::chrono::steady_clock;
double secs(clk::duration d) { return std::chrono::duration<double>(d).count(); }

double thread_cpu(pthread_t t) {
  clockid_t c;
  timespec ts{};
  if (pthread_getcpuclockid(t, &c) != 0 || clock_gettime(c, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// A switch's LLDPDU: chassis (MAC), port (name), TTL 120, voice policy
// VLAN 100, priority 5 and the DSCP, End.
std::vector<uint8_t> lldpdu(uint8_t dscp) {
  std::vector<uint8_t> f(64, 0);
  const uint8_t mac[6] = {0x02, 0xaa, 0, 0, 0, 0x01};
  bytes::Writer w(f.data(), f.size());
  w.put("\x01\x80\xc2\x00\x00\x0e", 6).put(mac, 6).be16(0x88CC);
  w.be16(1 << 9 | 7).u8(4).put(mac, 6);
  w.be16(2 << 9 | 3).u8(5).put("p1", 2);
  w.be16(3 << 9 | 2).be16(120);
  w.be16(127 << 9 | 8).put("\x00\x12\xbb\x02\x01\x40\xc9", 7).u8(static_cast<uint8_t>(0x40 | dscp));
  w.be16(0);
  return f;
}

int tos_now() {
  int tos = -1;
  socklen_t n = sizeof tos;
  if (getsockopt(g_siPktTxSocket, IPPROTO_IP, IP_TOS, &tos, &n) != 0) return -1;
  return tos;
}

}  // namespace

int main(int argc, char** argv) {
  double idle_s = argc > 1 ? std::atof(argv[1]) : 20.0;
  int policies = argc > 2 ? std::atoi(argv[2]) : 100;
  if (!std::getenv("DAXL_LAN_NS")) {
    std::fprintf(stderr, "run inside tools/sandbox\n");
    return 2;
  }
  char tmpl[] = "/tmp/daxl-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  std::ofstream("board.conf") << "model = DAXL8\ncpu_type = 12\nports = 8\nboard_type = LCF\n"
                                 "mac = 02:da:00:00:00:02\nipaddr = 198.18.0.2\nnetmask = 255.255.255.0\n"
                                 "gatewayip = 198.18.0.1\nserverip = 198.18.0.1\ncontrol_socket = 0\n";
  for (const char* d : {"home", "home/http", "etc", "var", "var/run", "tmp", "dev"}) mkdir(d, 0755);
  ConfigParamInit();
  ConfigSetParam("LLDP_CTRL_LAN1", "1");
  ConfigSetParam("LLDP_MEDCTRL_LAN1", "1");
  ConfigSetParam("HUBPIPADDRESS", "198.18.0.1");
  ConfigCommit();
  std::fflush(stdout);
  int out = dup(1);
  if (!freopen("console.txt", "w", stdout)) return 1;
  FILE* report = fdopen(out, "w");

  std::thread([] { daxl_main(); }).detach();
  auto t0 = clk::now();
  while (!lldp_ports.load() && secs(clk::now() - t0) < 30) usleep(10000);
  if (!lldpThreadRunning() || !lldp_ports.load()) {
    std::fprintf(stderr, "the LLDP agent did not start (see %s/console.txt)\n", tmpl);
    return 1;
  }
  sleep(2);

  // Idle: ticks and the 31-tick LLDPDU only.
  pthread_t agent = g_tidLldpEvtThread;
  double c0 = thread_cpu(agent);
  auto w0 = clk::now();
  usleep(static_cast<useconds_t>(idle_s * 1e6));
  double cpu = thread_cpu(agent) - c0, wall = secs(clk::now() - w0);
  std::fprintf(report, "idle: %.1f s, agent CPU %.1f us per second (%.4f %%), %llu LLDPDUs sent\n", wall,
               cpu / wall * 1e6, cpu / wall * 100,
               static_cast<unsigned long long>(lldp_ports.load()->tx.statsFramesOutTotal.load()));

  // Policy to ToS.
  int sock = -1;
  std::thread([&] {
    if (!lan_peer::enter_lan()) return;
    sock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x88CC));
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(0x88CC);
    ll.sll_ifindex = static_cast<int>(if_nametoindex("lan0"));
    if (sock >= 0 && bind(sock, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) sock = -1;
  }).join();
  if (sock < 0) {
    std::fprintf(stderr, "switch socket\n");
    return 1;
  }
  std::vector<double> lat;
  int missed = 0;
  for (int i = 0; i < policies; i++) {
    uint8_t dscp = i % 2 ? 34 : 46;
    auto f = lldpdu(dscp);
    auto s0 = clk::now();
    if (send(sock, f.data(), f.size(), 0) != static_cast<ssize_t>(f.size())) return 1;
    while (tos_now() != dscp << 2 && secs(clk::now() - s0) < 2) usleep(20);
    if (tos_now() == dscp << 2)
      lat.push_back(secs(clk::now() - s0));
    else
      missed++;
    usleep(50000);
  }
  std::fprintf(report, "policy -> ToS: %zu policies, p50 %.0f us, p90 %.0f us, max %.0f us, missed %d\n",
               lat.size(), lan_peer::pct(lat, 0.5) * 1e6, lan_peer::pct(lat, 0.9) * 1e6,
               lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end()) * 1e6, missed);
  std::fflush(report);
  std::fflush(stdout);
  _exit(0);
}
