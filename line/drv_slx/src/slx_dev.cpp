// SLX device records and chip start-up: revision and capabilities, the
// chip start (fuse check, firmware download, version check, firmware
// start) and the firmware initialisation (resources, capability list,
// line and PCM blocks, default registers and event enables).
#include <cstring>

#include "line/drv_slx/src/slx_alm.h"
#include "line/drv_slx/src/slx_dwld.h"
#include "line/drv_slx/src/slx_gpio.h"
#include "line/drv_slx/src/slx_pcm.h"

// Static storage starts zeroed, so each record begins with no state bits and no allocations.
// SLX_GetDevice hands out pointers into this table.
SLX_DEVICE SlxDevices[SLX_MAX_DEVICES];
const char* g_pSlxDcDcTypeName = nullptr;

namespace {

constexpr unsigned kFuseReads = 5;
constexpr uint8_t kMaxRes = 2;

}  // namespace

// The frees must come before the memset, which wipes the pointers they need. Afterwards the state
// bits are clear too, so the record has to be prepared again before SLX_TEL_LL_FW_Init accepts it.
void SLX_DeviceRelease(SLX_DEVICE* d) {
  for (auto& ch : d->pChannel) {
    SLX_ALM_Free_Ch_Structures(&ch);
    SLX_PCM_Free_Ch_Structures(&ch);
  }
  SLX_GpioReset(d);
  if (d->pCapList) SLXOS_MemFree(d->pCapList);
  std::memset(d, 0, sizeof *d);
}

// Checks only the index; the record returned may not be prepared yet.
int SLX_GetDevice(uint16_t idx, SLX_DEVICE** out) {
  if (idx >= SLX_MAX_DEVICES) {
    *out = nullptr;
    return -1;
  }
  *out = &SlxDevices[idx];
  return 0;
}

// Channel numbers start at 1, so number 1 gets the second record and any other number the first.
// The chip's real line count is not consulted.
SLX_CHANNEL* SLX_GetNeighbourChannel(SLX_CHANNEL* ch) {
  SLX_DEVICE* d = ch->pParent;
  return ch->nChannel == 1 ? &d->pChannel[1] : &d->pChannel[0];
}

// The first reply word packs the hardware revision above bit 9 and the firmware revision below:
// 0x0C0D gives 3 and 13. The device id and the capability bits follow in the next two words. If
// the read fails, the fields keep their old values.
int slx_ReadRevision(SLX_DEVICE* dev) {
  uint16_t cmd[2 + 3];
  SLX_CmdHdrSet(cmd, 0, 1, 0, 6);
  int r = SLX_CmdRead(dev, cmd, cmd);
  if (r) return SLX_REPORT(dev, r);
  uint16_t w0 = cmd[2], caps = cmd[4];
  dev->nHwRev = static_cast<uint8_t>(w0 >> 10);
  dev->nFwRev = static_cast<uint16_t>(w0 & 0x3FF);
  dev->nDevId = cmd[3];
  dev->bAsdsp = caps >> 3 & 1;
  dev->bDtmfr = caps >> 2 & 1;
  dev->bMwi = caps >> 1 & 1;
  dev->bAs = caps & 1;
  dev->bCMeas = caps >> 4 & 1;
  dev->bExtLT = caps >> 5 & 1;
  dev->bCombDcDc = caps >> 6 & 1;
  dev->bWbTsSplit = caps >> 7 & 1;
  dev->bBuckBoost = caps >> 8 & 1;
  if (caps & 0x1FF)
    SLXOS_PRN(SLXOS_PRN_LOW,
              "FW rev 0x%04X Capabilities: ASDSP %d, DTMFR %d, MWI %d, AS %d, CMeas %d, ExtLT %d, CombDcDc %d, "
              "WbTsSplit %d Buck/Boost %d\n",
              dev->nFwRev, dev->bAsdsp, dev->bDtmfr, dev->bMwi, dev->bAs, dev->bCMeas, dev->bExtLT, dev->bCombDcDc,
              dev->bWbTsSplit, dev->bBuckBoost);
  return 0;
}

