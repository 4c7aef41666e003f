// Peer message dispatch.
//
// Process_IPKTS_Msg: checked layout-3 and header lengths, call ID to
// port (wildcard AA BB CC DD = index 0; +4 on the DAXL4), the registration
// gate, the table IpktsRouteOf(code) called through IpktsInvoke, the batch
// rule (codes 65, 66, 68 clear g_oCmdProcessFlag) and the sender rule: peer
// commands that change the peer, the own address or MAC or start a download
// act only when the sender (from the layout-3 address list) is the peer or a
// call manager it named. The table holds the core's own rows and those the
// voice path exports (core/base/ipkts_route.h).
#pragma once

#include <cstdint>

#include "core/base/ipkts_route.h"

extern uint8_t g_bConnect;        // 255 until the first attribute message
extern uint32_t g_dwDispatchedMsgs;  // messages handed to the dispatcher

// Decodes and dispatches one application message (a queue message of len bytes).
void Process_IPKTS_Msg(const uint8_t* msg, int len);

// The route of a code, or null for a code that is ignored.
const IpktsRoute* IpktsRouteOf(uint8_t code);
// Calls a route's handler for a message (header at msg, checked lengths).
void IpktsInvoke(const IpktsRoute& r, int port, const uint8_t* msg);
// Caller-ID data and loop disconnect, handled here.
void Ipkts_CliData(int port, const uint8_t* code, int len);
void Ipkts_LoopDisc(int port, const uint8_t* ie, int len);
