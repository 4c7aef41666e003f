// Retransmission store and reliable delivery: the send schedule on a driven
// clock, observed as real datagrams on loopback; the ring's allocation and
// draining; store resets; and the lock order under concurrent use.
#include "sigproto/ptrbuf.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "platform/ptmsg.h"
#include "sigproto/ptkts.h"
#include "sigproto/ptmac.h"
#include "sigproto/pttimer.h"
#include "sigproto/pttx.h"

namespace {

// A UDP socket on loopback with an ephemeral port.
struct Udp {
  int fd = -1;
  uint16_t port = 0;
  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);  // takes 127.0.0.x
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Udp() { close(fd); }
  // Sequence numbers of the datagrams waiting.
  std::vector<uint16_t> drain() {
    std::vector<uint16_t> seqs;
    uint8_t buf[2048];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) >= static_cast<ssize_t>(kPtPktHdrLen)) {
      EXPECT_TRUE(ptPktCmnCheckPkt(buf, static_cast<size_t>(n), 0x7F000001)) << "sent as built";
      seqs.push_back(static_cast<uint16_t>(buf[6] << 8 | buf[7]));
    }
    return seqs;
  }
};

uint16_t raw_seq(uint16_t seq) { return htons(seq); }

// The transmit path's first send of a reliable packet, under the send lock.
// dst: a loopback destination address (host order), port the receiver's.
uint16_t send_reliable(int sock, uint32_t dst, uint16_t port, uint16_t payload_len, bool* sent = nullptr) {
  std::lock_guard<std::mutex> send(g_tPktTxSema);
  PtTxRBufRecord* r = ptPktTxRBufReserveSpace(payload_len);
  if (!r) return 0;
  uint8_t msg[4] = {0, 5, 0, 0};
  r->send = {sock, dst, port, {}, 0, static_cast<uint16_t>(kPtPktHdrLen + payload_len)};
  ptPktTxSetPktHeader(r->packet(), msg, 0x22, payload_len, PT_FLAG_ACKREQ, kPtNoAckSeq);
  for (uint16_t i = 0; i < payload_len; ++i) r->packet()[kPtPktHdrLen + i] = static_cast<uint8_t>(i);
  ptPktCmnSealPkt(r->packet(), kPtPktHdrLen + payload_len, 0x7F000001);
  r->retries = kPtTxRetries;
  r->interval = kPtTxFirstInterval;
  uint16_t seq = ptPktTxRBufPktSeq(r);
  int res = 0;
  uint32_t id = ptTmrRegisterDrct(kPtTxFirstTimerMs, ptTmrReTxValue(seq), r, -1, ptPktTxReTxTmrCB,
                                  PT_TMR_INS_NEW_RETX, &res);
  EXPECT_NE(id, kPtTmrNone);
  if (res != PT_TMR_RES_WAITING) ptPktTxSendPkt(r);
  if (sent) *sent = res != PT_TMR_RES_WAITING;
  ptPktTxRBufRegisterWithReservedSpace(r);
  return ntohs(seq);
}

class PtRBufTest : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    sim::clock_drive(true);
    // The driven clock starts from the host's, which an earlier case may
    // have driven past: never let it go back under what the store saw.
    if (uint64_t now = bsp::mono_ns(); now < s_clock_high_ns) sim::clock_advance_ns(s_clock_high_ns - now);
    g_usPktTxMsgSeqNo = 0;
    g_ulPtTxRBufDrops = 0;
    ASSERT_EQ(ptTmrInitialize(), 0);
    ASSERT_EQ(ptPktTxInitRBuf(), 0);
  }
  void TearDown() override {
    ptPktTxTermRBuf();
    ptTmrTerminate();
    s_clock_high_ns = bsp::mono_ns();
    sim::clock_drive(false);
  }
  static inline uint64_t s_clock_high_ns = 0;
  // Runs the receive thread's timer turns in 10 ms steps for ms, noting at
  // which time (from the start of the test) each datagram arrived.
  struct Arrival {
    uint64_t at_ms;
    uint16_t seq;
    bool operator==(const Arrival&) const = default;
  };
  std::vector<Arrival> run(uint64_t ms) {
    std::vector<Arrival> got;
    for (uint64_t t = 0; t < ms; t += 10) {
      sim::clock_advance_ns(10 * 1000000ull);
      now_ms_ += 10;
      ptTmrAppTimerProcess();
      for (uint16_t s : rx_.drain()) got.push_back({now_ms_, s});
    }
    return got;
  }
  std::vector<Arrival> initial() {
    std::vector<Arrival> got;
    for (uint16_t s : rx_.drain()) got.push_back({now_ms_, s});
    return got;
  }
  static bool store_empty() {
    std::lock_guard<std::mutex> lk(g_tRBufSema);
    return !g_strTxStcRBufInfo.first && !g_strTxDynRBufInfo.first &&
           g_strTxStcRBufInfo.drain == g_strTxStcRBufInfo.fill;
  }
  Udp tx_, rx_;
  uint64_t now_ms_ = 0;
};

