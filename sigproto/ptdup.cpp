// Duplicate check of received reliable packets.
#include "sigproto/ptdup.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "board/bsp.h"

// Recognises a repeated packet by keeping the last one from each sender. A check hashes the
// address to a bucket, walks its chain, releases entries that are stale or belong to the same
// sender, and stores the packet in the bucket's own entry or in a new one at the chain's end. New
// entries come from the static pool first and from the heap once that is used up. The state is
// global and unlocked, so calls must not overlap, and the pool can serve only after
// ptPktRxInitDChk has built its free list.
PtDChkNode g_astrDChkHashTab[kPtDChkBuckets];
PtDChkNode g_astrDChkStcPool[kPtDChkPoolSize];
PtDChkNode* g_pstrDChkStcFreeList = nullptr;
int16_t g_ssDChkExpCheckInterval = 0;
int16_t g_ssDChkExpCheckIdx = 0;

namespace {
int g_heap_count = 0;

bool in_pool(const PtDChkNode* n) {
  return n >= g_astrDChkStcPool && n < g_astrDChkStcPool + kPtDChkPoolSize;
}
bool in_table(const PtDChkNode* n) { return n >= g_astrDChkHashTab && n < g_astrDChkHashTab + kPtDChkBuckets; }

void now(int32_t* sec, int32_t* usec) {
  uint64_t us = bsp::mono_ns() / 1000u;
  *sec = static_cast<int32_t>(us / 1000000u);
  *usec = static_cast<int32_t>(us % 1000000u);
}

// Clears an entry's contents; a bucket's own entry keeps its chain.
void clear_entry(PtDChkNode* n) {
  PtDChkNode* next = n->next;
  std::memset(n, 0, sizeof *n);
  if (in_table(n)) n->next = next;
}

}  // namespace

void ptPktRxInitDChk() {
  // Heap entries left by an earlier start are freed, not lost.
  for (PtDChkNode& b : g_astrDChkHashTab)
    for (PtDChkNode* n = b.next; n;) {
      PtDChkNode* next = n->next;
      // Pool entries are refused here with -1 and left alone; the memset below resets them.
      ptPktRxFreeDynDChkNode(n);
      n = next;
    }
  std::memset(g_astrDChkHashTab, 0, sizeof g_astrDChkHashTab);
  std::memset(g_astrDChkStcPool, 0, sizeof g_astrDChkStcPool);
  g_pstrDChkStcFreeList = nullptr;
  // Built from the last entry down, so entry 0 is handed out first.
  for (int i = kPtDChkPoolSize - 1; i >= 0; --i) {
    g_astrDChkStcPool[i].next = g_pstrDChkStcFreeList;
    g_pstrDChkStcFreeList = &g_astrDChkStcPool[i];
  }
  g_ssDChkExpCheckInterval = 0;
  g_ssDChkExpCheckIdx = 0;
}

int ptPktRxTermDChk(int value) { return value; }

int ptPktRxGetHashIndex(uint32_t addr) {
  // The sum is the same in either byte order. For 0xC6120001 it is 198 + 18 + 0 + 1 = 217, which
  // is odd, so bucket 1.
  unsigned sum = (addr & 0xFF) + (addr >> 8 & 0xFF) + (addr >> 16 & 0xFF) + (addr >> 24 & 0xFF);
  return static_cast<int>(sum % kPtDChkBuckets);
}

bool ptPktRxCheckDChkNodeExpired(const PtDChkNode* node) {
  if (!node) return true;
  int32_t sec, usec;
  now(&sec, &usec);
  // The microsecond part may be negative and then corrects the seconds: stored at 1 s 900000 us
  // and read at 4 s 800000 us, the age is 3000 - 100 = 2900 ms, not yet expired.
  int64_t ms = static_cast<int64_t>(sec - node->sec) * 1000 + (usec - node->usec) / 1000;
  return ms >= kPtDChkWindowMs;
}

// Starts behind the bucket's own entry, which is an array element and cannot be unlinked.
void ptPktRxDChkSupCleaningProc(int bucket) {
  PtDChkNode* prev = &g_astrDChkHashTab[bucket];
  PtDChkNode* n = prev->next;
  while (n) {
    PtDChkNode* next = n->next;
    if (n->srcAddr == 0 || ptPktRxCheckDChkNodeExpired(n)) {
      prev->next = next;
      ptPktRxFreeDChkNode(n);
    } else {
      prev = n;
    }
    n = next;
  }
}

