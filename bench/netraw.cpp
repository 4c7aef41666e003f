// Raw sender throughput and the cost of an echo to a silent host.
// Run inside the sandbox:  tools/sandbox exec -- build/bench/bench_netraw
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "platform/arp.h"
#include "platform/icmp.h"
#include "platform/netraw.h"

namespace {

// Measures the raw UDP send path, the next-hop lookup and an echo that gets no answer, printing
// CPU time so that work can be told from waiting. main takes the LAN host's address and MAC from
// the sandbox's environment, sets up a board root and the raw sender, then runs the measurements
// in that order. The CPU clock is that of the whole process, not of one thread.
double now(clockid_t c) {
  timespec ts{};
  clock_gettime(c, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void throughput(int sock, size_t len, const sockaddr_in& dst, const uint8_t* mac) {
  std::string data(len, 'x');
  // Warm-up, then as many datagrams as fit in a second.
  for (int i = 0; i < 100; i++)
    sendtomac(sock, 0, data.data(), len, 0, reinterpret_cast<const sockaddr*>(&dst), sizeof dst, mac);
  long n = 0, failed = 0;
  double t0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID), t = t0;
  // The clock is read once per 256 sends to keep its cost out of the figure. The loop therefore
  // overruns the second a little, and the rate is divided by the time really elapsed.
  while (t - t0 < 1.0) {
    for (int i = 0; i < 256; i++, n++)
      if (sendtomac(sock, 0, data.data(), len, 0, reinterpret_cast<const sockaddr*>(&dst), sizeof dst, mac) <= 0)
        failed++;
    t = now(CLOCK_MONOTONIC);
  }
  double cpu = now(CLOCK_PROCESS_CPUTIME_ID) - c0;
  std::printf("sendtomac %4zu bytes: %9.0f datagrams/s, %6.2f us CPU each (%ld failed)\n", len, n / (t - t0),
              cpu / n * 1e6, failed);
}

}  // namespace

int main() {
  const char* lan_ns = std::getenv("DAXL_LAN_NS");
  const char* lan_mac = std::getenv("DAXL_LAN_MAC");
  const char* lan_ip = std::getenv("DAXL_LAN_IP");
  if (!lan_ns || !lan_mac || !lan_ip) {
    std::fprintf(stderr, "run inside tools/sandbox\n");
    return 2;
  }
  // A board root for the seam.
  char root[] = "/tmp/daxl-bench-XXXXXX";
  if (!mkdtemp(root) || chdir(root) != 0) return 2;
  if (FILE* f = std::fopen("board.conf", "w")) {
    std::fputs("model = DAXL8\ncontrol_socket = 0\n", f);
    std::fclose(f);
  }
  uint8_t mac[6];
  unsigned b[6];
  std::sscanf(lan_mac, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(b[i]);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(9);
  dst.sin_addr.s_addr = inet_addr(lan_ip);
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (xxx_initXSend() != 0) {
    std::fprintf(stderr, "no raw socket\n");
    return 1;
  }
  throughput(sock, 200, dst, mac);
  // 1473 bytes plus 8 of UDP and 20 of IP header make 1501, one more than a 1500-byte MTU carries,
  // so there the datagram needs two fragments.
  throughput(sock, 1473, dst, mac);

  // The next-hop lookup every echo makes first.
  for (int i = 0; i < 3; i++) {
    uint8_t got[6];
    double t0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
    int rc = gethwaddress(0, &dst, got, ARP_WAIT | ARP_STRICT, 300);
    std::printf("gethwaddress of the LAN host: result %d, %6.3f ms wall, %6.3f ms CPU\n", rc,
                (now(CLOCK_MONOTONIC) - t0) * 1e3, (now(CLOCK_PROCESS_CPUTIME_ID) - c0) * 1e3);
  }
  // Echo to a host that resolves but does not answer.
  std::string quiet = std::string("ip netns exec ") + lan_ns + " sysctl -qw net.ipv4.icmp_echo_ignore_all=";
  if (std::system((quiet + "1").c_str()) != 0) return 1;
  // Two time-outs show whether the CPU cost grows with the wait or only the wall time does.
  for (int timeout : {300, 1000}) {
    double t0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
    int rc = ping(0, &dst, timeout, 1, nullptr);
    double wall = now(CLOCK_MONOTONIC) - t0, cpu = now(CLOCK_PROCESS_CPUTIME_ID) - c0;
    std::printf("ping to a silent host, time-out %4d ms: result %d, %6.1f ms wall, %6.3f ms CPU\n", timeout, rc,
                wall * 1e3, cpu * 1e3);
  }
  // The setting belongs to the LAN namespace and outlives this process, so it is put back.
  std::system((quiet + "0").c_str());
  close(sock);
  // rmdir takes only an empty directory, so board.conf goes first; root is an absolute path and
  // still holds after the chdir.
  unlink("board.conf");
  chdir("/");
  rmdir(root);
  return 0;
}
