// Peer messages sent from several threads at once (DSP receive thread, T.38
// switch threads, power-supply monitor beside the main loop) reach the
// transmit queue whole.
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "board/testing/test_board.h"
#include "core/gw_dispatch.h"
#include "core/gw_initval.h"
#include "core/gw_peerid.h"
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

}  // namespace
