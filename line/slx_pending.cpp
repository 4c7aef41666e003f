// Pending: the SLX board glue. Until it is built no SLX chip comes up:
// hook events never arrive and line feeds are not set.
#include "board/bsp.h"
#include "line/line_if.h"
#include "line/slx_hooks.h"

uint8_t g_DisableSlxRoutine;

void SLTG_InitSLX() { bsp::note("pending SLTG_InitSLX"); }
void SLTG_Slx_Routine() {}
void Rd_Hook_Status_SLX() {}
void SLX_RingControl(int, int) {}
int isOffhook(int) { return 0; }
void SLX_MWT_Control(int, int) {}
void Init_SLX_BBD_Refresh() { bsp::note("pending Init_SLX_BBD_Refresh"); }
void SLX_GR909Start(int) {}
