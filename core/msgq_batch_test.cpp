// The main loop's batch of the application queue, over the real queue:
// at most g_cMaxChannel / 2 + 6 messages a tick, and a close RTP port,
// connect or tone/ring command ends the batch.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/gw_board.h"
#include "core/base/gw_send.h"
#include "core/daxl.h"
#include "core/gw_dispatch.h"
#include "platform/ptmsgq.h"
#include "platform/testing/ipc_ns.h"

namespace {

class MsgQBatch : public ipc_ns::QueueTest {
 protected:
  void SetUp() override {
    ipc_ns::QueueTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(ptMsgQInitialize(), 0);
    writer_ = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_WRITE, 0);
    ASSERT_GE(writer_, 0);
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_READ_NB, 0);
    ASSERT_GE(g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], 0);
  }
  void TearDown() override {
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = -1;
    ptMsgQTerminate();
  }

  // Queues a peer message with the code, as the receive thread does.
  void queue(uint8_t code) {
    const uint8_t peer[9] = {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, code, 0, 0};
    ASSERT_EQ(ptMsgQSendType3Msg(writer_, PT_MSGQ_OBJ_PROT_RX, MPPPCmd, PT_SUB_MPPP_UNICAST_RX, nullptr, 0,
                                 peer, sizeof peer),
              0);
  }

  // Messages handled by each tick until a tick handles none.
  std::vector<int> ticks() {
    std::vector<int> per;
    for (;;) {
      uint32_t before = g_dwDispatchedMsgs;
      Process_MSGQ();
      EXPECT_EQ(g_oCmdProcessFlag, 1) << "flag after tick " << per.size();
      int n = static_cast<int>(g_dwDispatchedMsgs - before);
      if (n == 0) return per;
      per.push_back(n);
    }
  }

  int writer_ = -1;
};

TEST_F(MsgQBatch, TicksTakeBoundedBatchesEndingAfterBatchEnders) {
  struct Case {
    const char* what;
    uint8_t ports;
    std::vector<uint8_t> codes;
    std::vector<int> per_tick;
  } cases[] = {
      {"empty queue", 8, {}, {}},
      {"twelve ordinary on 8 ports", 8, std::vector<uint8_t>(12, 29), {10, 2}},
      {"exactly one batch", 8, std::vector<uint8_t>(10, 67), {10}},
      {"connect first", 8, {66, 29, 29, 29}, {1, 3}},
      {"ring in the middle", 8, {29, 67, 64, 68, 29, 29, 29, 29}, {4, 4}},
      {"close after close", 8, {65, 65, 29}, {1, 1, 1}},
      {"batch ender as the tenth", 8, {29, 29, 29, 29, 29, 29, 29, 29, 29, 66, 29}, {10, 1}},
      {"thirty on 32 ports", 32, std::vector<uint8_t>(30, 29), {22, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_cMaxChannel = c.ports;
    for (uint8_t code : c.codes) queue(code);
    EXPECT_EQ(ticks(), c.per_tick);
  }
}

}  // namespace