constexpr uint32_t kPeer = 0x7F000001;  // others: 127.0.0.2 and on

TEST_F(PtRBufTest, RecordSizes) {
  struct {
    uint16_t payload, size;
  } cases[] = {{0, 52}, {1, 56}, {4, 56}, {5, 60}, {1006, 1060}, {1024, 1076}, {1025, 0}};
  for (auto c : cases) {
    EXPECT_EQ(ptPktTxRBufRecSize(c.payload), c.size) << c.payload;
    PtTxRBufRecord* r = ptPktTxRBufReserveSpace(c.payload);
    EXPECT_EQ(r != nullptr, c.size != 0);
    if (r) {
      EXPECT_EQ(r->size, c.size);
      EXPECT_EQ(r->seq, kPtTxRBufFree);
      ptPktTxRBufCancelReservedSpace(r);
    }
  }
  EXPECT_TRUE(store_empty());
}

TEST_F(PtRBufTest, FiveSendsThenGivenUpAt1100) {
  uint16_t s = send_reliable(tx_.fd, kPeer, rx_.port, 10);
  std::vector<Arrival> got = initial();
  std::vector<Arrival> later = run(1090);
  got.insert(got.end(), later.begin(), later.end());
  EXPECT_EQ(got, (std::vector<Arrival>{{0, s}, {300, s}, {470, s}, {660, s}, {870, s}}));
  EXPECT_FALSE(store_empty());
  run(10);  // 1100: given up
  EXPECT_TRUE(store_empty());
  EXPECT_EQ(g_pstrTmrRegHead, nullptr);
  EXPECT_TRUE(run(1000).empty());
}

TEST_F(PtRBufTest, AckAfterTheSecondSendEndsIt) {
  uint16_t s = send_reliable(tx_.fd, kPeer, rx_.port, 0);
  initial();
  EXPECT_EQ(run(350), (std::vector<Arrival>{{300, s}}));
  EXPECT_EQ(ptTmrKillReTxDrct(raw_seq(s), 0), 0);
  EXPECT_TRUE(store_empty());
  EXPECT_EQ(ptTmrKillReTxDrct(raw_seq(s), 0), -1) << "a second ACK changes nothing";
  EXPECT_TRUE(run(1000).empty());
}

TEST_F(PtRBufTest, SecondPacketToOneDestinationWaits) {
  bool sent = false;
  uint16_t a = send_reliable(tx_.fd, kPeer, rx_.port, 8, &sent);
  EXPECT_TRUE(sent);
  uint16_t b = send_reliable(tx_.fd, kPeer, rx_.port, 8, &sent);
  EXPECT_FALSE(sent);
  uint16_t other = send_reliable(tx_.fd, kPeer + 1, rx_.port, 8, &sent);
  EXPECT_TRUE(sent) << "another destination is not held";
  EXPECT_EQ(initial(), (std::vector<Arrival>{{0, a}, {0, other}}));
  ptTmrKillReTxDrct(raw_seq(other), 0);
  // No answer for a: b goes out in the pass that gives a up, then follows
  // 170, 190, 210, 230 and is given up 250 ms after its fifth send.
  std::vector<Arrival> got = run(2300);
  EXPECT_EQ(got, (std::vector<Arrival>{{300, a}, {470, a}, {660, a}, {870, a}, {1100, b}, {1270, b},
                                       {1460, b}, {1670, b}, {1900, b}}));
  EXPECT_TRUE(store_empty());
}

