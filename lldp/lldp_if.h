// Services of the LLDP agent.
#pragma once

#include <cstdint>

void LLDPService();
extern uint16_t g_usLLDPNetVLAN;
