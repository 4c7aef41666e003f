// Stack start and stop in the sandbox: sockets as bound, the multicast
// group as the kernel shows it (ss, ip maddr), the threads and their names.
#include "sigproto/ptkts.h"

#include <arpa/inet.h>
#include <atomic>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "platform/posixq.h"
#include "platform/ptmsgq.h"
#include "sigproto/pttimer.h"

// Threads made while g_hold_threads is set wait, before their first step,
// until it is cleared: a new thread that a busy machine has not run yet.
namespace {
std::mutex g_hold_mu;
std::condition_variable g_hold_cv;
bool g_hold_threads = false;

struct Held {
  void* (*body)(void*);
  void* arg;
};

void* held_start(void* p) {
  Held h = *static_cast<Held*>(p);
  delete static_cast<Held*>(p);
  {
    std::unique_lock<std::mutex> lk(g_hold_mu);
    g_hold_cv.wait(lk, [] { return !g_hold_threads; });
  }
  return h.body(h.arg);
}

void hold_new_threads(bool on) {
  std::lock_guard<std::mutex> lk(g_hold_mu);
  g_hold_threads = on;
  g_hold_cv.notify_all();
}
}  // namespace

extern "C" int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  bool hold;
  {
    std::lock_guard<std::mutex> lk(g_hold_mu);
    hold = g_hold_threads;
  }
  if (!hold) return real(t, attr, body, arg);
  int rc = real(t, attr, held_start, new Held{body, arg});
  return rc;
}

namespace {

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

int count_records(const std::string& what) {
  auto r = sim::records();
  return static_cast<int>(std::count_if(r.begin(), r.end(), [&](const std::string& s) { return has(s, what); }));
}

const char* gw_ip() {
  const char* ip = std::getenv("DAXL_GW_IP");
  return ip ? ip : "198.18.0.2";
}

class PtKtsNsTest : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    const uint8_t mac[6] = {0x02, 0xda, 0, 0, 0, 2};
    ptSetLocalIdentity(inet_addr(gw_ip()), mac);
  }
  void TearDown() override { ptKTSProtTerminate(); }
};

TEST_F(PtKtsNsTest, StartBindsJoinsNamesThreadsAndStopUndoesIt) {
  int named_before = count_records("setthreadname ptPkt");
  int gone_before = count_records("delthreadname 0");
  ASSERT_EQ(ptKTSProtInitialize(0), 0);

  std::string ss = sh("ss -uln");
  EXPECT_TRUE(has(ss, std::string(gw_ip()) + ":5588")) << ss;
  EXPECT_TRUE(has(ss, "0.0.0.0:6254") || has(ss, "*:6254")) << ss;
  std::string maddr = sh("ip maddr show dev eth0");
  EXPECT_TRUE(has(maddr, "239.20.19.50")) << maddr;
  for (int s : {g_siPktRxSocket, g_siPktRxMCSocket}) EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(g_siPktTxSocket, g_siPktRxSocket);
  EXPECT_EQ(g_siPktTxMCSocket, g_siPktRxMCSocket);
  uint8_t loop = 1;
  socklen_t len = sizeof loop;
  getsockopt(g_siPktRxMCSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &len);
  EXPECT_EQ(loop, 0);
  EXPECT_EQ(ntohs(ptPktTxGetSigPort()), 5588);
  EXPECT_EQ(g_blPktRxThreadActive.load(), 1);
  EXPECT_EQ(g_blPktTxThreadActive.load(), 1);
  // Priority 8 is refused under the default policy: the threads run there.
  for (pthread_t t : {g_tPktRxThread, g_tPktTxThread}) {
    int policy = -1;
    sched_param sp{};
    ASSERT_EQ(pthread_getschedparam(t, &policy, &sp), 0);
    EXPECT_EQ(policy, SCHED_OTHER);
  }
  // (each names itself at its first step, which a busy machine may give it late)
  auto named = [] { return count_records("setthreadname ptPktRxThread") + count_records("setthreadname ptPktTxThread"); };
  for (int i = 0; i < 2000 && named() < named_before + 2; ++i) ptTmrMSleep(5);
  EXPECT_EQ(named(), named_before + 2);

  // A second start does nothing, whatever its flags.
  int rx = g_siPktRxSocket, mc = g_siPktRxMCSocket;
  EXPECT_EQ(ptKTSProtInitialize(1), 0);
  EXPECT_EQ(g_blPtSTUNEnabled, 0);
  EXPECT_EQ(g_siPktRxSocket, rx);
  EXPECT_EQ(g_siPktRxMCSocket, mc);
  EXPECT_EQ(count_records("setthreadname ptPkt"), named_before + 2);

  // The stop ends both threads (joined before it returns: it waits 50 ms
  // for each to take its stop message, then ends it by its flag) and their
  // names go; sockets close, the group is left.
  EXPECT_EQ(ptKTSProtTerminate(), 0);
  EXPECT_EQ(g_blPktRxThreadActive.load(), 0);
  EXPECT_EQ(g_blPktTxThreadActive.load(), 0);
  EXPECT_EQ(count_records("delthreadname 0"), gone_before + 2);
  EXPECT_EQ(g_siPktRxSocket, -1);
  EXPECT_EQ(g_siPktTxMCSocket, -1);
  ss = sh("ss -uln");
  EXPECT_FALSE(has(ss, ":5588")) << ss;
  EXPECT_FALSE(has(ss, ":6254")) << ss;
  EXPECT_FALSE(has(sh("ip maddr show dev eth0"), "239.20.19.50"));
  EXPECT_EQ(ptPktTxGetSigPort(), 0xFFFF);

  // And it starts again.
  ASSERT_EQ(ptKTSProtInitialize(0), 0);
  EXPECT_TRUE(has(sh("ss -uln"), ":5588"));
}

