// NAT discovery: the bind client and responder.
#include "sigproto/ptstun.h"

#include <cstring>
#include <netinet/in.h>

#include "base/bytes.h"
#include "platform/ptmsg.h"
#include "platform/ptmsgq.h"
#include "platform/tlv.h"

PtShared<uint8_t> g_blPtSTUNEnabled;
PtShared<uint32_t> g_uiSTUNClientTmrID{0xFFFFFF00u};
PtShared<uint32_t> g_auiPtSTUNTestState[PT_STUN_STEPS + 1];
PtShared<uint8_t> g_ucPtSTUNCurTestStep{5}, g_ucSTUNProcType;
PtShared<uint8_t> g_blSTUNReportByMsgQEnabled;
PtShared<uint32_t> g_ulPtMappedSigIPAddr;
PtShared<uint16_t> g_usPtMappedSigPort;
PtShared<uint32_t> g_ulPtSTUNReqTLVSrcIPAddr, g_ulPtSTUNReqSocketIPAddr;
PtShared<uint16_t> g_usPtSTUNReqTLVSrcPort, g_usPtSTUNReqSocketPort;
PtShared<uint32_t> g_ulPtSTUNRepTLVSrcIPAddr, g_ulPtSTUNRepSocketIPAddr;
PtShared<uint16_t> g_usPtSTUNRepTLVSrcPort, g_usPtSTUNRepSocketPort;
PtShared<uint32_t> g_ulPtSTUNMsgTLVDstIPAddr;
PtShared<uint16_t> g_usPtSTUNMsgTLVDstPort;
PtShared<uint32_t> g_ulPt2ndSTUNServerIPAddr;
PtShared<uint16_t> g_usPt2ndSTUNServerPort;
PtShared<uint16_t> g_usSTUNErrorCode;