bool ptPktRxCheckDChkNodeAvailable(const PtDChkNode* node, uint32_t addr, uint16_t port, uint16_t seq,
                                   uint16_t checksum, int* dup) {
  // Expiry is tested before the match, so an old copy of the same packet makes the entry available
  // without setting *dup.
  if (node->srcAddr == 0 || ptPktRxCheckDChkNodeExpired(node)) return true;
  if (node->srcAddr != addr || node->srcPort != port) return false;
  if (node->seqNo == seq && node->checksum == checksum) *dup = 1;
  return true;
}

PtDChkNode* ptPktRxGetFreeDChkNodeWithCheck(int bucket, uint32_t addr, uint16_t port, uint16_t seq,
                                            uint16_t checksum, int* dup) {
  *dup = 0;
  PtDChkNode* head = &g_astrDChkHashTab[bucket];
  bool head_free = ptPktRxCheckDChkNodeAvailable(head, addr, port, seq, checksum, dup);
  if (head_free) clear_entry(head);

  // The walk goes on even when the head is free: the sender may have an entry further down, which
  // must be released and may be the one that reveals the repeat.
  PtDChkNode* prev = head;
  for (PtDChkNode* n = head->next; n;) {
    PtDChkNode* next = n->next;
    if (ptPktRxCheckDChkNodeAvailable(n, addr, port, seq, checksum, dup)) {
      prev->next = next;
      ptPktRxFreeDChkNode(n);
    } else {
      prev = n;
    }
    n = next;
  }
  if (head_free) return head;
  PtDChkNode* entry = ptPktRxGetNewDChkNode();
  if (entry) prev->next = entry;  // prev is the chain's last entry now
  return entry;
}

int ptPktRxCheckDupMsg(uint32_t addr, uint16_t port, uint16_t seq, uint16_t checksum) {
  int bucket = ptPktRxGetHashIndex(addr);
  int16_t before = g_ssDChkExpCheckInterval++;
  // The old count runs from 0 to 5, so each sixth call sweeps, alternating between the two
  // buckets. The packet's own bucket is skipped because the lookup below cleans its chain anyway.
  if (before > 4) {
    g_ssDChkExpCheckInterval = 0;
    g_ssDChkExpCheckIdx = g_ssDChkExpCheckIdx ? 0 : 1;
    if (g_ssDChkExpCheckIdx != bucket) ptPktRxDChkSupCleaningProc(g_ssDChkExpCheckIdx);
  }

  int dup = 0;
  PtDChkNode* entry = ptPktRxGetFreeDChkNodeWithCheck(bucket, addr, port, seq, checksum, &dup);
  if (!entry) return 0;
  entry->srcAddr = addr;
  entry->srcPort = port;
  entry->seqNo = seq;
  entry->checksum = checksum;
  // A repeat also renews the time, so copies 1 s apart keep being recognised beyond 3000 ms from
  // the first.
  now(&entry->sec, &entry->usec);
  return dup;
}

PtDChkNode* ptPktRxGetNewStcDChkNode() {
  PtDChkNode* n = g_pstrDChkStcFreeList;
  if (!n) return nullptr;
  g_pstrDChkStcFreeList = n->next;
  std::memset(n, 0, sizeof *n);
  return n;
}

PtDChkNode* ptPktRxGetNewDynDChkNode() {
  auto* n = static_cast<PtDChkNode*>(std::calloc(1, sizeof(PtDChkNode)));
  if (n) ++g_heap_count;
  return n;
}

PtDChkNode* ptPktRxGetNewDChkNode() {
  PtDChkNode* n = ptPktRxGetNewStcDChkNode();
  return n ? n : ptPktRxGetNewDynDChkNode();
}

int ptPktRxFreeStcDChkNode(PtDChkNode* node) {
  if (!node || !in_pool(node)) return -1;
  std::memset(node, 0, sizeof *node);
  node->next = g_pstrDChkStcFreeList;
  g_pstrDChkStcFreeList = node;
  return 0;
}

int ptPktRxFreeDynDChkNode(PtDChkNode* node) {
  // Table and pool entries are static storage and must not reach free().
  if (!node || in_table(node) || in_pool(node)) return -1;
  std::free(node);
  --g_heap_count;
  return 0;
}

int ptPktRxFreeDChkNode(PtDChkNode* node) {
  if (in_pool(node)) return ptPktRxFreeStcDChkNode(node);
  return ptPktRxFreeDynDChkNode(node);
}

int ptPktRxDChkHeapCount() { return g_heap_count; }
