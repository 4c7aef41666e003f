// Signalling transmit path: queue message to packet, and the transmit
// thread's dispatch of /msg/prottx.
#include "sigproto/pttx.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/netraw.h"
#include "platform/ptmsg.h"
#include "platform/ptmsgq.h"
#include "platform/tlv.h"
#include "sigproto/pthdr.h"
#include "sigproto/ptkts.h"
#include "sigproto/ptmac.h"
#include "sigproto/ptrbuf.h"
#include "sigproto/ptstun.h"
#include "sigproto/pttimer.h"

namespace {

// Record of the packets sent without acknowledgement; every datagram fits
// (payload at most 1006 bytes), so no heap block is ever needed.
alignas(PtTxRBufRecord) uint8_t g_aulPktTxSmNoAkRRBuf[1080];
// The extra 2 bytes are the ones ptPktTxPreparePktBuf clears past the payload, so its memset stays
// inside this buffer even for the longest payload it accepts.
static_assert(sizeof(PtTxRBufRecord) + kPtPktHdrLen + kPtPktMaxPayload + 2 <=
              sizeof(g_aulPktTxSmNoAkRRBuf));

// Belongs to the transmit thread's step alone. The message is handled in place, and the next
// receive overwrites it, so nothing may keep a pointer into it after the dispatch returns.
uint8_t g_aulPktTxMsgQRcvBuffer[PT_MSGQ_MSG_SIZE];

// The defaults stand for "not read": sender 0xFF is above 3 and so no application sender, and sub
// 0xFFFFFFFF lies in none of the ranges tested below.
struct MsgHead {
  uint8_t sender = 0xFF, code = 0xFF;
  uint32_t sub = 0xFFFFFFFF;
};

// A null message yields the defaults, so callers can dispatch on the result without a null check
// of their own and end in their refusing branch.
MsgHead head(const uint8_t* msg) {
  MsgHead h;
  if (msg == nullptr) return h;
  ptMsgQReadHeaderSenderID(msg, &h.sender);
  ptMsgQReadHeaderMessage(msg, &h.code);
  ptMsgQReadParamSubMsg(msg, &h.sub);
  return h;
}

bool app_sender(uint8_t s) { return s <= 3; }

}  // namespace

// ---------------------------------------------------------------- table B

uint8_t ptPktTxGetHdrMsgTypeGenCtl(uint8_t code, uint8_t sender) {
  // Subs 1 and 3 of the general codes get their type by adding the code to PT_TYPE_CMD, which
  // relies on GenCmd to GenRep being consecutive: from the transmit thread GenCmd gives 0x11 and
  // GenRep gives 0x14. Application senders get 0.
  if (code > GenRep || (sender != kPtTxSenderId && sender != kPtRxSenderId)) return 0;
  return ptPktHdrClassType(PT_CLASS_CONTROL, static_cast<uint8_t>(PT_TYPE_CMD + code));
}

uint8_t ptPktTxGetHdrMsgTypeGenCmd(uint32_t sub, uint8_t) {
  return (sub == 10 || sub == 12) ? 0x31 : 0;
}

uint8_t ptPktTxGetHdrMsgTypeGenEvt(uint32_t sub, uint8_t) {
  // ACK and NAK messages travel as class 1 events, while 19 and 21 are class 3. The high digit of
  // the byte is the class, the low digit the type.
  if (sub >= 14 && sub <= 17) return 0x12;
  if (sub == 19 || sub == 21) return 0x32;
  return 0;
}

uint8_t ptPktTxGetHdrMsgTypeGenReq(uint32_t sub, uint8_t sender) {
  // The sender decides here as well as the sub. Subs 25 and 26 are also open to the receive
  // thread, but the queue dispatch refuses its requests, so such a packet has to come through a
  // direct call of the builder.
  if ((sub == 23 || sub == 24) && sender == 0) return 0x53;
  if ((sub == 25 || sub == 26) && (sender == 0 || sender == kPtRxSenderId)) return 0x53;
  if (sub == 27 || sub == 29) return 0x33;
  return 0;
}

uint8_t ptPktTxGetHdrMsgTypeGenRep(uint32_t sub, uint8_t sender) {
  if ((sub == 31 || sub == 32) && sender == kPtRxSenderId) return 0x54;
  if ((sub == 33 || sub == 34) && (sender == 0 || sender == kPtRxSenderId)) return 0x54;
  if (sub == 35 || sub == 37) return 0x34;
  return 0;
}