namespace {

constexpr uint8_t kSubProtoStun = 1;
constexpr uint8_t kReqSender = 0, kRepSender = 5;
constexpr uint32_t kSubReq = 24, kSubRep = 32, kSubResult = 27;
constexpr uint8_t kFlagsReliableSubCtl = 0x44;
constexpr uint32_t kReplyMs = 4000, kReplyChangeIpMs = 5000;

PtShared<uint32_t>& overall() { return g_auiPtSTUNTestState[PT_STUN_STEPS]; }
PtShared<uint32_t>& cur_state() {
  uint8_t step = g_ucPtSTUNCurTestStep;
  return g_auiPtSTUNTestState[step < PT_STUN_STEPS ? step : PT_STUN_STEPS];
}

// Value size of each TLV type; 0: any.
size_t tlv_size(uint8_t type) {
  switch (type) {
    case PT_STUN_TLV_SRC: case PT_STUN_TLV_DST: case PT_STUN_TLV_RESP_ADDR:
    case PT_STUN_TLV_MAPPED: case PT_STUN_TLV_OTHER: case PT_STUN_TLV_ECHO_RESP:
      return 8;
    case PT_STUN_TLV_CHANGE_REQ: case PT_STUN_TLV_ERR_CODE:
      return 2;
    default:
      return 0;
  }
}

struct Addr {
  bool present = false;
  uint32_t ip = 0;  // host order
  uint16_t port = 0;
};

// An address TLV of the packet's TLV area (after the two message bytes).
Addr find_addr(const PtRxGenPkt* p, uint8_t type) {
  Addr a;
  if (p->len < 2) return a;
  int at = ptPktCmnGetSTUNTLVTypeIndex(p->payload + 2, static_cast<int>(p->len - 2), type);
  if (at < 0) return a;
  bytes::Reader r(p->payload + 2 + at + 2, 8);
  r.u8();
  uint8_t family = r.u8();
  a.port = r.be16();
  a.ip = r.be32();
  a.present = family == PT_STUN_FAMILY_IPV4;
  if (!a.present) a.ip = a.port = 0;
  return a;
}

bool find_u16(const PtRxGenPkt* p, uint8_t type, uint16_t* v) {
  if (p->len < 2) return false;
  int at = ptPktCmnGetSTUNTLVTypeIndex(p->payload + 2, static_cast<int>(p->len - 2), type);
  if (at < 0) return false;
  bytes::Reader r(p->payload + 2 + at + 2, 2);
  *v = r.be16();
  return true;
}

void report(uint32_t ip, uint16_t port) {
  ptPktCmnReportSTUNClientResultByMsgQ(g_tPtStunPorts.app_queue(), kRepSender, kSubResult, ip, port);
}

// The procedure ends without result.
void end_without_result(uint32_t step_state) {
  if (g_ucPtSTUNCurTestStep < PT_STUN_STEPS) g_auiPtSTUNTestState[g_ucPtSTUNCurTestStep] = step_state;
  // The address is cleared before the state says so.
  g_ulPtMappedSigIPAddr = 0;
  g_usPtMappedSigPort = 0;
  g_ucPtSTUNCurTestStep = 5;
  overall() = PT_STUN_ENDED;
  report(0, 0);
}

int send_msg(uint8_t sender, uint8_t code, uint32_t sub, uint32_t dst_ip, uint16_t dst_port,
             const uint8_t* data, int len, uint8_t mode) {
  uint8_t ai[10];
  ptPktCmnMakeAddrInfo(ai, dst_ip, dst_port);
  uint8_t msg[PT_MSGQ_MSG_SIZE];
  uint16_t plen = static_cast<uint16_t>(12 + sizeof ai + len);
  if (ptMsgQWriteHeaderAll(msg, sender, code, plen) != 0) return -1;
  ptMsgQWriteParamType3(msg, sub, ai, sizeof ai, data, static_cast<uint16_t>(len));
  return g_tPtStunPorts.send(msg, kFlagsReliableSubCtl, mode) == 0 ? 0 : -1;
}

void kill_reply_timer() {
  if (g_uiSTUNClientTmrID != 0xFFFFFF00u) {
    g_tPtStunPorts.tmr_kill(g_uiSTUNClientTmrID);
    g_uiSTUNClientTmrID = 0xFFFFFF00u;
  }
}

// Where the current client request went: replies count only from there. A
// request for an answer from the other port takes it from any port of that
// address.
PtShared<uint32_t> g_ulClientReqIP;
PtShared<uint16_t> g_usClientReqPort;
PtShared<bool> g_blClientReqOtherPort;

bool from_request_peer(const PtRxGenPkt* p) {
  return p->src_ip == g_ulClientReqIP && (g_blClientReqOtherPort || p->src_port == g_usClientReqPort);
}

bool both_running() {
  return g_ucPtSTUNCurTestStep < PT_STUN_STEPS && cur_state() == PT_STUN_RUNNING &&
         overall() == PT_STUN_RUNNING;
}

// Timer expiry or retransmission give-up of the current client request.
void client_request_lost(bool given_up) {
  if (!both_running()) return;
  if (g_ucPtSTUNCurTestStep == 0) {
    end_without_result(PT_STUN_ENDED);
  } else if (g_ucSTUNProcType == 1 && g_ucPtSTUNCurTestStep == 4) {
    // The mapped address of step 0 stands.
    g_auiPtSTUNTestState[4] = given_up ? PT_STUN_FAILED : PT_STUN_ENDED;
    g_ucPtSTUNCurTestStep = 5;
    overall() = PT_STUN_DONE;
    report(g_ulPtMappedSigIPAddr, g_usPtMappedSigPort);
  }
}

// Until the stack start connects the ports nothing can be sent.
int no_send(const uint8_t*, uint8_t, uint8_t) { return -1; }
uint32_t no_timer(uint32_t, uint32_t, int (*)(uint32_t, uint32_t, void*)) { return 0xFFFFFF00u; }
int no_kill(uint32_t) { return -1; }
uint32_t no_ip() { return 0; }
uint16_t no_port() { return 0; }
int no_queue() { return -1; }

}  // namespace

PtStunPorts g_tPtStunPorts = {no_send, no_timer, no_kill, no_ip, no_port, no_queue};