TEST_F(PtRBufTest, AckInTheMiddleBringsTheNextForward) {
  uint16_t a = send_reliable(tx_.fd, kPeer, rx_.port, 8);
  uint16_t b = send_reliable(tx_.fd, kPeer, rx_.port, 8);
  uint16_t c = send_reliable(tx_.fd, kPeer, rx_.port, 8);
  initial();
  EXPECT_EQ(run(350), (std::vector<Arrival>{{300, a}}));
  ptTmrKillReTxDrct(raw_seq(a), 0);  // ACK of a at 350
  EXPECT_EQ(run(10), (std::vector<Arrival>{{360, b}}));
  ptTmrKillReTxDrct(raw_seq(b), 0);  // ACK of b right away
  EXPECT_EQ(run(10), (std::vector<Arrival>{{370, c}}));
  // NAK: one retransmission now, counted as a retry.
  ptTmrPrioReTxDrct(raw_seq(c), 0);
  EXPECT_EQ(run(10), (std::vector<Arrival>{{380, c}}));
  std::vector<Arrival> rest = run(1000);
  EXPECT_EQ(rest, (std::vector<Arrival>{{570, c}, {780, c}, {1010, c}}));
  EXPECT_TRUE(store_empty());
}

// One reliable packet through the builder from the given sender: the
// application's event (sender 0), or a parameter reply of the receive
// thread (sender 5), which answers a request. Its result.
int build_reliable(uint8_t sender, uint32_t dst, uint16_t port) {
  uint8_t ai[10] = {PT_ADDR_INFO_IPV4, 4, 0, 0, 0, 0, PT_ADDR_INFO_PORT, 2, 0, 0};
  std::memcpy(ai + 2, &dst, 4);
  std::memcpy(ai + 8, &port, 2);
  const uint8_t body[12] = {2, 0x14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t m[PT_MSGQ_MSG_SIZE];
  bool answer = sender == kPtRxSenderId;
  uint16_t n = ptMsgQWriteParamType3(m, answer ? 33 : 1, ai, sizeof ai, body, sizeof body);
  ptMsgQWriteHeaderAll(m, sender, answer ? GenRep : MPPPEvt, n);
  return ptPktTxMakeAndSendPkt(m, answer ? 0x44 : 0x04, 0);
}

// Mend: what waits for an acknowledgement is bounded per destination and in
// all, and what received requests ask for more tightly still, so that it
// never takes the room of the gateway's own packets. Past a bound a packet
// is refused before it is sent, counted and logged (not every time).
TEST_F(PtRBufTest, BoundsPerDestinationInAllAndForAnswers) {
  // The send socket and the own address the receiver checks, and what is
  // printed, for this case only.
  struct Sender {
    int saved = g_siPktRxSocket;
    uint32_t saved_ip = g_ulPtLocalIPAddr;
    std::string out;
    bool capturing = true;
    Sender(int fd) {
      g_siPktRxSocket = fd;
      g_ulPtLocalIPAddr = kPeer;
      testing::internal::CaptureStdout();
    }
    std::string printed() {
      if (capturing) out = testing::internal::GetCapturedStdout();
      capturing = false;
      return out;
    }
    ~Sender() {
      printed();
      g_siPktRxSocket = saved;
      g_ulPtLocalIPAddr = saved_ip;
    }
  } sender(tx_.fd);
  // A drop line of an earlier case may still hold its 10 s window.
  sim::clock_advance_ns(10000 * 1000000ull);
  struct Burst {
    uint8_t sender;
    uint32_t dests, each;
  };
  struct Case {
    const char* what;
    std::vector<Burst> bursts;
    int kept, dropped;
    size_t sent;  // first sends: one per destination that has a packet kept
  };
  const uint8_t own = 0, answer = kPtRxSenderId;
  const Case cases[] = {
      {"own packets to one address", {{own, 1, 300}}, kPtTxRBufMaxPerDest, 300 - kPtTxRBufMaxPerDest, 1},
      {"own packets in all", {{own, 5, 256}}, kPtTxRBufMaxAll, 5 * 256 - kPtTxRBufMaxAll, 4},
      {"answers to one address", {{answer, 1, 20}}, kPtTxRBufMaxAnswersPerDest, 20 - kPtTxRBufMaxAnswersPerDest, 1},
      {"answers in all, then own packets still kept",
       {{answer, 20, 16}, {own, 1, 10}},
       kPtTxRBufMaxAnswers + 10,
       20 * 16 - kPtTxRBufMaxAnswers,
       16 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ptPktTxTermRBuf();
    ptPktTxInitRBuf();
    uint32_t drops0 = g_ulPtTxRBufDrops.load();
    int refused = 0;
    uint32_t base = kPeer + 1;
    for (const Burst& b : c.bursts) {
      for (uint32_t d = 0; d < b.dests; ++d)
        for (uint32_t k = 0; k < b.each; ++k) refused += build_reliable(b.sender, base + d, rx_.port) != 0;
      base += b.dests;
    }
    EXPECT_EQ(ptPktTxRBufCount(0).all, c.kept);
    EXPECT_EQ(refused, c.dropped);
    EXPECT_EQ(g_ulPtTxRBufDrops.load() - drops0, static_cast<uint32_t>(c.dropped));
    // one packet in flight per destination; the others wait unsent
    EXPECT_EQ(initial().size(), c.sent);
  }

  // The packets kept keep their schedule: to one address, the first is sent
  // five times and given up at 1100 ms, when the next one goes out.
  ptPktTxTermRBuf();
  ptPktTxInitRBuf();
  std::vector<uint16_t> seqs;
  for (int k = 0; k < 300; ++k) {
    uint16_t next = static_cast<uint16_t>(g_usPktTxMsgSeqNo + 1);
    if (build_reliable(own, kPeer, rx_.port) == 0) seqs.push_back(next);
  }
  ASSERT_EQ(seqs.size(), static_cast<size_t>(kPtTxRBufMaxPerDest));
  std::vector<Arrival> got = initial();
  std::vector<Arrival> later = run(1110);
  got.insert(got.end(), later.begin(), later.end());
  uint16_t a = seqs[0], b = seqs[1];
  EXPECT_EQ(got, (std::vector<Arrival>{{0, a}, {300, a}, {470, a}, {660, a}, {870, a}, {1100, b}}));
  EXPECT_EQ(build_reliable(own, kPeer, rx_.port), 0) << "room again after the give-up";
  EXPECT_NE(build_reliable(own, kPeer, rx_.port), 0);

  // All those drops made one line; 10 s later the next drop makes another,
  // with the count so far.
  sim::clock_advance_ns(10000 * 1000000ull);
  EXPECT_NE(build_reliable(own, kPeer, rx_.port), 0);
  std::string out = sender.printed();
  std::vector<std::string> lines;
  for (size_t at = 0; (at = out.find("ptPktTx: reliable packet to", at)) != std::string::npos; ++at)
    lines.push_back(out.substr(at, out.find('\r', at) - at));
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0], "ptPktTx: reliable packet to 127.0.0.2 dropped: too many wait for that address (1 dropped)");
  EXPECT_EQ(lines[1], "ptPktTx: reliable packet to 127.0.0.1 dropped: too many wait for that address (" +
                          std::to_string(g_ulPtTxRBufDrops.load()) + " dropped)");
}

