// The signalling receive path as the receive thread runs it on one
// datagram (ptPktRxProcessPkt): header, checksum and code, multicast
// ownership, ACK/NAK, duplicate check, hand-on by class, container split,
// echo, NAT discovery and the parameter sub-protocol.
//
// Input: one control byte, then the datagram.
//   bit 0  seal: the header's length, checksum and code made right (as a
//          sender keys them), so the input gets past the checks
//   bit 1  it came in on the multicast socket
//   bit 2  NAT discovery on
//   bits 3-4  source: the peer, another host, the own address, loopback
//   bit 5  first the application's reliable event to the peer is sent
//          (it waits in the retransmission store)
//   bit 6  the header's ACK field names that packet (before sealing)
//   bit 7  then 1 s passes and the protocol timers run (retransmission)
#include <arpa/inet.h>
#include <cstring>

#include "fuzz/fuzz.h"
#include "fuzz/sig_stack.h"
#include "sigproto/pthdr.h"
#include "sigproto/ptmac.h"
#include "sigproto/ptrx.h"
#include "sigproto/pttimer.h"
#include "sigproto/pttx.h"

namespace {

// The address a sender keys a packet with: its own, or for NAT discovery
// the one its source TLV names.
uint32_t key_addr(const uint8_t* pkt, size_t n, uint32_t src) {
  if (n <= kPtPktHdrLen + 2) return src;
  bool nat = (pkt[PT_HDR_OFF_CLASSTYPE] >> 4) == PT_CLASS_GENERAL && (pkt[PT_HDR_OFF_FLAGS] & PT_FLAG_SUBCTL) &&
             pkt[kPtPktHdrLen] == 1;
  if (!nat) return src;
  const uint8_t* area = pkt + kPtPktHdrLen + 2;
  int len = static_cast<int>(n - kPtPktHdrLen - 2);
  int at = ptPktCmnGetSTUNTLVTypeIndex(area, len, PT_STUN_TLV_SRC);
  uint32_t net = 0;
  if (at < 0 || ptPktCmnGetSTUNAddrTLV(area + at, nullptr, nullptr, nullptr, nullptr, &net) != 0) return src;
  return ntohl(net);
}

// The application's event to the peer as the transmit thread sends it
// (reliable, to 198.18.0.1:5588); its sequence number.
uint16_t send_event() {
  uint8_t q[PT_MSGQ_MSG_SIZE];
  uint8_t ai[18];
  int alen = ptMsgQMakeAddrInfo(ai, fuzz::kPeerIp, kPtSigPort);
  const uint8_t event[9] = {0xC0, 0, 1, 0, 1, 2, 160, 0, 0};
  uint16_t plen = ptMsgQWriteParamType3(q, PT_SUB_MPPP_UNICAST_TX, ai, static_cast<uint16_t>(alen), event, 9);
  ptMsgQWriteHeaderAll(q, PT_MSGQ_OBJ_APP_MAIN, MPPPEvt, plen);
  ptPktTxProcessRcvMsg(q);
  return ptPktTxGetCurMsgSeqNo();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  fuzz::sig_stack();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kPtPktHdrLen || size > 1 + PT_RX_PKT_MAX) return -1;  // the receive thread drops these
  const uint8_t ctl = data[0];
  static constexpr uint32_t kSources[4] = {fuzz::kPeerIp, 0xC6120009, fuzz::kOwnIp, INADDR_LOOPBACK};
  fuzz::sig_stack().reset(ctl & 4);

  PtRxBuffer b{};
  size_t n = size - 1;
  std::memcpy(b.aucPkt, data + 1, n);
  b.siLen = static_cast<int32_t>(n);
  b.siSocket = (ctl & 2) ? g_siPktRxMCSocket : g_siPktRxSocket;
  b.strSrcAddr.sin_family = AF_INET;
  b.strSrcAddr.sin_addr.s_addr = htonl(kSources[ctl >> 3 & 3]);
  b.strSrcAddr.sin_port = htons(kPtSigPort);
  b.uiAddrLen = sizeof b.strSrcAddr;
  uint16_t sent = 0;
  if (ctl & 0x20) sent = send_event();
  if (ctl & 0x40) {
    b.aucPkt[PT_HDR_OFF_ACKSEQ] = static_cast<uint8_t>(sent >> 8);
    b.aucPkt[PT_HDR_OFF_ACKSEQ + 1] = static_cast<uint8_t>(sent);
  }
  if (ctl & 1) {
    b.aucPkt[PT_HDR_OFF_LEN] = static_cast<uint8_t>((n - kPtPktHdrLen) >> 8);
    b.aucPkt[PT_HDR_OFF_LEN + 1] = static_cast<uint8_t>(n - kPtPktHdrLen);
    ptPktCmnSealPkt(b.aucPkt, n, key_addr(b.aucPkt, n, ntohl(b.strSrcAddr.sin_addr.s_addr)));
  }
  ptPktRxProcessPkt(&b);
  if (ctl & 0x80) {
    fuzz::advance_ms(1000);
    ptTmrAppTimerProcess();
  }
  return 0;
}
