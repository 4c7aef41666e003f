// SLX PCM interface: the interface command (clocking, slopes, offsets),
// the channel check, enable and disable with the device's receive and
// transmit timeslot maps (no slot given twice; a refused enable changes
// neither the maps nor the chip), and the board glue's activation.
#include "line/drv_slx/src/slx_pcm.h"

#include <cstring>

// Shared by all channels and zero until SLX_PCM_InitCh fills it. SLX_TEL_LL_PCM_CH_Cfg uses it
// when nobody has configured the interface yet.
SLX_PCM_IF_CFG g_SlxPcmIfDefault{};

int SLX_PCM_Allocate_Ch_Structures(SLX_CHANNEL* ch) {
  // Frees any earlier record first, so a repeated call does not leak. The stored channel command
  // is lost with it.
  SLX_PCM_Free_Ch_Structures(ch);
  ch->pPCM = static_cast<SLX_PCM_CH*>(SLXOS_MemAlloc(sizeof(SLX_PCM_CH)));
  if (!ch->pPCM) return SLX_statusNoMem;
  std::memset(ch->pPCM, 0, sizeof(SLX_PCM_CH));
  return 0;
}

void SLX_PCM_Free_Ch_Structures(SLX_CHANNEL* ch) {
  if (!ch->pPCM) return;
  SLXOS_MemFree(ch->pPCM);
  // Cleared so that a second call does nothing and the other functions can tell from pPCM that the
  // channel has no record.
  ch->pPCM = nullptr;
}

void SLX_PCM_InitCh(SLX_CHANNEL* ch) {
  if (!ch->pPCM) return;
  // The command counts channels from 0, the driver from 1.
  SLX_CmdHdrSet(ch->pPCM->chCmd, static_cast<uint8_t>(ch->nChannel - 1), 6, SLX_CMD_PCM_CH, 4);
  // Coding 3 with the enable bit 0x8000 clear, so the channel counts as off and a disable request
  // returns at once.
  ch->pPCM->chCmd[2] = 0x3000;
  ch->pPCM->chCmd[3] = 0;
  if (ch->pParent) ch->pParent->nPcmMaxTs = 32;
  // Mode 0, clock index 3 (32 timeslots), single clock, transmit on the
  // rising slope, receive slope 1, no offsets or options.
  g_SlxPcmIfDefault = SLX_PCM_IF_CFG{0, 0, 3, 0, 0, 1, 0, 0, 0, 0};
}