void ptPktCmnInitSTUNVars() {
  g_ulPtMappedSigIPAddr = 0;
  g_usPtMappedSigPort = 0;
  g_ulPtSTUNReqTLVSrcIPAddr = g_ulPtSTUNReqSocketIPAddr = 0;
  g_usPtSTUNReqTLVSrcPort = g_usPtSTUNReqSocketPort = 0;
  g_ulPtSTUNRepTLVSrcIPAddr = g_ulPtSTUNRepSocketIPAddr = 0;
  g_usPtSTUNRepTLVSrcPort = g_usPtSTUNRepSocketPort = 0;
  g_ulPtSTUNMsgTLVDstIPAddr = 0;
  g_usPtSTUNMsgTLVDstPort = 0;
  g_ulPt2ndSTUNServerIPAddr = 0;
  g_usPt2ndSTUNServerPort = 0;
  g_ucSTUNProcType = 0;
  g_ucPtSTUNCurTestStep = 5;
  g_blSTUNReportByMsgQEnabled = 0;
  g_usSTUNErrorCode = 0;
  for (int i = 0; i < PT_STUN_STEPS; i++) g_auiPtSTUNTestState[i] = PT_STUN_OFF;
  overall() = g_blPtSTUNEnabled ? PT_STUN_IDLE : PT_STUN_OFF;
}

int ptPktCmnStartSTUNProc(uint8_t type, uint32_t ip, uint16_t port) {
  if (!g_blPtSTUNEnabled || type > 2) return -1;
  uint32_t o = overall();
  if (o != PT_STUN_IDLE && o != PT_STUN_DONE && o != PT_STUN_ENDED) return -1;
  static const uint32_t plan[3][PT_STUN_STEPS] = {
      {PT_STUN_IDLE, PT_STUN_NOT_USED, PT_STUN_NOT_USED, PT_STUN_NOT_USED, PT_STUN_NOT_USED},
      {PT_STUN_IDLE, PT_STUN_NOT_USED, PT_STUN_NOT_USED, PT_STUN_NOT_USED, PT_STUN_IDLE},
      {PT_STUN_IDLE, PT_STUN_IDLE, PT_STUN_IDLE, PT_STUN_IDLE, PT_STUN_IDLE},
  };
  for (int i = 0; i < PT_STUN_STEPS; i++) g_auiPtSTUNTestState[i] = plan[type][i];
  g_ucSTUNProcType = type;
  g_ucPtSTUNCurTestStep = 0;
  g_auiPtSTUNTestState[0] = PT_STUN_RUNNING;
  overall() = PT_STUN_RUNNING;
  g_usSTUNErrorCode = 0;
  if (ptPktTxMakeAndSendSTUNBindReqMsg(ip, port, 0, 0, 0, 0) != 0) {
    g_auiPtSTUNTestState[0] = PT_STUN_FAILED;
    g_ucPtSTUNCurTestStep = 5;
    overall() = PT_STUN_ENDED;
    return -1;
  }
  return 0;
}

int ptPktCmnCheckSTUNEnabled() { return g_blPtSTUNEnabled; }

uint32_t ptPktCmnGetSTUNProcState() { return g_blPtSTUNEnabled ? overall().load() : PT_STUN_OFF; }

int ptPktCmnGetSTUNCurMappedAddr(uint32_t* ip, uint16_t* port) {
  if (ip) *ip = g_ulPtMappedSigIPAddr;
  if (port) *port = g_usPtMappedSigPort;
  return g_blPtSTUNEnabled && (overall() == PT_STUN_DONE || overall() == PT_STUN_ENDED) ? 0 : -1;
}

int ptPktCmnCheckSTUNRepPeerNATEnv() { return g_ulPtSTUNRepTLVSrcIPAddr != g_ulPtSTUNRepSocketIPAddr; }

int ptPktCmnCheckSTUNReqPeerNATEnv() { return g_ulPtSTUNReqTLVSrcIPAddr != g_ulPtSTUNReqSocketIPAddr; }

void ptPktCmnEnableSTUN(uint8_t on) {
  uint8_t v = on ? 1 : 0;
  if (v == g_blPtSTUNEnabled) return;
  g_blPtSTUNEnabled = v;
  overall() = v ? PT_STUN_IDLE : PT_STUN_OFF;
}

