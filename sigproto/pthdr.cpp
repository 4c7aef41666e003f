// Signalling packet header: reading, writing, the sequence counter.
#include "sigproto/pthdr.h"

#include <arpa/inet.h>
#include <cstring>

#include "base/bytes.h"

// Builds and parses the fixed 14-byte header, whose 16-bit fields travel in big-endian order.
// Sending checks its arguments before drawing a number from the shared counter, so a refused
// packet leaves no gap in the sequence. On receipt, ptPktHdrRead expects the fields still in
// network order, so it must not be given a buffer that ptPktRxConvHdrNetToHost has already
// converted.
uint16_t g_usPktTxMsgSeqNo = 0;

uint16_t ptPktTxGetNextSeqNoInc() {
  uint16_t next = static_cast<uint16_t>(g_usPktTxMsgSeqNo + 1);
  // 0xFFFF is skipped because kPtNoAckSeq has that value.
  if (next == 0xFFFF) next = 0;
  g_usPktTxMsgSeqNo = next;
  return next;
}

uint16_t ptPktTxGetCurMsgSeqNo() { return g_usPktTxMsgSeqNo; }

uint8_t ptPktTxGetHeaderSndrType(const uint8_t* msg, uint8_t) {
  if (!msg) return 0;
  uint8_t sender = msg[0];
  return (sender >= 1 && sender <= 3) ? 0x00 : kPtSndrTypeModule;
}

int ptPktTxSetPktHeader(uint8_t* pkt, const uint8_t* msg, uint8_t class_type, uint16_t payload_len,
                        uint8_t flags, uint16_t ack_seq) {
  if (!pkt || !msg) return -1;
  if (ptPktHdrClass(class_type) == 0 || ptPktHdrType(class_type) == 0) return -1;
  if (payload_len > kPtPktMaxPayload) return -1;
  bytes::Writer w(pkt, kPtPktHdrLen);
  w.u8(kPtPktVersion)
      .u8(ptPktTxGetHeaderSndrType(msg, flags))
      .u8(class_type)
      .u8(flags)
      .be16(payload_len)
      .be16(ptPktTxGetNextSeqNoInc())
      .be16(ack_seq)
      .be16(0)
      .be16(0);
  return w.ok() ? 0 : -1;
}

bool ptPktHdrRead(const uint8_t* pkt, size_t len, PtPktHeader* out) {
  if (!pkt || !out || len < kPtPktHdrLen) return false;
  bytes::Reader r(pkt, len);
  out->version = r.u8();
  out->sndrType = r.u8();
  out->classType = r.u8();
  out->flags = r.u8();
  out->payloadLen = r.be16();
  out->seqNo = r.be16();
  out->ackSeqNo = r.be16();
  out->checksum = r.be16();
  out->mac = r.be16();
  return r.ok();
}

int ptPktRxConvHdrNetToHost(uint8_t* pkt) {
  if (!pkt) return -1;
  // Visits offsets 4, 6, 8, 10 and 12; the single bytes before them need no swap.
  for (size_t off = PT_HDR_OFF_LEN; off < kPtPktHdrLen; off += 2) {
    uint16_t v;
    // Goes through memcpy because pkt may not be aligned for 16-bit access.
    std::memcpy(&v, pkt + off, 2);
    v = ntohs(v);
    std::memcpy(pkt + off, &v, 2);
  }
  return 0;
}
