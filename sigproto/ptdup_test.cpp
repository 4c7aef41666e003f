// Duplicate check on a driven clock.
#include "sigproto/ptdup.h"

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"

namespace {

class PtDupTest : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    sim::clock_drive(true);
    ptPktRxInitDChk();
  }
  void TearDown() override { sim::clock_drive(false); }
  static void after_ms(uint64_t ms) { sim::clock_advance_ns(ms * 1000000ull); }
};

constexpr uint32_t kPeer = 0xC6120001;  // byte sum odd: bucket 1

TEST_F(PtDupTest, RepeatsWithinTheWindow) {
  struct Step {
    uint64_t after_ms;
    uint32_t addr;
    uint16_t port, seq, cs;
    int want;
  } steps[] = {
      {0, kPeer, 5588, 10, 0x1111, 0},     // first packet
      {100, kPeer, 5588, 10, 0x1111, 1},   // repeat
      {0, kPeer, 5588, 10, 0x2222, 0},     // other checksum: new, entry takes it
      {0, kPeer, 5588, 10, 0x2222, 1},
      {0, kPeer, 6254, 10, 0x2222, 0},     // other port: another sender
      {0, kPeer, 5588, 11, 0x2222, 0},     // entry replaced by the last packet
      {2999, kPeer, 5588, 11, 0x2222, 1},  // refreshed by the repeat
      {1000, kPeer, 5588, 11, 0x2222, 1},
      {1000, kPeer, 5588, 11, 0x2222, 1},  // three copies 1 s apart
      {3000, kPeer, 5588, 11, 0x2222, 0},  // 3000 ms: expired
  };
  int i = 0;
  for (const Step& s : steps) {
    after_ms(s.after_ms);
    EXPECT_EQ(ptPktRxCheckDupMsg(s.addr, s.port, s.seq, s.cs), s.want) << "step " << i;
    ++i;
  }
}

// Whether an entry may take the packet from kPeer:5588, sequence 10,
// checksum 0x1111, and whether it holds that very packet.
TEST_F(PtDupTest, EntryAvailableForThePacket) {
  struct Case {
    const char* name;
    uint32_t addr;
    uint16_t port, seq, cs;
    uint64_t age_ms;
    bool available;
    int dup;
  } cases[] = {
      {"empty", 0, 0, 0, 0, 0, true, 0},
      {"same packet", kPeer, 5588, 10, 0x1111, 2999, true, 1},
      {"same packet expired", kPeer, 5588, 10, 0x1111, 3000, true, 0},
      {"same sender, other sequence", kPeer, 5588, 11, 0x1111, 0, true, 0},
      {"same sender, other checksum", kPeer, 5588, 10, 0x2222, 0, true, 0},
      {"same address, other port", kPeer, 6254, 10, 0x1111, 0, false, 0},
      {"other sender", kPeer + 2, 5588, 10, 0x1111, 2999, false, 0},
      {"other sender expired", kPeer + 2, 5588, 10, 0x1111, 3000, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t us = bsp::mono_ns() / 1000;
    PtDChkNode n{c.addr, c.port, c.seq, c.cs, static_cast<int32_t>(us / 1000000), static_cast<int32_t>(us % 1000000),
                 nullptr};
    after_ms(c.age_ms);
    int dup = 0;
    EXPECT_EQ(ptPktRxCheckDChkNodeAvailable(&n, kPeer, 5588, 10, 0x1111, &dup), c.available);
    EXPECT_EQ(dup, c.dup);
  }
}

// The entry a packet goes to: the bucket's own when it is free for reuse,
// else a new one at the chain's end; the sender's older chained entry goes.
TEST_F(PtDupTest, EntryForThePacket) {
  // What the check stores in the entry it was given.
  auto fill = [](PtDChkNode* n, uint32_t addr, uint16_t seq, uint16_t cs) {
    uint64_t us = bsp::mono_ns() / 1000;
    n->srcAddr = addr;
    n->srcPort = 5588;
    n->seqNo = seq;
    n->checksum = cs;
    n->sec = static_cast<int32_t>(us / 1000000);
    n->usec = static_cast<int32_t>(us % 1000000);
  };
  const uint32_t a = kPeer, b = kPeer + 2, c = kPeer + 4;  // all bucket 1
  ptPktRxCheckDupMsg(a, 5588, 1, 1);  // the bucket's own entry
  ptPktRxCheckDupMsg(b, 5588, 1, 1);  // chained (pool)
  PtDChkNode* head = &g_astrDChkHashTab[1];
  PtDChkNode* b_old = head->next;
  ASSERT_NE(b_old, nullptr);
  EXPECT_EQ(b_old->srcAddr, b);

  int dup = -1;
  PtDChkNode* e = ptPktRxGetFreeDChkNodeWithCheck(1, b, 5588, 1, 1, &dup);
  EXPECT_EQ(dup, 1) << "b's entry held this packet";
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e, head);
  EXPECT_EQ(e->srcAddr, 0u) << "handed out zero-filled";
  EXPECT_EQ(head->next, e) << "b's old entry released, the new one appended";
  EXPECT_EQ(e->next, nullptr);
  EXPECT_EQ(head->srcAddr, a);
  fill(e, b, 1, 1);

  e = ptPktRxGetFreeDChkNodeWithCheck(1, a, 5588, 2, 2, &dup);
  EXPECT_EQ(e, head) << "a's own entry is taken again";
  EXPECT_EQ(dup, 0);
  EXPECT_EQ(head->srcAddr, 0u) << "cleared";
  EXPECT_NE(head->next, nullptr) << "the chain stays";
  fill(head, a, 2, 2);

  // A third sender: a new entry behind b's.
  PtDChkNode* b_entry = head->next;
  e = ptPktRxGetFreeDChkNodeWithCheck(1, c, 5588, 1, 1, &dup);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(b_entry->next, e);
  EXPECT_EQ(dup, 0);
}

