// Services of the LLDP agent.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

void LLDPService();
extern uint16_t g_usLLDPNetVLAN;
// LLDP and LLDP-MED on (non-zero) or off.
extern std::atomic<uint8_t> g_ucLLDPEnable, g_ucLLDPMEDEnable;
// The value of a web token beginning with "LLDP" ("Unknown" for others).
std::string get_lldp_http_value(const char* key);
