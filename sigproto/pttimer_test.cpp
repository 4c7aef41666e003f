// Protocol timers on a driven clock.
#include "sigproto/pttimer.h"

#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "platform/ptmsgq.h"
#include "sigproto/ptrbuf.h"

namespace {

// Exercises the timer list by advancing a simulated clock and running expiry passes by hand, so
// expiry times are exact. Callbacks append to a shared log that the cases compare with the
// expected order, and some cases also read the list and the pool directly. Fixtures start and stop
// the timers around each case, and the log is emptied at the start. The last part drops the
// single-threaded scheme: several threads register and kill timers while another advances the
// clock, and per-timer counters take the place of the log.
struct Fired {
  uint32_t id, value;
  void* ptr;
};
std::vector<Fired> g_fired;

int record_cb(uint32_t id, uint32_t value, void* ptr) {
  g_fired.push_back({id, value, ptr});
  return 0;
}

class PtTimerTest : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    // The clock is put under test control before the timers start, and released only after they
    // have stopped.
    sim::clock_drive(true);
    g_fired.clear();
    ASSERT_EQ(ptTmrInitialize(), 0);
  }
  void TearDown() override {
    ptTmrTerminate();
    sim::clock_drive(false);
  }
  // Advances first and then makes one pass, so a timer due exactly at the new time fires in it.
  static void pass_after(uint64_t ms) {
    sim::clock_advance_ns(ms * 1000000ull);
    ptTmrAppTimerProcess();
  }
  // Queue index -1 leaves the callback as the only delivery, so these cases need no queue layer.
  static uint32_t plain(uint32_t ms, uint32_t value = 0) {
    return ptTmrRegisterDrct(ms, value, nullptr, -1, record_cb, PT_TMR_INS_PLAIN);
  }
  // Reads the list without the lock, which is fine only while no other thread uses the timers.
  static std::vector<uint32_t> list_values() {
    std::vector<uint32_t> v;
    for (PtTmrNode* n = g_pstrTmrRegHead; n; n = n->next) v.push_back(n->value);
    return v;
  }
};

std::vector<uint32_t> fired_values() {
  std::vector<uint32_t> v;
  for (auto& f : g_fired) v.push_back(f.value);
  return v;
}

// A retransmission timer's record stand-in: only the destination and the
// retries are read by the timer list.
PtTxRBufRecord rec_to(uint32_t dst) {
  PtTxRBufRecord r{};
  r.send.dstAddr = dst;
  // Starts at 4 so that the increment made for a waiting packet shows up as 5.
  r.retries = 4;
  return r;
}

TEST_F(PtTimerTest, IdsWrapAndSkipTheNoneValue) {
  // Two below the last ordinary id: the calls give 0xFFFFFEFE and 0xFFFFFEFF, then 0xFFFFFF00 is
  // passed over for 0, then 1.
  g_uiTmrTmrID = 0xFFFFFEFD;
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(plain(10));
  EXPECT_EQ(ids, (std::vector<uint32_t>{0xFFFFFEFE, 0xFFFFFEFF, 0, 1}));
}

TEST_F(PtTimerTest, RegistrationFailuresLeaveTheListAlone) {
  plain(10, 1);
  // Neither a queue nor a callback is given. The next call fails the same way, with index 7 just
  // past the end of the queue table.
  EXPECT_EQ(ptTmrRegisterDrct(10, 2, nullptr, -1, nullptr, 0), kPtTmrNone);
  EXPECT_EQ(ptTmrRegisterDrct(10, 2, nullptr, 7, nullptr, 0), kPtTmrNone);
  int res = -1;
  // Here the callback is valid and the mode is one too high, so it is the mode check that refuses
  // it.
  EXPECT_EQ(ptTmrRegisterDrct(10, 2, nullptr, -1, record_cb, 3, &res), kPtTmrNone);
  EXPECT_EQ(res, PT_TMR_RES_FAIL);
  EXPECT_EQ(list_values(), std::vector<uint32_t>{1});
  ptTmrTerminate();
  // After termination the initialised flag alone makes registration and both kills fail.
  EXPECT_EQ(plain(10), kPtTmrNone);
  EXPECT_EQ(ptTmrKillDrct(1), -1);
  EXPECT_EQ(ptTmrKillAllDrct(), -1);
}

