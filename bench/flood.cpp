// How many hostile datagrams a second the gateway absorbs while the
// registered peer's polls stay answered within 1 s. The whole gateway runs
// in this process on a simulated DAXL8 board (gateway namespace); the peer
// (198.18.0.1) registers it and polls it one poll at a time, retransmitting
// on the gateway's own schedule; a stranger at a second LAN address
// (198.18.0.3) floods port 5588 at rising rates, in steps. Per step:
// datagrams sent, absorbed (sent less the gateway sockets' receive-buffer
// drops), answered by the gateway, the poll answer times, and the
// gateway's resident memory.
//
// Kinds of flood:
//   echo   authenticated echo requests (64 bytes), each answered
//   junk   reliable commands with a bad checksum, each refused with a NAK
//   param  authenticated parameter presence requests asking for a unicast
//          reply, which the stranger never acknowledges
//
//   tools/sandbox exec -- build/bench/bench_flood [kinds] [seconds] [rates]
//   (default: echo,junk,param 5 500,1000,2000,4000,8000,16000,32000)
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/lan_peer.h"
#include "core/daxl.h"
#include "sigproto/ptparam.h"

namespace {

using clk = std::chrono::steady_clock;
using lan_peer::build;

constexpr const char* kGw = "198.18.0.2";
constexpr const char* kPeer = "198.18.0.1";
constexpr const char* kStranger = "198.18.0.3";
constexpr uint8_t kGwMac[6] = {0x02, 0xda, 0, 0, 0, 0x02};
constexpr uint8_t kPeerMac[6] = {0x02, 0xda, 0, 0, 0, 0x01};
constexpr uint8_t kCallId[4] = {0xC0, 0x00, 0x01, 0x00};

double secs(clk::duration d) { return std::chrono::duration<double>(d).count(); }

uint32_t host_ip(const char* ip) { return ntohl(inet_addr(ip)); }

// A peer message: call ID, slot, format 2, code, IE-area length, IEs.
std::vector<uint8_t> msg(uint8_t code, const std::vector<uint8_t>& ies, const uint8_t* callid,
                         uint8_t slot = 1) {
  std::vector<uint8_t> m(callid, callid + 4);
  m.insert(m.end(), {slot, 2, code, static_cast<uint8_t>(ies.size() >> 8), static_cast<uint8_t>(ies.size())});
  m.insert(m.end(), ies.begin(), ies.end());
  return m;
}

void ie(std::vector<uint8_t>& to, uint8_t id, const uint8_t* v, size_t n) {
  to.push_back(id);
  to.push_back(static_cast<uint8_t>(n));
  to.insert(to.end(), v, v + n);
}

// A peer: registers the gateway, acknowledges it, echoes its event polls
// and polls it. Its reliable packets follow the gateway's schedule (0, 300,
// 470, 660, 870 ms, given up at 1100 ms).
class Peer {
 public:
  bool start() {
    std::thread([this] {
      if (!lan_peer::enter_lan()) return;
      uc_ = lan_peer::udp_socket(kPeer, 5588);
      mc_ = lan_peer::udp_socket("0.0.0.0", 6254);
      ip_mreq m{};
      m.imr_multiaddr.s_addr = inet_addr("239.20.19.50");
      m.imr_interface.s_addr = inet_addr(kPeer);
      if (mc_ >= 0) setsockopt(mc_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    }).join();
    if (uc_ < 0 || mc_ < 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    stop_ = true;
    thread_.join();
  }
  bool registered() const { return registered_; }

  // One poll; its answer time in seconds, or a negative value when none
  // came within the wait.
  double poll_once(double wait_s) {
    auto m = msg(29, {}, kCallId);
    auto t0 = clk::now();
    {
      std::lock_guard<std::mutex> lk(mu_);
      answered_ = false;
      send_reliable(m);
    }
    while (secs(clk::now() - t0) < wait_s) {
      if (answered_) return secs(answer_at_ - t0);
      usleep(200);
    }
    return -1;
  }

 private:
  struct Out {
    std::vector<uint8_t> pkt;
    uint16_t seq;
    clk::time_point first;
    int sends;
  };

  void send_pkt(const std::vector<uint8_t>& p) {
    sockaddr_in to = lan_peer::addr(kGw, 5588);
    sendto(uc_, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // (lock held)
  void send_reliable(const std::vector<uint8_t>& payload) {
    Out o;
    o.seq = next_seq();
    o.pkt.resize(14 + payload.size());
    build(o.pkt.data(), 0x21, 0x84, o.seq, 0xFFFF, payload.data(), static_cast<int>(payload.size()),
          host_ip(kPeer));
    o.first = clk::now();
    o.sends = 1;
    send_pkt(o.pkt);
    out_.push_back(std::move(o));
  }

  uint16_t next_seq() {
    seq_ = static_cast<uint16_t>(seq_ % 0xFFFE + 1);
    return seq_;
  }

  void retransmit() {
    static const int at_ms[] = {0, 300, 470, 660, 870, 1100};
    auto now = clk::now();
    for (auto it = out_.begin(); it != out_.end();) {
      double ms = secs(now - it->first) * 1000;
      if (ms >= at_ms[5]) {
        it = out_.erase(it);
        continue;
      }
      if (it->sends < 5 && ms >= at_ms[it->sends]) {
        send_pkt(it->pkt);
        ++it->sends;
      }
      ++it;
    }
  }

  void handle(const uint8_t* b, int n) {
    if (n < 14) return;
    uint8_t ct = b[2], flags = b[3];
    uint16_t seq = static_cast<uint16_t>(b[6] << 8 | b[7]);
    std::lock_guard<std::mutex> lk(mu_);
    if (ct == 0x12) {
      uint16_t ack = static_cast<uint16_t>(b[8] << 8 | b[9]);
      if (flags & 0x01)
        out_.erase(std::remove_if(out_.begin(), out_.end(), [&](const Out& o) { return o.seq == ack; }),
                   out_.end());
      return;
    }
    if (flags & 0x04) {
      uint8_t a[14];
      build(a, 0x12, static_cast<uint8_t>(0x01 | (flags & 0x80)), next_seq(), seq, nullptr, 0, host_ip(kPeer));
      send_pkt(std::vector<uint8_t>(a, a + 14));
    }
    if (ct != 0x22 || n < 14 + 9) return;
    const uint8_t* p = b + 14;
    uint8_t code = p[6];
    int ielen = p[7] << 8 | p[8];
    if (code == 31) {
      register_gw();
    } else if (code == 29 && ielen == 3 && p[9] == 0xAA) {
      send_reliable(msg(29, {0xAA, 0x01, 0x01}, p));  // the gateway's event poll
    } else if (code == 29 && ielen == 0 && !answered_) {
      answer_at_ = clk::now();
      answered_ = true;
    } else if (code == 0) {
      registered_ = true;  // its status after our acknowledgement
    }
  }

  // (lock held) The registration data, then the tone plan.
  void register_gw() {
    std::vector<uint8_t> ies, ids;
    ie(ies, 1, kGwMac, 6);
    for (int k = 0; k < 8; ++k) ids.insert(ids.end(), {0, 0xC0, 0x00, 0x01, static_cast<uint8_t>(k)});
    ie(ies, 3, ids.data(), ids.size());
    const uint8_t nation[2] = {0x82, 0xFF};
    ie(ies, 18, nation, 2);
    ie(ies, 35, kPeerMac, 6);
    const uint8_t ip[4] = {198, 18, 0, 1}, mask[4] = {255, 255, 255, 0};
    ie(ies, 36, ip, 4);
    ie(ies, 38, mask, 4);
    const uint8_t unreg[4] = {0xFE, 0xFE, 0xFE, 0xFE};
    send_reliable(msg(31, ies, unreg));
    const uint8_t dial[11] = {0x01, 100, 0xFF, 10, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t ring[11] = {0x82, 100, 0xFF, 10, 40, 0, 0, 0, 0, 0, 0};
    const uint8_t freqs[8] = {0x01, 0xA9, 0, 0, 0x01, 0xB8, 0x01, 0xE0};
    std::vector<uint8_t> c1, c2, f;
    ie(c1, 19, dial, sizeof dial);
    ie(c2, 19, ring, sizeof ring);
    ie(f, 22, freqs, sizeof freqs);
    send_reliable(msg(5, c1, kCallId));
    send_reliable(msg(5, c2, kCallId));
    send_reliable(msg(6, f, kCallId));
  }

  void run() {
    uint8_t b[2048];
    while (!stop_) {
      pollfd pf[2] = {{uc_, POLLIN, 0}, {mc_, POLLIN, 0}};
      poll(pf, 2, 2);
      for (auto& f : pf)
        if (f.revents & POLLIN) {
          ssize_t n = recv(f.fd, b, sizeof b, MSG_DONTWAIT);
          if (n > 0) handle(b, static_cast<int>(n));
        }
      std::lock_guard<std::mutex> lk(mu_);
      retransmit();
    }
  }

  int uc_ = -1, mc_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false}, registered_{false}, answered_{false};
  clk::time_point answer_at_;
  std::mutex mu_;
  std::vector<Out> out_;
  uint16_t seq_ = 0;
};

// The stranger's datagrams of one kind, 256 of them with their own sequence
// numbers (the duplicate check keeps none of them back).
std::vector<std::vector<uint8_t>> hostile(const std::string& kind) {
  std::vector<std::vector<uint8_t>> out;
  uint32_t me = host_ip(kStranger);
  for (int i = 0; i < 256; ++i) {
    uint16_t seq = static_cast<uint16_t>(1 + i);
    uint8_t pkt[1024], pl[256];
    int n = 0;
    if (kind == "echo") {
      for (int k = 0; k < 64; ++k) pl[k] = static_cast<uint8_t>(i + k);
      n = build(pkt, 0x53, 0x10, seq, 0xFFFF, pl, 64, me, 0x31);
    } else if (kind == "junk") {
      auto m = msg(29, std::vector<uint8_t>(55, 0x5A), kCallId);
      n = build(pkt, 0x21, 0x84, seq, 0xFFFF, m.data(), static_cast<int>(m.size()), me, 0x21);
      pkt[10] ^= 0x5A;  // checksum off
    } else if (kind == "param") {
      pl[0] = 2;
      pl[1] = PT_PARAM_PRESENCE_REQ;
      const uint8_t mac[6] = {0x02, 0xda, 0, 0, 0, 0x03};
      int k = 2 + ptPktCmnSetParamHeader(pl + 2, 0, 0, nullptr, 0, 0x0101, mac, me);
      uint8_t unicast = 1;
      k += ptPktCmnSetParamTLV(pl + k, PT_PARAM_TLV_MODE, 1, &unicast);
      n = build(pkt, 0x53, 0x44, seq, 0xFFFF, pl, k, me, 0x31);
    } else {
      return out;
    }
    out.emplace_back(pkt, pkt + n);
  }
  return out;
}

// The gateway namespace's UDP receive-buffer drops.
long udp_rcvbuf_errors() {
  std::ifstream f("/proc/net/snmp");
  std::string line, head;
  std::vector<std::string> names;
  while (std::getline(f, line)) {
    if (line.rfind("Udp:", 0) != 0) continue;
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    if (names.empty()) {
      names = w;
      continue;
    }
    for (size_t i = 0; i < names.size() && i < w.size(); ++i)
      if (names[i] == "RcvbufErrors") return std::atol(w[i].c_str());
  }
  return 0;
}

long rss_kib() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

struct Step {
  double sent = 0, absorbed = 0, answered = 0;
  std::vector<double> polls;  // answer times, s
  int late = 0;               // over 1 s or never
  long rss = 0;
};

// One step: the stranger sends at rate for seconds while the peer polls.
Step run_step(Peer& peer, int sock, const std::vector<std::vector<uint8_t>>& pkts, double rate,
              double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0}, answered{0};
  sockaddr_in gw = lan_peer::addr(kGw, 5588);
  long drops0 = udp_rcvbuf_errors();
  std::thread flood([&] {
    auto t0 = clk::now();
    size_t i = 0;
    while (!stop) {
      long due = static_cast<long>(secs(clk::now() - t0) * rate);
      while (sent < due) {
        const auto& p = pkts[i++ % pkts.size()];
        sendto(sock, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&gw), sizeof gw);
        ++sent;
      }
      usleep(200);
    }
  });
  std::thread replies([&] {
    uint8_t b[2048];
    pollfd pf{sock, POLLIN, 0};
    while (!stop)
      if (poll(&pf, 1, 5) > 0)
        while (recv(sock, b, sizeof b, MSG_DONTWAIT) > 0) ++answered;
  });
  Step s;
  auto t0 = clk::now();
  while (secs(clk::now() - t0) < seconds) {
    double t = peer.poll_once(3.0);
    s.polls.push_back(t < 0 ? 3.0 : t);
    if (t < 0 || t > 1.0) ++s.late;
    usleep(100000);
  }
  double took = secs(clk::now() - t0);
  stop = true;
  flood.join();
  replies.join();
  long drops = udp_rcvbuf_errors() - drops0;
  s.sent = sent / took;
  s.absorbed = std::max(0.0, (sent - drops) / took);
  s.answered = answered / took;
  s.rss = rss_kib();
  return s;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string w; std::getline(in, w, ',');) out.push_back(w);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto kinds = split(argc > 1 ? argv[1] : "echo,junk,param");
  double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  std::vector<double> rates;
  for (auto& r : split(argc > 3 ? argv[3] : "500,1000,2000,4000,8000,16000,32000")) rates.push_back(std::atof(r.c_str()));
  const char* lan_ns = std::getenv("DAXL_LAN_NS");
  if (!lan_ns || std::string(std::getenv("DAXL_GW_IP") ? std::getenv("DAXL_GW_IP") : "") != kGw) {
    std::fprintf(stderr, "run inside tools/sandbox\n");
    return 2;
  }
  std::string add = std::string("ip -n ") + lan_ns + " addr add " + kStranger + "/24 dev lan0";
  if (std::system(add.c_str()) != 0) return 1;

  char tmpl[] = "/tmp/daxl-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  std::ofstream("board.conf") << "model = DAXL8\ncpu_type = 12\nports = 8\nboard_type = LCF\n"
                                 "mac = 02:da:00:00:00:02\nipaddr = 198.18.0.2\nnetmask = 255.255.255.0\n"
                                 "gatewayip = 198.18.0.1\nserverip = 198.18.0.1\ncontrol_socket = 0\n";
  for (const char* d : {"home", "home/http", "etc", "var", "tmp", "dev"}) mkdir(d, 0755);
  std::fflush(stdout);
  int out = dup(1);
  if (!freopen("console.txt", "w", stdout)) return 1;
  FILE* report = fdopen(out, "w");

  Peer peer;
  if (!peer.start()) {
    std::fprintf(stderr, "peer sockets\n");
    return 1;
  }
  std::thread([] { daxl_main(); }).detach();
  auto t0 = clk::now();
  while (!peer.registered() && secs(clk::now() - t0) < 30) usleep(10000);
  if (!peer.registered()) {
    std::fprintf(stderr, "the gateway did not register (see %s/console.txt)\n", tmpl);
    return 1;
  }
  sleep(2);  // the tone plan
  int sock = -1;
  std::thread([&] { sock = lan_peer::enter_lan() ? lan_peer::udp_socket(kStranger, 5588) : -1; }).join();
  if (sock < 0) return 1;

  std::fprintf(report, "%-6s %8s %9s %10s %9s %6s %8s %8s %5s %8s\n", "kind", "rate", "sent/s", "absorbed/s",
               "answer/s", "polls", "p50 ms", "max ms", "late", "RSS KiB");
  for (const auto& kind : kinds) {
    auto pkts = hostile(kind);
    if (pkts.empty()) {
      std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
      return 2;
    }
    double best = 0, best_absorbed = 0;
    for (double rate : rates) {
      Step s = run_step(peer, sock, pkts, rate, seconds);
      double mx = *std::max_element(s.polls.begin(), s.polls.end());
      std::fprintf(report, "%-6s %8.0f %9.0f %10.0f %9.0f %6zu %8.1f %8.1f %5d %8ld\n", kind.c_str(), rate,
                   s.sent, s.absorbed, s.answered, s.polls.size(), lan_peer::pct(s.polls, 0.5) * 1000, mx * 1000,
                   s.late, s.rss);
      std::fflush(report);
      if (s.late) break;
      best = rate;
      best_absorbed = s.absorbed;
      sleep(1);
    }
    std::fprintf(report, "%-6s highest rate with every poll answered within 1 s: %.0f/s (absorbed %.0f/s)\n\n",
                 kind.c_str(), best, best_absorbed);
    std::fflush(report);
  }
  std::fflush(stdout);
  _exit(0);  // the gateway's threads run for the life of the process
}
