// Signalling receive path: checks, ACK/NAK, duplicate check, dispatch by
// class, container split, echo replies, delivery to /msg/appmain.
#include "sigproto/ptrx.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

#include "base/bytes.h"
#include "board/bsp.h"
#include "platform/ie.h"
#include "platform/ptmsg.h"
#include "platform/ptmsgq.h"
#include "sigproto/ptdup.h"
#include "sigproto/pthdr.h"
#include "sigproto/ptkts.h"
#include "sigproto/ptmac.h"
#include "sigproto/ptparam.h"
#include "sigproto/ptrbuf.h"
#include "sigproto/ptstun.h"
#include "sigproto/pttimer.h"
#include "sigproto/pttx.h"

PtRxBuffer g_astrRxBuffer[1] = {{-1, {}, 0, {}, -1}};

namespace {

// Result of a class handler whose packet could not be handed on (its
// queue refused it): such a packet is neither acknowledged nor remembered
// by the duplicate check, so the sender's retransmission gets through.
constexpr int kNotHandedOn = -2;

constexpr int kHdr = static_cast<int>(kPtPktHdrLen);
constexpr int kContainerCode = 28;
constexpr int kMsgHead = 9;  // IpktsMsgHeader

unsigned g_uiPktRxBusyCnt;
// The last turn took a message of the own queue: more may wait behind it,
// rung before the bell's reset, so the next wait only looks.
bool g_blPktRxOwnMsgTaken;
uint8_t g_aucPktRxMsgQRcvBuffer[PT_MSGQ_MSG_SIZE];

// Header fields of a received packet (the bytes stay in network order).
struct Hdr {
  uint8_t version, sndr, ct, flags;
  uint16_t len, seq, ack, cks;
};

Hdr hdr(const PtRxBuffer* b) {
  bytes::Reader r(b->aucPkt, kPtPktHdrLen);
  Hdr h{};
  h.version = r.u8();
  h.sndr = r.u8();
  h.ct = r.u8();
  h.flags = r.u8();
  h.len = r.be16();
  h.seq = r.be16();
  h.ack = r.be16();
  h.cks = r.be16();
  return h;
}

// The sender's last reliable packet is this one, within the window: the
// duplicate check's question, asked without recording the packet.
bool seen_before(uint32_t addr, uint16_t port, uint16_t seq, uint16_t cks) {
  for (const PtDChkNode* n = &g_astrDChkHashTab[ptPktRxGetHashIndex(addr)]; n; n = n->next)
    if (n->srcAddr == addr && n->srcPort == port && n->seqNo == seq && n->checksum == cks &&
        !ptPktRxCheckDChkNodeExpired(n))
      return true;
  return false;
}

// The packet with this sequence number (as its header bytes stand) waits
// for an acknowledgement from this address.
bool retx_dest_is(uint16_t seq, uint32_t addr_host) {
  std::lock_guard<std::mutex> send(g_tPktTxSema);
  std::lock_guard<std::mutex> tmr(g_tTmrSema);
  for (const PtTmrNode* n = g_pstrTmrRegHead; n; n = n->next)
    if (n->value == ptTmrReTxValue(seq) && n->ptr)
      return static_cast<const PtTxRBufRecord*>(n->ptr)->send.dstAddr == addr_host;
  return false;
}

// The wait for packets (board time): until the earliest protocol timer is
// due, so that late timer passes do not add up along a retransmission
// schedule, and at most PT_RX_IDLE_WAIT_US. A timer set earlier by another
// thread and a message to the thread's own queue end it through their bells.
int64_t wait_us() {
  int64_t us = PT_RX_IDLE_WAIT_US;
  std::lock_guard<std::mutex> lk(g_tTmrSema);
  if (g_blTmrInited && g_pstrTmrRegHead) {
    const PtTmrTime& e = g_pstrTmrRegHead->exp;
    int64_t left = int64_t{e.sec} * 1000000 + e.usec - static_cast<int64_t>(bsp::mono_ns() / 1000);
    us = std::clamp<int64_t>(left, 0, us);
  }
  return us;
}

const uint8_t* payload(const PtRxBuffer* b) { return b->aucPkt + kHdr; }
int payload_len(const PtRxBuffer* b) { return b->siLen - kHdr; }
uint32_t src_ip(const PtRxBuffer* b) { return ntohl(b->strSrcAddr.sin_addr.s_addr); }
bool from_peer(const Hdr& h) { return ((h.sndr >> 4) & 0x07) == 2 && (h.sndr & 0x0F) == 1; }
bool multicast(const Hdr& h) { return h.flags & PT_FLAG_MC; }

// One payload (or part of one) to /msg/appmain from the receive thread.
// With b, the sender's address and port go with it as address info (when
// the queue message has room for it), so that the application can check
// who sent a control message.
int to_app(uint8_t code, uint32_t sub, const PtRxBuffer* b, const uint8_t* data, int len,
           bool ask_reader = true) {
  if (ask_reader && !ptMsgQCheckRcvMsgQOpened(PT_MSGQ_OBJ_APP_MAIN)) return kNotHandedOn;
  uint8_t ai[10];
  uint16_t alen = 0;
  if (b && len + static_cast<int>(sizeof ai) + 12 <= PT_MSGQ_MAX_PARAM_LEN)
    alen = static_cast<uint16_t>(ptPktRxMakeAddrInfo(ai, b));
  int r = ptMsgQSendType3Msg(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], PT_MSGQ_OBJ_PROT_RX, code, sub,
                             alen ? ai : nullptr, alen, data, len);
  return r == 0 ? 0 : kNotHandedOn;
}