void ptPktCmnEnableSTUNReportByMsgQ(uint8_t on) { g_blSTUNReportByMsgQEnabled = on; }

void ptPktCmnForceSTUNMappedAddr(uint32_t ip, uint16_t port) {
  g_ulPtMappedSigIPAddr = ip;
  g_usPtMappedSigPort = port;
}

void ptPktCmnSet2ndSTUNServerInfo(uint32_t ip, uint16_t port) {
  g_ulPt2ndSTUNServerIPAddr = ip;
  g_usPt2ndSTUNServerPort = port;
}

namespace {
int copy_peer(uint32_t ti, uint16_t tp, uint32_t si, uint16_t sp, uint32_t* tlv_ip, uint16_t* tlv_port,
              uint32_t* src_ip, uint16_t* src_port) {
  if (tlv_ip) *tlv_ip = ti;
  if (tlv_port) *tlv_port = tp;
  if (src_ip) *src_ip = si;
  if (src_port) *src_port = sp;
  return g_blPtSTUNEnabled && (overall() == PT_STUN_DONE || overall() == PT_STUN_ENDED) ? 0 : -1;
}
}  // namespace

int ptPktCmnGetSTUNReqPeerAddr(uint32_t* tlv_ip, uint16_t* tlv_port, uint32_t* src_ip, uint16_t* src_port) {
  return copy_peer(g_ulPtSTUNReqTLVSrcIPAddr, g_usPtSTUNReqTLVSrcPort, g_ulPtSTUNReqSocketIPAddr,
                   g_usPtSTUNReqSocketPort, tlv_ip, tlv_port, src_ip, src_port);
}

int ptPktCmnGetSTUNRepPeerAddr(uint32_t* tlv_ip, uint16_t* tlv_port, uint32_t* src_ip, uint16_t* src_port) {
  return copy_peer(g_ulPtSTUNRepTLVSrcIPAddr, g_usPtSTUNRepTLVSrcPort, g_ulPtSTUNRepSocketIPAddr,
                   g_usPtSTUNRepSocketPort, tlv_ip, tlv_port, src_ip, src_port);
}

uint8_t ptPktCmnGetSTUNProcType() { return g_ucSTUNProcType; }

uint32_t ptPktCmnGetSTUNStepState(int index) {
  return index >= 0 && index <= PT_STUN_STEPS ? g_auiPtSTUNTestState[index].load() : PT_STUN_OFF;
}

// ---- protocol side ----

int ptPktRxProcessSubCtlSTUNMsg(const PtRxGenPkt* pkt, int is_reply) {
  if (!pkt || !g_blPtSTUNEnabled || pkt->len < 2 || pkt->payload[0] != kSubProtoStun) return -1;
  // Type 2 takes no result from a reply and ends when its timer runs out, so
  // its timer stays.
  if (is_reply && overall() == PT_STUN_RUNNING && from_request_peer(pkt) && g_ucSTUNProcType != 2)
    kill_reply_timer();
  switch (pkt->payload[1]) {
    case PT_STUN_BIND_REQ: return ptPktRxProcessSubCtlSTUNBindReq(pkt);
    case PT_STUN_BIND_REP: return ptPktRxProcessSubCtlSTUNBindRep(pkt);
    case PT_STUN_BIND_ERR_REP: return ptPktRxProcessSubCtlSTUNBindErrRep(pkt);
    default: return -1;
  }
}