// Polls the boot register, reads the revision, downloads the firmware and last writes the control
// register. A failure in any of these steps ends the start before that last write succeeds.
int SLX_FW_Start(SLX_DEVICE* dev, const SLX_FW_DESC* fw) {
  dev->nMbxCachedCbiLen = 0;
  bool fused = false;
  for (unsigned i = 0; i < kFuseReads && !fused; i++) {
    uint16_t v = 0;
    if (SLX_RegRead(dev, SLX_HOST_BOOT, &v) == -1) return SLX_REPORT(dev, SLX_statusHostAccessErr);
    fused = v & 0x0010;
    // No wait after the last poll, so an unfused chip costs at most four sleeps of 2 ms. Being
    // unfused only changes the message; the start goes on.
    if (!fused && i + 1 < kFuseReads) SLXOS_MSecSleep(2);
  }
  if (fused) {
    SLXOS_PRN(SLXOS_PRN_LOW, "*** fused device ***\n");
  } else {
    SLXOS_PRN(SLXOS_PRN_HIGH, "*** unfused device ***\n");
  }
  if (slx_ReadRevision(dev) != 0) return SLX_REPORT(dev, SLX_statusRevReadErr);
  if (SLX_DwldFirmware(dev, fw) != 0) return SLX_REPORT(dev, SLX_statusFwStartDwldErr);
  if (dev->nDevState & SLX_DEV_FW_READY) {
    // Read again because the download may have changed the firmware revision that the check below
    // uses.
    if (slx_ReadRevision(dev) != 0) return SLX_REPORT(dev, SLX_statusRevReadErr);
    // Only the low seven bits are compared. On hardware revision 2 a value of 46 warns that 15.46
    // is older than 15.47; the start still continues.
    unsigned fw7 = dev->nFwRev & 0x7F;
    const char* kWarn =
        "\nWARNING: The current FW version %u.%u is older than the minimum required FW version %u.%u.\n"
        "         Stability and featureset cannot be guaranteed!\n"
        "         Continue at your own risk...\n";
    if (dev->nHwRev == 2 && fw7 <= 46) SLXOS_PRN(SLXOS_PRN_HIGH, kWarn, 15u, fw7, 15u, 47u);
    if (dev->nHwRev == 3 && fw7 <= 12) SLXOS_PRN(SLXOS_PRN_HIGH, kWarn, 25u, fw7, 25u, 13u);
  }
  if (SLX_RegWrite(dev, SLX_HOST_CTRL, 0x0002) == -1) return SLX_REPORT(dev, SLX_statusHostAccessErr);
  return 0;
}

int SLX_DwldAndStartFW(SLX_DEVICE* dev, const SLX_FW_DESC* fw) { return SLX_REPORT(dev, SLX_FW_Start(dev, fw)); }

// Needs nDevId and bDtmfr from slx_ReadRevision. An unknown id gives 0 resources, so
// slx_FW_DevDataInit then sets up no channel, yet bCapsFilled is set all the same.
void slx_SetDevCaps(SLX_DEVICE* dev) {
  uint8_t n = 0;
  switch (dev->nDevId) {
    case 3011:
    case 3101:
    case 3103:
      n = 1;
      break;
    case 3021:
    case 3111:
    case 3113:
    case 3201:
    case 3203:
      n = 2;
      break;
    default:
      break;
  }
  dev->nPCM = dev->nALM = dev->nDTMFG = dev->nDTMFR = dev->nCIDS = n;
  if (!dev->bDtmfr) dev->nDTMFR = 0;
  dev->bCapsFilled = 1;
}