uint8_t ptPktTxGetHdrMsgTypeOf(uint8_t code, uint8_t sender, uint32_t sub) {
  // Subs 1 and 3 are shared by the MPPP and the general codes, so they are settled before the
  // per-code tables, which have no row for them.
  if (sub == 1 || sub == 3) {
    switch (code) {
      case MPPPEvt: return 0x22;
      case MPPPReq: return 0x23;
      case MPPPRep: return 0x24;
      case GenCmd: case GenEvt: case GenReq: case GenRep:
        return ptPktTxGetHdrMsgTypeGenCtl(code, sender);
      default: return 0;
    }
  }
  switch (code) {
    case GenCmd: return ptPktTxGetHdrMsgTypeGenCmd(sub, sender);
    case GenEvt: return ptPktTxGetHdrMsgTypeGenEvt(sub, sender);
    case GenReq: return ptPktTxGetHdrMsgTypeGenReq(sub, sender);
    case GenRep: return ptPktTxGetHdrMsgTypeGenRep(sub, sender);
    default: return 0;
  }
}

uint8_t ptPktTxGetHeaderMsgType(const uint8_t* msg) {
  if (msg == nullptr) return 0;
  MsgHead h = head(msg);
  return ptPktTxGetHdrMsgTypeOf(h.code, h.sender, h.sub);
}

// ------------------------------------------------------------ the builder

namespace {
// An ACK or NAK message: its 2-byte payload is the acknowledged sequence.
bool is_acknak(uint32_t sub, uint16_t payload_len) { return sub >= 14 && sub <= 17 && payload_len == 2; }
}  // namespace

// Applies the same rule as the builder without building anything. When it returns 0, *len is left
// as the caller set it; len may be null if only the answer matters.
int ptPktTxAdjustAckNakMsgLen(const uint8_t* msg, uint16_t* len) {
  uint32_t sub = 0;
  uint16_t len2 = 0;
  if (ptMsgQGetParamType3(msg, &sub, nullptr, nullptr, nullptr, &len2) != 0) return 0;
  if (!is_acknak(sub, len2)) return 0;
  if (len) *len = 0;
  return 1;
}

int ptPktTxSetDestAddr(PtTxRBufRecord* rec, const uint8_t* msg, uint8_t flags) {
  const uint8_t* ai = nullptr;
  uint16_t ailen = 0;
  if (ptMsgQGetParamType3(msg, nullptr, &ai, &ailen, nullptr, nullptr) != 0) return -1;
  return ptPktTxSetDestAddrInfo(rec, ai, ailen, flags);
}

// Address and port are kept in host byte order; ptPktTxSendPkt converts them. Flags are only added
// to sendFlags, never cleared, so the caller must zero the field first. Without a 4-byte IPv4
// element nothing in the record is changed.
int ptPktTxSetDestAddrInfo(PtTxRBufRecord* rec, const uint8_t* ai, uint16_t ailen, uint8_t flags) {
  if (rec == nullptr) return -1;
  PtTxRBufSend& d = rec->send;
  const uint8_t* ip = tlv::sized(ai, ailen, PT_ADDR_INFO_IPV4, 4);
  if (!ip) return -1;
  std::memcpy(&d.dstAddr, ip, 4);
  d.dstPort = (flags & PT_FLAG_MC) ? kPtSigMCPort : kPtSigPort;
  // An explicit port wins over both defaults, for multicast too; an element of the wrong length is
  // ignored and the default stays.
  if (const uint8_t* p = tlv::sized(ai, ailen, PT_ADDR_INFO_PORT, 2)) std::memcpy(&d.dstPort, p, 2);
  // A MAC in the message takes precedence, and the search is asked only without one. Its pointer
  // is loaded once into a local, so the test for null and the call use the same function even if
  // another thread replaces it in between.
  if (const uint8_t* m = tlv::sized(ai, ailen, PT_ADDR_INFO_MAC, 6)) {
    std::memcpy(d.dstMac, m, 6);
    d.sendFlags |= PT_TX_SEND_MAC;
  } else if (PtMacSearch search = g_pfnPtMacSearch.load(std::memory_order_acquire);
             search && search(&d.dstAddr, d.dstMac) == 1) {
    d.sendFlags |= PT_TX_SEND_MAC;
  }
  if (flags & PT_FLAG_MC) d.sendFlags |= PT_TX_SEND_MC;
  return 0;
}

