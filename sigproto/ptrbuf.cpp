// Retransmission store: the record ring, the heap list, the retransmission callback.
#include "sigproto/ptrbuf.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "board/bsp.h"
#include "platform/log.h"
#include "sigproto/ptkts.h"
#include "sigproto/pttimer.h"
#include "sigproto/pttx.h"

// Stores sent packets until they are acknowledged or given up, in a fixed ring first and on the
// heap when the ring has no room. A record is reserved, then registered in the list of its kind,
// and finally removed; on expiry the timer callback sends it again and replaces it with a copy
// that has its own timer. g_tRBufSema guards both lists, and where g_tPktTxSema is needed too it
// is taken first. When a list proves inconsistent it is reset: the victims are collected in a
// Dropped under the store lock, and finish_drop deals with their timers and memory after the lock
// is released.
alignas(8) uint32_t g_aulTxStcRBuf[kPtTxRBufSize / 4];
PtTxStcRBufInfo g_strTxStcRBufInfo;
PtTxDynRBufInfo g_strTxDynRBufInfo;
std::mutex g_tRBufSema;

namespace {
// A heap record lives in a block that carries its store-list links and
// the links of the list of every heap block, which a reset relies on: the
// store list it resets is the one found inconsistent.
struct DynBlock {
  DynBlock* prev;
  DynBlock* next;
  DynBlock* all_prev;
  DynBlock* all_next;
};
// The record follows the block header directly, so a header size that is a multiple of 8 keeps the
// record 8-byte aligned.
static_assert(sizeof(DynBlock) % 8 == 0);

// Counts blocks from allocation to free, so reserved but unregistered records are included, as are
// blocks detached by a reset until finish_drop frees them.
int g_dyn_count = 0;
DynBlock* g_dyn_all = nullptr;

void all_unlink(DynBlock* b) {
  if (b->all_prev)
    b->all_prev->all_next = b->all_next;
  else
    g_dyn_all = b->all_next;
  if (b->all_next) b->all_next->all_prev = b->all_prev;
  b->all_prev = b->all_next = nullptr;
}

// Valid for heap records only; a ring record has no block header in front of it.
DynBlock* block_of(PtTxRBufRecord* r) {
  return reinterpret_cast<DynBlock*>(reinterpret_cast<uint8_t*>(r) - sizeof(DynBlock));
}
PtTxRBufRecord* rec_of(DynBlock* b) {
  return b ? reinterpret_cast<PtTxRBufRecord*>(reinterpret_cast<uint8_t*>(b) + sizeof(DynBlock)) : nullptr;
}

uint8_t* ring_begin() { return reinterpret_cast<uint8_t*>(g_aulTxStcRBuf); }
// Ring links are byte offsets plus one, so that 0 can mean "none": the record at the very start
// has link 1, one at offset 64 has link 65.
PtTxRBufRecord* ring_rec(uint32_t link) {
  return link ? reinterpret_cast<PtTxRBufRecord*>(ring_begin() + (link - 1)) : nullptr;
}
uint32_t ring_link(const PtTxRBufRecord* r) {
  return r ? static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(r) - ring_begin()) + 1 : 0;
}

bool plausible(const PtTxRBufRecord* r) {
  return r->size >= kPtTxRBufMinRec && r->size <= kPtTxRBufMaxRec && r->interval >= kPtTxFirstInterval &&
         r->interval <= kPtTxMaxInterval;
}

// Records a reset dropped; their timers are killed and heap blocks freed
// once the store lock is released (the timer lock is never taken inside it).
struct Dropped {
  bool ring = false;
  DynBlock* heap = nullptr;  // detached heap list
};

// Compares addresses without reading through p. After a ring reset any pointer into the ring
// counts as dropped.
bool dropped_pred(const void* p, void* ctx) {
  auto* d = static_cast<Dropped*>(ctx);
  if (d->ring && ptPktTxStcInRing(p)) return true;
  for (DynBlock* b = d->heap; b; b = b->next)
    if (rec_of(b) == p) return true;
  return false;
}

void finish_drop(Dropped& d) {
  if (!d.ring && !d.heap) return;
  // Timers go first: the predicate walks d.heap, so its blocks must still exist, and no timer may
  // be left pointing at freed memory.
  ptTmrKillReTxIf(dropped_pred, &d);
  for (DynBlock* b = d.heap; b;) {
    DynBlock* next = b->next;
    std::free(b);
    --g_dyn_count;
    b = next;
  }
  d = Dropped{};
}

