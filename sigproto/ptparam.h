// Parameter sub-protocol (general-class packets, header flag 0x40, payload
// byte 0 = 2): presence, one session at a time, value set/get answered
// without values, restart ignored. Responder only.
//
// A session is bound to the datagram's source (the declared sender address
// must match it), replies go to that source, and a session silent for two
// minutes ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sigproto/ptstun.h"

enum : uint8_t {
  PT_PARAM_PRESENCE_REQ = 0x11,
  PT_PARAM_PRESENCE_REP = 0x14,
  PT_PARAM_SESSION_START_REQ = 0x21,
  PT_PARAM_SESSION_START_REP = 0x24,
  PT_PARAM_SESSION_END_REQ = 0x22,
  PT_PARAM_SESSION_END_REP = 0x28,
  PT_PARAM_VALUE_SET_REQ = 0x41,
  PT_PARAM_VALUE_SET_REP = 0x44,
  PT_PARAM_VALUE_GET_REQ = 0x42,
  PT_PARAM_VALUE_GET_REP = 0x48,
  PT_PARAM_RESTART_REQ = 0x82,
  PT_PARAM_RESTART_REP = 0x88,
};
enum : uint8_t {
  PT_PARAM_TLV_SESSION = '1',
  PT_PARAM_TLV_DST_TYPE = '2',
  PT_PARAM_TLV_DST_MAC = '3',
  PT_PARAM_TLV_DST_IP = '4',
  PT_PARAM_TLV_SRC_TYPE = '5',
  PT_PARAM_TLV_SRC_MAC = '6',
  PT_PARAM_TLV_SRC_IP = '7',
  PT_PARAM_TLV_MODE = 17,
  PT_PARAM_TLV_RESULT = 33,
};
constexpr uint16_t PT_PARAM_MY_DEV_TYPE = 0x0522;
// A session whose peer sends nothing for this long ends.
constexpr uint64_t PT_PARAM_SESSION_IDLE_MS = 120000;

extern uint16_t g_usParamSessionID, g_usParamSessionSeqNum;
extern uint16_t g_usParamDstDevType;
extern uint8_t g_aucParamDstMACAddr[6];
extern uint32_t g_ulParamDstIPAddr;  // host order
extern uint8_t g_aucParamLocalMacAddr[6];
extern uint8_t g_blParamTAReqNotifyMode;

// Header TLVs of a message, host order.
struct PtParamHeader {
  uint16_t session, dst_type, src_type;
  uint8_t dst_mac[6], src_mac[6];
  uint32_t dst_ip, src_ip;
};

void ptPktCmnInitParamVars(const uint8_t mac[6]);
int ptPktRxProcessSubCtlParamMsg(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlParamPresenceReq(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlParamSessionStartReq(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlParamSessionEndReq(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlParamValueSetReq(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlParamValueGetReq(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlParamRestartReq(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlParamNotifyRep(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlParamNotifyReq(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlParamCheckHdrMyDevID(const PtRxGenPkt* pkt, int exact);
// Sends a parameter message to the address (host order); 0 or -1.
int ptPktTxSendParamFormatedMsg(const uint8_t* msg, uint16_t len, uint32_t ip, uint16_t port, int from_app);

int ptPktCmnMakeParamGeneralMsg(uint8_t* buf, int is_req, uint8_t code, uint16_t session, uint16_t dst_type,
                                const uint8_t* dst_mac, uint32_t dst_ip, int mode);
int ptPktCmnMakeParamPresenceMsg(uint8_t* buf, int mode, int is_req);
int ptPktCmnMakeParamSessionStartMsg(uint8_t* buf, int mode, int is_req);
int ptPktCmnMakeParamSessionEndMsg(uint8_t* buf, int mode, int is_req);
int ptPktCmnMakeParamCommonValueSetMsg(uint8_t* buf, int mode, int is_req);
int ptPktCmnMakeParamCommonValueGetMsg(uint8_t* buf, int mode, int is_req);
int ptPktCmnMakeParamRestartMsg(uint8_t* buf, int mode, int is_req);
int ptPktCmnSetParamHeader(uint8_t* buf, uint16_t session, uint16_t dst_type, const uint8_t* dst_mac,
                           uint32_t dst_ip, uint16_t src_type, const uint8_t* src_mac, uint32_t src_ip);
// Reads header TLVs '1'-'7' (any order, up to seven, stopping at another
// type); -1 when one has the wrong length or runs past the area, else the
// bytes read.
int ptPktCmnGetParamHeader(const uint8_t* area, int len, PtParamHeader* h);
int ptPktCmnSetParamTLV(uint8_t* buf, uint8_t type, uint8_t len, const void* value);
int ptPktCmnGetParamTLV(const uint8_t* at, int room, uint8_t* type, uint8_t* len, const uint8_t** value);
int ptPktCmnFindAndGetParamTLV(const uint8_t* area, int len, uint8_t type, void* value, int room);
int ptPktCmnWriteParamFromMsgData(const uint8_t* area, int len);
int ptPktCmnReadParamIntoMsgBuf(const uint8_t* area, int len, uint8_t* reply);

uint16_t ptPktCmnGetParamMyDevType();
uint8_t ptPktCmnGetParamMyCPUType();
uint8_t ptPktCmnGetParamMyCPUConf();
uint8_t ptPktCmnGetParamMyCPUNum();
uint8_t ptPktCmnGetParamMyAppType();
void ptPktCmnSetParamSessionID(uint16_t id);
uint16_t ptPktCmnGetParamSessionID();
void ptPktCmnSetParamDstHdrValue(uint16_t type, const uint8_t* mac, uint32_t ip);
void ptPktCmnSetParamDstDevType(uint16_t type);
uint16_t ptPktCmnGetParamDstDevType();
void ptPktCmnSetParamDstIPAddr(uint32_t ip);
uint32_t ptPktCmnGetParamDstIPAddr();
void ptPktCmnSetParamDstMACAddr(const uint8_t* mac);
const uint8_t* ptPktCmnGetParamDstMACAddrPtr();
uint16_t ptPktCmnInstallParamNewSessionID();
uint16_t ptPktCmnGetParamCurSessionSeqNum();
uint16_t ptPktCmnGetParamNextSessionSeqNum();
void ptPktCmnGetParamDstHdrValue(uint16_t* type, uint8_t* mac, uint32_t* ip);
void ptPktCmnSetParamTAReqNotifyMode(uint8_t on);
uint8_t ptPktCmnGetParamTAReqNotifyMode();