int ptPktTxSetChecksum(PtTxRBufRecord* rec) {
  if (rec == nullptr) return -1;
  uint16_t cks = ptPktCmnBuildChecksum(rec->packet(), rec->send.pktLen);
  std::memcpy(rec->packet() + PT_HDR_OFF_CHECKSUM, &cks, 2);
  return 0;
}

// The code is keyed with the own address or, behind NAT, the address the
// peer sees; the fixed addresses of classes 1 (short), 3 and 4 come first.
int ptPktTxSetMAC(PtTxRBufRecord* rec, uint32_t options) {
  if (rec == nullptr) return -1;
  uint8_t* pkt = rec->packet();
  // The address goes into the code, so both ends must arrive at the same one or the peer's check
  // of the packet fails.
  uint32_t addr = g_ulPtLocalIPAddr;
  if (ptPktCmnCheckSTUNEnabled()) {
    bool subctl = pkt[PT_HDR_OFF_FLAGS] & PT_FLAG_SUBCTL;
    // The length test comes first because a packet with no payload has no byte to look at. A
    // sub-control packet whose first payload byte is 1 keeps the own address even when a mapped
    // one is known.
    bool nat_msg = subctl && rec->send.pktLen > kPtPktHdrLen && pkt[kPtPktHdrLen] == 1;
    if (!subctl && (options & PT_TX_OPT_PEER_SEEN_ADDR))
      addr = g_ulPtSTUNMsgTLVDstIPAddr;
    else if (!nat_msg && g_ulPtMappedSigIPAddr != 0)
      addr = g_ulPtMappedSigIPAddr;
  }
  // May replace the address chosen above, so it has to come last. It reads the packet, which means
  // that the header must already be written.
  addr = ptPktCmnSelectMACAddr(pkt, addr);
  uint16_t mac = ptPktCmnBuildMAC(pkt, rec->send.pktLen, addr,
                                  (pkt[PT_HDR_OFF_FLAGS] & PT_FLAG_SHORTAUTH) ? 0 : 1);
  std::memcpy(pkt + PT_HDR_OFF_MAC, &mac, 2);
  return 0;
}

PtTxRBufRecord* ptPktTxPreparePktBuf(uint16_t payloadLen, bool reliable) {
  // Refused before any space is reserved, so the caller has nothing to cancel.
  if (payloadLen > kPtPktMaxPayload) return nullptr;
  if (reliable) return ptPktTxRBufReserveSpace(payloadLen);
  // The static record is shared by all threads that send, so the caller must hold g_tPktTxSema
  // until the packet has gone out. Only the part this packet uses is cleared, which removes what
  // the previous packet left there.
  std::memset(g_aulPktTxSmNoAkRRBuf, 0, sizeof(PtTxRBufRecord) + kPtPktHdrLen + payloadLen + 2);
  return reinterpret_cast<PtTxRBufRecord*>(g_aulPktTxSmNoAkRRBuf);
}

int ptPktTxCancelPktBuf(PtTxRBufRecord* rec, bool reliable) {
  if (rec == nullptr) return -1;
  // The static record was never reserved, so there is nothing to give back for an unreliable
  // packet.
  return reliable ? ptPktTxRBufCancelReservedSpace(rec) : 0;
}

int ptPktTxFinalizePktBuf(PtTxRBufRecord* rec, bool reliable) {
  if (rec == nullptr) return -1;
  return reliable ? ptPktTxRBufRegisterWithReservedSpace(rec) : 0;
}

int ptPktTxSendPkt(const PtTxRBufRecord* rec) {
  if (rec == nullptr) return -1;
  const PtTxRBufSend& d = rec->send;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(d.dstPort);
  to.sin_addr.s_addr = htonl(d.dstAddr);
  // The multicast test is needed because ptPktTxSetDestAddrInfo can set both flags, for instance
  // when a multicast message carries a MAC element.
  if ((d.sendFlags & PT_TX_SEND_MAC) && !(d.sendFlags & PT_TX_SEND_MC))
    return sendtomac(d.sock, 0, rec->packet(), d.pktLen, 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to, d.dstMac);
  return static_cast<int>(::sendto(d.sock, rec->packet(), d.pktLen, 0,
                                   reinterpret_cast<sockaddr*>(&to), sizeof to));
}

