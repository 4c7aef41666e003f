// Signalling transmit path: every packet leaves through one builder that
// turns a layout-3 queue message into a UDP packet (class and type from the
// message code, destination from the address info, checksum and
// authentication code) and sends it once or hands it to the retransmission
// store. The transmit thread feeds the builder from /msg/prottx.
//
// Every packet, ACK/NAK of the receive thread too, is built by
// ptPktTxMakeAndSendPkt under the send lock: class/type from the queue
// message, short authentication for class 3 and for class 2 with format byte
// 2 once the peer's version is above 17, destination from the address info
// (5588, or 6254 for multicast), header, checksum, code. Reliable packets are
// built in a store record and registered with the retransmission timer before
// the send; the others use one static record. A known MAC (address-info
// element 1, or the registered MAC search) sends unicast through sendtomac;
// multicast always goes by the socket. Payloads over 1006 bytes are refused.
#pragma once

#include <cstdint>

#include "sigproto/ptrbuf.h"

// Send options (third argument of the builder).
constexpr uint32_t PT_TX_OPT_MC_SOCKET = 0x01;      // send from the multicast socket
constexpr uint32_t PT_TX_OPT_PEER_SEEN_ADDR = 0x08;  // code keyed with the address the peer sees
// Longest wait of the transmit thread on its empty queue; every send of this
// process ends it at once, so it only bounds the wait for a writer elsewhere.
constexpr int PT_TX_IDLE_WAIT_MS = 1000;

// Builds and sends (or registers for retransmission) one packet; 0, or -1
// for a null message, no packet record, no IPv4 element, no class or type,
// or a payload that does not fit a datagram (more than 1006 bytes).
int ptPktTxMakeAndSendPkt(const uint8_t* msg, uint8_t flags, uint32_t options);

// The parts of a layout-3 queue message, for the builder.
struct PtTxMsg {
  uint8_t sender = 0xFF, code = 0xFF;
  uint32_t sub = 0xFFFFFFFF;
  const uint8_t* ai = nullptr;  // address info
  uint16_t ailen = 0;
  const uint8_t* payload = nullptr;
  uint16_t plen = 0;
};
// The same builder on a message's parts: for a packet built on the receive
// thread whose payload and address info together do not fit a queue
// message (an echo reply to a request of up to 1006 payload bytes).
int ptPktTxMakeAndSendParts(const PtTxMsg& m, uint8_t flags, uint32_t options);

// One step of the transmit thread: one message of /msg/prottx, or a wait
// until one is sent when there is none. Returns what the dispatch returned
// (-1 when the queue stayed empty).
int ptPktTxMsgQProcess();
int ptPktTxProcessRcvMsg(const uint8_t* msg);
int ptPktTxProcessRcvMsgGenCmd(const uint8_t* msg);
int ptPktTxProcessRcvMsgGenEvt(const uint8_t* msg);
int ptPktTxProcessRcvMsgGenReq(const uint8_t* msg);
int ptPktTxProcessRcvMsgGenRep(const uint8_t* msg);
int ptPktTxProcessRcvMsgMPPPCmd(const uint8_t* msg);
int ptPktTxProcessRcvMsgMPPPEvt(const uint8_t* msg);
int ptPktTxProcessRcvMsgMPPPReq(const uint8_t* msg);
int ptPktTxProcessRcvMsgMPPPRep(const uint8_t* msg);
int ptPktTxProcessAppGenCmdEvt(const uint8_t* msg);
int ptPktTxProcessRxGenEvt(const uint8_t* msg);
int ptPktTxProcessAppGenReqRep(const uint8_t* msg);
int ptPktTxProcessRxGenRep(const uint8_t* msg);
int ptPktTxProcessAppMPPPEvt(const uint8_t* msg);
int ptPktTxProcessAppMPPPReqRep(const uint8_t* msg);
int ptPktTxProcessMainMPPPCmd(const uint8_t* msg);

// Class/type byte of the packet for a message; 0 when none.
uint8_t ptPktTxGetHeaderMsgType(const uint8_t* msg);
uint8_t ptPktTxGetHdrMsgTypeOf(uint8_t code, uint8_t sender, uint32_t sub);
uint8_t ptPktTxGetHdrMsgTypeGenCmd(uint32_t sub, uint8_t sender);
uint8_t ptPktTxGetHdrMsgTypeGenEvt(uint32_t sub, uint8_t sender);
uint8_t ptPktTxGetHdrMsgTypeGenReq(uint32_t sub, uint8_t sender);
uint8_t ptPktTxGetHdrMsgTypeGenRep(uint32_t sub, uint8_t sender);
uint8_t ptPktTxGetHdrMsgTypeGenCtl(uint8_t code, uint8_t sender);

// 1 (and *len = 0) for an ACK or NAK message (sub 14-17) with a 2-byte
// payload, else 0.
int ptPktTxAdjustAckNakMsgLen(const uint8_t* msg, uint16_t* len);
int ptPktTxSetDestAddr(PtTxRBufRecord* rec, const uint8_t* msg, uint8_t flags);
int ptPktTxSetDestAddrInfo(PtTxRBufRecord* rec, const uint8_t* ai, uint16_t ailen, uint8_t flags);
int ptPktTxSetChecksum(PtTxRBufRecord* rec);
int ptPktTxSetMAC(PtTxRBufRecord* rec, uint32_t options);
PtTxRBufRecord* ptPktTxPreparePktBuf(uint16_t payloadLen, bool reliable);
int ptPktTxCancelPktBuf(PtTxRBufRecord* rec, bool reliable);
int ptPktTxFinalizePktBuf(PtTxRBufRecord* rec, bool reliable);
int ptPktTxRegTmrAndSendPkt(PtTxRBufRecord* rec, bool reliable);
// Sends the record's packet once: straight to the MAC (raw path) when it is
// known and the packet is not multicast, else by the socket's own send.
int ptPktTxSendPkt(const PtTxRBufRecord* rec);

// IP type of service on both signalling sockets (callers pass DSCP << 2).
int ptPktTxSetIPToSValue(int sock, uint8_t tos);
int ptPktTxSetIPToSValueAll(uint8_t tos);