void ptPktTxDynResetRBufInfoVar() { g_strTxDynRBufInfo = {}; }

void reset_ring(Dropped& d) {
  ptPktTxStcClearNodes();
  ptPktTxStcResetRBufInfoVar();
  d.ring = true;
}

// Detaches every heap block but keep into d and empties the heap list.
void reset_heap(Dropped& d, DynBlock* keep = nullptr) {
  for (DynBlock* b = g_dyn_all; b;) {
    // Saved beforehand because all_unlink clears all_next. The next link is then reused to chain
    // the block into d.heap.
    DynBlock* next = b->all_next;
    if (b != keep) {
      all_unlink(b);
      b->next = d.heap;
      d.heap = b;
    }
    b = next;
  }
  ptPktTxDynResetRBufInfoVar();
}

// ---- ring side ----

PtTxRBufRecord* ptPktTxStcReserveSpace(uint16_t size) {
  uint8_t* p = ptPktTxStcGetAndAdvFillPtr(size);
  if (!p) return nullptr;
  auto* r = reinterpret_cast<PtTxRBufRecord*>(p);
  std::memset(r, 0, sizeof *r);
  // A reserved record carries the free mark until registration writes its packet's sequence number
  // over it.
  r->seq = kPtTxRBufFree;
  r->size = size;
  return r;
}

int ptPktTxStcRegisterWithReservedSpace(PtTxRBufRecord* r, Dropped& d) {
  PtTxStcRBufInfo& i = g_strTxStcRBufInfo;
  if (i.first && !i.last) {
    reset_ring(d);
    return 0;
  }
  r->next = 0;
  r->prev = ring_link(i.last);
  if (i.last)
    i.last->next = ring_link(r);
  else
    i.first = r;
  i.last = r;
  return 0;
}

int ptPktTxStcRemoveNode(PtTxRBufRecord* r, Dropped& d) {
  PtTxStcRBufInfo& i = g_strTxStcRBufInfo;
  // A record already marked free has been removed before, so a repeated removal changes nothing.
  if (r->seq == kPtTxRBufFree) return 1;
  r->seq = kPtTxRBufFree;
  // A record without a predecessor must be the first one, and one with a predecessor must not be;
  // anything else means that the list and the record disagree.
  bool bad = (r->prev == 0 && i.first != r) || (r->prev != 0 && i.first == r);
  if (bad) {
    if (plausible(r)) reset_ring(d);
    return 1;
  }
  PtTxRBufRecord* prev = ring_rec(r->prev);
  PtTxRBufRecord* next = ring_rec(r->next);
  if (prev)
    prev->next = r->next;
  else
    i.first = next;
  if (next)
    next->prev = r->prev;
  else
    i.last = prev;
  r->prev = r->next = 0;
  ptPktTxStcCheckAndAdvDrainPtr(r);
  return 1;
}

// ---- heap side ----

PtTxRBufRecord* ptPktTxDynReserveSpace(uint16_t size) {
  auto* b = static_cast<DynBlock*>(std::calloc(1, sizeof(DynBlock) + size));
  if (!b) return nullptr;
  ++g_dyn_count;
  b->all_next = g_dyn_all;
  if (g_dyn_all) g_dyn_all->all_prev = b;
  g_dyn_all = b;
  PtTxRBufRecord* r = rec_of(b);
  r->seq = kPtTxRBufFree;
  r->size = size;
  return r;
}

void dyn_free(PtTxRBufRecord* r) {
  all_unlink(block_of(r));
  std::free(block_of(r));
  --g_dyn_count;
}

int ptPktTxDynRegisterWithReservedSpace(PtTxRBufRecord* r, Dropped& d) {
  PtTxDynRBufInfo& i = g_strTxDynRBufInfo;
  DynBlock* b = block_of(r);
  int rc = 0;
  if (i.first && !i.last) {
    // b is already on the list of every block, so it has to be spared by name. After the reset it
    // becomes the only registered entry.
    reset_heap(d, b);
    rc = -1;
  }
  b->next = nullptr;
  b->prev = i.last ? block_of(i.last) : nullptr;
  if (i.last)
    block_of(i.last)->next = b;
  else
    i.first = r;
  i.last = r;
  return rc;
}

