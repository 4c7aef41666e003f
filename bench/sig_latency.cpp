// Signalling path figures: peer command -> ACK at the peer, -> delivery
// on /msg/appmain and -> the application's reply at the peer (p50/p99),
// echo request -> echo reply, and reliable
// throughput from the gateway to one peer that acknowledges at once. The stack runs in the gateway
// namespace; the peer is a thread with its socket in the LAN namespace.
//   tools/sandbox exec -- build/bench/bench_sig_latency [commands] [events]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/lan_peer.h"
#include "platform/ptmsg.h"
#include "platform/ptmsgq.h"
#include "sigproto/ptkts.h"

namespace {

using clk = std::chrono::steady_clock;

double us(clk::time_point a, clk::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}


}  // namespace

int main(int argc, char** argv) {
  int commands = argc > 1 ? std::atoi(argv[1]) : 2000;
  int events = argc > 2 ? std::atoi(argv[2]) : 5000;
  const char* gw_ip = std::getenv("DAXL_GW_IP");
  const char* lan_ip = std::getenv("DAXL_LAN_IP");
  if (!gw_ip || !lan_ip) {
    std::fprintf(stderr, "run inside tools/sandbox\n");
    return 2;
  }
  char tmpl[] = "/tmp/daxl-bench-XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  std::ofstream("board.conf") << "model = DAXL8\ncontrol_socket = 0\n";
  std::filesystem::create_directories("home");
  ptSetLocalIdentity(inet_addr(gw_ip), nullptr);
  if (ptKTSProtInitialize(0) != 0) return 1;
  int app = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_READ_NB, 0);
  int tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_WRITE, 0);

  int sock = -1;
  std::thread([&] { sock = lan_peer::enter_lan() ? lan_peer::udp_socket(lan_ip, 5588) : -1; }).join();
  if (sock < 0) {
    std::perror("peer socket");
    return 1;
  }
  uint32_t peer_key = ntohl(inet_addr(lan_ip));
  sockaddr_in gw{};
  gw.sin_family = AF_INET;
  gw.sin_port = htons(5588);
  gw.sin_addr.s_addr = inet_addr(gw_ip);

  // A thread standing for the main loop: hands the index (the last two
  // bytes) of each message taken from /msg/appmain to `take`.
  std::atomic<bool> stop{false};
  auto app_thread = [&](auto take) {
    return std::thread([&, take] {
      uint8_t m[PT_MSGQ_MSG_SIZE];
      while (!stop) {
        int n = ptMsgQReceive(app, m, sizeof m);
        if (n <= 0) {
          std::this_thread::yield();
          continue;
        }
        take(m[n - 2] << 8 | m[n - 1], clk::now());
      }
    });
  };

  // 1. command -> ACK and -> delivery, one command at a time
  std::vector<clk::time_point> delivered(commands);
  std::thread app_reader = app_thread([&](int i, clk::time_point t) {
    if (i < commands) delivered[i] = t;
  });
  std::vector<double> to_ack, to_app;
  uint8_t pkt[1024], in[2048];
  // Sends the packet and waits (200 ms at most per datagram) for the answer
  // that `is_answer` (datagram, length) accepts; true when it came.
  auto round_trip = [&](int len, auto is_answer) {
    sendto(sock, pkt, len, 0, reinterpret_cast<sockaddr*>(&gw), sizeof gw);
    pollfd pf{sock, POLLIN, 0};
    while (poll(&pf, 1, 200) > 0) {
      ssize_t n = recv(sock, in, sizeof in, 0);
      if (n > 0 && is_answer(in, n)) return true;
    }
    return false;
  };
  int lost = 0;
  for (int i = 0; i < commands; ++i) {
    uint8_t msg[] = {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 64, 0, 4, 33, 2,
                     static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    uint16_t seq = static_cast<uint16_t>(i % 0xFFFE + 1);
    int len = lan_peer::build(pkt, 0x21, 0x84, seq, 0xFFFF, msg, sizeof msg, peer_key);
    auto t0 = clk::now();
    bool acked = round_trip(len, [&](const uint8_t* d, ssize_t n) {
      return n >= 14 && d[2] == 0x12 && (d[3] & 0x01) && (d[8] << 8 | d[9]) == seq;
    });
    auto t1 = clk::now();
    if (!acked) {
      ++lost;
      continue;
    }
    to_ack.push_back(us(t0, t1));
    for (int k = 0; k < 2000 && delivered[i] == clk::time_point{}; ++k) usleep(100);
    if (delivered[i] != clk::time_point{}) to_app.push_back(us(t0, delivered[i]));
  }
  stop = true;
  app_reader.join();
  std::printf("peer command -> ACK at the peer:        p50 %7.1f us  p99 %7.1f us  (%d commands, %d unanswered)\n",
              lan_peer::pct(to_ack, 0.5), lan_peer::pct(to_ack, 0.99), commands, lost);
  std::printf("peer command -> delivery on appmain:    p50 %7.1f us  p99 %7.1f us\n",
              lan_peer::pct(to_app, 0.5), lan_peer::pct(to_app, 0.99));

  // 2. command -> the application's reply at the peer: a thread stands for
  // the main loop, answering each delivered command at once through
  // /msg/prottx; the peer acknowledges the reply (one reliable packet is in
  // flight per peer)
  uint8_t ai[10] = {PT_ADDR_INFO_IPV4, 4, 0, 0, 0, 0, PT_ADDR_INFO_PORT, 2, 0, 0};
  std::memcpy(ai + 2, &peer_key, 4);
  uint16_t port = 5588;
  std::memcpy(ai + 8, &port, 2);
  auto reply_body = [](int i) {
    return std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 160, 0, 2, static_cast<uint8_t>(i >> 8),
                                static_cast<uint8_t>(i)};
  };
  stop = false;
  std::thread replier = app_thread([&](int i, clk::time_point) {
    std::vector<uint8_t> body = reply_body(i);
    ptMsgQSendType3Msg(tx, 0, MPPPEvt, 1, ai, 10, body.data(), static_cast<int>(body.size()));
  });
  std::vector<double> to_reply;
  int unreplied = 0;
  uint16_t ackseq = 1;
  for (int i = 0; i < commands; ++i) {
    uint8_t msg[] = {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 64, 0, 4, 33, 2,
                     static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    uint16_t seq = static_cast<uint16_t>((commands + i) % 0xFFFE + 1);
    int len = lan_peer::build(pkt, 0x21, 0x84, seq, 0xFFFF, msg, sizeof msg, peer_key);
    auto t0 = clk::now();
    bool replied = round_trip(len, [&](const uint8_t* d, ssize_t n) {
      if (n < 16 || d[2] != 0x22) return false;
      uint8_t ack[64];
      int al = lan_peer::build(ack, 0x12, static_cast<uint8_t>(0x01 | (d[3] & 0x80)), ackseq++,
                               static_cast<uint16_t>(d[6] << 8 | d[7]), nullptr, 0, peer_key);
      sendto(sock, ack, al, 0, reinterpret_cast<sockaddr*>(&gw), sizeof gw);
      return (d[n - 2] << 8 | d[n - 1]) == i;
    });
    if (replied)
      to_reply.push_back(us(t0, clk::now()));
    else
      ++unreplied;
  }
  stop = true;
  replier.join();
  std::printf("peer command -> application's reply:    p50 %7.1f us  p99 %7.1f us  (%d unanswered)\n",
              lan_peer::pct(to_reply, 0.5), lan_peer::pct(to_reply, 0.99), unreplied);

  // 3. echo request -> echo reply at the peer
  std::vector<double> to_echo;
  int unechoed = 0;
  for (int i = 0; i < commands; ++i) {
    uint8_t body[] = {'e', 'c', 'h', 'o', static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    int len = lan_peer::build(pkt, 0x53, 0x10, static_cast<uint16_t>(i % 0xFFFE + 1), 0, body, sizeof body,
                              peer_key);
    auto t0 = clk::now();
    bool replied = round_trip(len, [&](const uint8_t* d, ssize_t n) {
      return n >= 20 && d[2] == 0x54 && (d[3] & 0x20) && d[n - 2] == body[4] && d[n - 1] == body[5];
    });
    if (replied)
      to_echo.push_back(us(t0, clk::now()));
    else
      ++unechoed;
  }
  std::printf("peer echo request -> echo reply:        p50 %7.1f us  p99 %7.1f us  (%d unanswered)\n",
              lan_peer::pct(to_echo, 0.5), lan_peer::pct(to_echo, 0.99), unechoed);

  // 4. reliable events to the peer, each acknowledged at once
  std::atomic<int> got{0};
  std::vector<uint8_t> seen(events, 0);
  std::thread peer([&] {
    uint8_t b[2048], ack[64];
    uint16_t myseq = 1;
    pollfd pf{sock, POLLIN, 0};
    while (got < events && poll(&pf, 1, 2000) > 0) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(sock, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 16 || b[2] != 0x22) continue;
      uint16_t seq = static_cast<uint16_t>(b[6] << 8 | b[7]);
      int len = lan_peer::build(ack, 0x12, static_cast<uint8_t>(0x01 | (b[3] & 0x80)), myseq++, seq, nullptr, 0,
                      peer_key);
      sendto(sock, ack, len, 0, reinterpret_cast<sockaddr*>(&from), fl);
      int i = b[n - 2] << 8 | b[n - 1];
      if (i < events && !seen[i]) {
        seen[i] = 1;
        ++got;
      }
    }
  });
  auto t0 = clk::now();
  for (int i = 0; i < events; ++i) {
    std::vector<uint8_t> body = reply_body(i);
    // keep the transmit queue short: the store holds one packet in flight
    while (i - got.load() > 32) std::this_thread::yield();
    while (ptMsgQSendType3Msg(tx, 0, MPPPEvt, 1, ai, 10, body.data(), static_cast<int>(body.size())) != 0) usleep(100);
  }
  peer.join();
  double secs = us(t0, clk::now()) / 1e6;
  std::printf("reliable events to one peer:            %7.0f packets/s  (%d of %d delivered in %.2f s)\n",
              got.load() / secs, got.load(), events, secs);
  return 0;
}
