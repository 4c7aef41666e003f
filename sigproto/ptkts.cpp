// Pending: the protocol stack comes with the signalling issues; until then
// nothing is started and NAT discovery is off.
#include "sigproto/ptkts.h"

#include "board/bsp.h"

int ptKTSProtInitialize(int flags) {
  bsp::note("pending ptKTSProtInitialize %d", flags);
  return 0;
}
int ptPktTxSetIPToSValueAll(uint8_t) { return 0; }
