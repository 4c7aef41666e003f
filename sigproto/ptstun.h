// NAT discovery: a bind protocol of the signalling stack (general-class
// packets, header flag 0x40, payload byte 0 = 1). Client (procedure types
// 0-2 towards the peer) and responder.
//
// What it needs of the stack comes through g_tPtStunPorts (tests replace it).
// The client takes replies only from where its request went and only while a
// procedure runs; the responder answers a named response address only when it
// is the request's source; TLVs must have their type's size and lie inside the
// payload. Its state is shared by the application (start, result), the receive
// thread (replies, timer, give-up) and the transmit path (the mapped address
// keys the codes): std::atomic, the result written before the state that
// announces it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// PtStunState bits.
enum : uint32_t {
  PT_STUN_OFF = 1,
  PT_STUN_IDLE = 2,
  PT_STUN_NOT_USED = 4,
  PT_STUN_RUNNING = 8,
  PT_STUN_DONE = 16,
  PT_STUN_ENDED = 32,
  PT_STUN_FAILED = 64,
};
enum : uint8_t { PT_STUN_BIND_REQ = 1, PT_STUN_BIND_REP = 2, PT_STUN_BIND_ERR_REP = 3 };
enum : uint8_t {
  PT_STUN_TLV_SRC = 1,
  PT_STUN_TLV_DST = 2,
  PT_STUN_TLV_RESP_ADDR = 65,
  PT_STUN_TLV_CHANGE_REQ = 66,
  PT_STUN_TLV_MAPPED = 129,
  PT_STUN_TLV_OTHER = 130,
  PT_STUN_TLV_ECHO_RESP = 131,
  PT_STUN_TLV_ERR_CODE = 132,
};
enum : uint16_t { PT_STUN_ERR_NO_SRC = 2, PT_STUN_ERR_INVALID = 4, PT_STUN_ERR_NO_2ND = 8 };
constexpr uint8_t PT_STUN_FAMILY_IPV4 = 1;
constexpr int PT_STUN_STEPS = 5;

// The application's thread starts procedures and reads results, the receive
// thread handles replies and timers, the transmit path keys codes with the
// mapped address: the shared state is atomic.
template <class T>
using PtShared = std::atomic<T>;
extern PtShared<uint8_t> g_blPtSTUNEnabled;
extern PtShared<uint32_t> g_uiSTUNClientTmrID;  // reply timer; 0xFFFFFF00: none
extern PtShared<uint32_t> g_auiPtSTUNTestState[PT_STUN_STEPS + 1];
extern PtShared<uint8_t> g_ucPtSTUNCurTestStep, g_ucSTUNProcType;
extern PtShared<uint8_t> g_blSTUNReportByMsgQEnabled;
extern PtShared<uint32_t> g_ulPtMappedSigIPAddr;
extern PtShared<uint16_t> g_usPtMappedSigPort;
extern PtShared<uint32_t> g_ulPtSTUNReqTLVSrcIPAddr, g_ulPtSTUNReqSocketIPAddr;
extern PtShared<uint16_t> g_usPtSTUNReqTLVSrcPort, g_usPtSTUNReqSocketPort;
extern PtShared<uint32_t> g_ulPtSTUNRepTLVSrcIPAddr, g_ulPtSTUNRepSocketIPAddr;
extern PtShared<uint16_t> g_usPtSTUNRepTLVSrcPort, g_usPtSTUNRepSocketPort;
extern PtShared<uint32_t> g_ulPtSTUNMsgTLVDstIPAddr;
extern PtShared<uint16_t> g_usPtSTUNMsgTLVDstPort;
extern PtShared<uint32_t> g_ulPt2ndSTUNServerIPAddr;
extern PtShared<uint16_t> g_usPt2ndSTUNServerPort;
extern PtShared<uint16_t> g_usSTUNErrorCode;

// The received general-class packet as the receive path hands it over.
struct PtRxGenPkt {
  const uint8_t* payload;  // from the sub-protocol byte on
  size_t len;
  uint32_t src_ip;  // host order
  uint16_t src_port;
  uint8_t flags;  // header flags
};

// ---- application side ----
void ptPktCmnInitSTUNVars();
int ptPktCmnStartSTUNProc(uint8_t type, uint32_t ip, uint16_t port);
int ptPktCmnCheckSTUNEnabled();
uint32_t ptPktCmnGetSTUNProcState();
int ptPktCmnGetSTUNCurMappedAddr(uint32_t* ip, uint16_t* port);
int ptPktCmnCheckSTUNRepPeerNATEnv();
int ptPktCmnCheckSTUNReqPeerNATEnv();
void ptPktCmnEnableSTUN(uint8_t on);
void ptPktCmnEnableSTUNReportByMsgQ(uint8_t on);
void ptPktCmnForceSTUNMappedAddr(uint32_t ip, uint16_t port);
void ptPktCmnSet2ndSTUNServerInfo(uint32_t ip, uint16_t port);
int ptPktCmnGetSTUNReqPeerAddr(uint32_t* tlv_ip, uint16_t* tlv_port, uint32_t* src_ip, uint16_t* src_port);
int ptPktCmnGetSTUNRepPeerAddr(uint32_t* tlv_ip, uint16_t* tlv_port, uint32_t* src_ip, uint16_t* src_port);
uint8_t ptPktCmnGetSTUNProcType();
uint32_t ptPktCmnGetSTUNStepState(int index);