// Stand-in packets straight in the store (no timers) for the ring tests.
PtTxRBufRecord* store_packet(uint16_t payload, uint16_t seq) {
  PtTxRBufRecord* r = ptPktTxRBufReserveSpace(payload);
  if (!r) return nullptr;
  uint8_t* p = r->packet();
  p[4] = static_cast<uint8_t>(payload >> 8);
  p[5] = static_cast<uint8_t>(payload);
  p[6] = static_cast<uint8_t>(seq >> 8);
  p[7] = static_cast<uint8_t>(seq);
  r->interval = kPtTxFirstInterval;
  ptPktTxRBufRegisterWithReservedSpace(r);
  return r;
}

TEST_F(PtRBufTest, RingWrapsWithMarkAndDrainsOldestFirst) {
  PtTxStcRBufInfo& i = g_strTxStcRBufInfo;
  std::vector<PtTxRBufRecord*> recs;
  // 19 records of 1060 bytes fill 20140 bytes; 339 are left before the end.
  for (uint16_t k = 0; k < 19; ++k) recs.push_back(store_packet(1006, static_cast<uint16_t>(k + 1)));
  ASSERT_EQ(i.fill - i.begin, 19 * 1060);
  // Freeing a younger record first does not move the drain pointer.
  EXPECT_EQ(ptPktTxRBufRemoveNode(recs[1]), 1);
  EXPECT_EQ(ptPktTxRBufRemoveNode(recs[1]), 1) << "a second removal has no effect";
  EXPECT_EQ(i.drain, i.begin);
  // The oldest one's removal reclaims both.
  ptPktTxRBufRemoveNode(recs[0]);
  EXPECT_EQ(i.drain - i.begin, 1060);
  ptPktTxRBufRemoveNode(recs[2]);
  EXPECT_EQ(i.drain - i.begin, 3 * 1060);
  // The next record does not fit before the end: it goes to begin and the
  // tail is marked with zeros.
  uint8_t* old_fill = i.fill;
  PtTxRBufRecord* w = store_packet(1006, 100);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(w), i.begin);
  EXPECT_TRUE(ptPktTxStcCheckRangeClean(old_fill, 16));
  EXPECT_TRUE(ptPktTxStcInRing(w));
  // The ring is full now (3 free slots taken by one, two left, etc.): a
  // record that fits nowhere goes to the heap.
  store_packet(1006, 101);
  PtTxRBufRecord* h = store_packet(1006, 102);
  EXPECT_FALSE(ptPktTxStcInRing(h));
  EXPECT_EQ(ptPktTxDynRecordCount(), 1);
  ptPktTxRBufRemoveNode(h);
  EXPECT_EQ(ptPktTxDynRecordCount(), 0);
  // Freeing the tail records: the drain pointer follows the mark to begin.
  for (size_t k = 3; k < recs.size(); ++k) ptPktTxRBufRemoveNode(recs[k]);
  EXPECT_EQ(i.drain, i.begin);
}