TEST_F(PtTimerTest, ExpiryOrderEqualExpiriesInInsertionOrder) {
  plain(20, 1);
  plain(0, 2);
  plain(20, 3);
  plain(10, 4);
  plain(20, 5);
  ptTmrAppTimerProcess();  // the 0 ms timer is due at the next pass
  EXPECT_EQ(fired_values(), std::vector<uint32_t>{2});
  // At 9 ms nothing new is due. One more millisecond releases value 4, and the pass at 20 ms
  // delivers 1, 3 and 5 in the order they were registered.
  pass_after(9);
  EXPECT_EQ(g_fired.size(), 1u);
  pass_after(1);
  pass_after(10);
  EXPECT_EQ(fired_values(), (std::vector<uint32_t>{2, 4, 1, 3, 5}));
  EXPECT_EQ(g_pstrTmrRegHead, nullptr);
}

TEST_F(PtTimerTest, PoolOverflowsToTheHeapAndBack) {
  // Takes exactly the whole pool, so the free list is empty while the heap count is still 0.
  for (int i = 0; i < kPtTmrPoolSize; ++i) plain(100, static_cast<uint32_t>(i));
  EXPECT_EQ(g_pstrTmrStcFreeList, nullptr);
  EXPECT_EQ(ptTmrHeapNodeCount(), 0);
  plain(50, 999);  // the 61st: from the heap, and first in the list
  EXPECT_EQ(ptTmrHeapNodeCount(), 1);
  PtTmrNode* h = g_pstrTmrRegHead;
  EXPECT_FALSE(h >= g_astrTmrStcPool && h < g_astrTmrStcPool + kPtTmrPoolSize);
  pass_after(50);
  EXPECT_EQ(fired_values(), std::vector<uint32_t>{999});
  EXPECT_EQ(ptTmrHeapNodeCount(), 0) << "a heap node is freed, not pooled";
  // At 100 ms the 60 pooled timers fire, which with the heap one makes 61. Counting the free list
  // afterwards shows that each pool node came back and that the heap node did not join them.
  pass_after(50);
  EXPECT_EQ(g_fired.size(), 61u);
  int free_nodes = 0;
  for (PtTmrNode* n = g_pstrTmrStcFreeList; n; n = n->next) ++free_nodes;
  EXPECT_EQ(free_nodes, kPtTmrPoolSize);
}

// The queue layer stays initialised, with its readers open, until it is
// terminated: each case opens and ends its own.
class PtTimerQueue : public PtTimerTest {
 protected:
  void SetUp() override {
    // Has to come before the timers start, because ptTmrInitialize opens its queues for writing.
    // Teardown goes in the reverse order.
    ASSERT_EQ(ptMsgQInitialize(), 0);
    PtTimerTest::SetUp();
  }
  void TearDown() override {
    PtTimerTest::TearDown();
    ptMsgQTerminate();
  }
};

TEST_F(PtTimerQueue, ExpiryAsQueueMessageAndCallback) {
  int reader = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_READ_NB, 1);
  ASSERT_GE(reader, 0);
  // No callback, so the queue message is the only delivery for this timer.
  uint32_t id = ptTmrRegisterDrct(10, 0x12345678, nullptr, PT_MSGQ_OBJ_PROT_RX, nullptr, PT_TMR_INS_PLAIN);
  ASSERT_NE(id, kPtTmrNone);
  // Object 1 has no reader: the lost message is not reported, the callback runs.
  ptTmrRegisterDrct(10, 7, nullptr, PT_MSGQ_OBJ_APP_SUB1, record_cb, PT_TMR_INS_PLAIN);
  sim::clock_advance_ns(10 * 1000000ull);
  ptTmrAppTimerProcess();
  uint8_t msg[PT_MSGQ_MSG_SIZE];
  ASSERT_EQ(ptMsgQReceive(reader, msg, sizeof msg), 16);
  // v2 starts at 1 so that the later check for 0 proves it was written; the timer's null pointer
  // is what arrives there.
  uint32_t sub = 0, v1 = 0, v2 = 1;
  ASSERT_EQ(ptMsgQReadParamType2(msg, &sub, &v1, &v2), 0);
  EXPECT_EQ(msg[0], PT_MSGQ_OBJ_PROT_TMR);
  EXPECT_EQ(msg[1], GenEvt);
  EXPECT_EQ(sub, id);
  EXPECT_EQ(v1, 0x12345678u);
  EXPECT_EQ(v2, 0u);
  // The second timer's message must not turn up in this queue, so a further read finds nothing.
  EXPECT_EQ(ptMsgQReceive(reader, msg, sizeof msg), -1);
  EXPECT_EQ(fired_values(), std::vector<uint32_t>{7});
}