// A code-28 container: its messages one by one. Stops at the first inner
// message that does not fit the container or leaves fewer than 9 bytes.
int split_container(const PtRxBuffer* b, uint32_t sub) {
  const uint8_t* p = payload(b);
  int plen = payload_len(b);
  bytes::Reader head(p, plen);
  head.skip(7);
  int clen = head.be16() + kMsgHead;
  if (!head.ok() || clen > static_cast<int>(kPtPktMaxPayload) || clen > plen) return -1;
  int off = kMsgHead, queued = 0;
  while (clen - off >= kMsgHead) {
    int inner = (p[off + 7] << 8 | p[off + 8]) + kMsgHead;
    if (inner > static_cast<int>(kPtPktMaxPayload) || off + inner > clen) break;
    if (to_app(MPPPCmd, sub, b, p + off, inner) != 0) return kNotHandedOn;
    if (++queued % 4 == 0) ptTmrMSleep(10);
    off += inner;
  }
  return 0;
}

// The IPv4 address (host order) of the first TLV of the type in a NAT
// discovery payload (TLVs from payload byte 2).
bool stun_tlv_addr(const PtRxBuffer* b, uint8_t type, uint32_t* ip) {
  int n = payload_len(b) - 2;
  if (n <= 0) return false;
  const uint8_t* area = payload(b) + 2;
  int at = ptPktCmnGetSTUNTLVTypeIndex(area, n, type);
  uint32_t net = 0;
  if (at < 0 || ptPktCmnGetSTUNAddrTLV(area + at, nullptr, nullptr, nullptr, nullptr, &net) != 0)
    return false;
  *ip = ntohl(net);
  return true;
}

bool subctl_payload(const PtRxBuffer* b, const Hdr& h, uint8_t proto) {
  return (h.flags & PT_FLAG_SUBCTL) && payload_len(b) > 0 && payload(b)[0] == proto;
}
bool nat_payload(const PtRxBuffer* b, const Hdr& h) { return subctl_payload(b, h, 1); }
bool param_payload(const PtRxBuffer* b, const Hdr& h) { return subctl_payload(b, h, 2); }

PtRxGenPkt gen_pkt(const PtRxBuffer* b, const Hdr& h) {
  return PtRxGenPkt{payload(b), static_cast<size_t>(payload_len(b)), src_ip(b),
                    ntohs(b->strSrcAddr.sin_port), h.flags};
}

// A sub-control payload: NAT discovery (only while it is on) or the
// parameter sub-protocol.
int subctl(const PtRxBuffer* b, const Hdr& h, int is_reply) {
  PtRxGenPkt g = gen_pkt(b, h);
  if (nat_payload(b, h))
    return ptPktCmnCheckSTUNEnabled() ? ptPktRxProcessSubCtlSTUNMsg(&g, is_reply) : -1;
  if (param_payload(b, h)) return ptPktRxProcessSubCtlParamMsg(&g);
  return -1;
}

}  // namespace