int ptPktTxDynRemoveNode(PtTxRBufRecord* r, Dropped& d) {
  PtTxDynRBufInfo& i = g_strTxDynRBufInfo;
  if (r->seq == kPtTxRBufFree) return 1;
  r->seq = kPtTxRBufFree;
  DynBlock* b = block_of(r);
  bool bad = (!b->prev && i.first != r) || (b->prev && i.first == r);
  if (bad) {
    // The reset detaches r's own block along with the others, so it must not be freed here;
    // finish_drop does that.
    reset_heap(d);
    return 1;
  }
  if (b->prev)
    b->prev->next = b->next;
  else
    i.first = rec_of(b->next);
  if (b->next)
    b->next->prev = b->prev;
  else
    i.last = rec_of(b->prev);
  dyn_free(r);
  return 1;
}

// -1 for a record outside the ring, which the heap side then takes.
int ptPktTxStcCancelReservedSpace(PtTxRBufRecord* r) {
  if (!ptPktTxStcInRing(r)) return -1;
  r->seq = kPtTxRBufFree;
  r->prev = r->next = 0;
  ptPktTxStcCheckAndAdvDrainPtr(r);
  return 0;
}

int ptPktTxDynCancelReservedSpace(PtTxRBufRecord* r) {
  if (!r) return -1;
  // A reserved record is not yet in the store list, so leaving the list of every block is enough.
  dyn_free(r);
  return 0;
}

// Copies the record, packet header and payload. The copied ring links are stale until registration
// overwrites them; heap links lie in the block header and are not touched.
PtTxRBufRecord* copy_to(PtTxRBufRecord* src, PtTxRBufRecord* dst, size_t payload) {
  uint16_t size = dst->size;
  std::memcpy(dst, src, kPtTxRBufMinRec + payload);
  dst->size = size;
  return dst;
}

// A copy of src (its size and sequence already set) appended to the list
// of its kind; null when that side has no room.
PtTxRBufRecord* ptPktTxStcInsertNode(PtTxRBufRecord* src, size_t payload, Dropped& d) {
  PtTxRBufRecord* r = ptPktTxStcReserveSpace(src->size);
  if (!r) return nullptr;
  ptPktTxStcRegisterWithReservedSpace(copy_to(src, r, payload), d);
  return r;
}
PtTxRBufRecord* ptPktTxDynInsertNode(PtTxRBufRecord* src, size_t payload, Dropped& d) {
  PtTxRBufRecord* r = ptPktTxDynReserveSpace(src->size);
  if (!r) return nullptr;
  ptPktTxDynRegisterWithReservedSpace(copy_to(src, r, payload), d);
  return r;
}
}  // namespace

// ---- sizes ----

uint16_t ptPktTxRBufRecSize(uint16_t payload_len) {
  // Rounds up to a multiple of 4, so a sum of 101 gives (101 + 3) & ~3 = 104. A result of 0 tells
  // the callers that the payload is too long to store.
  uint32_t size = (kPtTxRBufMinRec + static_cast<uint32_t>(payload_len) + 3u) & ~3u;
  return size > kPtTxRBufMaxRec ? 0 : static_cast<uint16_t>(size);
}

uint16_t ptPktTxRBufPktSeq(const PtTxRBufRecord* rec) {
  uint16_t s;
  std::memcpy(&s, rec->packet() + PT_HDR_OFF_SEQ, 2);
  return s;
}

namespace {
uint16_t pkt_payload_len(const PtTxRBufRecord* r) {
  const uint8_t* h = r->packet();
  // The length field is stored high byte first: 0x01 0x2C is 300.
  return static_cast<uint16_t>(h[PT_HDR_OFF_LEN] << 8 | h[PT_HDR_OFF_LEN + 1]);
}
}  // namespace

// ---- ring internals (store lock held) ----

void ptPktTxStcResetRBufInfoVar() {
  PtTxStcRBufInfo& i = g_strTxStcRBufInfo;
  i.first = i.last = nullptr;
  i.begin = ring_begin();
  i.drain = i.fill = i.begin;
  // end is the last byte of the ring, not one past it. With drain equal to fill the ring is empty.
  i.end = i.begin + kPtTxRBufSize - 1;
}