// Mend: a reset of either side of the store kills the timers of the
// records it drops; their expiry must touch nothing (ASan watches the heap).
TEST_F(PtRBufTest, ResetKillsTheTimersOfDroppedRecords) {
  // Ring full of packets in flight to many destinations, then heap ones.
  std::vector<uint16_t> seqs;
  for (uint32_t k = 0; k < 22; ++k) seqs.push_back(send_reliable(tx_.fd, kPeer + k, rx_.port, 1006));
  EXPECT_GE(ptPktTxDynRecordCount(), 2);
  initial();
  // Break the links of a heap record: its removal resets the heap side.
  PtTxRBufRecord* heap_first = g_strTxDynRBufInfo.first;
  PtTxRBufRecord* heap_second = g_strTxDynRBufInfo.last;
  {
    std::lock_guard<std::mutex> send(g_tPktTxSema);
    g_strTxDynRBufInfo.first = heap_second;  // heap_second now has a predecessor while first
    ptPktTxRBufRemoveNode(heap_second);
  }
  EXPECT_EQ(ptPktTxDynRecordCount(), 0);
  for (PtTmrNode* n = g_pstrTmrRegHead; n; n = n->next) {
    EXPECT_NE(n->ptr, heap_first);
    EXPECT_NE(n->ptr, heap_second);
  }
  // Break a ring record's links: the ring side resets and its timers go.
  {
    std::lock_guard<std::mutex> send(g_tPktTxSema);
    PtTxRBufRecord* r = g_strTxStcRBufInfo.last;
    r->prev = 0;
    ptPktTxRBufRemoveNode(r);
  }
  EXPECT_EQ(g_pstrTmrRegHead, nullptr);
  EXPECT_TRUE(run(1500).empty()) << "no dropped record is sent again";
  EXPECT_TRUE(store_empty());
}

TEST_F(PtRBufTest, StopOfTheStoreKillsItsTimers) {
  for (uint32_t k = 0; k < 25; ++k) send_reliable(tx_.fd, kPeer + k, rx_.port, 1006);
  EXPECT_GT(ptPktTxDynRecordCount(), 0);
  ptPktTxTermRBuf();
  EXPECT_EQ(g_pstrTmrRegHead, nullptr);
  EXPECT_EQ(ptPktTxDynRecordCount(), 0);
  ptPktTxInitRBuf();
  initial();
  EXPECT_TRUE(run(1200).empty());
}

