// Queue objects over real System V queues: ids, modes, reader flags,
// capacities as the kernel reports them, and typed messages between threads.
#include "platform/ptmsgq.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"
#include "platform/testing/ipc_ns.h"

namespace {

constexpr int id(int object, int mode) { return object << 16 | mode; }

msqid_ds stat_key(int key) {
  msqid_ds ds{};
  int q = msgget(key, 0);
  EXPECT_GE(q, 0) << "key " << key;
  EXPECT_EQ(msgctl(q, IPC_STAT, &ds), 0);
  return ds;
}

class PtMsgQ : public ipc_ns::QueueTest {
 protected:
  void SetUp() override {
    ipc_ns::QueueTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(ptMsgQInitialize(), 0);
  }
  void TearDown() override { ptMsgQTerminate(); }

  // The start-up order of the protocol timers, the receive thread, the
  // transmit thread and the application.
  void open_in_start_order() {
    for (int o : {5, 4, 0, 1}) ASSERT_EQ(ptMsgQOpen(o, PT_MSGQ_MODE_WRITE, 0), id(o, 2));
    ASSERT_EQ(ptMsgQOpen(5, PT_MSGQ_MODE_READ_NB, 1), id(5, 1));
    for (int o : {4, 0, 1}) ASSERT_EQ(ptMsgQOpen(o, PT_MSGQ_MODE_WRITE, 0), id(o, 2));
    ASSERT_EQ(ptMsgQOpen(4, PT_MSGQ_MODE_READ, 1), id(4, 0));
    for (int o : {5, 0, 1}) ASSERT_EQ(ptMsgQOpen(o, PT_MSGQ_MODE_WRITE, 0), id(o, 2));
    ASSERT_EQ(ptMsgQOpen(0, PT_MSGQ_MODE_READ_NB, 0), id(0, 1));
    ASSERT_EQ(ptMsgQOpen(4, PT_MSGQ_MODE_WRITE, 0), id(4, 2));
  }

  // A layout-3 message carrying a peer message with the given code.
  static int send_peer_msg(int qid, uint8_t code, uint16_t seq) {
    uint8_t peer[11] = {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, code, 0, 2};
    std::memcpy(peer + 9, &seq, 2);
    return ptMsgQSendType3Msg(qid, 5, MPPPCmd, PT_SUB_MPPP_UNICAST_RX, nullptr, 0, peer, sizeof peer);
  }
};

TEST_F(PtMsgQ, StartOrderGivesIdsReaderFlagsAndCapacities) {
  // Before the application opens its reader nothing may be queued to it.
  for (int o : {5, 4, 0, 1}) ASSERT_EQ(ptMsgQOpen(o, PT_MSGQ_MODE_WRITE, 0), id(o, 2));
  EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(0), 0);
  errno = 0;
  EXPECT_EQ(send_peer_msg(id(0, 2), 29, 1), -1);
  EXPECT_EQ(errno, EINVAL);

  open_in_start_order();

  const uint8_t readers[7] = {1, 0, 0, 0, 1, 1, 0};
  for (int o = 0; o < 7; o++) EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(o), readers[o]) << "object " << o;
  EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(7), 0);
  EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(-1), 0);

  // The kernel's view: keys 100 (appmain), 101 (appsub1), 103 (prottx) and
  // 105 (protrx) exist with the capacity of the creating open, 0600.
  struct Queue {
    int object, key;
    unsigned bytes;
  } queues[] = {{0, 100, 80 * 1024}, {1, 101, 40 * 1024}, {4, 103, 60 * 1024}, {5, 105, 20 * 1024}};
  for (const Queue& q : queues) {
    msqid_ds ds = stat_key(q.key);
    EXPECT_EQ(ds.msg_qbytes, q.bytes) << "key " << q.key;
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.msg_qnum, 0u);
    EXPECT_EQ(g_astrMsgQMngInfo[q.object][PT_MSGQ_MODE_WRITE].handle.load(), msgget(q.key, 0));
  }
  EXPECT_EQ(msgget(102, 0), -1);  // appsub2 and prottmr are never opened
  EXPECT_EQ(msgget(104, 0), -1);
}

