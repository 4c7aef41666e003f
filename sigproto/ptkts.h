// Signalling protocol stack: start, ToS of its sockets, NAT discovery.
#pragma once

#include <cstdint>

int ptKTSProtInitialize(int flags);
int ptPktTxSetIPToSValueAll(uint8_t tos);
int ptPktCmnCheckSTUNEnabled();
int ptPktCmnStartSTUNProc(int type, uint32_t peer_host_order, uint16_t port);
