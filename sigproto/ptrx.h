// Receive path of the signalling stack: the steps the receive thread runs.
#pragma once

// One wait of at most 30 ms on both sockets and the reads it allows.
int ptPktRxSelectProcess();
// Takes at most one message of the receive thread's own queue (object 5).
int ptPktRxMsgQProcess();
