// Helpers of the signalling benchmarks: packets sealed in the role of a
// party on the LAN, and sockets in the sandbox's LAN namespace.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "sigproto/ptmac.h"

namespace lan_peer {

// A whole packet (sender type sndr), checksum and code keyed with key_ip
// (host order); returns its length.
inline int build(uint8_t* pkt, uint8_t ct, uint8_t flags, uint16_t seq, uint16_t ack, const uint8_t* pl,
                 int plen, uint32_t key_ip, uint8_t sndr = 0x21) {
  uint8_t h[14] = {18, sndr, ct, flags, static_cast<uint8_t>(plen >> 8), static_cast<uint8_t>(plen),
                   static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                   static_cast<uint8_t>(ack >> 8), static_cast<uint8_t>(ack), 0, 0, 0, 0};
  std::memcpy(pkt, h, 14);
  if (plen) std::memcpy(pkt + 14, pl, plen);
  ptPktCmnSealPkt(pkt, 14 + plen, key_ip);
  return 14 + plen;
}

// Moves the calling thread (only it) into the LAN namespace.
inline bool enter_lan() {
  const char* ns = std::getenv("DAXL_LAN_NS");
  std::string path = std::string("/run/netns/") + (ns ? ns : "");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

// A UDP socket bound to ip:port, made in the namespace of the calling thread.
inline int udp_socket(const char* ip, uint16_t port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(ip);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return s;
}

inline sockaddr_in addr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(ip);
  return a;
}

// The p-quantile (0 to 1) of the values; 0 for none.
inline double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

inline double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

inline double usage_cpu(const rusage& ru) {
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// The sandbox's addresses and LAN namespace (tools/sandbox exports them).
struct Sandbox {
  const char* gw_ip = std::getenv("DAXL_GW_IP");
  const char* lan_ip = std::getenv("DAXL_LAN_IP");
  const char* lan_ns = std::getenv("DAXL_LAN_NS");
  // False, with a word on standard error, outside the sandbox.
  bool ok() const {
    if (gw_ip && lan_ip && lan_ns) return true;
    std::fputs("run inside tools/sandbox\n", stderr);
    return false;
  }
};

// A fresh DAXL32 board root in /tmp made the working directory (tmpl is
// filled with its name), with the sandbox's addresses and the board.conf
// settings in `sets` (" --set k=v" each); src is the source tree.
inline bool board_root(const Sandbox& sb, const std::string& src, const std::string& sets, char (&tmpl)[23]) {
  std::strcpy(tmpl, "/tmp/daxl-bench-XXXXXX");
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return false;
  std::string mk = "python3 '" + src + "/tools/mkboard' --model DAXL32 --set control_socket=0" + sets +
                   " --set ipaddr=" + sb.gw_ip + " --set serverip=" + sb.lan_ip + " --set gatewayip=" + sb.lan_ip +
                   " . >/dev/null";
  return std::system(mk.c_str()) == 0;
}

}  // namespace lan_peer