void ptPktTxStcClearNodes() { std::memset(g_aulTxStcRBuf, 0, sizeof g_aulTxStcRBuf); }

// The address alone decides whether a record belongs to the ring or the heap; no flag in the
// record says so.
bool ptPktTxStcInRing(const void* p) {
  auto* b = static_cast<const uint8_t*>(p);
  return b >= ring_begin() && b < ring_begin() + kPtTxRBufSize;
}

bool ptPktTxStcCheckRangeClean(const uint8_t* p, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (p[k]) return false;
  return true;
}

// Finds size bytes in a row and never splits a record across the ring's end. The comparisons are
// strict because fill must not land on drain, which would read as empty: with drain 100 bytes past
// begin, a wrapped request for 100 is refused and one for 96 succeeds.
uint8_t* ptPktTxStcGetAndAdvFillPtr(uint16_t size) {
  PtTxStcRBufInfo& i = g_strTxStcRBufInfo;
  if (i.drain <= i.fill) {
    if (i.end - i.fill > size) {
      uint8_t* r = i.fill;
      i.fill += size;
      return r;
    }
    if (i.drain - i.begin > size) {
      // The rest of the ring is skipped. Zeroing up to 16 bytes of it lets
      // ptPktTxStcCheckAndAdvDrainPtr recognise it later as a gap and wrap as well.
      size_t mark = static_cast<size_t>(i.end - i.fill);
      if (mark > 16) mark = 16;
      if (mark) std::memset(i.fill, 0, mark);
      // The ring was empty, so drain follows to the start, where the next record to be reclaimed
      // will be.
      if (i.drain == i.fill) i.drain = i.begin;
      i.fill = i.begin + size;
      return i.begin;
    }
    return nullptr;
  }
  if (i.drain - i.fill > size) {
    uint8_t* r = i.fill;
    i.fill += size;
    return r;
  }
  return nullptr;
}

// Space comes back in ring order: the walk stops at the first record still in use, so one freed
// behind it keeps its space until the older ones are gone.
void ptPktTxStcCheckAndAdvDrainPtr(PtTxRBufRecord* freed) {
  if (!freed || !ptPktTxStcInRing(freed)) return;
  PtTxStcRBufInfo& i = g_strTxStcRBufInfo;
  while (i.drain != i.fill) {
    auto* r = reinterpret_cast<PtTxRBufRecord*>(i.drain);
    if (r->seq != kPtTxRBufFree) break;
    if (i.drain < i.fill) {
      // The size is checked against the space up to fill, so a damaged record cannot carry drain
      // past it.
      if (i.fill - i.drain < r->size) break;
      i.drain += r->size;
    } else {
      if (i.end - i.drain <= r->size) break;
      i.drain += r->size;
      ptrdiff_t left = i.end - i.drain;
      size_t probe = left < 16 ? static_cast<size_t>(left) : 16;
      // A rest too short for the smallest record cannot hold one, so drain wraps. A longer rest is
      // a gap if it starts with zeros. Beyond the largest record size no check is needed, since
      // any record would have fitted there and fill would not have skipped it.
      if (left < kPtTxRBufMinRec ||
          (left <= kPtTxRBufMaxRec && ptPktTxStcCheckRangeClean(i.drain, probe)))
        i.drain = i.begin;
    }
    // Going further could run over a record that is reserved but not yet registered, since it
    // carries the free mark too.
    if (r == freed) break;
  }
}

// ---- operations ----

int ptPktTxInitRBuf() {
  std::lock_guard<std::mutex> lk(g_tRBufSema);
  ptPktTxStcClearNodes();
  ptPktTxStcResetRBufInfoVar();
  ptPktTxDynResetRBufInfoVar();
  return 0;
}

int ptPktTxTermRBuf() {
  // Holding the send lock keeps the retransmission callback, which takes it as well, from working
  // on a record while the store is emptied.
  std::lock_guard<std::mutex> send(g_tPktTxSema);
  Dropped d;
  {
    std::lock_guard<std::mutex> lk(g_tRBufSema);
    ptPktTxStcResetRBufInfoVar();
    d.ring = true;
  }
  finish_drop(d);
  ptPktTxDynClearNodes();
  return 0;
}

void ptPktTxDynClearNodes() {
  Dropped d;
  {
    std::lock_guard<std::mutex> lk(g_tRBufSema);
    reset_heap(d);
  }
  finish_drop(d);
}

