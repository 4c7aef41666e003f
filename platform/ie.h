// IE lists of the peer application messages: the one walker of the format,
// its search entry points and the IE names. Every reader of an IE area, in
// any subsystem, walks it through ie::Walk (or the searches built on it).
//
// An IE is an id byte; an id with bit 7 set is that byte alone, any other
// id is followed by a length byte and that many value bytes. IE 127
// (`IPS_IE_SUB_IE`) holds an IE list of the same form (sub-IEs). Numbers in
// values are big-endian.
//
// A handler walks its area once and switches on the id:
//
//   for (const ie::Elem& e : ie::Walk(area, len)) {
//     switch (e.id) {
//       case IPS_IE_HUBP_IP_ADDR:
//         if (const uint8_t* v = e.value(4)) take_address(v);
//         break;
//       case IPS_IE_SUB_IE:
//         for (const ie::Elem& s : ie::Walk(e.v, e.len)) ...
//     }
//   }
//
// or looks up single IEs with ie::find / ie::find_sub. Elements whose value
// would run past the area are never handed out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace ie {

constexpr uint8_t kOneByte = 0x80;  // id bit: the IE is the id byte alone

// One element of a list.
struct Elem {
  const uint8_t* at = nullptr;  // its id byte
  uint8_t id = 0;
  uint8_t len = 0;             // value length; 0 for a one-byte IE
  const uint8_t* v = nullptr;  // the value: len bytes inside the list

  bool one_byte() const { return id & kOneByte; }
  size_t size() const { return one_byte() ? 1u : 2u + len; }
  // The value when it holds at least n bytes (a one-byte IE holds none), else null.
  const uint8_t* value(size_t n) const { return !one_byte() && len >= n ? v : nullptr; }
  // The value under the bounds-checked reader.
  bytes::Reader reader() const { return bytes::Reader(v, len); }
};

// The walk of a list: its elements in order, each whole inside the list. It
// ends at the end of the list or before an element whose length byte or
// value would run past it (a lying length); truncated() then holds and cut()
// is that element's id byte, cut_left() the bytes from there to the end.
class Walk : public bytes::ListWalk<Walk, Elem> {
 public:
  Walk(const void* list, size_t len) : ListWalk(list, len) {}
  // The rest of a reader.
  explicit Walk(const bytes::Reader& r) : ListWalk(r.here(), r.left()) {}

  bool next(Elem* e) {
    if (done()) return false;
    const uint8_t* at = r_.here();
    size_t left = r_.left();
    uint8_t id = r_.u8();
    if (id & kOneByte) {
      *e = Elem{at, id, 0, at + 1};
      return true;
    }
    if (left < 2 || at[1] > left - 2) return cut_here(at, left);
    uint8_t n = r_.u8();
    *e = Elem{at, id, n, r_.here()};
    r_.skip(n);
    return true;
  }
};

// The first element with the id; false when it is absent or the walk ends
// before it.
bool find(const void* list, size_t len, uint8_t id, Elem* out);
// The value of the first element with the id when it holds at least n
// bytes, else null.
inline const uint8_t* value(const void* list, size_t len, uint8_t id, size_t n) {
  Elem e;
  return find(list, len, id, &e) ? e.value(n) : nullptr;
}
// SearchSubIE's rule: sub-element sub of the first container id that holds
// it, or for sub 0 the element id itself; false when there is none. A
// container whose value runs past the list is not looked into.
bool find_sub(const void* list, size_t len, uint8_t id, uint8_t sub, Elem* out);

}  // namespace ie

// The search routines of the message format, on the walker. They take the
// list length as u16 as the format does.
//
// Pointer to the id byte of the first IE with that id, or null. As the
// format's search it also returns an IE whose value runs past the list, so
// a caller reads its length only after checking it (ie::find does not).
const uint8_t* SearchIE(const uint8_t* list, uint8_t id, uint16_t len);
// Sub-IE of the first container with that id that holds it, or (sub 0) the
// IE itself; null when absent, for an IE of length 0 reached before it, and
// (with a console line) when the one found does not end inside the list.
const uint8_t* SearchSubIE(const uint8_t* list, uint8_t id, uint8_t sub, uint16_t len);
// Offset just past the first IE with that id, or 0 (also when it does not
// end inside the list).
int SearchIELen(const uint8_t* list, uint8_t id, uint16_t len);