// ---------------------------------------------------------------- buffer

void ptPktRxInitRcvBuffer() { ptPktRxReleaseBufPtr(&g_astrRxBuffer[0]); }

int ptPktRxGetFreeBufIndex() { return g_astrRxBuffer[0].siLen == -1 ? 0 : -1; }

PtRxBuffer* ptPktRxGetFreeBufPtr() {
  return ptPktRxGetFreeBufIndex() == 0 ? &g_astrRxBuffer[0] : nullptr;
}

int ptPktRxReleaseBufPtr(PtRxBuffer* buf) {
  if (buf == nullptr) return -1;
  buf->siSocket = -1;
  buf->siLen = -1;
  return 0;
}

int ptPktRxReleaseBufIndex(int index) {
  return index == 0 ? ptPktRxReleaseBufPtr(&g_astrRxBuffer[0]) : -1;
}

// ------------------------------------------------------------------- wait

// The wait ends on a datagram, on the next protocol timer, on a message to
// the thread's own queue or on a timer set earlier, not every 30 ms: the
// thread then wakes only for its work. A wait that brings no datagram lowers
// the busy counter once for each 30 ms it lasted (at least once), as the
// 30 ms waits it stands for would have.
int ptPktRxSelectProcess() {
  int uc = g_siPktRxSocket, mc = g_siPktRxMCSocket;
  if (uc < 0 && mc < 0) {
    ptTmrMSleep(PT_RX_WAIT_US / 1000);
    if (g_uiPktRxBusyCnt) --g_uiPktRxBusyCnt;
    return 0;
  }
  int own = g_siPktRxMsgQIDs[PT_MSGQ_OBJ_PROT_RX];
  pollfd p[4] = {{uc, POLLIN, 0}, {mc, POLLIN, 0}, {ptMsgQBell(own), POLLIN, 0}, {ptTmrWakeFd(), POLLIN, 0}};
  // The bells are reset before the wait; what rings after the reset ends it.
  ptMsgQBellReset(own);
  ptTmrWakeReset();
  int64_t us = g_blPktRxOwnMsgTaken ? 0 : wait_us();
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  bsp::scale_timespec(&ts);
  uint64_t t0 = bsp::mono_ns();
  int r = ::ppoll(p, 4, &ts, nullptr);
  bool uc_ready = r > 0 && (p[0].revents & POLLIN), mc_ready = r > 0 && (p[1].revents & POLLIN);
  int n = r <= 0 ? r : (uc_ready ? 1 : 0) + (mc_ready ? 1 : 0);
  if (n <= 0) {
    uint64_t waits = (bsp::mono_ns() - t0) / (uint64_t{PT_RX_WAIT_US} * 1000u);
    g_uiPktRxBusyCnt -= static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(waits, 1), g_uiPktRxBusyCnt));
    return n;
  }
  // Every datagram waiting on a ready socket is read in this turn (the two
  // sockets in turn, at most PT_RX_TURN_MAX), before the pause: reading one
  // per turn capped the intake at a few hundred a second, and under a flood
  // the kernel then dropped the peer's datagrams with everyone else's.
  const int socks[2] = {uc, mc};
  bool more[2] = {uc_ready, mc_ready};
  for (int got = 0; (more[0] || more[1]) && got < PT_RX_TURN_MAX;) {
    for (int i = 0; i < 2; ++i) {
      if (!more[i]) continue;
      if (ptPktRxRcvProcess(socks[i]) > 0) {
        ++got;
        ++g_uiPktRxBusyCnt;
      } else {
        more[i] = false;
      }
    }
  }
  if (g_uiPktRxBusyCnt > 5) {
    g_uiPktRxBusyCnt = 0;
    ptTmrMSleep(10);
  }
  return n;
}

