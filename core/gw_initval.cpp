// Pending: the start-up configuration comes with its own issue; until then
// nothing is read and the own identity is unknown (0).
#include "core/gw_initval.h"

#include "board/bsp.h"
#include "core/gw_register.h"

uint32_t g_dwLocalIpAddr, g_dwRouterIpAddr, g_dwLocalNetMask;
uint8_t g_oMacAddress[7];
uint8_t g_bRemoteMode, g_bDhcpMode;
char g_szHUBPIpAddr[20];
uint32_t g_dwHUBPIpAddr;
char g_szHUBPMacAddr[13];
uint8_t g_oHUBPMacAddr[7];
uint8_t g_blUseDirectSend;
uint8_t g_bFaxEchoCanConfig;
uint8_t tr_bt_Flag;

int GW_InitVal() {
  bsp::note("pending GW_InitVal");
  Reg_InitSchedule();
  return 1;
}