TEST_F(PtDupTest, OneEntryPerSenderPoolThenHeap) {
  EXPECT_EQ(ptPktRxGetHashIndex(0x01010101), 0);
  EXPECT_EQ(ptPktRxGetHashIndex(0x01010100), 1);
  // Bucket 0: its own entry and the three pool entries, then the heap.
  const uint32_t even[] = {0x0A000002, 0x0A000004, 0x0A000006, 0x0A000008, 0x0A00000A, 0x0A00000C};
  for (uint32_t a : even) EXPECT_EQ(ptPktRxCheckDupMsg(a, 5588, 1, 1), 0);
  EXPECT_EQ(g_pstrDChkStcFreeList, nullptr);
  EXPECT_EQ(ptPktRxDChkHeapCount(), 2);
  // Every sender is remembered, and only once.
  for (uint32_t a : even) EXPECT_EQ(ptPktRxCheckDupMsg(a, 5588, 1, 1), 1);
  int entries = 0;
  for (PtDChkNode* n = &g_astrDChkHashTab[0]; n; n = n->next) entries += n->srcAddr != 0;
  EXPECT_EQ(entries, 6);
  EXPECT_EQ(ptPktRxDChkHeapCount(), 2);

  // Expired chained entries are released by later checks (the bucket's own
  // entry keeps its chain when it is reused).
  after_ms(3000);
  EXPECT_EQ(ptPktRxCheckDupMsg(even[0], 5588, 2, 2), 0);
  EXPECT_EQ(ptPktRxDChkHeapCount(), 0);
  int left = 0;
  for (PtDChkNode* n = g_pstrDChkStcFreeList; n; n = n->next) ++left;
  EXPECT_EQ(left, 3);
}

TEST_F(PtDupTest, SweepOfTheOtherBucketEverySixthCheck) {
  // Two chained senders in bucket 1.
  for (uint32_t a : {0x0A000001u, 0x0A000003u, 0x0A000005u}) ptPktRxCheckDupMsg(a, 1, 1, 1);
  after_ms(3000);
  g_ssDChkExpCheckInterval = 0;
  // Checks of bucket 0 only: the sixth one sweeps bucket 1's chain.
  for (int i = 0; i < 5; ++i) ptPktRxCheckDupMsg(0x0A000002, 1, static_cast<uint16_t>(i), 1);
  EXPECT_NE(g_astrDChkHashTab[1].next, nullptr);
  ptPktRxCheckDupMsg(0x0A000002, 1, 9, 1);
  EXPECT_EQ(g_astrDChkHashTab[1].next, nullptr);
  EXPECT_EQ(g_astrDChkHashTab[1].srcAddr, 0x0A000001u) << "the bucket's own entry stays";
}

}  // namespace
