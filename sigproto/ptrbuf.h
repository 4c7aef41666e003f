// Retransmission store: reliable packets stay here until acknowledged or
// given up. A 20480-byte ring of variable-size records, reclaimed oldest
// first, with a heap list behind it when the ring is full.
//
// Locks: every caller that changes records holds the send lock
// g_tPktTxSema; g_tRBufSema is taken inside it and is never held together
// with the timer lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "sigproto/pthdr.h"

// Send descriptor filled by the transmit path.
struct PtTxRBufSend {
  int32_t sock;       // unicast or multicast signalling socket
  uint32_t dstAddr;   // host order
  uint16_t dstPort;   // host order
  uint8_t dstMac[6];
  uint16_t sendFlags; // PT_TX_SEND_*
  uint16_t pktLen;    // 14 + payload length
};
enum : uint16_t {
  PT_TX_SEND_MAC = 0x0001,
  PT_TX_SEND_MC = 0x0002,
  PT_TX_SEND_ANSWER = 0x0004,  // built in answer to a received request
};

// One stored packet; the packet (header and payload) follows the record
// head, and two spare bytes follow the payload. Ring records link by ring
// offset + 1 (0: none); heap records link through their heap block.
struct PtTxRBufRecord {
  uint16_t seq;       // header sequence as the two bytes stand; 0xFFFF: free
  uint16_t size;      // bytes occupied: 52 + payload, rounded up to 4
  uint16_t retries;   // sends still to come
  uint16_t interval;  // ms; 150 at the first send, +20 per retransmission
  uint32_t prev;
  uint32_t next;
  PtTxRBufSend send;

  uint8_t* packet() { return reinterpret_cast<uint8_t*>(this) + sizeof(PtTxRBufRecord); }
  const uint8_t* packet() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(PtTxRBufRecord); }
};
static_assert(sizeof(PtTxRBufRecord) == 36, "record head of the store's size accounting");

constexpr size_t kPtTxRBufSize = 20480;
constexpr uint16_t kPtTxRBufMinRec = 52;    // head + header + 2 spare bytes
constexpr uint16_t kPtTxRBufMaxRec = 1076;  // payload of 1024 bytes
constexpr uint16_t kPtTxRBufFree = 0xFFFF;
constexpr uint16_t kPtTxRetries = 4;
constexpr uint32_t kPtTxFirstTimerMs = 300;
constexpr uint16_t kPtTxFirstInterval = 150;
constexpr uint16_t kPtTxIntervalStep = 20;
constexpr uint16_t kPtTxMaxInterval = 300;

struct PtTxStcRBufInfo {
  PtTxRBufRecord* first;  // store list, oldest first
  PtTxRBufRecord* last;
  uint8_t* begin;
  uint8_t* drain;  // oldest record still occupying space
  uint8_t* fill;   // where the next record goes
  uint8_t* end;    // last byte: begin + 20479
};
struct PtTxDynRBufInfo {
  PtTxRBufRecord* first;
  PtTxRBufRecord* last;
};

// Bounds of what waits for an acknowledgement, in packets. The gateway's
// own traffic (one packet in flight per destination, the rest waiting
// behind it) has the first pair; what received requests ask for (NAT
// discovery and parameter replies, which anyone on the LAN can ask for at
// any rate) is held to the second as well, so that it never takes the room
// of the gateway's own packets. A packet past a bound is dropped before it
// is sent (g_ulPtTxRBufDrops, a log line).
constexpr int kPtTxRBufMaxPerDest = 256;
constexpr int kPtTxRBufMaxAll = 1024;
constexpr int kPtTxRBufMaxAnswersPerDest = 16;
constexpr int kPtTxRBufMaxAnswers = 256;

extern uint32_t g_aulTxStcRBuf[kPtTxRBufSize / 4];
extern PtTxStcRBufInfo g_strTxStcRBufInfo;
extern PtTxDynRBufInfo g_strTxDynRBufInfo;
extern std::mutex g_tRBufSema;

// Size of the record for a payload length (0 when too large).
uint16_t ptPktTxRBufRecSize(uint16_t payload_len);
// Header sequence of a packet as its two bytes stand (the timer value form).
uint16_t ptPktTxRBufPktSeq(const PtTxRBufRecord* rec);

int ptPktTxInitRBuf();
// Empties the store; timers of its records are killed. Takes the send lock.
int ptPktTxTermRBuf();
PtTxRBufRecord* ptPktTxRBufReserveSpace(uint16_t payload_len);
int ptPktTxRBufCancelReservedSpace(PtTxRBufRecord* rec);
int ptPktTxRBufRegisterWithReservedSpace(PtTxRBufRecord* rec);
PtTxRBufRecord* ptPktTxRBufInsertNode(PtTxRBufRecord* rec);
int ptPktTxRBufRemoveNode(PtTxRBufRecord* rec);
// As ptPktTxRBufRemoveNode, taking the send lock first.
int ptPktTxRBufRemoveNodeByUITxRBuf(PtTxRBufRecord* rec);
// Callback of every retransmission timer (receive thread).
int ptPktTxReTxTmrCB(uint32_t id, uint32_t value, void* rec);

// Ring side (store lock held).
void ptPktTxStcResetRBufInfoVar();
void ptPktTxStcClearNodes();
uint8_t* ptPktTxStcGetAndAdvFillPtr(uint16_t size);
void ptPktTxStcCheckAndAdvDrainPtr(PtTxRBufRecord* freed);
bool ptPktTxStcCheckRangeClean(const uint8_t* p, size_t n);
bool ptPktTxStcInRing(const void* p);
// Heap side: frees every heap record and empties the heap list, killing
// their retransmission timers first. The caller holds the send lock and
// not the store lock.
void ptPktTxDynClearNodes();
// Records on the heap (tests, diagnostics).
int ptPktTxDynRecordCount();

// Packets kept for retransmission (registered records), in all and to one
// destination, and of those the answers.
struct PtTxRBufCounts {
  int all, answers, dest, dest_answers;
};
PtTxRBufCounts ptPktTxRBufCount(uint32_t dst);
// True when one more reliable packet to dst (host order; answer: built in
// answer to a received request) stays within the bounds; otherwise the
// drop is counted and logged (the first, then at most one line per 10 s
// with the number dropped since). The caller holds the send lock.
bool ptPktTxRBufAdmit(uint32_t dst, bool answer);
// Reliable packets dropped at the bounds since the start.
extern std::atomic<uint32_t> g_ulPtTxRBufDrops;