int ptPktRxRcvProcess(int sock) {
  PtRxBuffer* b = ptPktRxGetFreeBufPtr();
  if (b == nullptr) return -1;
  b->siSocket = sock;
  socklen_t alen = sizeof b->strSrcAddr;
  std::memset(&b->strSrcAddr, 0, sizeof b->strSrcAddr);
  // MSG_TRUNC: the real length of a datagram longer than the buffer, which
  // is then dropped rather than checked in part
  ssize_t n = ::recvfrom(sock, b->aucPkt, sizeof b->aucPkt, MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&b->strSrcAddr), &alen);
  b->uiAddrLen = alen;
  if (n >= kHdr && n <= PT_RX_PKT_MAX) {
    b->siLen = static_cast<int32_t>(n);
    ptPktRxProcessPkt(b);
  }
  ptPktRxReleaseBufPtr(b);
  return n >= 0 ? 1 : 0;
}

// ---------------------------------------------------------------- checks

int ptPktRxCheckPktValidity(const PtRxBuffer* b) {
  if (b == nullptr || b->siLen < kHdr) return 0;
  Hdr h = hdr(b);
  if (b->siLen != h.len + kHdr) return 0;
  size_t len = static_cast<size_t>(b->siLen);
  uint16_t cks = ptPktCmnBuildChecksum(b->aucPkt, len), field;
  std::memcpy(&field, b->aucPkt + PT_HDR_OFF_CHECKSUM, 2);
  if (cks != field) return 0;
  uint32_t addr = src_ip(b);
  // NAT discovery messages are keyed with the sender address they carry
  if (ptPktHdrClass(h.ct) == PT_CLASS_GENERAL && nat_payload(b, h)) stun_tlv_addr(b, PT_STUN_TLV_SRC, &addr);
  addr = ptPktCmnSelectMACAddr(b->aucPkt, addr);
  uint16_t mac = ptPktCmnBuildMAC(b->aucPkt, len, addr, (h.flags & PT_FLAG_SHORTAUTH) ? 0 : 1);
  std::memcpy(&field, b->aucPkt + PT_HDR_OFF_MAC, 2);
  return mac == field ? 1 : 0;
}

int ptPktRxCheckMCPktOwnership(const PtRxBuffer* b) {
  if (b == nullptr) return 0;
  Hdr h = hdr(b);
  if (src_ip(b) == g_ulPtLocalIPAddr && h.ct == 0x22) return 0;
  bytes::Reader r(payload(b), payload_len(b));
  r.skip(6);
  uint8_t code = r.u8();
  if (!r.ok() || code != 31) return 1;
  uint16_t ielen = r.be16();
  if (!r.ok()) return 0;
  int area = ielen < r.left() ? ielen : static_cast<int>(r.left());
  const uint8_t* mac = ie::value(r.here(), static_cast<size_t>(area), IPS_IE_MAC_ADDR, 6);
  return mac && std::memcmp(mac, g_aucPtLocalMacAddr, 6) == 0 ? 1 : 0;
}

int ptPktRxMakeAddrInfo(uint8_t* list, const PtRxBuffer* b) {
  if (list == nullptr || b == nullptr) return 0;
  return ptPktCmnMakeAddrInfo(list, src_ip(b), ntohs(b->strSrcAddr.sin_port));
}

int ptPktRxCheckAndSendAckNak(const PtRxBuffer* b, int valid) {
  Hdr h = hdr(b);
  if (!(h.flags & PT_FLAG_ACKREQ)) return 1;
  uint8_t ai[10];
  int ailen = ptPktRxMakeAddrInfo(ai, b);
  uint8_t msg[PT_MSGQ_MSG_SIZE];
  uint16_t seq = h.seq;  // host order
  uint16_t plen = ptMsgQWriteParamType3(msg, valid ? 14 : 15, ai, static_cast<uint16_t>(ailen),
                                        &seq, 2);
  ptMsgQWriteHeaderAll(msg, PT_MSGQ_OBJ_PROT_RX, GenEvt, plen);
  uint32_t options = b->siSocket == g_siPktRxMCSocket ? PT_TX_OPT_MC_SOCKET : 0;
  uint8_t flags = valid ? PT_FLAG_ACK : PT_FLAG_NAK;
  if (h.flags & PT_FLAG_SHORTAUTH) {
    flags |= PT_FLAG_SHORTAUTH;
  } else if (ptPktCmnCheckSTUNEnabled() && h.version > 17 && nat_payload(b, h)) {
    // the answer is keyed with our address as the message's destination
    // TLV names it, where that is not our own
    uint32_t dst = 0;
    if (stun_tlv_addr(b, PT_STUN_TLV_DST, &dst)) {
      g_ulPtSTUNMsgTLVDstIPAddr = dst;
      if (dst != g_ulPtLocalIPAddr) options |= PT_TX_OPT_PEER_SEEN_ADDR;
    }
  }
  return ptPktTxMakeAndSendPkt(msg, flags, options);
}