PtTxRBufRecord* ptPktTxRBufReserveSpace(uint16_t payload_len) {
  uint16_t size = ptPktTxRBufRecSize(payload_len);
  if (!size) return nullptr;
  std::lock_guard<std::mutex> lk(g_tRBufSema);
  // begin is null until the first reset, so the ring is set up here if ptPktTxInitRBuf has not
  // run.
  if (!g_strTxStcRBufInfo.begin) ptPktTxStcResetRBufInfoVar();
  PtTxRBufRecord* r = ptPktTxStcReserveSpace(size);
  return r ? r : ptPktTxDynReserveSpace(size);
}

int ptPktTxRBufCancelReservedSpace(PtTxRBufRecord* rec) {
  if (!rec) return -1;
  std::lock_guard<std::mutex> lk(g_tRBufSema);
  if (ptPktTxStcCancelReservedSpace(rec) == 0) return 0;
  return ptPktTxDynCancelReservedSpace(rec);
}

int ptPktTxRBufRegisterWithReservedSpace(PtTxRBufRecord* rec) {
  if (!rec) return -1;
  Dropped d;
  int rc;
  {
    std::lock_guard<std::mutex> lk(g_tRBufSema);
    rec->seq = ptPktTxRBufPktSeq(rec);
    rc = ptPktTxStcInRing(rec) ? ptPktTxStcRegisterWithReservedSpace(rec, d)
                               : ptPktTxDynRegisterWithReservedSpace(rec, d);
  }
  finish_drop(d);
  return rc;
}

// Stores a copy of rec in the ring or, failing that, on the heap. The size is worked out anew from
// the packet's own length field, and both size and sequence are written back into the caller's
// rec.
PtTxRBufRecord* ptPktTxRBufInsertNode(PtTxRBufRecord* rec) {
  if (!rec) return nullptr;
  Dropped d;
  PtTxRBufRecord* copy = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_tRBufSema);
    uint16_t payload = pkt_payload_len(rec);
    uint16_t size = ptPktTxRBufRecSize(payload);
    if (!size) return nullptr;
    rec->size = size;
    rec->seq = ptPktTxRBufPktSeq(rec);
    if ((copy = ptPktTxStcInsertNode(rec, payload, d))) {
      // A ring reset has wiped the new copy with everything else. A heap reset spares it, so the
      // branch below needs no such check.
      if (d.ring) copy = nullptr;  // the ring was reset under it
    } else {
      copy = ptPktTxDynInsertNode(rec, payload, d);
    }
  }
  finish_drop(d);
  return copy;
}

int ptPktTxRBufRemoveNode(PtTxRBufRecord* rec) {
  if (!rec) return 0;
  Dropped d;
  int rc;
  {
    std::lock_guard<std::mutex> lk(g_tRBufSema);
    rc = ptPktTxStcInRing(rec) ? ptPktTxStcRemoveNode(rec, d) : ptPktTxDynRemoveNode(rec, d);
  }
  finish_drop(d);
  return rc;
}

// For callers that do not hold the send lock. The mutex is not recursive, so the retransmission
// callback, which holds it, has to use ptPktTxRBufRemoveNode instead.
int ptPktTxRBufRemoveNodeByUITxRBuf(PtTxRBufRecord* rec) {
  std::lock_guard<std::mutex> send(g_tPktTxSema);
  return ptPktTxRBufRemoveNode(rec);
}

int ptPktTxDynRecordCount() {
  std::lock_guard<std::mutex> lk(g_tRBufSema);
  return g_dyn_count;
}

// ---- bounds ----

std::atomic<uint32_t> g_ulPtTxRBufDrops{0};

// Walks both lists, so reserved records that are not registered yet do not count.
PtTxRBufCounts ptPktTxRBufCount(uint32_t dst) {
  PtTxRBufCounts c{};
  auto count = [&](const PtTxRBufRecord* r) {
    bool answer = r->send.sendFlags & PT_TX_SEND_ANSWER;
    ++c.all;
    c.answers += answer;
    if (r->send.dstAddr == dst) {
      ++c.dest;
      c.dest_answers += answer;
    }
  };
  std::lock_guard<std::mutex> lk(g_tRBufSema);
  for (const PtTxRBufRecord* r = g_strTxStcRBufInfo.first; r; r = ring_rec(r->next)) count(r);
  for (PtTxRBufRecord* r = g_strTxDynRBufInfo.first; r; r = rec_of(block_of(r)->next)) count(r);
  return c;
}

