// Transmit path of the signalling stack: the step the transmit thread runs
// and the send of one packet record.
#pragma once

#include "sigproto/ptrbuf.h"

// Takes one message of the transmit queue (object 4), or sleeps 2 ms.
int ptPktTxMsgQProcess();
// Sends the record's packet to its destination once; the send's result.
int ptPktTxSendPkt(const PtTxRBufRecord* rec);
