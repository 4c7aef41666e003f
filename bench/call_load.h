// Helpers of the benchmarks that run a registered DAXL32 (LCF board) with
// the test peer of tools/tests/calls/loadpeer.py: the peer child, the
// gateway's RSS and heap in use, a DSP-side media packet, waits on
// conditions, the state of the ports and the board.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "bench/lan_peer.h"
#include "board/sim/mp.h"
#include "board/sim/netc.h"
#include "line/line_tick.h"

namespace call_load {

inline long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Bytes handed out by malloc: small blocks and mmapped large ones.
inline long heap_kib() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// The peer child (loadpeer.py in the LAN namespace): its standard input
// and output as pipes; killed and reaped on every path.
struct Peer {
  pid_t pid = -1;
  int to = -1;
  FILE* from = nullptr;
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool start(const std::string& script, const char* ns, const char* lan_ip, const char* gw_ip, const char* gap) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execlp("ip", "ip", "netns", "exec", ns, "python3", script.c_str(), "--bind", lan_ip, "--gateway", gw_ip,
             "--gap", gap, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to = in[1];
    from = fdopen(out[0], "r");
    return from != nullptr;
  }
  void say(const char* word) {
    std::string l = std::string(word) + "\n";
    if (write(to, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::perror("peer");
  }
  std::string line() {
    char buf[65536];
    return fgets(buf, sizeof buf, from) ? std::string(buf) : std::string();
  }
};

// One 20 ms G.711 A-law packet of the port's DSP channel towards the relay.
inline std::vector<uint8_t> dsp_frame(const char* gw_ip, int port, uint16_t seq) {
  const size_t payload = 12 + 160, udp = 8 + payload, ip = 20 + udp;
  std::vector<uint8_t> f(14 + ip);
  uint32_t src = ntohl(inet_addr(gw_ip)), dst = ntohl(inet_addr("16.0.0.1"));
  bytes::Writer(f.data(), f.size())
      .fill(0, 12).be16(0x0800)
      .u8(0x45).u8(0).be16(static_cast<uint16_t>(ip)).be16(1).be16(0).u8(64).u8(17).be16(0).be32(src).be32(dst)
      .be16(60000).be16(static_cast<uint16_t>(50000 + 4 * port)).be16(static_cast<uint16_t>(udp)).be16(0)
      .u8(0x80).u8(8).be16(seq).be32(160u * seq).be32(0xD5B00000u + static_cast<uint32_t>(port));
  return f;
}

inline int relay_entries() { return static_cast<int>(sim::netc_state().entries.size()); }
inline int dsp_channels() { return static_cast<int>(sim::mp_state().channels.size()); }

inline bool wait_for(bool (*pred)(), double seconds) {
  double end = lan_peer::now_s() + seconds;
  while (!pred()) {
    if (lan_peer::now_s() > end) return false;
    usleep(10000);
  }
  return true;
}

inline bool all_off_hook() {
  for (int p = 0; p < 32; p++)
    if (std::atomic_ref<uint8_t>(pxHandset[p].oLineState).load() != OFFHOOK_STATE) return false;
  return true;
}

}  // namespace call_load