bool ptPktTxRBufAdmit(uint32_t dst, bool answer) {
  PtTxRBufCounts c = ptPktTxRBufCount(dst);
  const char* bound = nullptr;
  // The counts leave out the packet being asked about, so reaching a limit already refuses it.
  // Answers must meet the general limits as well as their own, and the order of the tests decides
  // which one the log names.
  if (c.dest >= kPtTxRBufMaxPerDest)
    bound = "for that address";
  else if (c.all >= kPtTxRBufMaxAll)
    bound = "in all";
  else if (answer && c.dest_answers >= kPtTxRBufMaxAnswersPerDest)
    bound = "in answer to that address";
  else if (answer && c.answers >= kPtTxRBufMaxAnswers)
    bound = "in answer to requests";
  if (!bound) return true;
  // Every refusal is counted, but at most one line in ten seconds is logged, with the running
  // total in it.
  uint32_t drops = ++g_ulPtTxRBufDrops;
  static uint64_t next_log_ms = 0;  // (the send lock serialises every caller)
  uint64_t now = bsp::mono_ms();
  if (now >= next_log_ms) {
    GWLOG(6, "ptPktTx: reliable packet to %s dropped: too many wait %s (%u dropped)\r\n",
          text::ipv4_host(dst).s, bound, drops);
    next_log_ms = now + 10000;
  }
  return false;
}

// ---- retransmission ----

int ptPktTxReTxTmrCB(uint32_t id, uint32_t value, void* ptr) {
  if (!ptr) return -1;
  std::lock_guard<std::mutex> send(g_tPktTxSema);
  // A timer killed (ACK, store reset) after its expiry was taken up no
  // longer owns its record.
  if (!ptTmrIsRunning(id, ptr)) return 0;
  auto* rec = static_cast<PtTxRBufRecord*>(ptr);

  // With SPOp1 the record is neither sent nor kept, with SPOp2 it is sent once more and dropped,
  // with SPOp3 it is sent and its copy gets no further retries. Otherwise the count goes down by
  // one: a record with 3 retries is sent at three expiries and given up at the fourth.
  if (rec->retries != 0) {
    bool send_now = id != kPtTmrMarkSPOp1;
    bool again = id != kPtTmrMarkSPOp1 && id != kPtTmrMarkSPOp2;
    if (!again) rec->retries = 0;
    if (send_now) ptPktTxSendPkt(rec);
    if (again) {
      PtTxRBufRecord* copy = ptPktTxRBufInsertNode(rec);
      if (copy) {
        copy->retries = id == kPtTmrMarkSPOp3 ? 0 : static_cast<uint16_t>(rec->retries - 1);
        // Each round waits one step longer than the last. The old record and its timer are removed
        // at the end of the callback, so the copy takes over.
        copy->interval = static_cast<uint16_t>(rec->interval + kPtTxIntervalStep);
        if (ptTmrRegisterDrct(copy->interval, value, copy, -1, ptPktTxReTxTmrCB, PT_TMR_INS_RETX_AGAIN) ==
            kPtTmrNone)
          ptPktTxRBufRemoveNode(copy);  // no timer: nothing would ever free it
      }
      if (!ptTmrIsRunning(id, ptr)) return 0;  // a reset during the copy dropped rec
    }
  } else {
    if (!plausible(rec)) return 0;
    const uint8_t* pkt = rec->packet();
    // The length is tested before the two payload bytes are read, since a shorter packet does not
    // have them.
    if (g_blPtSTUNEnabled && (pkt[PT_HDR_OFF_FLAGS] & PT_FLAG_SUBCTL) && pkt_payload_len(rec) >= 2 &&
        pkt[kPtPktHdrLen] == 1 && pkt[kPtPktHdrLen + 1] == 1)
      ptPktCmnSTUNReqGivenUp();
  }
  // Every reader of a timer's record holds the send lock: the timer goes
  // before its record, so none is left pointing at freed space once the
  // lock is released (the expiry pass deletes its node only afterwards).
  ptTmrKillDrctPtr(id, ptr);
  ptPktTxRBufRemoveNode(rec);
  return 0;
}
