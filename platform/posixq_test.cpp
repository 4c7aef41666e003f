// The System V emulation, checked against the kernel's own view of the
// queues (msgctl, msgsnd from outside the emulation, ipcs).
#include "platform/posixq.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/ipc_ns.h"

namespace {

using posixq::mq_attr;

class PosixQ : public ipc_ns::QueueTest {};

msqid_ds stat_of(int id) {
  msqid_ds ds{};
  EXPECT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  return ds;
}

std::string run(const char* cmd) {
  std::string out;
  FILE* p = popen(cmd, "r");
  if (!p) return out;
  char line[256];
  while (fgets(line, sizeof line, p)) out += line;
  pclose(p);
  return out;
}

// A message put straight into the System V queue, bypassing the emulation.
void raw_send(int key, long type, const std::string& text) {
  int id = msgget(key, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  struct {
    long type;
    char text[8192];
  } m{};
  m.type = type;
  std::memcpy(m.text, text.data(), text.size());
  ASSERT_EQ(msgsnd(id, &m, text.size(), IPC_NOWAIT), 0);
}

TEST_F(PosixQ, NamesMapToKeysWithOwnerOnlyAccess) {
  const mq_attr attr{0, 80, 1024, 0};
  for (int i = 0; i < posixq::kNameCount; i++) {
    int id = posixq::mq_open(posixq::g_MsgName[i], 0, 0, &attr);
    ASSERT_GE(id, 0) << posixq::g_MsgName[i];
    EXPECT_EQ(msgget(100 + i, 0), id) << posixq::g_MsgName[i];
    EXPECT_EQ(stat_of(id).msg_perm.mode & 0777, 0600u);
    EXPECT_EQ(posixq::get_msg_id(posixq::g_MsgName[i]), id);
  }
  // ipcs, an independent reader of the kernel's table, sees the six keys.
  std::string out = run("ipcs -q");
  for (const char* key : {"0x00000064", "0x00000065", "0x00000066", "0x00000067", "0x00000068", "0x00000069"})
    EXPECT_NE(out.find(key), std::string::npos) << key << "\n" << out;

  testing::internal::CaptureStdout();
  EXPECT_EQ(posixq::mq_open("/msg/appsub3", 0, 0, &attr), -1);
  EXPECT_EQ(posixq::mq_open("/msg/appmain2", 0, 0, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error1 : mq_open(invalid key or name)\nError1 : mq_open(invalid key or name)\n");
}

TEST_F(PosixQ, CapacityFromAttributes) {
  struct Case {
    int32_t maxmsg, msgsize;
    int bytes;
  } cases[] = {
      {80, 1024, 80 * 1024},
      {20, 1024, 20 * 1024},
      {1, 4056, 4056},
      {1, 4057, 16384},         // message size above 4056
      {2000, 1024, 16384},      // product above 1 MiB
      {1024, 1024, 0x100000},   // exactly 1 MiB
      {0, 1024, 16384},
      {-1, 1024, 16384},
  };
  for (const Case& c : cases) {
    mq_attr a{0, c.maxmsg, c.msgsize, 0};
    EXPECT_EQ(posixq::capacity_for(a), c.bytes) << c.maxmsg << " x " << c.msgsize;
  }
  // The kernel takes the capacity of the creating open; a later open
  // without attributes keeps it and returns the same id.
  mq_attr a{0, 80, 1024, 0};
  int id = posixq::mq_open("/msg/appmain", 0, 0, &a);
  ASSERT_GE(id, 0);
  EXPECT_EQ(stat_of(id).msg_qbytes, 80u * 1024);
  EXPECT_EQ(posixq::mq_open("/msg/appmain", 0, 0, nullptr), id);
  EXPECT_EQ(stat_of(id).msg_qbytes, 80u * 1024);
  mq_attr big{0, 1, 4057, 0};
  int tx = posixq::mq_open("/msg/prottx", 0, 0, &big);
  ASSERT_EQ(tx, msgget(103, 0));
  EXPECT_EQ(stat_of(tx).msg_qbytes, 16384u);
}

TEST_F(PosixQ, HighestPriorityFirstThenInOrderSent) {
  mq_attr a{0, 40, 1024, 0};
  int id = posixq::mq_open("/msg/appsub1", 0, 0, &a);
  ASSERT_GE(id, 0);
  struct Sent {
    const char* text;
    unsigned prio;
  } sent[] = {{"a16", 16}, {"b16", 16}, {"c20", 20}, {"d0", 0}, {"e31", 31}, {"f20", 20}};
  for (const Sent& s : sent) ASSERT_EQ(posixq::mq_send(id, s.text, std::strlen(s.text), s.prio), 0);
  const char* order[] = {"e31", "c20", "f20", "a16", "b16", "d0"};
  const unsigned prios[] = {31, 20, 20, 16, 16, 0};
  for (int i = 0; i < 6; i++) {
    char buf[1024] = {};
    unsigned prio = 99;
    int n = posixq::mq_receive(id, buf, sizeof buf, &prio);
    ASSERT_EQ(n, static_cast<int>(std::strlen(order[i])));
    EXPECT_STREQ(buf, order[i]);
    EXPECT_EQ(prio, prios[i]);
  }
  char buf[16];
  testing::internal::CaptureStdout();
  EXPECT_EQ(posixq::mq_receive(id, buf, sizeof buf, nullptr), -1);  // empty: no print
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(PosixQ, PriorityTravelsAsType) {
  mq_attr a{0, 40, 1024, 0};
  int id = posixq::mq_open("/msg/appsub2", 0, 0, &a);
  ASSERT_EQ(posixq::mq_send(id, "x", 1, 5), 0);
  struct {
    long type;
    char text[16];
  } m{};
  ASSERT_EQ(msgrcv(id, &m, sizeof m.text, 0, IPC_NOWAIT), 1);
  EXPECT_EQ(m.type, 27);
  // And a message of type 4 put in from outside comes out at priority 28.
  raw_send(102, 4, "y");
  char buf[16];
  unsigned prio = 0;
  EXPECT_EQ(posixq::mq_receive(id, buf, sizeof buf, &prio), 1);
  EXPECT_EQ(prio, 28u);
}

TEST_F(PosixQ, RefusedSendsPrintTheirLine) {
  mq_attr a{0, 20, 1024, 0};
  int id = posixq::mq_open("/msg/protrx", 0, 0, &a);
  ASSERT_GE(id, 0);
  char big[4057] = {};
  struct Case {
    const void* msg;
    size_t len;
    unsigned prio;
  } cases[] = {{"x", 1, 32}, {"x", 1, 1000}, {nullptr, 1, 16}, {"x", 0, 16}, {big, 4057, 16}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(posixq::mq_send(id, c.msg, c.len, c.prio), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error1 : mq_send(" + std::to_string(id) + ")\n");
  }
  EXPECT_EQ(stat_of(id).msg_qnum, 0u);
  EXPECT_EQ(posixq::mq_send(id, big, 4056, 16), 0);
  EXPECT_EQ(stat_of(id).msg_qnum, 1u);
}

TEST_F(PosixQ, UnknownIdAndMissingMutex) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(posixq::mq_send(123456, "x", 1, 16), -1);
  EXPECT_EQ(posixq::mq_receive(123456, nullptr, 0, nullptr), -1);
  // A System V queue that exists but was never opened through the emulation.
  int foreign = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  char buf[8];
  EXPECT_EQ(posixq::mq_send(foreign, "x", 1, 16), -1);
  EXPECT_EQ(posixq::mq_receive(foreign, buf, sizeof buf, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error0 : mq_send(123456)\nError0 : mq_receive(123456)\n"
            "Error1 : mq_send(" + std::to_string(foreign) + ")\nError1 : mq_receive(" +
                std::to_string(foreign) + ")\n");
}

TEST_F(PosixQ, FullQueueFailsAtOnce) {
  alarm(30);  // a send that waited would end the test here
  mq_attr a{0, 20, 1024, 0};
  int id = posixq::mq_open("/msg/protrx", 0, 0, &a);
  char msg[1024] = {};
  for (int i = 0; i < 20; i++) ASSERT_EQ(posixq::mq_send(id, msg, sizeof msg, 16), 0) << i;
  EXPECT_EQ(posixq::mq_send(id, msg, sizeof msg, 16), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(stat_of(id).msg_qnum, 20u);
  alarm(0);
}

TEST_F(PosixQ, CloseAndUnlinkLeaveTheQueue) {
  mq_attr a{0, 80, 1024, 0};
  int id = posixq::mq_open("/msg/appmain", 0, 0, &a);
  ASSERT_EQ(posixq::mq_send(id, "keep", 4, 16), 0);
  EXPECT_EQ(posixq::mq_close(id), -1);
  EXPECT_EQ(posixq::mq_unlink("/msg/appmain"), -1);
  EXPECT_EQ(posixq::mq_destroy(id), -1);
  EXPECT_EQ(msgget(100, 0), id);
  mq_attr now{};
  EXPECT_EQ(posixq::mq_getattr(id, &now), 0);
  EXPECT_EQ(now.mq_curmsgs, 1);
}

// A message longer than the receive buffer is discarded, not left at the
// head of the queue where every later receive would fail on it.
TEST_F(PosixQ, OversizeMessageIsDiscarded) {
  mq_attr a{0, 40, 1024, 0};
  int id = posixq::mq_open("/msg/appsub1", 0, 0, &a);
  ASSERT_GE(id, 0);
  raw_send(101, 16, std::string(2000, 'L'));  // too long for 1024
  ASSERT_EQ(posixq::mq_send(id, "next", 4, 16), 0);
  char buf[1024] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(posixq::mq_receive(id, buf, sizeof buf, nullptr), 4);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(buf, "next");
  EXPECT_NE(out.find("longer than 1024 bytes discarded"), std::string::npos) << out;
  EXPECT_EQ(stat_of(id).msg_qnum, 0u);
  // A message of exactly the buffer size is delivered whole.
  std::string exact(64, 'E');
  ASSERT_EQ(posixq::mq_send(id, exact.data(), exact.size(), 16), 0);
  char small[64];
  EXPECT_EQ(posixq::mq_receive(id, small, sizeof small, nullptr), 64);
  EXPECT_EQ(std::string(small, 64), exact);
}

// Messages left in the queue by an earlier run are gone after the creating
// open; an open of this run without attributes keeps what this run sent.
TEST_F(PosixQ, CreatingOpenEmptiesQueueOfEarlierRun) {
  raw_send(100, 16, "stale-1");
  raw_send(100, 1, "stale-2");
  mq_attr a{0, 80, 1024, 0};
  testing::internal::CaptureStdout();
  int id = posixq::mq_open("/msg/appmain", 0, 0, &a);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(id, msgget(100, 0));
  EXPECT_EQ(stat_of(id).msg_qnum, 0u);
  EXPECT_NE(out.find("2 messages of an earlier run discarded"), std::string::npos) << out;

  ASSERT_EQ(posixq::mq_send(id, "mine", 4, 16), 0);
  EXPECT_EQ(posixq::mq_open("/msg/appmain", 0, 0, nullptr), id);
  EXPECT_EQ(posixq::mq_open("/msg/appmain", 0, 0, &a), id);
  EXPECT_EQ(stat_of(id).msg_qnum, 1u);
}

TEST_F(PosixQ, LockTable) {
  posixq::InitMqMutex();
  EXPECT_EQ(posixq::get_msg_key("/msg/protrx"), 105);
  EXPECT_EQ(posixq::get_msg_key("/msg/appsub3"), -1);
  EXPECT_EQ(posixq::create_mq_mutex(6, 1), -1);
  EXPECT_EQ(posixq::create_mq_mutex(2, 77), 77);
  EXPECT_EQ(posixq::get_index_of_mutex(77), 2);
  EXPECT_NE(posixq::get_mptr_of_mutex(77), nullptr);
  EXPECT_EQ(posixq::get_msg_id("/msg/appsub2"), 77);
  EXPECT_EQ(posixq::delete_mq_mutex(2), -1);
  EXPECT_EQ(posixq::get_mptr_of_mutex(77), nullptr);
  EXPECT_EQ(posixq::get_msg_id("/msg/appsub2"), -1);
}

}  // namespace
