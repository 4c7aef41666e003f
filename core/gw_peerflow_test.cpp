// The main loop's side of the peer link, tick by tick over the real queues:
// registration from start, the acknowledgement, status and tone plan, the
// peer's polls, event polls and the loss of the peer.
#include <arpa/inet.h>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peerid.h"
#include "core/daxl.h"
#include "core/gw_polling.h"
#include "core/gw_register.h"
#include "core/testing/peer_queues.h"
#include "platform/config.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peer_test::msg;

const uint8_t kOwnMac[6] = {0x02, 0xda, 0x00, 0x00, 0x00, 0x02};

Bytes ack_ies() {
  Bytes ies = {0x01, 6, 0x02, 0xda, 0, 0, 0, 0x02, 0x03, 40};
  for (int k = 0; k < 8; k++) {
    const uint8_t e[5] = {0, 0xC0, 0x00, 0x01, static_cast<uint8_t>(k)};
    ies.insert(ies.end(), e, e + 5);
  }
  const Bytes rest = {0x12, 2, 0x82, 0xFF, 0x23, 6, 0x02, 0xda, 0, 0, 0, 1, 0x24, 4, 198, 18, 0, 1};
  ies.insert(ies.end(), rest.begin(), rest.end());
  return ies;
}
uint32_t callid(int k) {
  const uint8_t b[4] = {0xC0, 0x00, 0x01, static_cast<uint8_t>(k)};
  uint32_t w;
  std::memcpy(&w, b, 4);
  return w;
}

class PeerFlow : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    peer_test::reset_peer_state();
    ASSERT_EQ(ConfigParamInit(), 0);
    g_cMaxChannel = 8;
    std::memcpy(g_oMacAddress, kOwnMac, 6);
    g_dwLocalIpAddr = inet_addr("198.18.0.2");
    g_dwRouterIpAddr = inet_addr("198.18.0.254");
    Reg_InitSchedule();
  }
  // Runs ticks until a message of the code is queued for the transmit
  // thread; returns the tick count (-1 none within limit).
  int ticks_until(uint8_t code, int limit, peer_test::Sent* out = nullptr) {
    for (int t = 1; t <= limit; t++) {
      ServiceMsgKeyset();
      for (const auto& s : q_.sent()) {
        seen_.push_back(s.code());
        if (s.code() == code) {
          if (out) *out = s;
          return t;
        }
      }
    }
    return -1;
  }
  void from_peer(const Bytes& m) { ASSERT_TRUE(q_.to_app(m)); }
  void register_fully() {
    peer_test::Sent reg;
    ASSERT_EQ(ticks_until(31, 400, &reg), 300) << "first attempt 3 s after start (MAC byte 5 = 2)";
    EXPECT_EQ(reg.sub, 3u) << "no peer address stored: to all modules";
    // The peer is not known yet: its first answer is ignored, the next taken.
    from_peer(msg(kCallIdUnregistered, 31, ack_ies(), 1));
    ASSERT_EQ(ticks_until(31, 1100, &reg), 1000);
    from_peer(msg(kCallIdUnregistered, 31, ack_ies(), 1));
    peer_test::Sent status;
    ASSERT_EQ(ticks_until(0, 1, &status), 1) << "status answers the accepted acknowledgement";
    ASSERT_GE(status.msg.size(), 9u + 3 + 2 + 40);
    const Bytes head = msg(callid(0), 0, {}, 1);
    EXPECT_EQ(Bytes(status.msg.begin(), status.msg.begin() + 7), Bytes(head.begin(), head.begin() + 7));
    EXPECT_EQ(status.msg[9 + 3], 23) << "status: the RTP ports after the device id";
    EXPECT_EQ(status.msg[9 + 4], 40) << "8 ports, 5 bytes each";
    EXPECT_EQ(status.sub, 1u);
    // The tone plan: a first and a last cadence block, then the frequencies.
    from_peer(msg(callid(0), 5, {0x13, 11, 0x01, 100, 0xFF, 10, 0, 0, 0, 0, 0, 0, 0}, 1));
    from_peer(msg(callid(0), 5, {0x13, 11, 0x82, 100, 0xFF, 10, 40, 0, 0, 0, 0, 0, 0}, 1));
    from_peer(msg(callid(0), 6, {0x16, 8, 0x01, 0xA9, 0, 0, 0x01, 0xB8, 0x01, 0xE0}, 1));
    ServiceMsgKeyset();
    ASSERT_EQ(g_bSetCallID, 1);
    ASSERT_EQ(g_bSetCadence, 1);
  }

  peer_test::Queues q_;
  std::vector<int> seen_;
};

TEST_F(PeerFlow, RegistersThenAnswersPollsWithinTheTick) {
  NEED_QUEUES(q_);
  register_fully();
  EXPECT_STREQ(g_szHUBPIpAddr, "198.18.0.1");
  for (int port : {0, 3, 7}) {
    from_peer(msg(callid(port), 29, {}, 1));
    peer_test::Sent ans;
    ASSERT_EQ(ticks_until(29, 1, &ans), 1);
    EXPECT_EQ(ans.msg, msg(callid(port), 29, {}, 1));
  }
  // Port commands pass the gate now; a call ID of no port is dropped.
  from_peer(msg(callid(9), 29, {}, 1));
  EXPECT_EQ(ticks_until(29, 3), -1);
}

TEST_F(PeerFlow, EventPollsWhileThePeerIsSilentThenReset) {
  NEED_QUEUES(q_);
  register_fully();
  peer_test::Sent poll;
  for (int i = 0; i < 6; i++) {
    ASSERT_EQ(ticks_until(29, 2100, &poll), i == 0 ? 1999 : 2000) << i;
    EXPECT_EQ(poll.msg, msg(callid(0), 29, {0xAA, 0x01, 0x01}, 1));
  }
  // An echo restarts the count; without one the sixth poll is the last.
  from_peer(msg(callid(0), 29, {0xAA, 0x01, 0x01}, 1));
  ASSERT_EQ(ticks_until(29, 2100, &poll), 2000);
  for (int i = 0; i < 5; i++) ASSERT_EQ(ticks_until(29, 2100), 2000);
  for (int i = 0; i < 1999; i++) ServiceMsgKeyset();
  EXPECT_EXIT(ServiceMsgKeyset(), testing::ExitedWithCode(bsp::kExitReboot), "");
  config_testing::forget();
  char v[8];
  ASSERT_EQ(ConfigGetParam("RESETCAUSE", v, sizeof v), 0);
  EXPECT_STREQ(v, "33");
}

}  // namespace