TEST_F(PtTimerTest, KillAndCallbackThatKillsAndRegisters) {
  uint32_t a = plain(10, 1);
  plain(10, 2);
  EXPECT_EQ(ptTmrKillDrct(a), 0);
  EXPECT_EQ(ptTmrKillDrct(a), -1);
  pass_after(10);
  EXPECT_EQ(fired_values(), std::vector<uint32_t>{2});

  // A callback runs with the lock released: it may kill and register.
  static uint32_t victim;
  victim = plain(30, 3);
  ptTmrRegisterDrct(20, 4, nullptr, -1, [](uint32_t, uint32_t v, void*) {
    g_fired.push_back({0, v, nullptr});
    ptTmrKillDrct(victim);
    ptTmrRegisterDrct(5, 5, nullptr, -1, record_cb, PT_TMR_INS_PLAIN);
    return 0;
  }, PT_TMR_INS_PLAIN);
  // At 20 ms from here the callback kills the timer due at 30 and adds one due at 25. The pass 5
  // ms later fires the new one, and the pass after 50 more shows that the victim is really gone.
  pass_after(20);
  EXPECT_EQ(fired_values(), (std::vector<uint32_t>{2, 4}));
  pass_after(5);
  pass_after(50);
  EXPECT_EQ(fired_values(), (std::vector<uint32_t>{2, 4, 5}));
}

TEST_F(PtTimerTest, NakMakesTheTimerDueNow) {
  PtTxRBufRecord r = rec_to(1);
  plain(50, 1);
  ptTmrRegisterDrct(300, ptTmrReTxValue(0x0700), &r, -1, record_cb, PT_TMR_INS_NEW_RETX);
  EXPECT_EQ(ptTmrPrioReTxDrct(0x0800, 0), -1) << "no such sequence";
  EXPECT_EQ(list_values(), (std::vector<uint32_t>{1, ptTmrReTxValue(0x0700)}));
  // At 10 ms the packet timer, due at 300, is pulled in front of the plain one due at 50. Only the
  // packet timer fires in the next pass.
  sim::clock_advance_ns(10 * 1000000ull);
  EXPECT_EQ(ptTmrPrioReTxDrct(0x0700, 0), 0);
  EXPECT_EQ(list_values(), (std::vector<uint32_t>{ptTmrReTxValue(0x0700), 1}));
  ptTmrAppTimerProcess();
  EXPECT_EQ(fired_values(), std::vector<uint32_t>{ptTmrReTxValue(0x0700)});
  // Moved in front of an earlier timer, it takes that one's expiry.
  plain(0, 2);
  ptTmrRegisterDrct(300, ptTmrReTxValue(0x0900), &r, -1, record_cb, PT_TMR_INS_NEW_RETX);
  // The plain timer was due 1 ms ago, so the present time would be later than its expiry. The
  // moved timer has to take the earlier value, or the list would be out of order.
  sim::clock_advance_ns(1000000ull);
  ASSERT_EQ(ptTmrPrioReTxDrct(0x0900, 0), 0);
  EXPECT_EQ(g_pstrTmrRegHead->exp.usec, g_pstrTmrRegHead->next->exp.usec);
}

TEST_F(PtTimerTest, OneReliablePacketInFlightPerDestination) {
  PtTxRBufRecord a = rec_to(0x0A000001), b = rec_to(0x0A000001), c = rec_to(0x0A000002);
  int res = 0;
  uint32_t ia = ptTmrRegisterDrct(300, ptTmrReTxValue(1), &a, -1, record_cb, PT_TMR_INS_NEW_RETX, &res);
  EXPECT_EQ(res, PT_TMR_RES_ALONE);
  plain(400, 77);
  // At 100 ms b would be due at 400, but it finds a due at 300 ahead of it and takes that time
  // instead. c has another destination, so it keeps 400 and goes behind the plain timer that is
  // also due then.
  sim::clock_advance_ns(100 * 1000000ull);
  uint32_t ib = ptTmrRegisterDrct(300, ptTmrReTxValue(2), &b, -1, record_cb, PT_TMR_INS_NEW_RETX, &res);
  EXPECT_EQ(res, PT_TMR_RES_WAITING);
  EXPECT_EQ(b.retries, 5);
  ptTmrRegisterDrct(300, ptTmrReTxValue(3), &c, -1, record_cb, PT_TMR_INS_NEW_RETX, &res);
  EXPECT_EQ(res, PT_TMR_RES_ALONE) << "another destination";
  // b stands directly behind a with a's times.
  ASSERT_EQ(g_pstrTmrRegHead->id, ia);
  ASSERT_EQ(g_pstrTmrRegHead->next->id, ib);
  EXPECT_EQ(g_pstrTmrRegHead->next->exp.sec, g_pstrTmrRegHead->exp.sec);
  EXPECT_EQ(g_pstrTmrRegHead->next->exp.usec, g_pstrTmrRegHead->exp.usec);

  // Mode 2: a retransmission of a holds b back behind its new timer.
  sim::clock_advance_ns(200 * 1000000ull);
  ptTmrKillDrct(ia);
  ptTmrRegisterDrct(170, ptTmrReTxValue(1), &a, -1, record_cb, PT_TMR_INS_RETX_AGAIN, &res);
  EXPECT_EQ(res, PT_TMR_RES_CHAINED);
  EXPECT_EQ(list_values(), (std::vector<uint32_t>{77, ptTmrReTxValue(3), ptTmrReTxValue(1), ptTmrReTxValue(2)}));
  // Due at 800, so it goes to the end and takes 3 along behind it; 1 and 2 belong to the other
  // destination and keep their places.
  ptTmrRegisterDrct(500, ptTmrReTxValue(4), &c, -1, record_cb, PT_TMR_INS_RETX_AGAIN, &res);
  EXPECT_EQ(res, PT_TMR_RES_CHAINED);
  EXPECT_EQ(list_values(), (std::vector<uint32_t>{77, ptTmrReTxValue(1), ptTmrReTxValue(2), ptTmrReTxValue(4),
                                                  ptTmrReTxValue(3)}));
}