int ptPktRxProcessSubCtlSTUNBindRep(const PtRxGenPkt* p) {
  // Only a running procedure takes a reply, and only from where its request
  // went: a late or foreign reply cannot clear a good result.
  if (overall() != PT_STUN_RUNNING || !from_request_peer(p)) return -1;
  Addr src = find_addr(p, PT_STUN_TLV_SRC);
  g_ulPtSTUNRepTLVSrcIPAddr = src.ip;
  g_usPtSTUNRepTLVSrcPort = src.port;
  g_ulPtSTUNRepSocketIPAddr = src.present ? p->src_ip : 0;
  g_usPtSTUNRepSocketPort = src.present ? p->src_port : 0;
  Addr dst = find_addr(p, PT_STUN_TLV_DST);
  g_ulPtSTUNMsgTLVDstIPAddr = dst.ip;
  g_usPtSTUNMsgTLVDstPort = dst.port;
  Addr mapped = find_addr(p, PT_STUN_TLV_MAPPED);
  Addr other = find_addr(p, PT_STUN_TLV_OTHER);
  // failed: the current step fails and the procedure ends without result.
  bool failed = !src.present || !mapped.present || !other.present;
  if (!failed && both_running() && g_ucSTUNProcType == 0) {
    if (g_ucPtSTUNCurTestStep == 0) {
      g_ulPtMappedSigIPAddr = mapped.ip;
      g_usPtMappedSigPort = mapped.port;
      g_auiPtSTUNTestState[0] = PT_STUN_DONE;
      g_ucPtSTUNCurTestStep = 5;
      overall() = PT_STUN_DONE;
      report(mapped.ip, mapped.port);
    } else {
      failed = true;
    }
  } else if (!failed && both_running() && g_ucSTUNProcType == 1) {
    if (g_ucPtSTUNCurTestStep == 0) {
      g_ulPtMappedSigIPAddr = mapped.ip;
      g_usPtMappedSigPort = mapped.port;
      g_auiPtSTUNTestState[0] = PT_STUN_DONE;
      g_ucPtSTUNCurTestStep = 4;
      g_auiPtSTUNTestState[4] = PT_STUN_RUNNING;
      failed = ptPktTxMakeAndSendSTUNBindReqMsg(p->src_ip, p->src_port, 0, 0, 2, 0) != 0;
    } else if (g_ucPtSTUNCurTestStep == 4) {
      g_auiPtSTUNTestState[4] = PT_STUN_DONE;
      g_ucPtSTUNCurTestStep = 5;
      overall() = PT_STUN_DONE;
      report(g_ulPtMappedSigIPAddr, g_usPtMappedSigPort);
    } else {
      failed = true;
    }
  }
  if (failed) {
    end_without_result(PT_STUN_FAILED);
    return -1;
  }
  return 0;
}

int ptPktRxProcessSubCtlSTUNBindErrRep(const PtRxGenPkt* p) {
  if (overall() != PT_STUN_RUNNING || !from_request_peer(p)) return -1;
  Addr src = find_addr(p, PT_STUN_TLV_SRC);
  if (!src.present) {
    g_ulPtSTUNRepTLVSrcIPAddr = g_ulPtSTUNRepSocketIPAddr = 0;
    g_usPtSTUNRepTLVSrcPort = g_usPtSTUNRepSocketPort = 0;
    return -1;
  }
  g_ulPtSTUNRepTLVSrcIPAddr = src.ip;
  g_usPtSTUNRepTLVSrcPort = src.port;
  g_ulPtSTUNRepSocketIPAddr = p->src_ip;
  g_usPtSTUNRepSocketPort = p->src_port;
  Addr dst = find_addr(p, PT_STUN_TLV_DST);
  g_ulPtSTUNMsgTLVDstIPAddr = dst.ip;
  g_usPtSTUNMsgTLVDstPort = dst.port;
  uint16_t code = 0;
  if (!find_u16(p, PT_STUN_TLV_ERR_CODE, &code)) return -1;
  g_usSTUNErrorCode = code;
  end_without_result(PT_STUN_FAILED);
  return 0;
}

