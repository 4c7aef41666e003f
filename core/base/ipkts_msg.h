// Peer application messages: the 9-byte header, the message codes, the
// IE names of the trace and the trace dump. The IE list itself (walker,
// searches, IE ids) is platform/ie.h.
#pragma once

#include <cstdint>

#include "platform/ie.h"

constexpr int kIpktsHdrLen = 9;
constexpr int kIpktsMaxMsg = 1024;
constexpr uint8_t kIpktsFormat = 2;

// Header fields as they are on the wire.
struct IpktsMsgHeader {
  uint8_t callid[4];  // opaque, kept in received order
  uint8_t slot;
  uint8_t format;
  uint8_t code;
  uint16_t len;  // IE-area length
};

// Reads the header of a message of n bytes; false when the message is
// shorter than the header or its IE area does not fit the n bytes.
bool IpktsReadHeader(const uint8_t* msg, int n, IpktsMsgHeader* h);
// Writes a header (9 bytes) at out.
void IpktsWriteHeader(uint8_t* out, uint32_t callid_word, uint8_t slot, uint8_t code, uint16_t len);

// Call IDs with a meaning of their own (byte sequences).
constexpr uint8_t kCallIdWildcard[4] = {0xAA, 0xBB, 0xCC, 0xDD};
constexpr uint8_t kCallIdUnregistered[4] = {0xFE, 0xFE, 0xFE, 0xFE};

// Message codes, peer to gateway.
enum : uint8_t {
  IPKTS_STATUS_REQ = 0,
  IPKTS_RESTART = 1,
  IPKTS_LED_FLASH = 4,
  IPKTS_TONE_CADENCE = 5,
  IPKTS_TONE_FREQ = 6,
  IPKTS_ATTRIBUTES = 7,
  IPKTS_UPGRADE = 8,
  IPKTS_HUBP_INFO = 10,
  IPKTS_POLLING = 29,
  IPKTS_HUBP_RESTART = 30,
  IPKTS_REGISTER = 31,
  IPKTS_OPEN_RTP = 64,
  IPKTS_CLOSE_RTP = 65,
  IPKTS_CONNECT = 66,
  IPKTS_DISCONNECT = 67,
  IPKTS_TONE_RING = 68,
  IPKTS_DTMF_RTP = 69,
  IPKTS_LINE_ATTR = 70,
  IPKTS_DTMF_PLAY = 71,
  IPKTS_DTMF_MODE = 72,
  IPKTS_RTP_BAND = 73,
  IPKTS_ECHO_CANCEL = 77,
  IPKTS_MAC_CHANGE = 86,
  IPKTS_FAX_TONE = 96,
  IPKTS_QY_MAC_CHANGE = 112,
  IPKTS_STAT_REQ = 144,
  IPKTS_LINE_CONTROL = 145,
  IPKTS_MSG_WAIT = 160,
  IPKTS_CLI_DATA = 161,
  IPKTS_LOOP_DISC = 162,
  IPKTS_LINE_TEST = 227,
};
// Message codes, gateway to peer.
enum : uint8_t {
  IPKTS_EVT_STATUS = 0,
  IPKTS_EVT_CABINET = 1,
  IPKTS_EVT_SERVICE_SW = 7,
  IPKTS_EVT_POLL = 29,
  IPKTS_EVT_REGISTER = 31,
  IPKTS_EVT_FAX_SWITCH = 74,
  IPKTS_EVT_STATS = 144,
  IPKTS_EVT_LINE_STATUS = 145,
  IPKTS_EVT_DSP_ALARM = 146,
  IPKTS_EVT_OFFHOOK = 160,
  IPKTS_EVT_ONHOOK = 161,
  IPKTS_EVT_FLASH = 162,
  IPKTS_EVT_DIGIT = 163,
  IPKTS_EVT_LINE_TEST = 165,
};

// 1 for the codes from the peer that need a completed registration.
bool IpktsCodeGated(uint8_t code);

// IE names by id 0-127, then "IPS_SYS_IE_END".
extern const char* const str_IE[129];
// IEs whose value is a key (never printed by the traces).
bool IpktsIESecret(uint8_t id);

// Trace dump of an IE area (log threshold of the gateway exactly 1).
void dispIpktsBuf(const uint8_t* area, int len);
// Hex trace of a whole message: "[T:%d] [P:%02d] <dir> " then the bytes,
// a line break before each offset that is a multiple of wrap, then the IE
// dump. Values of key IEs are shown as "**".
void IpktsTraceMsg(const char* dir, int port, const uint8_t* msg, int len, int wrap);
