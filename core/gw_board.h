// Board, model and port probing.
#pragma once

#include <cstdint>

int GW_GetCpuType();
void SLTG_InitGpio();
void SLTG_InitBootEnv();
void GW_CheckPHY();

extern uint8_t g_cMaxChannel;    // ports of the model (8 on DAXL4 and DAXL8)
extern uint8_t g_START_PORT_NO;  // first port in use (4 on DAXL4)
extern char g_UTIL_NAME[10];