TEST_F(PtKtsNsTest, OnlyTheExactStopMessageEndsAThread) {
  ASSERT_EQ(ptKTSProtInitialize(0), 0);
  int rx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_WRITE, 0);
  int tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_WRITE, 0);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  struct {
    uint8_t sender;
    uint32_t sub, v1, v2;
  } wrong[] = {
      {5, 0, kPtStopMarker1, kPtStopMarker2 ^ 1},
      {5, 0, 0, kPtStopMarker2},
      {5, 1, kPtStopMarker1, kPtStopMarker2},
      {4, 0, kPtStopMarker1, kPtStopMarker2},  // the transmit thread's id, to the receive thread
  };
  for (auto w : wrong) ASSERT_EQ(ptMsgQSendType2Msg(rx, w.sender, GenCmd, w.sub, w.v1, w.v2), 0);
  ASSERT_EQ(ptMsgQSendType2Msg(tx, 5, GenCmd, 0, kPtStopMarker1, kPtStopMarker2), 0);
  // queued together, each is taken in a turn of its own: until both queues
  // are empty (10 s at most on a busy machine)
  auto waiting = [](const char* name) {
    posixq::mq_attr a{};
    return posixq::mq_getattr(posixq::get_msg_id(name), &a) == 0 ? a.mq_curmsgs : -1;
  };
  for (int i = 0; i < 2000 && (waiting("/msg/protrx") != 0 || waiting("/msg/prottx") != 0); ++i) ptTmrMSleep(5);
  ASSERT_EQ(waiting("/msg/protrx"), 0);
  ASSERT_EQ(waiting("/msg/prottx"), 0);
  EXPECT_EQ(g_blPktRxThreadActive.load(), 1);
  EXPECT_EQ(g_blPktTxThreadActive.load(), 1);
  ASSERT_EQ(ptMsgQSendType2Msg(rx, 5, GenCmd, 0, kPtStopMarker1, kPtStopMarker2), 0);
  ASSERT_EQ(ptMsgQSendType2Msg(tx, 4, GenCmd, 0, kPtStopMarker1, kPtStopMarker2), 0);
  // Each ends when it takes its message (10 s at most on a busy machine).
  for (int i = 0; i < 2000 && (g_blPktRxThreadActive.load() || g_blPktTxThreadActive.load()); ++i) ptTmrMSleep(5);
  EXPECT_EQ(g_blPktRxThreadActive.load(), 0);
  EXPECT_EQ(g_blPktTxThreadActive.load(), 0);
}

// A stop right after a start, before a busy machine has run the new
// threads at all, still ends them: each takes its stop message at its first
// turn (the stop waited for a thread that was never told to stop).
TEST_F(PtKtsNsTest, AStopBeforeTheThreadsFirstRunEndsThem) {
  int gone_before = count_records("delthreadname 0");
  hold_new_threads(true);
  ASSERT_EQ(ptKTSProtInitialize(0), 0);
  std::promise<void> stopped;
  std::future<void> done = stopped.get_future();
  std::thread([p = std::move(stopped)]() mutable {
    ptKTSProtTerminate();
    p.set_value();
  }).detach();
  // the threads run once the stop has waited its 50 ms for them
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  hold_new_threads(false);
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the stop still waits for its threads after 60 s";
    std::fflush(stdout);
    std::_Exit(1);  // the stop's thread cannot be taken back
  }
  EXPECT_EQ(g_blPktRxThreadActive.load(), 0);
  EXPECT_EQ(g_blPktTxThreadActive.load(), 0);
  EXPECT_EQ(count_records("delthreadname 0"), gone_before + 2);
  // and the stack starts again
  ASSERT_EQ(ptKTSProtInitialize(0), 0);
  EXPECT_TRUE(has(sh("ss -uln"), ":5588"));
}

