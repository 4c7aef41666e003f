// Start-up configuration and the own identity.
#pragma once

#include <cstdint>

int GW_InitVal();

extern uint32_t g_dwLocalIpAddr, g_dwRouterIpAddr, g_dwLocalNetMask;  // network order
extern uint8_t g_oMacAddress[7];
extern uint8_t g_bRemoteMode, g_bDhcpMode;
extern char g_szHUBPIpAddr[20];
extern uint32_t g_dwHUBPIpAddr;  // network order
