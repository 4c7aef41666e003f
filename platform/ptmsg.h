// Queue messages: the 4-byte header, the five parameter layouts, the
// address-info lists and their writers and readers.
//
// A message is at most 1024 bytes: the header (sender id, message code,
// parameter length big-endian, at most 1020) and the parameter area.
// Fields inside the parameter area are in host byte order and unaligned
// (copied byte-wise); the messages never leave the process.
#pragma once

#include <cstdint>

constexpr int PT_MSGQ_MSG_SIZE = 1024;
constexpr int PT_MSGQ_HEADER_LEN = 4;
constexpr int PT_MSGQ_MAX_PARAM_LEN = 1020;
constexpr int PT_MSGQ_MAX_SENDER_ID = 6;

// Header (offsets from the first byte of the message).
struct PtMsgQHeader {
  uint8_t senderId;     // queue object of the sending party, 0-6
  uint8_t message;      // PtMsgQMsgCode
  uint8_t paramLen[2];  // big-endian, 0-1020
};
static_assert(sizeof(PtMsgQHeader) == 4);

// Message codes.
enum PtMsgQMsgCode : uint8_t {
  GenCmd = 0,
  GenEvt = 1,
  GenReq = 2,
  GenRep = 3,
  MPPPCmd = 4,  // command of the call-control peer
  MPPPEvt = 5,
  MPPPReq = 6,
  MPPPRep = 7,
};

// Sub-message codes (meaning depends on message code and queue).
enum : uint32_t {
  PT_SUB_THREAD_STOP = 0,      // GenCmd, layout 2
  PT_SUB_MPPP_UNICAST_TX = 1,  // application to transmit thread, one destination
  PT_SUB_MPPP_UNICAST_RX = 2,  // receive thread to application, by unicast
  PT_SUB_MPPP_MCAST_TX = 3,    // application to transmit thread, multicast group
  PT_SUB_MPPP_MCAST_RX = 4,    // receive thread to application, by multicast
};

// Parameter layouts. Layout 3 carries all application and packet traffic:
//   4 sub u32 | 8 zero u16 | 10 len1 u16 | 12 data1 (PtAddrInfo list)
//   | 12+len1 zero u16 | 14+len1 len2 u16 | 16+len1 data2 (payload)
//   parameter length = len1 + len2 + 12
struct PtMsgQParamType0 {  // data; parameter length = n
  uint8_t data[PT_MSGQ_MAX_PARAM_LEN];
};
struct PtMsgQParamType1 {  // sub + data; parameter length = n + 4
  uint8_t subMsg[4];
  uint8_t data[PT_MSGQ_MAX_PARAM_LEN - 4];
};
struct PtMsgQParamType2 {  // parameter length = 12
  uint8_t subMsg[4];
  uint8_t value1[4];
  uint8_t value2[4];
};
struct PtMsgQParamType3 {  // head of layout 3; data1, then len2 and data2
  uint8_t subMsg[4];
  uint8_t zero1[2];
  uint8_t len1[2];
};
struct PtMsgQParamType4 {  // parameter length = len + 12
  uint8_t subMsg[4];
  uint8_t value[4];
  uint8_t zero[2];
  uint8_t len[2];
};

// Address info: elements {type, length, value}, nothing between them.
enum : uint8_t {
  PT_ADDR_INFO_MAC = 1,   // 6 bytes, transmission order
  PT_ADDR_INFO_IPV4 = 2,  // u32 host order
  PT_ADDR_INFO_PORT = 7,  // u16 host order
};
struct PtAddrInfo {
  uint8_t type;
  uint8_t length;
  uint8_t value[6];
};
constexpr uint32_t PT_SIGNAL_MC_GROUP = 0xEF141332u;  // 239.20.19.50, host order
constexpr uint16_t PT_SIGNAL_MC_PORT = 6254;

// Header writers: -1 for a null message, a sender id above 6 or a length
// above 1020 (the buffer is then untouched); else 0.
int ptMsgQWriteHeaderAll(void* msg, uint8_t sender, uint8_t code, uint16_t paramLen);
int ptMsgQWriteHeaderSenderID(void* msg, uint8_t sender);
int ptMsgQWriteHeaderMessage(void* msg, uint8_t code);
int ptMsgQWriteHeaderParamLen(void* msg, uint16_t paramLen);
int ptMsgQGetHeaderLength();