int ptPktTxRegTmrAndSendPkt(PtTxRBufRecord* rec, bool reliable) {
  if (rec == nullptr) return -1;
  if (reliable) {
    // Set before the timer is registered, since the timer is handed this record and its callback
    // works from it.
    rec->retries = kPtTxRetries;
    rec->interval = kPtTxFirstInterval;
    int how = PT_TMR_RES_FAIL;
    uint32_t id = ptTmrRegisterDrct(kPtTxFirstTimerMs, ptTmrReTxValue(ptPktTxRBufPktSeq(rec)), rec,
                                    -1, ptPktTxReTxTmrCB, PT_TMR_INS_NEW_RETX, &how);
    // another reliable packet to this destination is in flight: this one
    // goes out when its timer fires
    if (id != kPtTmrNone && how == PT_TMR_RES_WAITING) return 0;
  }
  ptPktTxSendPkt(rec);
  // The result of the send is dropped. A reliable packet with a timer is tried again by
  // ptPktTxReTxTmrCB; an unreliable one is simply lost. If no timer could be had, the packet is
  // still sent this once.
  return 0;
}

int ptPktTxMakeAndSendPkt(const uint8_t* msg, uint8_t flags, uint32_t options) {
  if (msg == nullptr) return -1;
  PtTxMsg m;
  MsgHead h = head(msg);
  m.sender = h.sender;
  m.code = h.code;
  if (ptMsgQGetParamType3(msg, &m.sub, &m.ai, &m.ailen, &m.payload, &m.plen) != 0) return -1;
  return ptPktTxMakeAndSendParts(m, flags, options);
}

int ptPktTxMakeAndSendParts(const PtTxMsg& m, uint8_t flags, uint32_t options) {
  const uint8_t* payload = m.payload;
  uint16_t plen = m.plen;
  uint16_t ack = kPtNoAckSeq;
  // The acknowledged sequence moves from the payload into the header, so an ACK or NAK leaves as a
  // bare header of kPtPktHdrLen bytes. Subs 14 to 17 with any other payload length are sent with
  // their payload as it is.
  if (is_acknak(m.sub, plen)) {
    std::memcpy(&ack, payload, 2);
    plen = 0;
  }
  bool reliable = flags & PT_FLAG_ACKREQ;
  // Held from taking the record to registering it. It protects the static record against the other
  // sending thread, and keeps others who take it from seeing a reliable packet that is sent but
  // not yet in the store.
  std::lock_guard<std::mutex> lock(g_tPktTxSema);
  PtTxRBufRecord* rec = ptPktTxPreparePktBuf(plen, reliable);
  if (rec == nullptr) return -1;
  rec->send.pktLen = static_cast<uint16_t>(plen + kPtPktHdrLen);
  rec->send.sendFlags = 0;
  // A message with no row in the table gives 0, and the packet is then refused when the header is
  // written.
  uint8_t ct = ptPktTxGetHdrMsgTypeOf(m.code, m.sender, m.sub);
  uint8_t cls = ptPktHdrClass(ct);
  // Must be decided before the header is written, because ptPktTxSetMAC reads the flag back from
  // the packet. The length test guards payload[5]. With format byte 2, a class 2 packet is short
  // for peer version 18 but not for 17.
  if (cls == PT_CLASS_PPPP ||
      (cls == PT_CLASS_MPPP && plen > 5 && payload[5] == 2 && g_ucHUBMProtVersion.load() > 17))
    flags |= PT_FLAG_SHORTAUTH;
  // (the receive side's names of the two shared sockets: set before either
  // protocol thread starts, so both threads read them without a race)
  rec->send.sock = (options & PT_TX_OPT_MC_SOCKET) ? g_siPktRxMCSocket : g_siPktRxSocket;
  // What the receive thread sends reliably answers a received request.
  bool answer = reliable && m.sender == kPtRxSenderId;
  // (the header writer takes the sender id as byte 0 of a message)
  if (ptPktTxSetDestAddrInfo(rec, m.ai, m.ailen, flags) != 0 ||
      (reliable && !ptPktTxRBufAdmit(rec->send.dstAddr, answer)) ||
      ptPktTxSetPktHeader(rec->packet(), &m.sender, ct, plen, flags, ack) != 0) {
    // The destination is set first in the test above because the admission check needs dstAddr.
    // Whichever step refuses, the reserved space has to go back to the store here.
    ptPktTxCancelPktBuf(rec, reliable);
    return -1;
  }
  if (answer) rec->send.sendFlags |= PT_TX_SEND_ANSWER;
  // An empty payload may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (plen) std::memcpy(rec->packet() + kPtPktHdrLen, payload, plen);
  // Checksum and code both run over pktLen bytes, so header and payload have to be complete by
  // now.
  ptPktTxSetChecksum(rec);
  ptPktTxSetMAC(rec, options);
  ptPktTxRegTmrAndSendPkt(rec, reliable);
  ptPktTxFinalizePktBuf(rec, reliable);
  // Means that the packet was built and accepted, not that it has left: send errors are not
  // reported, and a reliable packet may still be waiting for its timer.
  return 0;
}