namespace {

// Indexed by nClock. A double clock halves the entry: index 3 gives 32 slots, or 16 when doubled.
constexpr uint16_t kTsPerClock[] = {8, 16, 24, 32, 64, 128};

// Slots a resolution takes in the channel check (n) and in the enable
// (n_en), and whether it splits; false: refused.
struct ResRow {
  uint32_t res;
  // They differ only for the split format, which takes four slots in two pairs half a frame apart.
  // The range check uses 2 and adds the half frame itself; the enable has to mark all 4.
  unsigned n, n_en;
  uint8_t coding;
  bool wb, split;
};
constexpr ResRow kRes[] = {
    {SLX_PCM_RES_NB_G711_A, 1, 1, 2, false, false}, {SLX_PCM_RES_NB_G711_B, 1, 1, 3, false, false},
    {SLX_PCM_RES_NB_LINEAR, 2, 2, 0, false, false}, {SLX_PCM_RES_WB_LINEAR, 4, 4, 0, true, false},
    {SLX_PCM_RES_WB_SPLIT, 2, 4, 0, true, true},
};
// Null means the resolution is not in the table. The two callers turn that into different status
// codes.
const ResRow* res_row(uint32_t r) {
  for (const ResRow& x : kRes)
    if (x.res == r) return &x;
  return nullptr;
}

bool ts_get(const uint32_t* map, uint32_t hw, uint32_t slot) {
  // Each map has 256 bits, 128 for each of two highways: highway 1, slot 5 is bit 133, which is
  // word 4, bit 5. A slot of 128 or more would count into the next highway.
  uint32_t b = hw * 128 + slot;
  return b < 256 && (map[b / 32] >> (b % 32) & 1u);
}
void ts_put(uint32_t* map, uint32_t hw, uint32_t slot, bool on) {
  uint32_t b = hw * 128 + slot;
  // Bits past the map are ignored here and read as free in ts_get, so neither goes beyond the
  // eight words.
  if (b >= 256) return;
  if (on)
    map[b / 32] |= 1u << (b % 32);
  else
    map[b / 32] &= ~(1u << (b % 32));
}

void cfg_store(SLX_CHANNEL* ch, const SLX_PCM_CH_CFG* c) {
  // The index order is a contract with cfg_load; change both together.
  ch->aPcmCfg[0] = c->nDev;
  ch->aPcmCfg[1] = c->nCh;
  ch->aPcmCfg[2] = c->nRxTs;
  ch->aPcmCfg[3] = c->nTxTs;
  ch->aPcmCfg[4] = c->nHighway;
  ch->aPcmCfg[5] = c->nResolution;
  ch->aPcmCfg[6] = c->nRes1;
}
SLX_PCM_CH_CFG cfg_load(const SLX_CHANNEL* ch) {
  SLX_PCM_CH_CFG c{};
  c.nDev = static_cast<uint16_t>(ch->aPcmCfg[0]);
  c.nCh = static_cast<uint8_t>(ch->aPcmCfg[1]);
  c.nRxTs = ch->aPcmCfg[2];
  c.nTxTs = ch->aPcmCfg[3];
  c.nHighway = ch->aPcmCfg[4];
  c.nResolution = ch->aPcmCfg[5];
  c.nRes1 = ch->aPcmCfg[6];
  return c;
}

}  // namespace

int SLX_PCM_IF_Cfg(SLX_DEVICE* dev, const SLX_PCM_IF_CFG* cfg, void*) {
  if (cfg->nMode == 2) return SLX_REPORT(dev, SLX_statusInvalidArg);
  // A configured interface is not changed in place: SLX_PCM_IF_Stop has to succeed first.
  if (dev->nDevState & SLX_DEV_PCM_IF) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: PCM interface already configured\n", static_cast<int>(dev->nDevNum));
    return SLX_REPORT(dev, -1);
  }
  SLXOS_PRN(SLXOS_PRN_LOW, "PCM if cfg\n");
  SLXOS_PRN(SLXOS_PRN_LOW, "PCM mode %d\n", static_cast<int>(cfg->nMode));
  SLXOS_PRN(SLXOS_PRN_LOW, "PCM clk  %d (double %d)\n", static_cast<int>(cfg->nClock), static_cast<int>(cfg->bDoubleClock));
  SLXOS_PRN(SLXOS_PRN_LOW, "PCM slope  tx %s\n", cfg->nTxSlope ? "falling" : "rising");
  SLXOS_PRN(SLXOS_PRN_LOW, "PCM slope  rx %s\n", cfg->nRxSlope ? "falling" : "rising");
  SLXOS_PRN(SLXOS_PRN_LOW, "PCM offset tx %d\n", static_cast<int>(cfg->nTxOffset));
  SLXOS_PRN(SLXOS_PRN_LOW, "PCM offset rx %d\n", static_cast<int>(cfg->nRxOffset));
  uint16_t cmd[3];
  SLX_CmdHdrSet(cmd, 0, 6, SLX_CMD_PCM_IF, 2);
  // Bit 15 turns the interface on. The receive slope is inverted, so nRxSlope 0 sets bit 5. The
  // defaults from SLX_PCM_InitCh have receive slope 1 and zero elsewhere in this word, which gives
  // 0x8000.
  cmd[2] = static_cast<uint16_t>(0x8000 | (cfg->nTxOffset & 7) << 8 | (cfg->bDoubleClock & 1) << 7 |
                                 (cfg->nTxSlope & 1) << 6 | (cfg->nRxSlope == 0 ? 1 : 0) << 5 |
                                 (cfg->bOptionA & 1) << 4 | (cfg->bOptionB & 1) << 3 | (cfg->nRxOffset & 7));
  if (cfg->nClock >= sizeof kTsPerClock / sizeof kTsPerClock[0]) {
    SLXOS_PRN(SLXOS_PRN_LOW, "Unsupported PCM clock\n");
    return SLX_REPORT(dev, SLX_statusInvalidArg);
  }
  uint16_t ts = kTsPerClock[cfg->nClock];
  dev->nPcmMaxTs = static_cast<uint16_t>(cfg->bDoubleClock & 1 ? ts / 2 : ts);
  int r = SLX_CmdWrite(dev, cmd);
  if (r) return SLX_REPORT(dev, r);
  // Set only after the chip took the command, because channel enabling relies on this flag.
  dev->nDevState |= SLX_DEV_PCM_IF;
  return 0;
}