TEST_F(PtTimerTest, AckBringsTheWaitingPacketsForward) {
  PtTxRBufRecord a = rec_to(1), b = rec_to(1), c = rec_to(1), o = rec_to(2);
  // Ack at the head: only the new head, if it waits for the same destination.
  ptTmrRegisterDrct(300, ptTmrReTxValue(1), &a, -1, record_cb, PT_TMR_INS_NEW_RETX);
  ptTmrRegisterDrct(300, ptTmrReTxValue(2), &b, -1, record_cb, PT_TMR_INS_NEW_RETX);
  ptTmrRegisterDrct(300, ptTmrReTxValue(3), &c, -1, record_cb, PT_TMR_INS_NEW_RETX);
  // All three share the expiry at 300 ms. The acknowledgement at 50 ms makes only packet 2 due,
  // and packet 3 keeps its old time and stays listed.
  sim::clock_advance_ns(50 * 1000000ull);
  void* ptr = nullptr;
  {
    // ptTmrKillReTx expects the lock to be held. The locking entry point is not used because it
    // would go on to remove the record from the store, and these records live on the stack.
    std::lock_guard<std::mutex> lk(g_tTmrSema);
    ASSERT_EQ(ptTmrKillReTx(1, &ptr), 0);
  }
  EXPECT_EQ(ptr, &a);
  ptTmrAppTimerProcess();
  EXPECT_EQ(fired_values(), std::vector<uint32_t>{ptTmrReTxValue(2)});
  EXPECT_EQ(list_values(), std::vector<uint32_t>{ptTmrReTxValue(3)});

  // Ack further back: the whole run behind it moves to the front, due now.
  ptTmrKillAllDrct();
  g_fired.clear();
  // Due at 100 ms for another destination, so it stands at the head and the acknowledged packet is
  // not first. That selects the branch which moves the whole run.
  ptTmrRegisterDrct(100, ptTmrReTxValue(9), &o, -1, record_cb, PT_TMR_INS_NEW_RETX);
  ptTmrRegisterDrct(300, ptTmrReTxValue(1), &a, -1, record_cb, PT_TMR_INS_NEW_RETX);
  ptTmrRegisterDrct(300, ptTmrReTxValue(2), &b, -1, record_cb, PT_TMR_INS_NEW_RETX);
  ptTmrRegisterDrct(300, ptTmrReTxValue(3), &c, -1, record_cb, PT_TMR_INS_NEW_RETX);
  sim::clock_advance_ns(10 * 1000000ull);
  {
    std::lock_guard<std::mutex> lk(g_tTmrSema);
    ASSERT_EQ(ptTmrKillReTx(1, &ptr), 0);
    // An unknown sequence number must leave the order just produced unchanged, which the list
    // check below confirms.
    EXPECT_EQ(ptTmrKillReTx(42, &ptr), -1);
  }
  EXPECT_EQ(list_values(), (std::vector<uint32_t>{ptTmrReTxValue(2), ptTmrReTxValue(3), ptTmrReTxValue(9)}));
  ptTmrAppTimerProcess();
  EXPECT_EQ(fired_values(), (std::vector<uint32_t>{ptTmrReTxValue(2), ptTmrReTxValue(3)}));
}

}  // namespace

