// Pending: the LLDP agent comes with its own issue; until then it never starts.
#include "lldp/lldp_if.h"

#include "board/bsp.h"

uint16_t g_usLLDPNetVLAN;

void LLDPService() { bsp::note("pending LLDPService"); }
