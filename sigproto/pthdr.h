// Signalling packet header: the 14-byte PtPktHeader, classes, types, flags,
// the sender-type byte and the packet sequence counter.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kPtPktHdrLen = 14;
constexpr size_t kPtPktMaxLen = 1020;
constexpr size_t kPtPktMaxPayload = kPtPktMaxLen - kPtPktHdrLen;  // 1006
constexpr uint8_t kPtPktVersion = 18;

// Header byte offsets.
enum : size_t {
  PT_HDR_OFF_VERSION = 0,
  PT_HDR_OFF_SNDRTYPE = 1,
  PT_HDR_OFF_CLASSTYPE = 2,
  PT_HDR_OFF_FLAGS = 3,
  PT_HDR_OFF_LEN = 4,
  PT_HDR_OFF_SEQ = 6,
  PT_HDR_OFF_ACKSEQ = 8,
  PT_HDR_OFF_CHECKSUM = 10,
  PT_HDR_OFF_MAC = 12,
};

enum : uint8_t {
  PT_CLASS_NONE = 0,
  PT_CLASS_CONTROL = 1,
  PT_CLASS_MPPP = 2,
  PT_CLASS_PPPP = 3,
  PT_CLASS_MPMP = 4,
  PT_CLASS_GENERAL = 5,
};
enum : uint8_t { PT_TYPE_CMD = 1, PT_TYPE_EVT = 2, PT_TYPE_REQ = 3, PT_TYPE_REP = 4 };

enum : uint8_t {
  PT_FLAG_ACK = 0x01,
  PT_FLAG_NAK = 0x02,
  PT_FLAG_ACKREQ = 0x04,
  PT_FLAG_MC = 0x08,
  PT_FLAG_ECHOREQ = 0x10,
  PT_FLAG_ECHOREP = 0x20,
  PT_FLAG_SUBCTL = 0x40,
  PT_FLAG_SHORTAUTH = 0x80,
};

// Sender types: group in bits 6-4, member in bits 3-0, bit 7 ignored.
constexpr uint8_t kPtSndrTypePeer = 0x21;    // the call-control peer
constexpr uint8_t kPtSndrTypeModule = 0x22;  // this module
constexpr uint16_t kPtNoAckSeq = 0xFFFF;

inline uint8_t ptPktHdrClass(uint8_t class_type) { return class_type >> 4; }
inline uint8_t ptPktHdrType(uint8_t class_type) { return class_type & 0x0F; }
inline uint8_t ptPktHdrClassType(uint8_t cls, uint8_t type) {
  return static_cast<uint8_t>((cls & 0x0F) << 4 | (type & 0x0F));
}
// True when a sender-type byte names group g member m (bit 7 ignored).
inline bool ptPktHdrSndrIs(uint8_t sndr, uint8_t group_member) {
  return (sndr & 0x7F) == (group_member & 0x7F);
}

// Host-order view of a header.
struct PtPktHeader {
  uint8_t version;
  uint8_t sndrType;
  uint8_t classType;
  uint8_t flags;
  uint16_t payloadLen;
  uint16_t seqNo;
  uint16_t ackSeqNo;
  uint16_t checksum;
  uint16_t mac;
};

// The last sequence number given out; advanced only under the send lock.
extern uint16_t g_usPktTxMsgSeqNo;
// Advances the counter (0xFFFE is followed by 0; 0xFFFF is never used).
uint16_t ptPktTxGetNextSeqNoInc();
uint16_t ptPktTxGetCurMsgSeqNo();

// The sender-type byte for a queue message (its byte 0 is the sender id):
// 0x22 for the application (0) and the protocol stack (4-6), 0x00 for
// application senders 1-3; 0 for a null message. flags is not used.
uint8_t ptPktTxGetHeaderSndrType(const uint8_t* msg, uint8_t flags);

// Writes the header of a packet to be sent into pkt (at least 14 bytes):
// version 18, the sender type of msg, class/type, flags, payload length,
// the next sequence number, ackSeq, checksum and authentication code 0.
// -1 (nothing written, no sequence number used) for a null argument, class
// or type 0, or a payload longer than 1006 bytes; else 0. The caller holds
// the send lock.
int ptPktTxSetPktHeader(uint8_t* pkt, const uint8_t* msg, uint8_t class_type, uint16_t payload_len,
                        uint8_t flags, uint16_t ack_seq);

// Reads a header whose fields are in network order (len >= 14); false when
// the buffer is null or short.
bool ptPktHdrRead(const uint8_t* pkt, size_t len, PtPktHeader* out);

// Turns the five 16-bit fields at offsets 4-13 into host order in place;
// -1 for a null buffer, else 0.
int ptPktRxConvHdrNetToHost(uint8_t* pkt);