int SLX_TEL_LL_PCM_IF_Cfg(SLX_DEVICE* dev, const SLX_PCM_IF_CFG* cfg, void* unused) {
  return SLX_PCM_IF_Cfg(dev, cfg, unused);
}

int SLX_PCM_IF_Stop(SLX_DEVICE* dev) {
  if (!(dev->nDevState & SLX_DEV_PCM_IF)) return 0;
  uint16_t cmd[3];
  SLX_CmdHdrSet(cmd, 0, 6, SLX_CMD_PCM_IF, 2);
  cmd[2] = 0;
  int r = SLX_CmdWrite(dev, cmd);
  // If the write fails the flag stays, so the stop can be tried again. The timeslot maps are not
  // touched here.
  if (r == 0) dev->nDevState &= ~SLX_DEV_PCM_IF;
  return r;
}

int SLX_TEL_LL_PCM_CH_Cfg(SLX_CHANNEL* ch, const SLX_PCM_CH_CFG* cfg) {
  SLX_DEVICE* dev = ch->pParent;
  // The first channel check brings up the interface with the defaults, because the range check
  // below needs nPcmMaxTs to match the clock.
  if (!(dev->nDevState & SLX_DEV_PCM_IF)) {
    int r = SLX_PCM_IF_Cfg(dev, &g_SlxPcmIfDefault, nullptr);
    if (r) return r;
  }
  if (cfg->nResolution == 3 || cfg->nResolution == 4) return SLX_statusPcmResUnsup;
  const ResRow* row = res_row(cfg->nResolution);
  if (!row) return SLX_statusPcmBadResolution;
  if (row->split && !dev->bWbTsSplit) return SLX_statusPcmResUnsup;
  uint32_t s = row->split ? dev->nPcmMaxTs / 2u : 0u;
  // With 32 slots, narrowband linear may start at 30 at the latest. Split adds half a frame: start
  // 14 gives 14 + 2 + 16 = 32, with slots 14, 15, 30 and 31 in use.
  if (cfg->nRxTs + row->n + s > dev->nPcmMaxTs || cfg->nTxTs + row->n + s > dev->nPcmMaxTs) return SLX_statusPcmTsRange;
  if (cfg->nHighway > 1) return SLX_statusPcmHighway;
  return 0;
}