TEST_F(PtMsgQ, OpenRules) {
  ASSERT_EQ(ptMsgQOpen(5, PT_MSGQ_MODE_READ_NB, 1), id(5, 1));
  errno = 0;
  EXPECT_EQ(ptMsgQOpen(5, PT_MSGQ_MODE_READ_NB, 1), -1);  // a read mode opens once
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ptMsgQOpen(4, PT_MSGQ_MODE_WRITE, 0), id(4, 2));
  EXPECT_EQ(ptMsgQOpen(4, PT_MSGQ_MODE_WRITE, 0), id(4, 2));

  struct Bad {
    int object, mode;
  } bad[] = {{3, 2}, {3, 0}, {7, 2}, {-1, 2}, {0, 4}, {0, -1}};
  testing::internal::CaptureStdout();
  for (const Bad& b : bad) {
    errno = 0;
    EXPECT_EQ(ptMsgQOpen(b.object, b.mode, 0), -1) << b.object << "/" << b.mode;
    EXPECT_EQ(errno, EINVAL);
  }
  testing::internal::GetCapturedStdout();
  for (auto& r : g_astrMsgQMngInfo[3]) EXPECT_EQ(r.handle.load(), -1);

  // Closing is never effective: the queue stays open.
  EXPECT_EQ(ptMsgQClose(id(4, 2)), -1);
  EXPECT_GE(g_astrMsgQMngInfo[4][2].handle.load(), 0);
  EXPECT_EQ(ptMsgQClose(id(7, 0)), -1);
  EXPECT_EQ(ptMsgQCheckRcvMsgQOpened(5), 1);

  ptMsgQTerminate();
  EXPECT_EQ(ptMsgQOpen(0, PT_MSGQ_MODE_WRITE, 0), -1);
  EXPECT_EQ(ptMsgQSend(id(4, 2), "\0\0\0\0"), -1);
}

