// Signalling receive path: one wait on the unicast (5588) and multicast
// (6254) sockets, the checks of each datagram, ACK and NAK,
// the duplicate check, and delivery to /msg/appmain or to the protocol's
// own handlers (echo, NAT discovery, parameter sub-protocol).
//
// ptPktRxSelectProcess waits until a datagram comes, the earliest protocol
// timer is due, a message comes to the own queue or a timer is set earlier
// (at most 1 s), reads with MSG_TRUNC and drops datagrams under 14 or over
// 1020 bytes. ptPktRxProcessPkt: validity first (NAK when asked), multicast
// ownership only on a valid packet, the duplicate question without recording,
// then hand-on by class (/msg/appmain as layout 3 with sender 5, code-28
// containers split, echo replies queued); only when that worked is the packet
// recorded and acknowledged from the socket it came in on, so a packet the
// application queue refuses is redelivered by the peer's retransmission. An
// ACK or NAK acts only when it comes from the address the packet went to.
#pragma once

#include <cstdint>
#include <netinet/in.h>

constexpr int PT_RX_PKT_MAX = 1020;  // header and up to 1006 payload bytes
constexpr int PT_RX_WAIT_US = 30000;       // the wait that the busy counter counts in
constexpr int PT_RX_IDLE_WAIT_US = 1000000;  // longest wait with nothing due
constexpr int PT_RX_TURN_MAX = 256;  // datagrams read in one turn of the loop

// The one receive buffer.
struct PtRxBuffer {
  int32_t siSocket;        // socket the datagram came from, -1 when free
  sockaddr_in strSrcAddr;  // source (network order)
  uint32_t uiAddrLen;
  uint8_t aucPkt[PT_RX_PKT_MAX];
  int32_t siLen;           // datagram length, -1 when free
};
extern PtRxBuffer g_astrRxBuffer[1];

int ptPktRxSelectProcess();
// Reads (and processes) one datagram: 1, or 0 when none was waiting, -1
// when the buffer is taken.
int ptPktRxRcvProcess(int sock);
int ptPktRxProcessPkt(PtRxBuffer* buf);
int ptPktRxCheckPktValidity(const PtRxBuffer* buf);
int ptPktRxCheckMCPktOwnership(const PtRxBuffer* buf);
// ACK (valid) or NAK for a packet with flag 0x04; returns the builder's
// result, or 1 when the packet asks for no answer.
int ptPktRxCheckAndSendAckNak(const PtRxBuffer* buf, int valid);
int ptPktRxProcessMsg(PtRxBuffer* buf);
int ptPktRxProcessControlMsg(PtRxBuffer* buf);
int ptPktRxProcessMPPPMsg(PtRxBuffer* buf);
int ptPktRxProcessPPPPMsg(PtRxBuffer* buf);
int ptPktRxProcessMPMPMsg(PtRxBuffer* buf);
int ptPktRxProcessGeneralMsg(PtRxBuffer* buf);
int ptPktRxProcessUnkownMsg(PtRxBuffer* buf);
int ptPktRxProcessControlEvt(PtRxBuffer* buf);
int ptPktRxProcessMPPPCmd(PtRxBuffer* buf);
int ptPktRxProcessMPPPEvt(PtRxBuffer* buf);
int ptPktRxProcessMPPPReqRep(PtRxBuffer* buf);
int ptPktRxProcessGeneralReq(PtRxBuffer* buf);
int ptPktRxProcessGeneralRep(PtRxBuffer* buf);
int ptPktRxSendEchoReply(const PtRxBuffer* buf);
// Writes {2, 4, source IPv4}{7, 2, source port} (host order); 10, or 0.
int ptPktRxMakeAddrInfo(uint8_t* list, const PtRxBuffer* buf);
int ptPktRxMsgQProcess();
int ptPktRxProcessRcvMsg(const uint8_t* msg);

int ptPktRxGetFreeBufIndex();
PtRxBuffer* ptPktRxGetFreeBufPtr();
int ptPktRxReleaseBufPtr(PtRxBuffer* buf);
int ptPktRxReleaseBufIndex(int index);
void ptPktRxInitRcvBuffer();