// Clearing the heap side frees every heap record and kills their timers;
// the ring's records, their timers and their sends stay.
TEST_F(PtRBufTest, HeapClearLeavesTheRing) {
  std::vector<uint16_t> seqs;
  for (uint32_t k = 0; k < 22; ++k) seqs.push_back(send_reliable(tx_.fd, kPeer + k, rx_.port, 1006));
  int heap = ptPktTxDynRecordCount();
  ASSERT_GE(heap, 2);
  EXPECT_EQ(initial().size(), seqs.size());
  {
    std::lock_guard<std::mutex> send(g_tPktTxSema);
    ptPktTxDynClearNodes();
  }
  EXPECT_EQ(ptPktTxDynRecordCount(), 0);
  EXPECT_EQ(g_strTxDynRBufInfo.first, nullptr);
  EXPECT_EQ(g_strTxDynRBufInfo.last, nullptr);
  int timers = 0;
  for (PtTmrNode* n = g_pstrTmrRegHead; n; n = n->next) {
    EXPECT_TRUE(ptPktTxStcInRing(n->ptr)) << "no timer of a freed heap record is left";
    ++timers;
  }
  EXPECT_EQ(timers, static_cast<int>(seqs.size()) - heap);
  {
    std::lock_guard<std::mutex> send(g_tPktTxSema);
    ptPktTxDynClearNodes();  // an empty heap: nothing changes
  }
  EXPECT_EQ(g_strTxDynRBufInfo.first, nullptr);
  // The ring's packets are sent again at 300 ms, the heap's (the last ones
  // stored) never.
  std::vector<uint16_t> again;
  for (const Arrival& a : run(300)) again.push_back(a.seq);
  std::sort(again.begin(), again.end());
  std::vector<uint16_t> ring(seqs.begin(), seqs.end() - heap);
  std::sort(ring.begin(), ring.end());
  EXPECT_EQ(again, ring);
}

// Lock order under load (run under ThreadSanitizer too): senders take send,
// then timer and store locks; the timer thread's callbacks take send, then
// timer and store; ACKs take send, then timer (released), then store; NAKs
// take the timer lock alone. Nothing takes send while holding timer.
class PtRBufConcurrency : public testing_board::BoardTest {};

TEST_F(PtRBufConcurrency, SendersTimersAcksAndNaks) {
  ASSERT_EQ(ptTmrInitialize(), 0);
  ASSERT_EQ(ptPktTxInitRBuf(), 0);
  Udp tx, rx;
  std::atomic<bool> stop{false};
  std::atomic<uint16_t> last_seq{0};
  // The driven clock runs about 50 times faster than real time.
  sim::clock_drive(true);
  std::thread clock([&] {
    while (!stop) {
      sim::clock_advance_ns(5 * 1000000ull);
      usleep(100);
    }
  });

  std::thread timers([&] {
    while (!stop) {
      ptTmrAppTimerProcess();
      rx.drain();
      ptTmrMSleep(1);
    }
  });
  std::thread acks([&] {
    unsigned k = 0;
    while (!stop) {
      uint16_t s = last_seq.load();
      if (s) (k++ % 3) ? ptTmrKillReTxDrct(raw_seq(s), 0) : ptTmrPrioReTxDrct(raw_seq(s), 0);
      ptTmrMSleep(1);
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < 2; ++t)
    senders.emplace_back([&, t] {
      for (int k = 0; k < 300; ++k) {
        uint16_t s = send_reliable(tx.fd, kPeer + static_cast<uint32_t>(k % 5), rx.port,
                                   static_cast<uint16_t>((k * 37 + t) % 1006));
        last_seq = s;
        if (k % 50 == 0) ptTmrMSleep(2);
      }
    });
  for (auto& s : senders) s.join();
  // Everything left is given up within about 1.1 s of driven time per
  // packet in flight; wait until the list is empty.
  for (int k = 0; k < 15000; ++k) {
    {
      std::lock_guard<std::mutex> lk(g_tTmrSema);
      if (!g_pstrTmrRegHead) break;
    }
    ptTmrMSleep(2);
  }
  stop = true;
  timers.join();
  acks.join();
  clock.join();
  sim::clock_drive(false);
  {
    std::lock_guard<std::mutex> lk(g_tTmrSema);
    EXPECT_EQ(g_pstrTmrRegHead, nullptr);
  }
  {
    std::lock_guard<std::mutex> lk(g_tRBufSema);
    EXPECT_EQ(g_strTxStcRBufInfo.first, nullptr);
    EXPECT_EQ(g_strTxStcRBufInfo.drain, g_strTxStcRBufInfo.fill);
  }
  EXPECT_EQ(ptPktTxDynRecordCount(), 0);
  ptPktTxTermRBuf();
  ptTmrTerminate();
}

}  // namespace