// The receive thread waits up to 1 s when no timer is due; a timer that
// another thread sets meanwhile ends that wait and falls due on time. On
// the board clock: a 20 ms timer that waited for the end of the idle wait
// falls due some 850 ms after it was set; one round in five or two that a
// busy machine holds back do not decide it.
std::atomic<uint64_t> g_fired_ns{0};
int note_fired(uint32_t, uint32_t, void*) {
  g_fired_ns = bsp::mono_ns();
  return 0;
}

TEST_F(PtKtsNsTest, ATimerSetFromAnotherThreadEndsTheReceiveThreadsWait) {
  ASSERT_EQ(ptKTSProtInitialize(0), 0);
  g_fired_ns = 0;
  std::vector<uint64_t> ms;
  for (int k = 0; k < 5; ++k) {
    ptTmrMSleep(150);  // the receive thread is in its idle wait
    uint64_t set = bsp::mono_ns();
    ASSERT_NE(ptTmrRegisterDrct(20, 0x5A5A, nullptr, -1, note_fired, PT_TMR_INS_PLAIN, nullptr), kPtTmrNone);
    for (int i = 0; i < 2000 && g_fired_ns.load() == 0; ++i) ptTmrMSleep(5);
    ASSERT_NE(g_fired_ns.load(), 0u) << "the timer never fell due";
    ms.push_back((g_fired_ns.load() - set) / 1000000);
    g_fired_ns = 0;
  }
  std::sort(ms.begin(), ms.end());
  EXPECT_LT(ms[2], 500u) << "the timer waited for the end of the idle wait (median of 5 rounds, ms)";
}

TEST_F(PtKtsNsTest, UnicastBindFallsBackToAnyAddress) {
  g_ulPtLocalIPAddr = ntohl(inet_addr("198.18.0.99"));  // not an address of this host
  ASSERT_EQ(ptPktRxInitRcvSocket(), 0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(g_siPktRxSocket, reinterpret_cast<sockaddr*>(&sa), &len);
  EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_ANY));
  EXPECT_EQ(ntohs(sa.sin_port), 5588);
  std::string ss = sh("ss -uln");
  EXPECT_TRUE(has(ss, "0.0.0.0:5588") || has(ss, "*:5588")) << ss;
  close(g_siPktRxSocket);
  g_siPktRxSocket = -1;
}

TEST_F(PtKtsNsTest, StartFailsWhenPort5588CannotBeBound) {
  int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(5588);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  int named_before = count_records("setthreadname ptPkt");
  EXPECT_EQ(ptKTSProtInitialize(0), -1);
  EXPECT_EQ(g_blKTSProtInited, 0);
  EXPECT_EQ(g_siPktRxSocket, -1);
  EXPECT_EQ(g_siPktRxMCSocket, -1);
  EXPECT_FALSE(has(sh("ss -uln"), ":6254"));
  EXPECT_EQ(count_records("setthreadname ptPkt"), named_before) << "no thread was started";
  close(blocker);
  EXPECT_EQ(ptKTSProtInitialize(0), 0);
}

TEST_F(PtKtsNsTest, MulticastFromTheLanReachesTheGroupSocket) {
  ASSERT_EQ(ptKTSProtInitialize(0), 0);
  // A second socket on the port, not a member itself: it sees the group's
  // datagrams only because the stack's socket joined the group on eth0.
  const char* lan = std::getenv("DAXL_LAN_NS");
  if (!lan) GTEST_SKIP() << "not in the sandbox";
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(6254);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  timeval tv{2, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string cmd = std::string("ip netns exec ") + lan +
                    " python3 -c \"import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);"
                    "s.setsockopt(socket.IPPROTO_IP,socket.IP_MULTICAST_IF,socket.inet_aton('" +
                    (std::getenv("DAXL_LAN_IP") ? std::getenv("DAXL_LAN_IP") : "198.18.0.1") +
                    "'));s.sendto(b'hello',('239.20.19.50',6254))\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  char buf[16] = {};
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), 5) << "the group is joined on eth0";
  // Once the stack has left the group, nothing arrives.
  ptKTSProtTerminate();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), -1);
  close(s);
}

}  // namespace
