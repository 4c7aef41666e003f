// Peer messages sent from several threads at once (DSP receive thread, T.38
// switch threads, power-supply monitor beside the main loop) reach the
// transmit queue whole, also while the main loop takes a registration.
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "board/testing/test_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_send.h"
#include "core/gw_register.h"
#include "core/gw_restart.h"
#include "core/testing/peer_queues.h"

namespace {

TEST(SendConcurrency, MessagesFromManyThreadsArriveWhole) {
  testing_board::BoardRoot board;
  peer_test::reset_peer_state();
  peer_test::Queues q;
  NEED_QUEUES(q);
  std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
  g_dwRouterIpAddr = inet_addr("198.18.0.254");
  g_blUseDirectSend = 1;  // every send also sets the direct-send flag
  std::strcpy(g_szHUBPMacAddr, "02da00000001");
  PeerIdentityPublish();
  for (int i = 0; i < 32; i++) g_dwCallID[i] = 0xC0000100u + static_cast<uint32_t>(i);

  constexpr int kThreads = 4, kEach = 250;  // numbers fit a byte
  std::atomic<int> done{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([t, &done] {
      for (int i = 0; i < kEach; i++) {
        uint8_t body[2] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
        // A full queue refuses; send again until taken.
        while (Evt_SendEventToHUBP(t, 163, 2, body) != 0) std::this_thread::yield();
      }
      done++;
    });
  std::map<int, int> next;  // per thread: the next number expected
  int got = 0;
  for (;;) {
    bool finished = done == kThreads;  // read before the queue is emptied
    auto sent = q.sent();
    for (const auto& s : sent) {
      ASSERT_EQ(s.msg.size(), 11u);
      int t = s.msg[9], i = s.msg[10];
      EXPECT_EQ(s.msg, peer_test::msg(g_dwCallID[t], 163, {static_cast<uint8_t>(t), static_cast<uint8_t>(i)}));
      EXPECT_EQ(s.addr.size(), 18u);
      EXPECT_EQ(i, next[t]) << "messages of one thread keep their order";
      next[t] = i + 1;
      got++;
    }
    if (finished && sent.empty()) break;
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(got, kThreads * kEach);
  EXPECT_EQ(g_bDirectSend.load(), 1);
}

// The main loop takes acknowledgements (slot, slot word, call IDs, the
// call-ID IE switch) while another thread sends events: every event carries
// a call ID and a slot that an acknowledgement gave (the two are stored one
// after the other, so an event between them has one of each), and its
// call-ID IE repeats its own header's call ID.
TEST(SendConcurrency, EventsBesideAcknowledgements) {
  testing_board::BoardRoot board;
  peer_test::reset_peer_state();
  peer_test::Queues q;
  NEED_QUEUES(q);
  const uint8_t own[6] = {0x02, 0xda, 0x00, 0x00, 0x00, 0x02};
  std::memcpy(g_oMacAddress, own, 6);
  std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
  g_dwHUBPIpAddr = inet_addr("198.18.0.1");
  PeerIdentityPublish();
  IpktsSetSender(ntohl(inet_addr("198.18.0.1")));
  // Acknowledgement k: slot 3 + k, slot word k, port 1's call ID C00001k1.
  auto ack = [&own](uint8_t k) {
    std::vector<uint8_t> ies = {1, 6};
    ies.insert(ies.end(), own, own + 6);
    ies.insert(ies.end(), {3, 10, 0, 0xC0, 0, 1, static_cast<uint8_t>(k << 4), 1, 0xC0, 0, 1,
                           static_cast<uint8_t>(k << 4 | 1), 72, 2, 0, k});
    if (k) ies.insert(ies.end(), {96, 0});
    return ies;
  };
  auto take = [&ack](uint8_t k) {
    g_bSetCallID = 0;  // as before a registration
    auto ies = ack(k);
    CallID_Set_Ack(0, static_cast<uint8_t>(3 + k), ies.data(), static_cast<int>(ies.size()));
  };
  take(0);

  constexpr int kEvents = 2000;
  std::atomic<bool> done{false}, give_up{false};
  std::thread sender([&done, &give_up] {
    const uint8_t digit = 5;
    for (int i = 0; i < kEvents && !give_up; i++)
      while (Evt_SendEventToHUBP(1, 163, 1, &digit) != 0 && !give_up) std::this_thread::yield();  // queue full
    done = true;
  });
  int got = 0;
  auto check = [&got](const std::vector<peer_test::Sent>& sent) {
    for (const auto& s : sent) {
      if (s.msg.size() < 9 || s.msg[6] != 163) continue;
      const std::vector<uint8_t> id(s.msg.begin(), s.msg.begin() + 4);
      EXPECT_TRUE(id == (std::vector<uint8_t>{0xC0, 0, 1, 0x01}) || id == (std::vector<uint8_t>{0xC0, 0, 1, 0x11}));
      EXPECT_TRUE(s.msg[4] == 3 || s.msg[4] == 4) << int(s.msg[4]);
      ASSERT_TRUE(s.msg.size() == 10u || s.msg.size() == 16u) << s.msg.size();
      if (s.msg.size() == 16u) {
        EXPECT_EQ(std::vector<uint8_t>(s.msg.begin() + 10, s.msg.begin() + 12), (std::vector<uint8_t>{96, 4}));
        EXPECT_EQ(std::vector<uint8_t>(s.msg.begin() + 12, s.msg.end()), id);
      }
      got++;
    }
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; !done && std::chrono::steady_clock::now() < until; i++) {
    take(static_cast<uint8_t>(i % 2));
    check(q.sent());
  }
  give_up = true;
  sender.join();
  check(q.sent());
  EXPECT_EQ(got, kEvents);
}

}  // namespace