int ptPktRxProcessSubCtlSTUNBindReq(const PtRxGenPkt* p) {
  uint32_t own = g_tPtStunPorts.local_ip();
  uint16_t err = 0;
  Addr src = find_addr(p, PT_STUN_TLV_SRC);
  g_ulPtSTUNReqTLVSrcIPAddr = src.ip;
  g_usPtSTUNReqTLVSrcPort = src.port;
  g_ulPtSTUNReqSocketIPAddr = p->src_ip;
  g_usPtSTUNReqSocketPort = p->src_port;
  if (!src.present) err |= PT_STUN_ERR_NO_SRC;
  Addr dst = find_addr(p, PT_STUN_TLV_DST);
  g_ulPtSTUNMsgTLVDstIPAddr = dst.ip;
  g_usPtSTUNMsgTLVDstPort = dst.port;

  Addr resp = find_addr(p, PT_STUN_TLV_RESP_ADDR);
  bool has_resp = resp.present && resp.ip != 0;
  if (has_resp && (resp.ip == own || p->src_ip == own)) err |= PT_STUN_ERR_INVALID;
  uint16_t f = 0;
  find_u16(p, PT_STUN_TLV_CHANGE_REQ, &f);
  if (f & ~3u) err |= PT_STUN_ERR_INVALID;
  else if ((f & 1) && g_ulPt2ndSTUNServerIPAddr == 0) err |= PT_STUN_ERR_NO_2ND;
  // A reply goes to a named response address only when it is the request's
  // own source; anything else would reflect replies at a third party.
  if (has_resp && !(resp.ip == p->src_ip && resp.port == p->src_port)) err |= PT_STUN_ERR_INVALID;
  if (err) {
    ptPktTxMakeAndSendSTUNBindErrRepMsg(p->src_ip, p->src_port, err, 0, 0);
    return 0;
  }
  uint32_t other_ip = g_ulPt2ndSTUNServerIPAddr;
  uint16_t other_port = 6254;
  if (!has_resp) {
    if (f == 0)
      ptPktTxMakeAndSendSTUNBindRepMsg(p->src_ip, p->src_port, p->src_ip, p->src_port, other_ip, other_port,
                                       0, 0, 0, 0);
    else if (f & 1)
      ptPktTxMakeAndSendSTUNBindReqMsg(g_ulPt2ndSTUNServerIPAddr, g_usPt2ndSTUNServerPort, p->src_ip,
                                       p->src_port, static_cast<uint16_t>(f & 2), 0);
    else
      ptPktTxMakeAndSendSTUNBindRepMsg(p->src_ip, p->src_port, p->src_ip, p->src_port, other_ip, other_port,
                                       0, 0, 1, 0);
  } else {
    if (f == 0)
      ptPktTxMakeAndSendSTUNBindRepMsg(resp.ip, resp.port, p->src_ip, p->src_port, other_ip, other_port,
                                       resp.ip, resp.port, 0, 0);
    else if (f & 1)
      ptPktTxMakeAndSendSTUNBindErrRepMsg(p->src_ip, p->src_port, PT_STUN_ERR_INVALID, 0, 0);
    else
      ptPktTxMakeAndSendSTUNBindRepMsg(resp.ip, resp.port, p->src_ip, p->src_port, other_ip, other_port,
                                       resp.ip, resp.port, 1, 0);
  }
  return 0;
}

int ptPktTxMakeAndSendSTUNBindReqMsg(uint32_t dst_ip, uint16_t dst_port, uint32_t resp_ip, uint16_t resp_port,
                                     uint16_t change, uint8_t mode) {
  if ((change & ~3u) || ((change & 1) && resp_ip)) return -1;
  uint8_t buf[64];
  int n = ptPktCmnMakeSTUNBindReqMsg(buf, htonl(g_tPtStunPorts.local_ip()), htons(g_tPtStunPorts.local_port()),
                                     htonl(dst_ip), htons(dst_port), htonl(resp_ip), htons(resp_port),
                                     htons(change));
  bool client = resp_ip == 0;
  if (client) {
    // A client request: where it goes and a fresh reply timer are in place
    // before it leaves, since the reply may be handled before the send returns.
    g_ulClientReqIP = dst_ip;
    g_usClientReqPort = dst_port;
    g_blClientReqOtherPort = (change & 2) != 0;
    kill_reply_timer();
    uint32_t value = static_cast<uint32_t>(g_ucSTUNProcType) << 16 | g_ucPtSTUNCurTestStep;
    g_uiSTUNClientTmrID = g_tPtStunPorts.tmr_register((change & 1) ? kReplyChangeIpMs : kReplyMs, value,
                                                      ptPktTxSTUNTmrCB);
  }
  if (send_msg(kReqSender, GenReq, kSubReq, dst_ip, dst_port, buf, n, mode) != 0) {
    if (client) kill_reply_timer();
    return -1;
  }
  return 0;
}