namespace {

// Registrations, kills and callbacks that register from several threads
// while one thread runs the expiry passes: no timer fires twice, every
// timer not killed fires, and every node comes back. (A kill that meets a
// timer whose expiry is being delivered succeeds while its callback runs.)
constexpr uint32_t kChained = 1000000;
// Values run from 1 to 6000 and index this array directly; slot 0 is unused.
std::atomic<int> g_count[3 * 2000 + 1];
std::atomic<int> g_chained{0};
// Values from kChained up are follow-up timers, counted together and never chained again, so the
// number of timers stays finite. A base value of 10 registers 1000010 with a delay of 10 % 3 = 1
// ms from inside its own callback.
int counting_cb(uint32_t, uint32_t value, void*) {
  if (value >= kChained) {
    g_chained.fetch_add(1);
    return 0;
  }
  g_count[value].fetch_add(1);
  if (value % 5 == 0) ptTmrRegisterDrct(value % 3, value + kChained, nullptr, -1, counting_cb, PT_TMR_INS_PLAIN);
  return 0;
}

class PtTimerConcurrency : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    // The counters are globals, so they have to be cleared before any timer can fire.
    for (auto& c : g_count) c = 0;
    g_chained = 0;
    sim::clock_drive(true);
    ASSERT_EQ(ptTmrInitialize(), 0);
  }
  void TearDown() override {
    ptTmrTerminate();
    sim::clock_drive(false);
  }
};

TEST_F(PtTimerConcurrency, NoTimerFiresTwiceNoneIsLost) {
  std::atomic<bool> stop{false};
  // Each slot is written by the one thread that owns the value.
  std::vector<std::atomic<int>> killed(3 * 2000 + 1);
  std::thread passes([&] {
    while (!stop) {
      // The clock moves 1 ms per pass while the delays run from 0 to 12 ms, so timers expire in
      // the middle of the registrations.
      sim::clock_advance_ns(1000000ull);
      ptTmrAppTimerProcess();
    }
  });
  std::vector<std::thread> users;
  for (uint32_t t = 0; t < 3; ++t)
    users.emplace_back([&, t] {
      for (uint32_t k = 0; k < 2000; ++k) {
        // Gives every thread its own range: thread 0 uses 1 to 2000, thread 2 uses 4001 to 6000.
        uint32_t value = t * 2000 + k + 1;
        uint32_t id = ptTmrRegisterDrct(k % 13, value, nullptr, -1, counting_cb, PT_TMR_INS_PLAIN);
        ASSERT_NE(id, kPtTmrNone);
        // Every fourth timer is killed straight after registration, in a race with the expiry
        // pass. It is recorded only when the kill succeeded; otherwise the timer must have fired.
        if (k % 4 == 0 && ptTmrKillDrct(id) == 0) killed[value] = 1;
      }
    });
  for (auto& u : users) u.join();
  // Lets the passes drain the list, for at most 5000 sleeps of 200 us, about one second. The lock
  // is dropped before sleeping so that the passes can go on.
  for (int k = 0; k < 5000; ++k) {
    {
      std::lock_guard<std::mutex> lk(g_tTmrSema);
      if (!g_pstrTmrRegHead) break;
    }
    usleep(200);
  }
  // Joining before the counters are read makes sure that no callback is still changing them.
  stop = true;
  passes.join();
  int fired_base = 0, chained_expected = 0;
  for (uint32_t v = 1; v <= 3 * 2000; ++v) {
    int c = g_count[v].load();
    ASSERT_LE(c, 1) << "timer " << v << " fired twice";
    // A killed timer may still have fired once, because its callback can already be running when
    // the kill succeeds. For those only the upper bound of one is checked.
    if (!killed[v]) {
      EXPECT_EQ(c, 1) << "timer " << v << " lost";
    }
    fired_base += c;
    // Counts the timers that really fired, not all multiples of five, since a killed one may never
    // have registered its follow-up.
    if (c && v % 5 == 0) ++chained_expected;
  }
  EXPECT_EQ(g_chained.load(), chained_expected);
  EXPECT_GT(fired_base, 0);
  // Together with the full free list below, this shows that no node leaked, whichever of the two
  // sources it came from.
  EXPECT_EQ(ptTmrHeapNodeCount(), 0);
  int free_nodes = 0;
  for (PtTmrNode* n = g_pstrTmrStcFreeList; n; n = n->next) ++free_nodes;
  EXPECT_EQ(free_nodes, kPtTmrPoolSize);
}

}  // namespace
