// Peer application messages: the 9-byte header, the IE list, the search
// routines, the message codes and the trace dump.
#pragma once

#include <cstdint>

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

// IE ids the gateway reads or writes.
enum : uint8_t {
  IPS_IE_MAC_ADDR = 1,
  IPS_IE_IP_ADDR = 2,
  IPS_IE_CALL_ID = 3,
  IPS_IE_PRIVATE_NET_MASK = 4,
  IPS_IE_PRIVATE_NET_ADDR = 5,
  IPS_IE_DEV_ID = 6,
  IPS_IE_IPKTS_PORT = 7,
  IPS_IE_NO_OF_PORT = 8,
  IPS_IE_FIREWALL_DETECT = 9,
  IPS_IE_IP_MODE = 14,
  IPS_IE_NATION_CODE = 18,
  IPS_IE_RTP_CODEC_TYPE = 27,
  IPS_IE_HUBP_MAC_ADDR = 35,
  IPS_IE_HUBP_IP_ADDR = 36,
  IPS_IE_HUBP_NET_MASK = 38,
  IPS_IE_MULTICAST_RESET_CNT = 43,
  IPS_IE_PACKETIZATION = 44,
  IPS_IE_GW_RESET_CAUSE = 50,
  IPS_IE_DEV_ROUTER_IP_ADDR = 56,
  IPS_IE_SUB_DEV_ID = 63,
  IPS_IE_CPU_TYPE = 67,
  IPS_IE_GW_NO = 72,
  IPS_IE_NAPT_SIGNAL_IP = 76,
  IPS_IE_NAPT_SIGNAL_PORT = 77,
  IPS_IE_SHARED_KEY = 85,
  IPS_IE_IPSEC_PARA = 86,
  IPS_IE_LINKEDSTN_START = 96,
  IPS_IE_SUB_IP_ADDR = 99,
  IPS_IE_SUB_IP_NETMASK = 100,
  IPS_IE_TARGET_SYSTEM_ID = 112,
  IPS_IE_KIRV_SOFT_RESTART = 119,
  IPS_IE_SUB_IE = 127,
};
// Sub-IEs of IE 127 in the registration acknowledgement.
enum : uint8_t {
  IPS_SUB_IE_T38_ENABLE = 1,
  IPS_SUB_IE_CQY_SERVER_IP = 49,
  IPS_SUB_IE_LQY_SERVER_IP = 50,
};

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

// Pointer to the id byte of the first IE with that id, or null.
const uint8_t* SearchIE(const uint8_t* list, uint8_t id, uint16_t len);
// Sub-IE of the first container with that id that holds it, or (sub 0) the
// IE itself; null when absent or when it does not end inside the list.
const uint8_t* SearchSubIE(const uint8_t* list, uint8_t id, uint8_t sub, uint16_t len);
// Offset just past the first IE with that id, or 0.
int SearchIELen(const uint8_t* list, uint8_t id, uint16_t len);

// Value of an IE read at a fixed size: null unless the IE is present, its
// length is at least size and it ends inside the list.
const uint8_t* IpktsIEValue(const uint8_t* list, uint16_t len, uint8_t id, unsigned size);
// The same for a sub-IE of a container.
const uint8_t* IpktsSubIEValue(const uint8_t* list, uint16_t len, uint8_t id, uint8_t sub,
                               unsigned size);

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
