// SLX PCM interface: allocation and set-up of each line's PCM channel block.
#include "line/drv_slx/src/slx_pcm.h"

#include <cstring>

SLX_PCM_IF_CFG g_SlxPcmIfDefault{};

int SLX_PCM_Allocate_Ch_Structures(SLX_CHANNEL* ch) {
  SLX_PCM_Free_Ch_Structures(ch);
  ch->pPCM = static_cast<SLX_PCM_CH*>(SLXOS_MemAlloc(sizeof(SLX_PCM_CH)));
  if (!ch->pPCM) return SLX_statusNoMem;
  std::memset(ch->pPCM, 0, sizeof(SLX_PCM_CH));
  return 0;
}

void SLX_PCM_Free_Ch_Structures(SLX_CHANNEL* ch) {
  if (!ch->pPCM) return;
  SLXOS_MemFree(ch->pPCM);
  ch->pPCM = nullptr;
}

void SLX_PCM_InitCh(SLX_CHANNEL* ch) {
  if (!ch->pPCM) return;
  SLX_CmdHdrSet(ch->pPCM->chCmd, static_cast<uint8_t>(ch->nChannel - 1), 6, SLX_CMD_PCM_CH, 4);
  ch->pPCM->chCmd[2] = 0x3000;
  ch->pPCM->chCmd[3] = 0;
  if (ch->pParent) ch->pParent->nPcmMaxTs = 32;
  // Mode 0, clock index 3 (32 timeslots), single clock, transmit on the
  // rising slope, receive slope 1, no offsets or options.
  g_SlxPcmIfDefault = SLX_PCM_IF_CFG{0, 0, 3, 0, 0, 1, 0, 0, 0, 0};
}
