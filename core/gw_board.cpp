// Pending: board probing comes with the board-services issue; until then the
// board is taken as a DAXL8 (ports 0-7).
#include "core/gw_board.h"

#include "board/bsp.h"

uint8_t g_cMaxChannel = 8;
uint8_t g_START_PORT_NO = 0;
char g_UTIL_NAME[10] = "DAXL8";

int GW_GetCpuType() {
  bsp::note("pending GW_GetCpuType");
  return 0;
}
void SLTG_InitGpio() { bsp::note("pending SLTG_InitGpio"); }
void SLTG_InitBootEnv() { bsp::note("pending SLTG_InitBootEnv"); }
void GW_CheckPHY() { bsp::note("pending GW_CheckPHY"); }
