// Pending: the SLX board glue and driver. Until they are built no SLX chip
// comes up: hook events never arrive, line feeds are not set, and the
// driver's prints go to standard output at its initial level.
#include <cstdarg>
#include <cstdio>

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

namespace {
int local_printout(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vprintf(format, ap);
  va_end(ap);
  return n;
}
}  // namespace

int (*SLXOS_fctDbgPrintf)(const char* format, ...) = local_printout;
uint32_t SLXOS_PrnUsrModule_SLX = 3;
