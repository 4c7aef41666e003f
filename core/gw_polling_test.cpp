// Tests: polls, poll answers and the polling supervision.
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/gw_polling.h"
#include "voice/vp_ports.h"

#include <arpa/inet.h>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/gw_dispatch.h"
#include "core/gw_register.h"
#include "core/testing/peer_queues.h"
#include "platform/config.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peer_test::msg;

// A registered DAXL8 whose peer is 198.18.0.1.
class Polling : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    peer_test::reset_peer_state();  // a DAXL8
    // The bytes are copied as they stand in a message, so each port gets its own call ID whatever
    // the byte order of the host.
    for (int i = 0; i < 32; i++) {
      const uint8_t id[4] = {0xC0, 0, 1, static_cast<uint8_t>(i)};
      std::memcpy(&g_dwCallID[i], id, 4);
    }
    std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
    g_dwHUBPIpAddr = inet_addr("198.18.0.1");
    // Without g_bSetCadence the event count would not run.
    g_bSetCallID = g_bSetCadence = 1;
  }
  void ticks(int n) {
    for (int i = 0; i < n; i++) Polling_Supervision();
  }
  void peer_poll(int port = 0) { Cmd_Polling(port, nullptr, 0); }
};

TEST_F(Polling, PeerPollsKeepTheCounterBelowTheLimit) {
  uint16_t highest = 0;
  for (int i = 0; i < 10; i++) {
    peer_poll();
    for (int t = 0; t < 3000; t++) {
      Polling_Supervision();
      highest = std::max(highest, g_wHUBPPolling);
    }
  }
  // A poll sets the counter to 1 and 3000 ticks follow, which makes 3001 before the next poll sets
  // it back.
  EXPECT_EQ(highest, 3001);
  EXPECT_EQ(g_wEventPolling, 0) << "no event polls while the peer polls";
}

TEST_F(Polling, LostPeerWithoutCallStoresTheCauseAndResets) {
  ASSERT_EQ(ConfigParamInit(), 0);
  peer_poll();
  // 13998 ticks on top of the starting 1 stop one short of the limit, so the next tick is the
  // loss.
  ticks(kPollLossTicks - 2);
  EXPECT_EQ(g_wHUBPPolling, kPollLossTicks - 1);
  char v[8];
  EXPECT_NE(ConfigGetParam("RESETCAUSE", v, sizeof v), 0);
  // EXPECT_EXIT runs the tick in a child process: the reset ends the child, and this process goes
  // on to read what it stored.
  EXPECT_EXIT(Polling_Supervision(), testing::ExitedWithCode(bsp::kExitReboot), "");
  // The store the reset left behind.
  config_testing::forget();
  ASSERT_EQ(ConfigGetParam("RESETCAUSE", v, sizeof v), 0);
  EXPECT_STREQ(v, "33");
}

TEST_F(Polling, LostPeerDuringCallReRegistersTenTimesThenResets) {
  peer_test::Queues q;
  g_VoiceConnectedChan[3] = 1;
  peer_poll();
  // Emptying the queue first lets each round below expect exactly one message.
  if (q.ok()) q.sent();
  for (int n = 1; n <= kMaxReRegistrations; n++) {
    // The loss handling sets the counter back to 1, so each round takes the same 13999 ticks to
    // reach 14000.
    ticks(kPollLossTicks - 1);
    ASSERT_EQ(g_iRetryCnt, n);
    EXPECT_EQ(g_wHUBPPolling, 1);
    EXPECT_EQ(g_oStartPoint, 3);
    // Reg_IPKTS_Msg is called directly here, and the flags are cleared by Process_DAXLRegIPKTS,
    // not by the message itself.
    EXPECT_EQ(g_bSetCallID, 1) << "the gateway stays registered";
    if (q.ok()) {
      auto sent = q.sent();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].code(), 31);
      EXPECT_EQ(sent[0].sub, 1u);
      auto ies = sent[0].ies();
      const uint8_t* cause = SearchIE(ies.data(), 50, static_cast<uint16_t>(ies.size()));
      ASSERT_NE(cause, nullptr);
      // An element starts with its id and length, so index 2 is the first value byte: the start
      // point that handle_loss passes.
      EXPECT_EQ(cause[2], 3);
    }
  }
  // The eleventh loss takes the retry count past the limit, so the gateway resets although the
  // call is still up.
  ticks(kPollLossTicks - 2);
  EXPECT_EXIT(Polling_Supervision(), testing::ExitedWithCode(bsp::kExitReboot), "");
}

TEST_F(Polling, CallsOnPortsBelowTheFirstPortDoNotCount) {
  g_bDaxl4 = 1;
  g_START_PORT_NO = 4;
  // Port 2 lies below the first port 4, so the search for a call does not see it and the loss ends
  // in a reset.
  g_VoiceConnectedChan[2] = 1;
  peer_poll();
  ticks(kPollLossTicks - 2);
  EXPECT_EXIT(Polling_Supervision(), testing::ExitedWithCode(bsp::kExitReboot), "");
}

TEST_F(Polling, EventPollsEveryTwentySecondsUntilTheLoss) {
  peer_test::Queues q;
  g_VoiceConnectedChan[0] = 1;  // keeps the gateway up at the loss
  std::vector<int> polls;
  int reg_at = -1;
  for (int t = 1; t <= kPollLossTicks; t++) {
    Polling_Supervision();
    // Without queues the ticks still run, and the counters after the loop are checked all the
    // same.
    if (!q.ok()) continue;
    for (const auto& s : q.sent()) {
      if (s.code() == 29) {
        EXPECT_EQ(s.msg, msg(g_dwCallID[0], 29, {0xAA, 0x01, 0x01}));
        polls.push_back(t);
      } else if (s.code() == 31) {
        reg_at = t;
      }
    }
  }
  EXPECT_EQ(g_iRetryCnt, 1) << "loss handled at 140 s";
  EXPECT_EQ(g_wEventPolling, 0);
  if (q.ok()) {
    // Of the seven multiples of 2000 up to 14000, the first six send a poll and the last sends the
    // registration.
    EXPECT_EQ(polls, (std::vector<int>{2000, 4000, 6000, 8000, 10000, 12000}));
    EXPECT_EQ(reg_at, 14000);
  }
}

TEST_F(Polling, EchoRestartsTheEventCount) {
  // One tick short of the first event poll, so the echo has a count to clear.
  ticks(1999);
  const uint8_t echo[3] = {0xAA, 1, 1};
  Cmd_Polling(0, echo, 3);
  EXPECT_EQ(g_wEventPolling, 0);
  EXPECT_EQ(g_wHUBPPolling, 0) << "an echo is no peer poll";
}

TEST_F(Polling, NothingCountsWhileUnregistered) {
  g_bSetCadence = 0;
  // Long enough for ten event polls and a loss, had the counter been running.
  ticks(20000);
  EXPECT_EQ(g_wEventPolling, 0);
  EXPECT_EQ(g_wHUBPPolling, 0);
}

TEST_F(Polling, PeerPollIsAnsweredWithThePortsCallId) {
  peer_test::Queues q;
  NEED_QUEUES(q);
  // The message goes through the dispatcher, so the way from call ID to port 5 and back to the
  // same call ID is covered too.
  auto in = peer_test::queued(msg(g_dwCallID[5], 29, {}));
  Process_IPKTS_Msg(in.data(), static_cast<int>(in.size()));
  auto sent = q.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].msg, msg(g_dwCallID[5], 29, {}));
  EXPECT_EQ(g_wHUBPPolling, 1);
}

}  // namespace
