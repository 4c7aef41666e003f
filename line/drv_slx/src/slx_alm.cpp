// SLX analog line module: allocation and set-up of each line's block of
// prepared commands, and the GR-909 limit sets.
#include "line/drv_slx/src/slx_alm.h"

#include <cstring>

namespace {

constexpr uint16_t kLimits[2][12] = {
    {0x18E3, 0x18E3, 0x2FC7, 0x2F83, 0x04FA, 0x04FA, 0x0260, 0x021D, 0x20AE, 0x000F, 0x0056, 0x0996},
    {0x24EE, 0x24EE, 0x4738, 0x4738, 0x0762, 0x0762, 0x032A, 0x032A, 0x23F2, 0x000F, 0x0056, 0x0996},
};
constexpr int kLimitSetErr = 0x7043;

}  // namespace

int SLX_ALM_Allocate_Ch_Structures(SLX_CHANNEL* ch) {
  SLX_ALM_Free_Ch_Structures(ch);
  ch->pALM = static_cast<SLX_ALM_CH*>(SLXOS_MemAlloc(sizeof(SLX_ALM_CH)));
  if (!ch->pALM) return SLX_statusNoMem;
  std::memset(ch->pALM, 0, sizeof(SLX_ALM_CH));
  return 0;
}

void SLX_ALM_Free_Ch_Structures(SLX_CHANNEL* ch) {
  if (!ch->pALM) return;
  SLXOS_MemFree(ch->pALM);
  ch->pALM = nullptr;
}

void SLX_ALM_InitCh(SLX_CHANNEL* ch) {
  SLX_ALM_CH* a = ch->pALM;
  if (!a) return;
  std::memset(a, 0, sizeof *a);
  auto idx = static_cast<uint8_t>(ch->nChannel - 1);
  SLX_CmdHdrSet(a->lineModeCmd, idx, 1, SLX_CMD_LINE_MODE, 2);
  SLX_CmdHdrSet(a->lineTestCmd, idx, 1, SLX_CMD_LINE_TEST, 26);
  SLX_CmdHdrSet(a->gainCmd, idx, 1, SLX_CMD_GAIN, 4);
  SLX_CmdHdrSet(a->calCmd, idx, 1, SLX_CMD_CALIBRATION, 16);
  SLX_CmdHdrSet(a->basicCfgCmd, idx, 1, SLX_CMD_BASIC_CFG, 24);
  std::memcpy(a->basicCfgSaved, a->basicCfgCmd, sizeof a->basicCfgSaved);
  SLX_CmdHdrSet(a->ringCfgCmd, idx, 1, SLX_CMD_RING_CFG, 18);
  a->nRingCfgWord = 1;
  SLX_CmdHdrSet(a->capCmd, idx, 1, SLX_CMD_CAPACITANCE, 6);
  a->fOpenLoop[0] = -5000000.0f;
  a->fOpenLoop[1] = -1500000.0f;
  a->fOpenLoop[2] = -1500000.0f;
  a->fCapFloat[0] = 7.5f;
  a->fCapFloat[1] = 15.0f;
  a->fCapFloat[2] = 15.0f;
  a->nCalState = 0;
  SLX_ALM_GR909_SetLimits(ch, 2);
}

int SLX_ALM_GR909_SetLimits(SLX_CHANNEL* ch, uint32_t set) {
  if (!ch->pALM) return SLX_statusNoLineRes;
  if (set > 2) return kLimitSetErr;
  std::memcpy(&ch->pALM->lineTestCmd[3], kLimits[set == 1 ? 1 : 0], sizeof kLimits[0]);
  ch->pALM->nLimitSet = set;
  return 0;
}