// --------------------------------------------------------------- dispatch

int ptPktRxProcessControlEvt(PtRxBuffer* b) {
  Hdr h = hdr(b);
  uint16_t ack;
  std::memcpy(&ack, b->aucPkt + 8, 2);  // as the header bytes stand
  if (!(h.flags & (PT_FLAG_ACK | PT_FLAG_NAK))) return -1;
  // only the packet's destination may end or hasten its retransmission
  if (!retx_dest_is(ack, src_ip(b))) return -1;
  if (h.flags & PT_FLAG_ACK) return ptTmrKillReTxDrct(ack, src_ip(b)) == 0 ? 0 : -1;
  return ptTmrPrioReTxDrct(ack, src_ip(b)) == 0 ? 0 : -1;
}

int ptPktRxProcessControlMsg(PtRxBuffer* b) {
  return (hdr(b).ct & 0x0F) == 2 ? ptPktRxProcessControlEvt(b) : -1;
}

int ptPktRxProcessMPPPCmd(PtRxBuffer* b) {
  Hdr h = hdr(b);
  if (!from_peer(h)) return -1;
  uint32_t sub = multicast(h) ? 4 : 2;
  if (payload_len(b) > 6 && payload(b)[6] == kContainerCode) {
    if (!ptMsgQCheckRcvMsgQOpened(PT_MSGQ_OBJ_APP_MAIN)) return kNotHandedOn;
    return split_container(b, sub);
  }
  return to_app(MPPPCmd, sub, b, payload(b), payload_len(b));
}

int ptPktRxProcessMPPPEvt(PtRxBuffer*) { return -1; }

int ptPktRxProcessMPPPReqRep(PtRxBuffer* b) {
  Hdr h = hdr(b);
  if (!from_peer(h)) return -1;
  uint8_t code = (h.ct & 0x0F) == 3 ? MPPPReq : MPPPRep;
  return to_app(code, multicast(h) ? 4 : 2, nullptr, payload(b), payload_len(b));
}

int ptPktRxProcessMPPPMsg(PtRxBuffer* b) {
  switch (hdr(b).ct & 0x0F) {
    case 1: return ptPktRxProcessMPPPCmd(b);
    case 2: return ptPktRxProcessMPPPEvt(b);
    case 3: case 4: return ptPktRxProcessMPPPReqRep(b);
    default: return -1;
  }
}

int ptPktRxProcessPPPPMsg(PtRxBuffer* b) {
  Hdr h = hdr(b);
  if (from_peer(h)) return -1;
  static constexpr struct { uint8_t code; uint32_t sub; } kTo[5] = {
      {0, 0}, {GenCmd, 10}, {GenEvt, 14}, {GenReq, 22}, {GenRep, 30}};
  int t = h.ct & 0x0F;
  if (t < 1 || t > 4) return -1;
  return to_app(kTo[t].code, kTo[t].sub, nullptr, payload(b), payload_len(b));
}

int ptPktRxProcessMPMPMsg(PtRxBuffer*) { return -1; }

// Built and sent here, from the unicast socket, rather than queued to the
// transmit thread: a request may carry 1006 payload bytes, more than a queue
// message holds beside the address info, and a flood of requests cannot
// fill the transmit queue the application's messages need.
int ptPktRxSendEchoReply(const PtRxBuffer* b) {
  uint8_t ai[10];
  PtTxMsg m;
  m.sender = PT_MSGQ_OBJ_PROT_RX;
  m.code = GenRep;
  m.sub = 31;
  m.ai = ai;
  m.ailen = static_cast<uint16_t>(ptPktRxMakeAddrInfo(ai, b));
  m.payload = payload(b);
  m.plen = static_cast<uint16_t>(payload_len(b));
  return ptPktTxMakeAndSendParts(m, PT_FLAG_ECHOREP, 0) == 0 ? 0 : kNotHandedOn;
}

