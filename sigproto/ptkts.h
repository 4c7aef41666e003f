// Signalling protocol stack: start, ToS of its sockets, NAT discovery.
#pragma once

#include <cstdint>

int ptKTSProtInitialize(int flags);
int ptPktTxSetIPToSValueAll(uint8_t tos);
#include "sigproto/ptstun.h"
