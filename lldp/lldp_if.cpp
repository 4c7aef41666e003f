// Pending: the LLDP agent comes with its own issue; until then it never
// starts and its web values are unknown.
#include "lldp/lldp_if.h"

#include "board/bsp.h"

uint16_t g_usLLDPNetVLAN;
std::atomic<uint8_t> g_ucLLDPEnable{0}, g_ucLLDPMEDEnable{0};

void LLDPService() { bsp::note("pending LLDPService"); }
std::string get_lldp_http_value(const char*) { return "Unknown"; }
