// IE ids of the peer application messages: the system-wide plan (the
// trace's names), the sub-IEs of IE 127, and the ids of the messages that
// number their IEs on their own. Readers and writers of IE lists name ids
// from here only.
#pragma once

#include <cstdint>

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
// Line control (message 145 from the peer).
enum : uint8_t { NMS_IE_CTRL_ITEM = 1, NMS_IE_CTRL_PORTS = 2 };
// Line status (message 145 from the gateway).
enum : uint8_t {
  NMS_IE_LINE_ITEM = 1,    // 1, the line-status item
  NMS_IE_LINE_MASK = 2,    // FF FF FF FF
  NMS_IE_LINE_TARGET = 3,  // 1
  NMS_IE_LINE_STATUS = 4,  // 32 bytes: the status of each port
};
// DSP alarm (message 146).
enum : uint8_t { ALARM_IE_CHANNEL = 1, ALARM_IE_CODE = 2, ALARM_IE_VALUE = 3 };
// Tone or ring (message 68), beside the plan's ids 25 and 28.
enum : uint8_t { TONE_IE_CALLERID_TYPE = 35 };  // 1 DTMF, else FSK
// Line attributes (message 70).
enum : uint8_t { LATTR_IE_COEFF_TYPE = 35 };  // codec coefficient type
// Caller-ID data (message 161).
enum : uint8_t {
  CLI_IE_NUMBER = 0x20,  // digits
  CLI_IE_NAME = 0x21,    // text
  CLI_IE_DATE = 0x22,    // month, day, hour, minute
  CLI_IE_METHOD = 0x23,  // 1 DTMF, else FSK
};
