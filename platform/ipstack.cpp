// Pending: the IP stack settings come with the network library; until then
// the call is noted in the call record.
#include "platform/ipstack.h"

#include "board/bsp.h"

int setipoptions(int tos, int ttl) {
  bsp::note("pending setipoptions %d %d", tos, ttl);
  return 0;
}