// ---- protocol side ----
int ptPktRxProcessSubCtlSTUNMsg(const PtRxGenPkt* pkt, int is_reply);
int ptPktRxProcessSubCtlSTUNBindReq(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlSTUNBindRep(const PtRxGenPkt* pkt);
int ptPktRxProcessSubCtlSTUNBindErrRep(const PtRxGenPkt* pkt);
// Host-order addresses; 0 for none.
int ptPktTxMakeAndSendSTUNBindReqMsg(uint32_t dst_ip, uint16_t dst_port, uint32_t resp_ip,
                                     uint16_t resp_port, uint16_t change, uint8_t mode);
int ptPktTxMakeAndSendSTUNBindRepMsg(uint32_t dst_ip, uint16_t dst_port, uint32_t mapped_ip,
                                     uint16_t mapped_port, uint32_t other_ip, uint16_t other_port,
                                     uint32_t echo_ip, uint16_t echo_port, uint8_t mode, uint8_t unused);
int ptPktTxMakeAndSendSTUNBindErrRepMsg(uint32_t dst_ip, uint16_t dst_port, uint16_t code, uint8_t mode,
                                        uint8_t unused);
// Retransmission give-up of a client request (header flag 0x40, payload 1 1).
void ptPktCmnSTUNReqGivenUp();
int ptPktTxSTUNTmrCB(uint32_t id, uint32_t value, void* ptr);

// Message builders: values in network order; return the length written.
int ptPktCmnMakeSTUNBindReqMsg(uint8_t* buf, uint32_t src_ip, uint16_t src_port, uint32_t dst_ip,
                               uint16_t dst_port, uint32_t resp_ip, uint16_t resp_port, uint16_t change);
int ptPktCmnMakeSTUNBindRepMsg(uint8_t* buf, uint32_t src_ip, uint16_t src_port, uint32_t dst_ip,
                               uint16_t dst_port, uint32_t mapped_ip, uint16_t mapped_port,
                               uint32_t other_ip, uint16_t other_port, uint32_t echo_ip, uint16_t echo_port);
int ptPktCmnMakeSTUNBindErrRepMsg(uint8_t* buf, uint32_t src_ip, uint16_t src_port, uint32_t dst_ip,
                                  uint16_t dst_port, uint16_t code);
int ptPktCmnSetSTUNAddrTLV(uint8_t* buf, uint8_t type, uint8_t family, uint16_t port, uint32_t ip);
int ptPktCmnSetSTUNChangeReqTLV(uint8_t* buf, uint16_t flags);
int ptPktCmnSetSTUNErrCodeTLV(uint8_t* buf, uint16_t code);
// TLV readers: the TLV's bytes as they stand (network order); -1 for null.
int ptPktCmnGetSTUNAddrTLV(const uint8_t* tlv, uint8_t* type, uint8_t* len, uint8_t* family,
                           uint16_t* port, uint32_t* ip);
int ptPktCmnGetSTUNChangeReqTLV(const uint8_t* tlv, uint8_t* type, uint8_t* len, uint16_t* flags);
int ptPktCmnGetSTUNErrCodeTLV(const uint8_t* tlv, uint8_t* type, uint8_t* len, uint16_t* code);
// Offset of the first TLV of the type (tlv::Walk), or -1: absent, of
// another size than its type's, or after a TLV that runs past the area.
int ptPktCmnGetSTUNTLVTypeIndex(const uint8_t* area, int len, uint8_t type);
int ptPktCmnMakeAddrInfo(uint8_t* buf, uint32_t ip, uint16_t port);
int ptPktCmnReportSTUNClientResultByMsgQ(int qid, uint8_t sender, uint32_t sub, uint32_t ip, uint16_t port);

// What the bind protocol needs of the rest of the stack; the defaults are
// the send path, the protocol timers and the stack's own address. Tests
// replace them. The stack start connects them.
struct PtStunPorts {
  int (*send)(const uint8_t* msg, uint8_t flags, uint8_t options);
  uint32_t (*tmr_register)(uint32_t ms, uint32_t value, int (*cb)(uint32_t, uint32_t, void*));
  int (*tmr_kill)(uint32_t id);
  uint32_t (*local_ip)();     // host order
  uint16_t (*local_port)();   // signalling port of the unicast socket
  int (*app_queue)();         // queue id of /msg/appmain for writing, or -1
};
extern PtStunPorts g_tPtStunPorts;