// IE ids of the system-wide plan (the trace's names).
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
  IPS_IE_DETECT_DTMF = 10,
  IPS_IE_OPTION = 11,
  IPS_IE_FW_VERSION = 12,
  IPS_IE_ISSUE = 13,
  IPS_IE_IP_MODE = 14,
  IPS_IE_STACK_VER = 15,
  IPS_IE_TG_FWROUTE_ONOFF = 16,
  IPS_IE_VOIP_MODE_OPT = 17,
  IPS_IE_NATION_CODE = 18,
  IPS_IE_SYS_CANDENCE = 19,
  IPS_IE_CPT_FREQUENCY = 20,
  IPS_IE_CPT_CANDENCE = 21,
  IPS_IE_SYS_FREQUENCY = 22,
  IPS_IE_RTP_PORT = 23,
  IPS_IE_RTCP_PORT = 24,
  IPS_IE_GAIN = 25,
  IPS_IE_RTP_PORT_IDX = 26,
  IPS_IE_RTP_CODEC_TYPE = 27,
  IPS_IE_TONE_RING_TYPE = 28,
  IPS_IE_SET_TIME = 29,
  IPS_IE_SETUP_MODE = 30,
  IPS_IE_CALLED_EXT = 31,
  IPS_IE_CALLING_EXT = 32,
  IPS_IE_CHANNEL_NO = 33,
  IPS_IE_VOIP_DISC_CAUSE = 34,
  IPS_IE_HUBP_MAC_ADDR = 35,
  IPS_IE_HUBP_IP_ADDR = 36,
  IPS_IE_HUBP_IPKTS_PORT = 37,
  IPS_IE_HUBP_NET_MASK = 38,
  IPS_IE_HUBP_NET_ADDR = 39,
  IPS_IE_DTMF_PATH = 40,
  IPS_IE_TCP_KEEP_ALIVE = 41,
  IPS_IE_MUSIC_TYPE = 42,
  IPS_IE_MULTICAST_RESET_CNT = 43,
  IPS_IE_PACKETIZATION = 44,
  IPS_IE_IDENTIFICATION = 45,
  IPS_IE_HUBP_VERSION = 46,
  IPS_IE_DTMF_GAIN = 47,
  IPS_IE_CONFIG_PARA = 48,
  IPS_IE_MUTE_RING_GAIN = 49,
  IPS_IE_GW_RESET_CAUSE = 50,
  IPS_IE_CHANGE_IP_TO_DEFAULT = 51,
  IPS_IE_BUTTON_PGM = 52,
  IPS_IE_MULTICAST_LED = 53,
  IPS_IE_IGNORE_MULTICAST = 54,
  IPS_IE_RELEASE_DATE = 55,
  IPS_IE_DEV_ROUTER_IP_ADDR = 56,
  IPS_IE_DEV_SERVICE_SW = 57,
  IPS_IE_TUNNELING = 58,
  IPS_IE_BUTTON_STR = 59,
  IPS_IE_ASC_MAC_ADDR = 60,
  IPS_IE_TEI_TYPE = 61,
  IPS_IE_DEV_NET_MASK = 62,
  IPS_IE_SUB_DEV_ID = 63,
  IPS_IE_WIXN_SEQ = 64,
  IPS_IE_T1_SET_MODE = 65,
  IPS_IE_T1_SET_LINE_CODE = 66,
  IPS_IE_CPU_TYPE = 67,
  IPS_IE_LINE_CODEC_TYPE = 68,
  IPS_IE_TE_NT_MODE = 69,
  IPS_IE_MAX_BTN_NO = 70,
  IPS_IE_CAPABILITY = 71,
  IPS_IE_GW_NO = 72,
  IPS_IE_EVEN_RESTART = 73,
  IPS_IE_DEVICE_NUMBER = 74,
  IPS_IE_NET_PARA = 75,
  IPS_IE_NAPT_SIGNAL_IP = 76,
  IPS_IE_NAPT_SIGNAL_PORT = 77,
  IPS_IE_NAPT_RTP_IP = 78,
  IPS_IE_NAPT_RTP_PORT = 79,
  IPS_IE_NAPT_RTCP_IP = 80,
  IPS_IE_NAPT_RTCP_PORT = 81,
  IPS_IE_SSRC = 82,
  IPS_IE_SPI = 83,
  IPS_IE_ENCRYPTION_MODE = 84,
  IPS_IE_SHARED_KEY = 85,
  IPS_IE_IPSEC_PARA = 86,
  IPS_IE_KIRV_EN = 87,
  IPS_IE_VLAN = 88,
  IPS_IE_DIFF_SERV_PRETAG = 89,
  IPS_IE_PRIORITY = 90,
  IPS_IE_VIDEO_RTP_PORT = 91,
  IPS_IE_VIDEO_RTCP_PORT = 92,
  IPS_IE_TCP_PORT = 93,
  IPS_IE_ASC_CALL_ID = 94,
  IPS_IE_DATA_CHAT_DATb = 95,
  IPS_IE_LINKEDSTN_START = 96,
  IPS_IE_LINKEDSTN_STOP = 97,
  IPS_IE_FIREWALL_IP = 98,
  IPS_IE_SUB_IP_ADDR = 99,
  IPS_IE_SUB_IP_NETMASK = 100,
  IPS_IE_SPKR_IMM_RX_MODE = 101,
  IPS_IE_LOGIN_AUTH_RESULT = 102,
  IPS_IE_LOGIN_AUTH_REASON = 103,
  IPS_IE_LOGIN_AUTH_PASSNO = 104,
  IPS_IE_LOGIN_REGIST_NEW = 105,
  IPS_IE_LOGIN_USER_AUTHID = 106,
  IPS_IE_LOGIN_USER_AUTHPWD = 107,
  IPS_IE_LOGIN_USER_EXTNUM = 108,
  IPS_IE_DKT_BOARD_ID = 109,
  IPS_IE_FANQ_ROOM_NUM = 110,
  IPS_IE_LINK_PAIR_MARK = 111,
  IPS_IE_TARGET_SYSTEM_ID = 112,
  IPS_IE_KIRV_ID = 113,
  IPS_IE_KIRV_TBL_IDX = 114,
  IPS_IE_KIRV_ADDR_INFO = 115,
  IPS_IE_KIRV_QY_GW_NO = 116,
  IPS_IE_UMS_SENDER_MAIL_ADDR = 117,
  IPS_IE_KIRV_SOFT_RESTART = 119,
  IPS_IE_SUB_IE = 127,
};

