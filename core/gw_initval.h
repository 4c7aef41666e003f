// Start-up configuration and the own identity.
#pragma once

#include <cstdint>

int GW_InitVal();

extern uint32_t g_dwLocalIpAddr, g_dwRouterIpAddr, g_dwLocalNetMask;  // network order
extern uint8_t g_oMacAddress[7];
extern uint8_t g_bRemoteMode, g_bDhcpMode;
extern char g_szHUBPIpAddr[20];
extern uint32_t g_dwHUBPIpAddr;  // network order
extern char g_szHUBPMacAddr[13];  // 12 hex digits, empty while none is known
extern uint8_t g_oHUBPMacAddr[7];
extern uint8_t g_blUseDirectSend;     // direct sending configured
extern uint8_t g_bFaxEchoCanConfig;   // fax echo-canceller option
extern uint8_t tr_bt_Flag;            // peer-message trace switch
extern uint8_t g_DualFilterEnabled;