int SLX_TEL_LL_PCM_CH_Enable(SLX_CHANNEL* ch, uint32_t act, const SLX_PCM_CH_CFG* cfg) {
  SLX_DEVICE* dev = ch->pParent;
  if (!ch->pPCM) return SLX_statusNoLineRes;
  uint16_t* cmd = ch->pPCM->chCmd;
  if (act == 0) {
    if (!(cmd[2] & 0x8000)) return 0;
    // Disabling reads the format and slots back from the stored command, whose bit layout must
    // therefore match what the enable path writes. Only the highway comes from cfg, so it has to
    // be the one used for enabling.
    uint8_t coding = cmd[2] >> 12 & 7;
    bool wb = cmd[2] & 0x0800, split = cmd[2] & 0x0400;
    unsigned n = coding == 0 ? (wb ? 4u : 2u) : 1u;
    uint32_t s = split ? dev->nPcmMaxTs / 2u : 0u;
    uint32_t rx = cmd[3] & 0x7F, tx = cmd[3] >> 8 & 0x7F;
    for (unsigned k = 0; k < n; k++) {
      // In split mode the second pair lies half a frame later: with 32 slots, k from 0 to 3 gives
      // offsets 0, 1, 16 and 17.
      uint32_t off = s && k >= 2 ? s + k - 2 : k;
      ts_put(dev->PcmRxTs, cfg->nHighway, rx + off, false);
      ts_put(dev->PcmTxTs, cfg->nHighway, tx + off, false);
    }
    cmd[2] = static_cast<uint16_t>(cmd[2] & ~0x8000);
    return SLX_CmdWrite(dev, cmd);
  }
  // The cast also catches channel 0: 0 - 1 becomes a huge unsigned value and is refused.
  if (static_cast<unsigned>(ch->nChannel - 1) >= dev->nPCM) {
    dev->nErrorCode = SLX_statusNoLineRes;
    return SLX_statusNoLineRes;
  }
  if (!(dev->nDevState & SLX_DEV_PCM_IF)) return SLX_statusPcmIfNotCfg;
  const ResRow* row = res_row(cfg->nResolution);
  if (!row) return SLX_statusPcmResUnsup;
  uint32_t s = row->split ? dev->nPcmMaxTs / 2u : 0u;
  bool clash = false;
  auto off_of = [s](unsigned k) { return s && k >= 2 ? s + k - 2 : k; };
  // Goes through all slots in both directions so that each conflict is printed before the refusal.
  // A channel that is already on clashes with its own slots and must be disabled first.
  for (unsigned k = 0; k < row->n_en; k++) {
    if (ts_get(dev->PcmRxTs, cfg->nHighway, cfg->nRxTs + off_of(k))) {
      SLXOS_PRN(SLXOS_PRN_HIGH, "DRV_ERROR: Rx Slot %u is already in use\n", static_cast<unsigned>(cfg->nRxTs + off_of(k)));
      clash = true;
    }
    if (ts_get(dev->PcmTxTs, cfg->nHighway, cfg->nTxTs + off_of(k))) {
      SLXOS_PRN(SLXOS_PRN_HIGH, "DRV_ERROR: Tx Slot %u is already in use\n", static_cast<unsigned>(cfg->nTxTs + off_of(k)));
      clash = true;
    }
  }
  if (clash) return SLX_statusPcmTsInUse;
  auto mark = [&](bool on) {
    for (unsigned k = 0; k < row->n_en; k++) {
      ts_put(dev->PcmRxTs, cfg->nHighway, cfg->nRxTs + off_of(k), on);
      ts_put(dev->PcmTxTs, cfg->nHighway, cfg->nTxTs + off_of(k), on);
    }
  };
  mark(true);
  uint16_t hw = static_cast<uint16_t>((cfg->nHighway & 1) << 7);
  // The stored command is also the record that the disable path decodes, so a failed enable must
  // bring back the old one.
  uint16_t before[4];
  std::memcpy(before, cmd, sizeof before);
  SLX_CmdHdrSet(cmd, static_cast<uint8_t>(ch->nChannel - 1), 6, SLX_CMD_PCM_CH, 4);
  // Narrowband G.711 A with coding 2 gives 0xA000; the split wideband format gives 0x8C00.
  cmd[2] = static_cast<uint16_t>(0x8000 | row->coding << 12 | (row->wb ? 0x0800 : 0) | (row->split ? 0x0400 : 0));
  // Receive slot in the low byte, transmit slot in the high byte, and the highway in bit 7 of
  // both: receive 4, transmit 6 on highway 1 gives 0x8684.
  cmd[3] = static_cast<uint16_t>(((cfg->nRxTs & 0x7F) | hw) | ((cfg->nTxTs & 0x7F) | hw) << 8);
  int r = SLX_CmdWrite(dev, cmd);
  if (r) {
    mark(false);
    std::memcpy(cmd, before, sizeof before);
  }
  return r;
}