int ptPktTxMakeAndSendSTUNBindRepMsg(uint32_t dst_ip, uint16_t dst_port, uint32_t mapped_ip,
                                     uint16_t mapped_port, uint32_t other_ip, uint16_t other_port,
                                     uint32_t echo_ip, uint16_t echo_port, uint8_t mode, uint8_t) {
  if (mapped_ip == 0) return -1;
  uint8_t buf[80];
  int n = ptPktCmnMakeSTUNBindRepMsg(buf, htonl(g_tPtStunPorts.local_ip()), htons(g_tPtStunPorts.local_port()),
                                     htonl(dst_ip), htons(dst_port), htonl(mapped_ip), htons(mapped_port),
                                     htonl(other_ip), htons(other_port), htonl(echo_ip), htons(echo_port));
  return send_msg(kRepSender, GenRep, kSubRep, dst_ip, dst_port, buf, n, mode);
}

int ptPktTxMakeAndSendSTUNBindErrRepMsg(uint32_t dst_ip, uint16_t dst_port, uint16_t code, uint8_t mode, uint8_t) {
  uint8_t buf[48];
  int n = ptPktCmnMakeSTUNBindErrRepMsg(buf, htonl(g_tPtStunPorts.local_ip()), htons(g_tPtStunPorts.local_port()),
                                        htonl(dst_ip), htons(dst_port), htons(code));
  return send_msg(kRepSender, GenRep, kSubRep, dst_ip, dst_port, buf, n, mode);
}

void ptPktCmnSTUNReqGivenUp() {
  if (!g_blPtSTUNEnabled) return;
  kill_reply_timer();
  client_request_lost(true);
}

int ptPktTxSTUNTmrCB(uint32_t, uint32_t value, void*) {
  g_uiSTUNClientTmrID = 0xFFFFFF00u;
  uint8_t type = static_cast<uint8_t>(value >> 16);
  uint8_t step = static_cast<uint8_t>(value);
  if (type != g_ucSTUNProcType || step != g_ucPtSTUNCurTestStep) return 0;
  client_request_lost(false);
  return 0;
}

// ---- message builders (values in network order) ----

namespace {
void put_net32(bytes::Writer& w, uint32_t net) { w.put(&net, 4); }
void put_net16(bytes::Writer& w, uint16_t net) { w.put(&net, 2); }
}  // namespace

int ptPktCmnSetSTUNAddrTLV(uint8_t* buf, uint8_t type, uint8_t family, uint16_t port, uint32_t ip) {
  if (!buf || family != PT_STUN_FAMILY_IPV4) return 0;
  bytes::Writer w(buf, 10);
  w.u8(type).u8(8).u8(0).u8(family);
  put_net16(w, port);
  put_net32(w, ip);
  return 10;
}

int ptPktCmnSetSTUNChangeReqTLV(uint8_t* buf, uint16_t flags) {
  if (!buf || (ntohs(flags) & ~3u)) return 0;
  bytes::Writer w(buf, 4);
  w.u8(PT_STUN_TLV_CHANGE_REQ).u8(2);
  put_net16(w, flags);
  return 4;
}

int ptPktCmnSetSTUNErrCodeTLV(uint8_t* buf, uint16_t code) {
  if (!buf) return 0;
  bytes::Writer w(buf, 4);
  w.u8(PT_STUN_TLV_ERR_CODE).u8(2);
  put_net16(w, code);
  return 4;
}

int ptPktCmnMakeSTUNBindReqMsg(uint8_t* buf, uint32_t src_ip, uint16_t src_port, uint32_t dst_ip,
                               uint16_t dst_port, uint32_t resp_ip, uint16_t resp_port, uint16_t change) {
  if (!buf) return 0;
  int n = 0;
  buf[n++] = kSubProtoStun;
  buf[n++] = PT_STUN_BIND_REQ;
  n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_SRC, 1, src_port, src_ip);
  n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_DST, 1, dst_port, dst_ip);
  if (resp_ip) n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_RESP_ADDR, 1, resp_port, resp_ip);
  if (change) n += ptPktCmnSetSTUNChangeReqTLV(buf + n, change);
  return n;
}

