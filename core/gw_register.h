// Registration with the peer.
#pragma once

#include <cstdint>

void Process_DAXLRegIPKTS();
int Reg_IPKTS_Msg(uint8_t unicast, uint8_t start_point);

extern uint8_t g_bSetCallID, g_bSetCadence;