TEST_F(PtMsgQ, WriterOnlyObjectRefusesSendAndReceive) {
  open_in_start_order();
  uint8_t buf[PT_MSGQ_MSG_SIZE];
  errno = 0;
  EXPECT_EQ(send_peer_msg(id(1, 2), 29, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(stat_key(101).msg_qnum, 0u);
  // A receive through a write id is refused and leaves the reader's message.
  ASSERT_EQ(send_peer_msg(id(0, 2), 29, 7), 0);
  errno = 0;
  EXPECT_EQ(ptMsgQReceive(id(0, 2), buf, sizeof buf), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ptMsgQReceive(id(1, 2), buf, sizeof buf), -1);
  EXPECT_EQ(ptMsgQReceive(id(0, 1), buf, sizeof buf), 4 + 12 + 11);
  // A read mode of an object that was never opened.
  EXPECT_EQ(ptMsgQReceive(id(0, 0), buf, sizeof buf), -1);
}

TEST_F(PtMsgQ, SendAndReceiveLimits) {
  open_in_start_order();
  uint8_t buf[PT_MSGQ_MSG_SIZE] = {};
  std::vector<uint8_t> big(1020, 0x5A);

  // Layout 3 at the 1020-byte limit: 10 + 998 + 12 goes, 10 + 999 + 12 not.
  uint8_t addr[10];
  ptPktTxMakeAddrInfoMC(addr);
  EXPECT_EQ(ptMsgQSendType3Msg(id(0, 2), 5, MPPPCmd, 2, addr, 10, big.data(), 999), -1);
  EXPECT_EQ(stat_key(100).msg_qnum, 0u);
  ASSERT_EQ(ptMsgQSendType3Msg(id(0, 2), 5, MPPPCmd, 2, addr, 10, big.data(), 998), 0);
  ASSERT_EQ(ptMsgQReceive(id(0, 1), buf, sizeof buf), 1024);
  const uint8_t* p1;
  const uint8_t* p2;
  uint16_t n1, n2;
  ASSERT_EQ(ptMsgQGetParamType3(buf, nullptr, &p1, &n1, &p2, &n2), 0);
  EXPECT_EQ(n1, 10);
  EXPECT_EQ(n2, 998);
  EXPECT_EQ(std::memcmp(p1, addr, 10), 0);
  // Lengths whose 16-bit sum would wrap are refused, not sent short.
  EXPECT_EQ(ptMsgQSendType3Msg(id(0, 2), 5, MPPPCmd, 2, big.data(), 65000, big.data(), 548), -1);
  EXPECT_EQ(ptMsgQSendType0Msg(id(0, 2), 5, GenCmd, big.data(), 1021), -1);
  EXPECT_EQ(ptMsgQSendType1Msg(id(0, 2), 5, GenCmd, 0, big.data(), 1017), -1);
  EXPECT_EQ(ptMsgQSendType4Msg(id(0, 2), 5, GenCmd, 0, 0, big.data(), 1009), -1);
  EXPECT_EQ(ptMsgQSendType2Msg(id(0, 2), 7, GenCmd, 0, 0, 0), -1);  // sender above 6
  EXPECT_EQ(ptMsgQSendType3Msg(id(0, 2), 5, MPPPCmd, 2, nullptr, 4, nullptr, 0), -1);
  EXPECT_EQ(stat_key(100).msg_qnum, 0u);

  struct Prio {
    unsigned prio;
    int rc;
    const char* printed;
  } prios[] = {{33, -1, ""}, {32, -1, "Error1"}, {31, 0, ""}, {0, 0, ""}};
  uint8_t m[16] = {};
  ptMsgQWriteHeaderAll(m, 0, GenCmd, 0);
  for (const Prio& p : prios) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ptMsgQSendPrio(id(4, 2), m, p.prio), p.rc) << p.prio;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(p.printed) != std::string::npos, true) << p.prio << ": " << out;
  }
  unsigned prio = 99;
  EXPECT_EQ(ptMsgQReceivePrio(id(4, 0), buf, sizeof buf, &prio), 4);
  EXPECT_EQ(prio, 31u);

  errno = 0;
  EXPECT_EQ(ptMsgQReceive(id(4, 0), buf, 3), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ptMsgQReceive(id(4, 0), buf, 0x10003), -1);  // size taken as 16 bits
  EXPECT_EQ(ptMsgQReceive(id(4, 0), nullptr, 100), -1);
  EXPECT_EQ(ptMsgQReceive(id(4, 0), buf, 4), 4);  // the priority-0 message
  EXPECT_EQ(ptMsgQReceive(id(4, 0), buf, sizeof buf), -1);  // empty
}

TEST_F(PtMsgQ, PrioritiesHighestFirst) {
  open_in_start_order();
  uint8_t m[8] = {};
  struct Sent {
    uint8_t tag;
    unsigned prio;
  } sent[] = {{1, 16}, {2, 16}, {3, 20}, {4, 8}, {5, 20}};
  for (const Sent& s : sent) {
    ASSERT_EQ(ptMsgQWriteHeaderAll(m, 0, GenCmd, 1), 0);
    m[4] = s.tag;
    ASSERT_EQ(ptMsgQSendPrio(id(4, 2), m, s.prio), 0);
  }
  std::vector<int> got;
  uint8_t buf[PT_MSGQ_MSG_SIZE];
  while (ptMsgQReceive(id(4, 0), buf, sizeof buf) == 5) got.push_back(buf[4]);
  EXPECT_EQ(got, (std::vector<int>{3, 5, 1, 2, 4}));
}

TEST_F(PtMsgQ, FullQueueFailsWithoutWaiting) {
  alarm(30);  // a send that waited would end the test here
  open_in_start_order();
  std::vector<uint8_t> payload(1008, 1);
  for (int i = 0; i < 20; i++)
    ASSERT_EQ(ptMsgQSendType3Msg(id(5, 2), 6, GenEvt, 1, nullptr, 0, payload.data(), 1008), 0) << i;
  EXPECT_EQ(ptMsgQSendType3Msg(id(5, 2), 6, GenEvt, 1, nullptr, 0, payload.data(), 1008), -1);
  EXPECT_EQ(stat_key(105).msg_qnum, 20u);
  uint8_t buf[PT_MSGQ_MSG_SIZE];
  EXPECT_EQ(ptMsgQReceive(id(5, 1), buf, sizeof buf), 1024);
  EXPECT_EQ(ptMsgQSendType3Msg(id(5, 2), 6, GenEvt, 1, nullptr, 0, payload.data(), 1008), 0);
  alarm(0);
}