int SLX_PCM_ChStop(SLX_CHANNEL* ch) {
  if (!ch->pPCM || !(ch->pPCM->chCmd[2] & 0x8000)) return 0;
  SLX_PCM_CH_CFG c = cfg_load(ch);
  int r = SLX_TEL_LL_PCM_CH_Enable(ch, 0, &c);
  // Cleared only if the chip accepted the command; an error leaves the channel marked active.
  if (r == 0) ch->bPcmActive = 0;
  return r;
}

int TEL_Phone_PCM_Set_Config(SLX_CHANNEL* ch, const SLX_PCM_CH_CFG* cfg) {
  // Cleared before the check, so a refused configuration also withdraws the earlier one and
  // activation fails until a valid one is stored.
  ch->bPcmConfigured = 0;
  if (SLX_TEL_LL_PCM_CH_Cfg(ch, cfg) != 0) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "errmsg: PCM channel configuration failed!!!!!!!!!!11");
    return SLX_statusPcmChCfgErr;
  }
  cfg_store(ch, cfg);
  ch->bPcmConfigured = 1;
  return 0;
}

int TEL_Phone_PCM_Set_Activation(SLX_CHANNEL* ch, uint32_t act) {
  if (act > 1) return SLX_statusPcmBadActivation;
  // Applies to switching off as well, since the stored configuration supplies the highway for
  // freeing the slots.
  if (!ch->bPcmConfigured) return SLX_statusPcmChNotCfg;
  SLX_PCM_CH_CFG c = cfg_load(ch);
  if (SLX_TEL_LL_PCM_CH_Enable(ch, act, &c) != 0) return SLX_statusPcmChEnableErr;
  ch->bPcmActive = act;
  return 0;
}

int PCM_GetNumberOfTimeslots(int wideband) {
  // The narrowband setting selects the multiplier even for wideband calls.
  if (ePCM_NB_Resolution == SLX_PCM_RES_NB_LINEAR) return wideband ? WB_TIMESLOT_MULTIPLIER_LIN : NB_TIMESLOT_MULTIPLIER_LIN;
  return wideband ? WB_TIMESLOT_MULTIPLIER : NB_TIMESLOT_MULTIPLIER;
}

int PCM_SetActivation(SLX_CHANNEL* ch, uint32_t act, uint32_t rx, uint32_t tx, int wideband) {
  SLX_PCM_CH_CFG c{};
  c.nRxTs = rx;
  c.nTxTs = tx;
  c.nHighway = nPCM_Highway;
  c.nResolution = ePCM_NB_Resolution;
  SLXOS_PRN(SLXOS_PRN_HIGH, "%s and %s(%d), uses %d timeslots (RX %u, TX %u)\n", wideband ? "WB" : "NB",
            c.nResolution == SLX_PCM_RES_NB_LINEAR ? "16-bit linear" : "a-law/u-law", static_cast<int>(c.nResolution),
            2 * PCM_GetNumberOfTimeslots(wideband), static_cast<unsigned>(rx), static_cast<unsigned>(tx));
  if (wideband) c.nResolution = ePCM_WB_Resolution;
  // Only switching on stores a new configuration. Switching off ignores rx and tx and works from
  // what was stored, and a value above 1 is refused by TEL_Phone_PCM_Set_Activation.
  if (act == 1) {
    c.nDev = static_cast<uint16_t>(ch->pParent->nDevNum);
    c.nCh = ch->nChannel;
    int r = TEL_Phone_PCM_Set_Config(ch, &c);
    if (r) return r;
  }
  int r = TEL_Phone_PCM_Set_Activation(ch, act);
  if (r) SLXOS_PRN(SLXOS_PRN_HIGH, "ERROR !!! >>> TEL_Phone_PCM_Set_Activation........");
  return r;
}

void SLX_PCM_Func_Register(SLX_PCM_FUNCS* f) {
  f->pfnChCfg = SLX_TEL_LL_PCM_CH_Cfg;
  f->pfnChEnable = SLX_TEL_LL_PCM_CH_Enable;
  f->pfnChStop = SLX_PCM_ChStop;
}