// ---------------------------------------------------------------- table A

int ptPktTxProcessMainMPPPCmd(const uint8_t*) { return -1; }

// Serves commands and events alike and looks only at the sub. As in the other handlers below, 0
// says that the sub was recognised; the builder's own result is not passed on.
int ptPktTxProcessAppGenCmdEvt(const uint8_t* msg) {
  MsgHead h = head(msg);
  if (h.sub != 10 && h.sub != 12 && h.sub != 19 && h.sub != 21) return -1;
  ptPktTxMakeAndSendPkt(msg, 0x04, 0);
  return 0;
}

int ptPktTxProcessRxGenEvt(const uint8_t* msg) {
  MsgHead h = head(msg);
  uint8_t flags;
  // Neither flag value asks for an acknowledgement, so ACKs and NAKs are sent once and are not
  // themselves acknowledged.
  if (h.sub == 14 || h.sub == 16) flags = 0x01;
  else if (h.sub == 15 || h.sub == 17) flags = 0x02;
  else return -1;
  ptPktTxMakeAndSendPkt(msg, flags, 0);
  return 0;
}

int ptPktTxProcessAppGenReqRep(const uint8_t* msg) {
  MsgHead h = head(msg);
  // Kept as an int so that -1 can mean "no row", since 0x00 is a valid set of flags: sent once,
  // unicast.
  int flags = -1;
  if (h.code == GenReq) {
    if (h.sub == 27 || h.sub == 29) flags = 0x00;
    else if (h.sender == 0 && h.sub == 23) flags = 0x10;
    else if (h.sender == 0 && (h.sub == 24 || h.sub == 25)) flags = 0x44;
    else if (h.sender == 0 && h.sub == 26) flags = 0x48;
  } else if (h.code == GenRep) {
    if (h.sub == 35 || h.sub == 37) flags = 0x00;
    else if (h.sender == 0 && h.sub == 33) flags = 0x44;
    else if (h.sender == 0 && h.sub == 34) flags = 0x48;
  }
  if (flags < 0) return -1;
  ptPktTxMakeAndSendPkt(msg, static_cast<uint8_t>(flags), 0);
  return 0;
}

int ptPktTxProcessRxGenRep(const uint8_t* msg) {
  MsgHead h = head(msg);
  uint8_t flags;
  if (h.sub == 31) flags = 0x20;
  else if (h.sub == 33) flags = 0x44;
  else if (h.sub == 34) flags = 0x48;
  else return -1;
  ptPktTxMakeAndSendPkt(msg, flags, 0);
  return 0;
}

int ptPktTxProcessAppMPPPEvt(const uint8_t* msg) {
  MsgHead h = head(msg);
  if (h.sub != 1 && h.sub != 3) return -1;
  // Sub 1 goes reliably to one destination, sub 3 once by multicast. Requests and replies below
  // differ in sub 1 only, which is sent without asking for an acknowledgement.
  ptPktTxMakeAndSendPkt(msg, h.sub == 1 ? 0x04 : 0x08, 0);
  return 0;
}

int ptPktTxProcessAppMPPPReqRep(const uint8_t* msg) {
  MsgHead h = head(msg);
  if (h.sub != 1 && h.sub != 3) return -1;
  ptPktTxMakeAndSendPkt(msg, h.sub == 1 ? 0x00 : 0x08, 0);
  return 0;
}

int ptPktTxProcessRcvMsgGenCmd(const uint8_t* msg) {
  MsgHead h = head(msg);
  if (app_sender(h.sender)) return ptPktTxProcessAppGenCmdEvt(msg);
  // The transmit thread's own commands come through the same queue as everyone else's and are told
  // apart by the sender id alone.
  if (h.sender == kPtTxSenderId) return ptPktTxProcessMyGenCmd(msg);
  return -1;
}