// Sub-IEs of IE 127 (each message uses those it names).
enum : uint8_t {
  IPS_SUB_IE_T38_ENABLE = 1,          // attributes, registration data
  IPS_SUB_IE_STATUS_MARK = 3,         // status message: length 1, value 1
  IPS_SUB_IE_CABINET_CHECK = 6,       // attributes
  IPS_SUB_IE_CABINET_TEXT = 7,        // cabinet power-supply report
  IPS_SUB_IE_CABINET_NUMBER = 8,      // attributes, 2 bytes
  IPS_SUB_IE_CQY_SERVER_IP = 49,      // central call managers, 4 bytes each
  IPS_SUB_IE_LQY_SERVER_IP = 50,      // the local call manager
  IPS_SUB_IE_RESET_REASON = 51,       // restart: 1 hand-over to a central, 2 to the local call manager
  IPS_SUB_IE_CQY_SERVER_MAC_ADDR = 53,  // 6 bytes each
  IPS_SUB_IE_LQY_SERVER_MAC_ADDR = 54,
};

// Messages that number their IEs on their own.
// Attributes (message 7), beside the plan's ids 25, 27, 29, 44, 89 and 127.
enum : uint8_t {
  ATTR_IE_SLT_TYPE = 1,      // line-type bytes
  ATTR_IE_FLASH_TIME = 2,    // hook flash, 10 ms units
  ATTR_IE_OFFHOOK_TIME = 3,  // off-hook debounce, 10 ms units
  ATTR_IE_ONHOOK_TIME = 4,   // on-hook debounce, ticks
  ATTR_IE_RING_CADENCE = 5,  // rows of {unit, repeat, 8 durations}
  ATTR_IE_DTMF_SEND = 40,    // {1, on time in 10 ms}
  ATTR_IE_HDTMF_LEVEL = 47,  // {PCM level, RTP level}
  ATTR_IE_PACKETIZATION = 71,  // {codec, ms} pairs
};
// Firmware upgrade (message 8).
enum : uint8_t {
  UPGR_IE_SERVER = 1,    // IPv4
  UPGR_IE_FILENAME = 2,  // text
  UPGR_IE_MODE = 3,      // 1 fixed (TFTP) or passive (FTP)
  UPGR_IE_METHOD = 4,    // 1 TFTP, 2 FTP
};
// Statistics request and report (messages 144).
enum : uint8_t {
  NMS_IE_MSID = 1,
  NMS_IE_STAT_IND = 2,
  NMS_IE_STAT_ITEM = 3,
  NMS_IE_STAT_PERIOD = 4,
  NMS_IE_STAT_TIME = 5,
  NMS_IE_STAT_DATA = 6,
  NMS_IE_STAT_TARGET = 48,
  NMS_IE_STAT_PORTS = 49,
};
// Line control (message 145).
enum : uint8_t { NMS_IE_CTRL_ITEM = 1, NMS_IE_CTRL_PORTS = 2 };