// A full list drops further entries silently. The cleared entry and the copy limit of one less
// than the field keep the name terminated; longer names are cut.
void AddCapability(SLX_CAPS* list, uint8_t* count, const char* name, uint32_t type, uint32_t value) {
  if (*count >= SLX_MAX_CAPS) return;
  SLX_CAPS& c = list[*count];
  std::memset(&c, 0, sizeof c);
  std::strncpy(c.sName, name, sizeof c.sName - 1);
  c.nType = type;
  c.nValue = value;
  c.nIndex = *count;
  (*count)++;
}

// The list is allocated once and kept until SLX_DeviceRelease; a later call refills it from the
// first entry.
int slx_AddCaps(SLX_DEVICE* dev) {
  if (!dev->pCapList) {
    dev->pCapList = static_cast<SLX_CAPS*>(SLXOS_MemAlloc(SLX_MAX_CAPS * sizeof(SLX_CAPS)));
    if (!dev->pCapList) return SLX_REPORT(dev, SLX_statusNoMem);
  }
  uint8_t n = 0;
  SLX_CAPS* l = dev->pCapList;
  AddCapability(l, &n, "LANTIQ", 0, 0);
  AddCapability(l, &n, "SLX", 1, 0);
  AddCapability(l, &n, "POTS", 2, 0);
  AddCapability(l, &n, "PSTN", 2, 1);
  AddCapability(l, &n, "DEVICE TYPE", 11, 2);
  AddCapability(l, &n, "u-LAW", 3, 8);
  AddCapability(l, &n, "A-LAW", 3, 9);
  // Hardware revisions up to 3 are listed as 257 plus the revision, so 2 gives 259; higher ones
  // give 0.
  if (dev->nDevState & SLX_DEV_STARTED) AddCapability(l, &n, "DEVICE VERSION", 10, dev->nHwRev <= 3 ? 257u + dev->nHwRev : 0u);
  // Until slx_SetDevCaps has run, two lines are assumed.
  AddCapability(l, &n, "PCM", 5, dev->bCapsFilled ? dev->nPCM : 2);
  AddCapability(l, &n, "Phones", 7, dev->bCapsFilled ? dev->nALM : 2);
  dev->nMaxCaps = n;
  return 0;
}

// Each channel's structures are allocated before its init call. On failure the ones already
// allocated stay with their channels, and SLX_DeviceRelease frees them.
int slx_FW_DevDataInit(SLX_DEVICE* dev) {
  for (unsigned i = 0; i < dev->nALM && i < 2; i++) {
    SLX_CHANNEL* ch = &dev->pChannel[i];
    if (SLX_ALM_Allocate_Ch_Structures(ch) != 0) {
      dev->nErrorCode = SLX_statusChAllocErr;
      return SLX_REPORT(dev, SLX_statusChAllocErr);
    }
    SLX_ALM_InitCh(ch);
  }
  for (unsigned i = 0; i < dev->nPCM && i < 2; i++) {
    SLX_CHANNEL* ch = &dev->pChannel[i];
    if (SLX_PCM_Allocate_Ch_Structures(ch) != 0) {
      dev->nErrorCode = SLX_statusChAllocErr;
      return SLX_REPORT(dev, SLX_statusChAllocErr);
    }
    SLX_PCM_InitCh(ch);
  }
  return 0;
}

int slx_DefaultRegInit(SLX_DEVICE* dev) {
  if (SLX_RegWrite(dev, SLX_HOST_CFG08, 0x8001) == -1 || SLX_RegWrite(dev, SLX_HOST_CFG0A, 0x0B03) == -1)
    return SLX_REPORT(dev, SLX_statusDefRegErr);
  return 0;
}

// Failures of the per-line messages do not fail the call: a line that refuses number 15 just skips
// number 14. Only the two messages after the loop decide the result, and the second is sent even
// if the first failed.
int slx_DefaultEvtEnable(SLX_DEVICE* dev) {
  auto send = [dev](uint8_t ch, uint8_t number, uint16_t payload) {
    uint16_t cmd[3];
    SLX_CmdHdrSet(cmd, ch, 6, number, 2);
    cmd[2] = payload;
    return SLX_CmdWrite(dev, cmd);
  };
  for (uint8_t ch = 0; ch < 2; ch++) {
    if (send(ch, 15, 0x025C) != 0) continue;
    send(ch, 14, 0x0000);
  }
  int r = send(0, 13, 0x0000);
  // The same mask as irq_slx_GpioEvent applies to the incoming GPIO bits.
  int r6 = send(0, 12, 0xF8F8);
  if (r == 0) r = r6;
  return r ? SLX_REPORT(dev, SLX_statusDefEvtErr) : 0;
}