// A message whose header promises more than the queue delivered (put in
// from outside the layer) is dropped; readers never see stale bytes.
TEST_F(PtMsgQ, ShortMessageIsDiscarded) {
  open_in_start_order();
  struct {
    long type;
    uint8_t text[16];
  } raw{16, {5, MPPPCmd, 0x01, 0xF4, 2, 0, 0, 0}};  // claims 500 parameter bytes, has 4
  ASSERT_EQ(msgsnd(msgget(100, 0), &raw, 8, IPC_NOWAIT), 0);
  ASSERT_EQ(send_peer_msg(id(0, 2), 29, 3), 0);
  uint8_t buf[PT_MSGQ_MSG_SIZE];
  testing::internal::CaptureStdout();
  EXPECT_EQ(ptMsgQReceive(id(0, 1), buf, sizeof buf), 27);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("discarded"), std::string::npos) << out;
  EXPECT_EQ(ptMsgQReceive(id(0, 1), buf, sizeof buf), -1);
}

TEST_F(PtMsgQ, MulticastEvent) {
  open_in_start_order();
  const uint8_t peer[9] = {0xFE, 0xFE, 0xFE, 0xFE, 0, 2, 31, 0, 0};
  ASSERT_EQ(ptMsgQSendMPPPEvtMC(id(4, 2), 0, peer, 9), 0);
  uint8_t buf[PT_MSGQ_MSG_SIZE];
  ASSERT_EQ(ptMsgQReceive(id(4, 0), buf, sizeof buf), 4 + 12 + 10 + 9);
  uint8_t sender, code;
  ptMsgQReadHeaderSenderID(buf, &sender);
  ptMsgQReadHeaderMessage(buf, &code);
  EXPECT_EQ(sender, 0);
  EXPECT_EQ(code, MPPPEvt);
  uint32_t sub;
  const uint8_t *p1, *p2;
  uint16_t n1, n2;
  ASSERT_EQ(ptMsgQGetParamType3(buf, &sub, &p1, &n1, &p2, &n2), 0);
  EXPECT_EQ(sub, 3u);
  uint8_t mc[10];
  ptPktTxMakeAddrInfoMC(mc);
  ASSERT_EQ(n1, 10);
  EXPECT_EQ(std::memcmp(p1, mc, 10), 0);
  ASSERT_EQ(n2, 9);
  EXPECT_EQ(std::memcmp(p2, peer, 9), 0);
}

// The receive thread's role and the transmit thread's: one thread sends
// numbered layout-3 messages to the transmit queue, the other answers each
// with a layout-2 message to the application queue; both sides poll
// without waiting, as the program's threads do.
// Board time at the host's pace: a wait's ceiling is what it says, whatever
// board root the process entered before.
class PtMsgQConcurrency : public PtMsgQ {
 protected:
  testing_board::BoardRoot board_{{{"time_scale", "1"}}};
};