int ptPktRxProcessGeneralReq(PtRxBuffer* b) {
  Hdr h = hdr(b);
  if (h.flags & PT_FLAG_ECHOREQ) return ptPktRxSendEchoReply(b);
  return subctl(b, h, 0);
}

int ptPktRxProcessGeneralRep(PtRxBuffer* b) {
  Hdr h = hdr(b);
  if (h.flags & PT_FLAG_ECHOREP) return to_app(GenRep, 26, nullptr, payload(b), payload_len(b), false);
  // (NAT discovery ends its bind-reply timer itself, for a reply from the
  // request's peer)
  return subctl(b, h, 1);
}

int ptPktRxProcessGeneralMsg(PtRxBuffer* b) {
  switch (hdr(b).ct & 0x0F) {
    case 3: return ptPktRxProcessGeneralReq(b);
    case 4: return ptPktRxProcessGeneralRep(b);
    default: return -1;
  }
}

int ptPktRxProcessUnkownMsg(PtRxBuffer*) { return -1; }

int ptPktRxProcessMsg(PtRxBuffer* b) {
  uint8_t ct = hdr(b).ct;
  if (ct >= 0x60) return ptPktRxProcessUnkownMsg(b);
  switch (ct >> 4) {
    case 1: return ptPktRxProcessControlMsg(b);
    case 2: return ptPktRxProcessMPPPMsg(b);
    case 3: return ptPktRxProcessPPPPMsg(b);
    case 4: return ptPktRxProcessMPMPMsg(b);
    case 5: return ptPktRxProcessGeneralMsg(b);
    default: return ptPktRxProcessUnkownMsg(b);
  }
}

int ptPktRxProcessPkt(PtRxBuffer* b) {
  if (b == nullptr) return -1;
  Hdr h = hdr(b);
  // A multicast packet for another module is dropped without a word, damaged
  // or not: on a LAN of many modules only the one it names may answer it.
  // (The ownership walk stays within the bytes received.)
  if (multicast(h) && !ptPktRxCheckMCPktOwnership(b)) return -1;
  int valid = ptPktRxCheckPktValidity(b);
  if (!valid) {
    ptPktRxCheckAndSendAckNak(b, 0);
    return -1;
  }
  if (h.ct == 0x21 && !multicast(h)) g_ucHUBMProtVersion.store(h.version);
  bool reliable = h.flags & PT_FLAG_ACKREQ;
  uint32_t ip = b->strSrcAddr.sin_addr.s_addr;
  uint16_t port = b->strSrcAddr.sin_port;
  if (reliable && seen_before(ip, port, h.seq, h.cks)) {
    ptPktRxCheckDupMsg(ip, port, h.seq, h.cks);  // refreshes the window
    ptPktRxCheckAndSendAckNak(b, 1);
    return -1;
  }
  // handed on first, acknowledged after: a packet the application queue
  // refused is not acknowledged and not remembered
  int r = ptPktRxProcessMsg(b);
  if (r == kNotHandedOn) return -1;
  if (reliable) {
    ptPktRxCheckDupMsg(ip, port, h.seq, h.cks);
    ptPktRxCheckAndSendAckNak(b, 1);
  }
  return r;
}

// ------------------------------------------------------------- own queue

int ptPktRxProcessRcvMsg(const uint8_t* msg) {
  uint8_t sender = 0xFF, code = 0xFF;
  ptMsgQReadHeaderSenderID(msg, &sender);
  ptMsgQReadHeaderMessage(msg, &code);
  if (code == GenCmd && sender == kPtRxSenderId) return ptPktRxProcessMyGenCmd(msg);
  return -1;
}

int ptPktRxMsgQProcess() {
  int id = g_siPktRxMsgQIDs[PT_MSGQ_OBJ_PROT_RX];
  int n = id < 0 ? -1 : ptMsgQReceive(id, g_aucPktRxMsgQRcvBuffer, sizeof g_aucPktRxMsgQRcvBuffer);
  g_blPktRxOwnMsgTaken = n >= PT_MSGQ_HEADER_LEN;
  if (n < PT_MSGQ_HEADER_LEN) return -1;
  return ptPktRxProcessRcvMsg(g_aucPktRxMsgQRcvBuffer);
}