int ptPktTxProcessRcvMsgGenEvt(const uint8_t* msg) {
  MsgHead h = head(msg);
  if (app_sender(h.sender)) return ptPktTxProcessAppGenCmdEvt(msg);
  if (h.sender == kPtRxSenderId) return ptPktTxProcessRxGenEvt(msg);
  return -1;
}

int ptPktTxProcessRcvMsgGenReq(const uint8_t* msg) {
  return app_sender(head(msg).sender) ? ptPktTxProcessAppGenReqRep(msg) : -1;
}

int ptPktTxProcessRcvMsgGenRep(const uint8_t* msg) {
  MsgHead h = head(msg);
  if (app_sender(h.sender)) return ptPktTxProcessAppGenReqRep(msg);
  if (h.sender == kPtRxSenderId) return ptPktTxProcessRxGenRep(msg);
  return -1;
}

int ptPktTxProcessRcvMsgMPPPCmd(const uint8_t* msg) { return ptPktTxProcessMainMPPPCmd(msg); }

int ptPktTxProcessRcvMsgMPPPEvt(const uint8_t* msg) {
  return app_sender(head(msg).sender) ? ptPktTxProcessAppMPPPEvt(msg) : -1;
}

int ptPktTxProcessRcvMsgMPPPReq(const uint8_t* msg) {
  return app_sender(head(msg).sender) ? ptPktTxProcessAppMPPPReqRep(msg) : -1;
}

int ptPktTxProcessRcvMsgMPPPRep(const uint8_t* msg) {
  return app_sender(head(msg).sender) ? ptPktTxProcessAppMPPPReqRep(msg) : -1;
}

int ptPktTxProcessRcvMsg(const uint8_t* msg) {
  // A null message has code 0xFF here and falls to the default.
  switch (head(msg).code) {
    case GenCmd: return ptPktTxProcessRcvMsgGenCmd(msg);
    case GenEvt: return ptPktTxProcessRcvMsgGenEvt(msg);
    case GenReq: return ptPktTxProcessRcvMsgGenReq(msg);
    case GenRep: return ptPktTxProcessRcvMsgGenRep(msg);
    case MPPPCmd: return ptPktTxProcessRcvMsgMPPPCmd(msg);
    case MPPPEvt: return ptPktTxProcessRcvMsgMPPPEvt(msg);
    case MPPPReq: return ptPktTxProcessRcvMsgMPPPReq(msg);
    case MPPPRep: return ptPktTxProcessRcvMsgMPPPRep(msg);
    default: return -1;
  }
}

// The pause on an empty queue ends as soon as a message is sent to it: the
// thread sleeps until its work comes instead of looking every 2 ms.
int ptPktTxMsgQProcess() {
  int id = g_siPktTxMsgQIDs[PT_MSGQ_OBJ_PROT_TX];
  if (id < 0) {
    // Without an open queue there is nothing to block on, so the short sleep keeps the thread's
    // loop from spinning.
    ptTmrMSleep(2);
    return -1;
  }
  int n = ptMsgQReceiveWait(id, g_aulPktTxMsgQRcvBuffer, sizeof g_aulPktTxMsgQRcvBuffer, PT_TX_IDLE_WAIT_MS);
  // Covers a timeout, an error and a message too short to hold a header; the buffer is not looked
  // at in any of these cases.
  if (n < PT_MSGQ_HEADER_LEN) return -1;
  return ptPktTxProcessRcvMsg(g_aulPktTxMsgQRcvBuffer);
}

// ------------------------------------------------------------ type of service

int ptPktTxSetIPToSValue(int sock, uint8_t tos) {
  if (sock < 0) return -1;
  // The option is passed as an int, so the byte is widened first instead of handing over its own
  // address.
  int v = tos;
  return ::setsockopt(sock, IPPROTO_IP, IP_TOS, &v, sizeof v);
}

int ptPktTxSetIPToSValueAll(uint8_t tos) {
  // Both sockets are tried even if the first fails, and neither result is reported.
  ptPktTxSetIPToSValue(g_siPktTxSocket, tos);
  ptPktTxSetIPToSValue(g_siPktTxMCSocket, tos);
  return 0;
}