// Runs once per start: a started device returns 0 at once. SLX_DEV_STARTED is set only after every
// step has succeeded, so a failed run can be repeated, and until then the line, tone and DTMF
// decoders treat the device as not initialised.
int SLX_TEL_LL_FW_Init(SLX_DEVICE* dev, void*) {
  if (dev->nDevState & SLX_DEV_STARTED) return 0;
  if (!(dev->nDevState & SLX_DEV_PREPARED)) return SLX_REPORT(dev, SLX_statusNotPrepared);
  slx_SetDevCaps(dev);
  SLXOS_PRN(SLXOS_PRN_LOW, "INFO: Filling capabilities\n");
  SLXOS_PRN(SLXOS_PRN_LOW, "FWCAP: nPCM:%2u  nALM:%2u\n", dev->nPCM, dev->nALM);
  SLXOS_PRN(SLXOS_PRN_LOW, "FWCAP: nDTMFR:%2u nDTMFG:%2u nCIDS:%2u\n", dev->nDTMFR, dev->nDTMFG, dev->nCIDS);
  uint8_t most = dev->nPCM > dev->nALM ? dev->nPCM : dev->nALM;
  // slx_SetDevCaps gives at most 2, so this limit matters only if an id with more resources is
  // added there.
  if (most > kMaxRes) {
    SLXOS_PRN(SLXOS_PRN_HIGH,
              "WARNING: Detected maximum resources %d but defined only %d. Some resources will not be usable\n", most,
              kMaxRes);
    if (dev->nPCM > kMaxRes) dev->nPCM = kMaxRes;
    if (dev->nALM > kMaxRes) dev->nALM = kMaxRes;
  }
  // Lists the PCM and phone counts, so it has to follow the limit above.
  if (slx_AddCaps(dev) != 0) return SLX_REPORT(dev, SLX_statusNoMem);
  int r = slx_FW_DevDataInit(dev);
  if (r) return r;
  if (slx_DefaultRegInit(dev) != 0) return SLX_REPORT(dev, SLX_statusDefRegErr);
  if (slx_DefaultEvtEnable(dev) != 0) return SLX_REPORT(dev, SLX_statusDefEvtErr);
  dev->nDevState |= SLX_DEV_FW_READY | SLX_DEV_STARTED;
  return 0;
}

// A type of 128 means the name was not accepted. The built-in name is tried first, and
// g_pSlxDcDcTypeName is used only when that gives 128. If the built-in name is accepted and a name
// was also supplied, the start is refused with 128.
int SLX_DeviceDriverStart() {
  nAllowedDcDcType = SLX_BBD_DcDcStringTranslate("IBB");
  if (g_pSlxDcDcTypeName && nAllowedDcDcType != 128) {
    SLXOS_PRN(SLXOS_PRN_HIGH,
              "SLX driver start: Setting DC/DC HW type on the cmdline notallowed when driver is already configured.\n");
    return 128;
  }
  if (nAllowedDcDcType == 128) {
    nAllowedDcDcType = SLX_BBD_DcDcStringTranslate(g_pSlxDcDcTypeName ? g_pSlxDcDcTypeName : "");
    // For the supplied name a type of 0 is refused as well as 128.
    if (nAllowedDcDcType == 0 || nAllowedDcDcType == 128) {
      SLXOS_PRN(SLXOS_PRN_HIGH, "SLX driver start: Configuration of DC/DC HW type invalid.\n");
      return 128;
    }
  }
  return 0;
}