TEST_F(PtMsgQConcurrency, TwoThreadsExchangeTypedMessagesInOrder) {
  open_in_start_order();
  constexpr uint32_t kCount = 3000;
  std::vector<uint32_t> answered;
  std::atomic<bool> broken{false};
  std::thread echo([&] {
    uint8_t buf[PT_MSGQ_MSG_SIZE];
    for (uint32_t done = 0; done < kCount && !broken;) {
      if (ptMsgQReceive(id(4, 0), buf, sizeof buf) < 0) {
        std::this_thread::yield();
        continue;
      }
      uint32_t sub, seq = 0;
      const uint8_t* p;
      uint16_t n;
      if (ptMsgQGetParamType3(buf, &sub, nullptr, nullptr, &p, &n) != 0 || n != 100 ||
          (std::memcpy(&seq, p, 4), p[99] != static_cast<uint8_t>(seq))) {
        ADD_FAILURE() << "message " << done << " damaged";
        broken = true;
        break;
      }
      while (ptMsgQSendType2Msg(id(0, 2), 4, GenEvt, sub, seq, ~seq) != 0) std::this_thread::yield();
      done++;
    }
  });
  uint8_t payload[100] = {};
  uint8_t buf[PT_MSGQ_MSG_SIZE];
  uint32_t sent = 0;
  while (answered.size() < kCount && !broken) {
    if (sent < kCount) {
      std::memcpy(payload, &sent, 4);
      payload[99] = static_cast<uint8_t>(sent);
      if (ptMsgQSendType3Msg(id(4, 2), 0, MPPPEvt, 1, nullptr, 0, payload, 100) == 0) sent++;
    }
    if (ptMsgQReceive(id(0, 1), buf, sizeof buf) == 16) {
      uint32_t sub = 0, v1 = 0, v2 = 0;
      EXPECT_EQ(ptMsgQReadParamType2(buf, &sub, &v1, &v2), 0);
      EXPECT_EQ(sub, 1u);
      EXPECT_EQ(v2, ~v1);
      answered.push_back(v1);
    }
  }
  echo.join();
  ASSERT_EQ(answered.size(), kCount);
  for (uint32_t i = 0; i < kCount; i++) ASSERT_EQ(answered[i], i);
}

}  // namespace

// A reader that waits on its empty queue wakes for each message another
// thread sends, and a wait with nothing sent ends empty at its bound. A
// lost wake-up shows as a wait that runs out at its ceiling, a minute that
// no busy machine delays a sender by, while a message stands queued.
TEST_F(PtMsgQConcurrency, WaitingReaderWakesForEverySend) {
  open_in_start_order();
  uint8_t buf[PT_MSGQ_MSG_SIZE];
  // A ring left by a message already taken does not make one up.
  ASSERT_EQ(ptMsgQSendType2Msg(id(4, 2), 0, GenEvt, 1, 7, 7), 0);
  ASSERT_EQ(ptMsgQReceive(id(4, 0), buf, sizeof buf), 16);
  EXPECT_EQ(ptMsgQReceiveWait(id(4, 0), buf, sizeof buf, 20), -1);
  EXPECT_EQ(ptMsgQReceiveWait(id(4, 0), buf, sizeof buf, 20), -1);

  constexpr uint32_t kCount = 2000;
  std::thread sender([&] {
    for (uint32_t i = 0; i < kCount; i++) {
      if (i % 50 == 0) usleep(1000);  // the reader is found waiting now and then
      while (ptMsgQSendType2Msg(id(4, 2), 0, GenEvt, 1, i, ~i) != 0) std::this_thread::yield();
    }
  });
  constexpr int kCeilingMs = 60000;
  uint32_t got = 0, ran_out = 0;
  while (got < kCount && ran_out == 0) {
    if (ptMsgQReceiveWait(id(4, 0), buf, sizeof buf, kCeilingMs) != 16) {
      ++ran_out;
      continue;
    }
    uint32_t sub = 0, v1 = 0, v2 = 0;
    ASSERT_EQ(ptMsgQReadParamType2(buf, &sub, &v1, &v2), 0);
    ASSERT_EQ(v1, got) << "out of order";
    ++got;
  }
  sender.join();
  EXPECT_EQ(ran_out, 0u) << "a wait ran out with " << kCount - got << " messages to come";
  EXPECT_EQ(got, kCount);
}

// Through a write id, or on a closed layer, the wait refuses like a receive.
TEST_F(PtMsgQ, ReceiveWaitRefusesAsReceiveDoes) {
  open_in_start_order();
  uint8_t buf[PT_MSGQ_MSG_SIZE];
  EXPECT_EQ(ptMsgQBell(id(4, 2)), -1);
  EXPECT_GE(ptMsgQBell(id(4, 0)), 0);
  errno = 0;
  EXPECT_EQ(ptMsgQReceiveWait(id(4, 2), buf, sizeof buf, 1), -1);
  EXPECT_EQ(errno, EINVAL);
}