// Header readers: 0, or -1 for a null argument.
int ptMsgQReadHeaderSenderID(const void* msg, uint8_t* sender);
int ptMsgQReadHeaderMessage(const void* msg, uint8_t* code);
int ptMsgQReadHeaderParamLen(const void* msg, uint16_t* paramLen);
// Returns 4, or 0 for a null message; out-pointers optional.
int ptMsgQReadHeaderAll(const void* msg, uint8_t* sender, uint8_t* code, uint16_t* paramLen);
int ptMsgQReadParamSubMsg(const void* msg, uint32_t* sub);

// Parameter writers (the header is written separately). No writer checks
// the room left: callers keep the parameter length within 1020 through
// ptMsgQWriteHeaderAll, called first, in a buffer of 1024 bytes.
// Returns offset + length, or 0 for a null argument or an offset below 4.
uint16_t ptMsgQWriteParamPart(void* msg, uint16_t offset, const void* data, uint16_t len);
uint16_t ptMsgQWriteParamType0(void* msg, const void* data, uint16_t len);  // 4 + len
uint16_t ptMsgQWriteParamType1(void* msg, uint32_t sub, const void* data, uint16_t len);  // 8 + len
uint16_t ptMsgQWriteParamType2(void* msg, uint32_t sub, uint32_t v1, uint32_t v2);  // 16
// Returns the parameter length len1 + len2 + 12; 0 when the message is
// null or a data part is null with a non-zero length.
uint16_t ptMsgQWriteParamType3(void* msg, uint32_t sub, const void* data1, uint16_t len1,
                               const void* data2, uint16_t len2);
uint16_t ptMsgQWriteParamType4(void* msg, uint32_t sub, uint32_t value, const void* data,
                               uint16_t len);  // len + 12

// Parameter readers; out-pointers optional. They return 0, or -1 for a
// null message or when a length inside the area reaches beyond the
// parameter length of the header (or that is above 1020); then nothing is
// copied and the in-place pointers are null, the lengths 0.
// The copying readers need destinations that hold the length found.
int ptMsgQReadParamType0(const void* msg, void* data, uint16_t* len);
int ptMsgQGetParamType0(const void* msg, const uint8_t** data, uint16_t* len);
int ptMsgQReadParamType1(const void* msg, uint32_t* sub, void* data, uint16_t* len);
int ptMsgQGetParamType1(const void* msg, uint32_t* sub, const uint8_t** data, uint16_t* len);
int ptMsgQReadParamType2(const void* msg, uint32_t* sub, uint32_t* v1, uint32_t* v2);
int ptMsgQGetParamType2(const void* msg, uint32_t* sub, uint32_t* v1, uint32_t* v2);
int ptMsgQReadParamType3(const void* msg, uint32_t* sub, void* data1, uint16_t* len1, void* data2,
                         uint16_t* len2);
// In place: the pointers point into the message, null when the length is 0.
int ptMsgQGetParamType3(const void* msg, uint32_t* sub, const uint8_t** data1, uint16_t* len1,
                        const uint8_t** data2, uint16_t* len2);
int ptMsgQReadParamType4(const void* msg, uint32_t* sub, uint32_t* value, void* data, uint16_t* len);
int ptMsgQGetParamType4(const void* msg, uint32_t* sub, uint32_t* value, const uint8_t** data,
                        uint16_t* len);

// Offset of the first element of the type in an address-info list
// (tlv::Walk), or -1: absent, a null list or a negative length, or at or
// after an element that runs past the list.
int ptPktTxGetIEFieldIndex(const uint8_t* list, int len, uint8_t type);
const uint8_t* ptPktTxGetIEFieldPtr(const uint8_t* list, int len, uint8_t type);
// The one writer of address-info lists: {2, 4, IPv4}{7, 2, port} (host
// order), then {1, 6, MAC} when a MAC is given. Returns 10, or 18 with the
// MAC (buf holds that many), or 0 for a null buffer.
int ptMsgQMakeAddrInfo(uint8_t* buf, uint32_t ip, uint16_t port, const uint8_t* mac = nullptr);
// Writes {2, 4, 239.20.19.50}{7, 2, 6254}; returns 10, or 0 for a null buffer.
int ptPktTxMakeAddrInfoMC(uint8_t* buf);
