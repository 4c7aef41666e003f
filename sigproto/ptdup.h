// Duplicate check of received reliable packets: the last reliable packet of
// each sender (address and port), remembered for 3000 ms. Receive thread only.
#pragma once

#include <cstdint>

struct PtDChkNode {
  uint32_t srcAddr;  // as the source socket address gives it; 0: empty entry
  uint16_t srcPort;
  uint16_t seqNo;
  uint16_t checksum;
  int32_t sec;       // arrival time (monotonic clock)
  int32_t usec;
  PtDChkNode* next;
};

constexpr int kPtDChkBuckets = 2;
constexpr int kPtDChkPoolSize = 3;
constexpr int kPtDChkWindowMs = 3000;

extern PtDChkNode g_astrDChkHashTab[kPtDChkBuckets];
extern PtDChkNode g_astrDChkStcPool[kPtDChkPoolSize];
extern PtDChkNode* g_pstrDChkStcFreeList;
extern int16_t g_ssDChkExpCheckInterval;
extern int16_t g_ssDChkExpCheckIdx;

void ptPktRxInitDChk();
int ptPktRxTermDChk(int value);
// 1 when the packet repeats the sender's last reliable packet within the
// window, else 0; either way the sender's entry now describes this packet.
int ptPktRxCheckDupMsg(uint32_t addr, uint16_t port, uint16_t seq, uint16_t checksum);

// True when the entry is free for reuse: empty, expired, or the same
// sender's (address and port); sets *dup when it is the same sender's and
// holds this sequence number and checksum within the window.
bool ptPktRxCheckDChkNodeAvailable(const PtDChkNode* node, uint32_t addr, uint16_t port, uint16_t seq,
                                   uint16_t checksum, int* dup);
// The entry this packet is to be stored in: the bucket's own entry when it
// is free for reuse (cleared), else a new one appended to the chain; every
// reusable chained entry is released on the way, so a sender keeps one
// entry. *dup: 1 when an entry of the sender held this packet. Null when no
// entry can be had.
PtDChkNode* ptPktRxGetFreeDChkNodeWithCheck(int bucket, uint32_t addr, uint16_t port, uint16_t seq,
                                            uint16_t checksum, int* dup);
int ptPktRxGetHashIndex(uint32_t addr);
bool ptPktRxCheckDChkNodeExpired(const PtDChkNode* node);
void ptPktRxDChkSupCleaningProc(int bucket);
PtDChkNode* ptPktRxGetNewDChkNode();
PtDChkNode* ptPktRxGetNewStcDChkNode();
PtDChkNode* ptPktRxGetNewDynDChkNode();
int ptPktRxFreeDChkNode(PtDChkNode* node);
int ptPktRxFreeStcDChkNode(PtDChkNode* node);
int ptPktRxFreeDynDChkNode(PtDChkNode* node);
// Heap entries handed out and not yet freed (tests, diagnostics).
int ptPktRxDChkHeapCount();