int ptPktCmnMakeSTUNBindRepMsg(uint8_t* buf, uint32_t src_ip, uint16_t src_port, uint32_t dst_ip,
                               uint16_t dst_port, uint32_t mapped_ip, uint16_t mapped_port, uint32_t other_ip,
                               uint16_t other_port, uint32_t echo_ip, uint16_t echo_port) {
  if (!buf || mapped_ip == 0) return 0;
  int n = 0;
  buf[n++] = kSubProtoStun;
  buf[n++] = PT_STUN_BIND_REP;
  n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_SRC, 1, src_port, src_ip);
  n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_DST, 1, dst_port, dst_ip);
  n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_MAPPED, 1, mapped_port, mapped_ip);
  n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_OTHER, 1, other_port, other_ip);
  if (echo_ip) n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_ECHO_RESP, 1, echo_port, echo_ip);
  return n;
}

int ptPktCmnMakeSTUNBindErrRepMsg(uint8_t* buf, uint32_t src_ip, uint16_t src_port, uint32_t dst_ip,
                                  uint16_t dst_port, uint16_t code) {
  if (!buf) return 0;
  int n = 0;
  buf[n++] = kSubProtoStun;
  buf[n++] = PT_STUN_BIND_ERR_REP;
  n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_SRC, 1, src_port, src_ip);
  n += ptPktCmnSetSTUNAddrTLV(buf + n, PT_STUN_TLV_DST, 1, dst_port, dst_ip);
  n += ptPktCmnSetSTUNErrCodeTLV(buf + n, code);
  return n;
}

int ptPktCmnGetSTUNAddrTLV(const uint8_t* tlv, uint8_t* type, uint8_t* len, uint8_t* family, uint16_t* port,
                           uint32_t* ip) {
  if (!tlv) return -1;
  if (type) *type = tlv[0];
  if (len) *len = tlv[1];
  if (family) *family = tlv[3];
  if (port) std::memcpy(port, tlv + 4, 2);
  if (ip) std::memcpy(ip, tlv + 6, 4);
  return 0;
}

int ptPktCmnGetSTUNChangeReqTLV(const uint8_t* tlv, uint8_t* type, uint8_t* len, uint16_t* flags) {
  if (!tlv) return -1;
  if (type) *type = tlv[0];
  if (len) *len = tlv[1];
  if (flags) std::memcpy(flags, tlv + 2, 2);
  return 0;
}

int ptPktCmnGetSTUNErrCodeTLV(const uint8_t* tlv, uint8_t* type, uint8_t* len, uint16_t* code) {
  return ptPktCmnGetSTUNChangeReqTLV(tlv, type, len, code);
}

int ptPktCmnGetSTUNTLVTypeIndex(const uint8_t* area, int len, uint8_t type) {
  tlv::Elem e;
  if (!area || len <= 0 || !tlv::find(area, static_cast<size_t>(len), type, &e)) return -1;
  // Refused: a length other than its type's.
  size_t want = tlv_size(type);
  if (want && e.len != want) return -1;
  return static_cast<int>(e.at - area);
}

int ptPktCmnMakeAddrInfo(uint8_t* buf, uint32_t ip, uint16_t port) { return ptMsgQMakeAddrInfo(buf, ip, port); }

int ptPktCmnReportSTUNClientResultByMsgQ(int qid, uint8_t sender, uint32_t sub, uint32_t ip, uint16_t port) {
  if (!g_blSTUNReportByMsgQEnabled || !ptMsgQCheckRcvMsgQOpened(PT_MSGQ_OBJ_APP_MAIN)) return -1;
  uint8_t ai[10];
  ptPktCmnMakeAddrInfo(ai, ip, port);
  ptMsgQSendType3Msg(qid, sender, GenRep, sub, ai, sizeof ai, nullptr, 0);
  return 0;
}
