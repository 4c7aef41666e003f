// Device operations that send no command: opening a media-processor device
// (registration in the transport and the manager, its own channel) and
// closing it.
#include <cstdlib>
#include <cstring>

#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/vmc_event.h"
#include "dsp/vmc_media.h"
#include "dsp/vmp_api.h"
#include "platform/log.h"

// Builds the device in the local record t and registers it as the last step, so a failure before
// that leaves no entry in the manager's index. Each later step needs the earlier ones: the
// transport must be open to be queried, and the query supplies the device type and channel count
// used below.
int32_t VMP_OpenDevice(uint32_t dev_id, VmpEventCallback cb) {
  if (int32_t rc = VMP_CheckInit("VMP_OpenDevice")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_OpenDevice %d,0x%x\n", static_cast<int>(dev_id),
       static_cast<unsigned>(reinterpret_cast<uintptr_t>(cb)));
  VmpDevice t{};
  if (DMGR_GetDevice(dev_id)) {
    UT_ErrorLog(LOG_MOD_VMP, "Device is already Open\n");
    return VMP_ERR_ALREADY_OPEN;
  }
  int32_t rc = GTL_Open(dev_id);
  if (rc) {
    UT_ErrorLog(LOG_MOD_VMP, "GTL Open device Failed\n");
    // A device already open in the transport gets the same code as one found in the manager; other
    // transport codes pass through unchanged.
    return rc == GTL_ERR_OPEN ? VMP_ERR_ALREADY_OPEN : rc;
  }
  t.ulDevId = dev_id;
  t.pfnEventCallback = cb;
  t.stDevChnl.pfnEventCallback = cb;
  t.stDevChnl.uiConnId = dev_id;
  t.stDevChnl.usMspChnl = kVmcDevChannel;
  // The query receives this block through desc.pvItfInfo. It belongs to the device until
  // APPITF_CloseDevice frees it, so each failure exit after this point has to free it.
  t.pvAddrBlock = std::calloc(1, sizeof(MceItfInfo));
  if (!t.pvAddrBlock) return VMP_ERR_NO_MEMORY;
  GtlItfDesc desc{};
  desc.pvItfInfo = t.pvAddrBlock;
  rc = GTL_QueryInterface(dev_id, &desc);
  if (rc) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_OpenDevice: GTL_QueryInterface Failed %d\n", rc);
    std::free(t.pvAddrBlock);
    return rc;
  }
  t.ulItfType = desc.ulItfType;
  t.ulBootNeeded = desc.ulBootNeeded;
  t.ucDevType = desc.ucDevType;
  t.usMaxChnls = desc.usChnls;
  VmpDeviceConfig* row = DMGR_GetVMPDeviceConfig(t.ucDevType);
  if (!row) {
    std::free(t.pvAddrBlock);
    return VMP_ERR_INVALID_DEVICE;
  }
  t.ulMemAreas = row->ulMemAreas;
  std::memcpy(t.aulMemStart, row->aulMemStart, sizeof t.aulMemStart);
  std::memcpy(t.aulMemSize, row->aulMemSize, sizeof t.aulMemSize);
  // With zero channels one slot is still allocated, because calloc of zero bytes may return null
  // and would be taken for lack of memory. Null slots mean no channel.
  t.papstChnls = static_cast<VmcChnl**>(std::calloc(t.usMaxChnls ? t.usMaxChnls : 1, sizeof(VmcChnl*)));
  if (!t.papstChnls) {
    std::free(t.pvAddrBlock);
    return VMP_ERR_NO_MEMORY;
  }
  t.usMaxMsgSize = t.ulItfType == GTL_ITF_MCE ? 1360 : t.ulItfType == GTL_ITF_POS ? 500 : 65520;
  // A device that needs booting starts as opened, and operations that require VMP_DEV_UP refuse it
  // until its state changes.
  t.ulState = t.ulBootNeeded ? VMP_DEV_OPENED : VMP_DEV_UP;
  VLOG(LOG_MOD_VMC, 1, "VMP_OpenDevice: DevId = %d, ItfType = %d\n", static_cast<int>(dev_id),
       static_cast<int>(t.ulItfType));
  // The device's own channel is embedded in the record and is not in papstChnls, so it is set up
  // and closed separately.
  if (!VMC_InitChannel(&t, kVmcDevChannel, nullptr)) {
    std::free(t.papstChnls);
    std::free(t.pvAddrBlock);
    return VMP_ERR_NO_MEMORY;
  }
  rc = DMGR_AddDevice(&t);
  if (rc) {
    UT_ErrorLog(LOG_MOD_VMP, "DMGR failed to add device\n");
    VMC_CloseChnl(&t.stDevChnl);
    std::free(t.papstChnls);
    std::free(t.pvAddrBlock);
    return rc;
  }
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_OpenDevice: Status %d\n", 0);
  return 0;
}

// Only mode 0 tears the device down. The record d is still used after its removal from the index,
// so DMGR_RemoveDevice must leave its storage in place.
int32_t APPITF_CloseDevice(VmpDevice* d, uint8_t mode) {
  VLOG(LOG_MOD_VMP, 1, "\nAPPITF_CloseDevice:Entry\n");
  if (mode != 0) {
    d->ulState = VMP_DEV_CLOSING;
    UT_ErrorLog(LOG_MOD_VMP, "APPITF_CloseDevice: Unsupported mode\n");
    return VMP_ERR_NOT_SUPPORTED;
  }
  VLOG(LOG_MOD_VMP, 1, "Removing Device from GTL\n");
  int32_t rc = GTL_Close(d->ulDevId);
  // A transport failure is only logged: the teardown continues and the result is still 0.
  if (rc) UT_ErrorLog(LOG_MOD_VMP, "GTL_Close Failed %d\n", rc);
  // Out of the index first: what arrives from now on finds no channel; and
  // what the receive thread is handling now ends before the channels go.
  uint32_t id = d->ulDevId;
  DMGR_RemoveDevice(id);
  VMC_RxBarrier();
  d->ulState = VMP_DEV_CLOSING;
  for (uint32_t n = 0; n < d->usMaxChnls && d->papstChnls; n++) {
    if (!d->papstChnls[n]) continue;
    VLOG(LOG_MOD_VMC, 1, "VMP_CloseDevice(%u) Closing channel at index %u", id, n);
    VMC_CloseChnl(d->papstChnls[n]);
  }
  // Frees just the array of pointers; the channels were closed in the loop above, which needed it.
  std::free(d->papstChnls);
  d->papstChnls = nullptr;
  // Conferences still on the device go with it: none stays in the
  // conference index pointing at a closed device.
  for (uint16_t n = 0; n < kVmpMaxConfs; n++) VMC_FreeConf(d->apstConf[n]);
  VLOG(LOG_MOD_VMP, 1, "Removing Device from DMGR\n");
  std::free(d->pvAddrBlock);
  d->pvAddrBlock = nullptr;
  // The device channel goes last, after the connection channels and conferences.
  VMC_CloseChnl(&d->stDevChnl);
  VLOG(LOG_MOD_VMP, 1, "\nAPPITF_CloseDevice:Exit\n");
  return 0;
}

int32_t VMP_CloseDevice(uint32_t dev_id, uint8_t mode) {
  if (int32_t rc = VMP_CheckInit("VMP_CloseDevice")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_CloseDevice for dev = %u\n", dev_id);
  VmpDevice* d = DMGR_GetDevice(dev_id);
  if (!d) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid device id\n");
    return VMP_ERR_INVALID_DEVICE;
  }
  int32_t rc = APPITF_CloseDevice(d, mode);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_CloseDevice\n");
  return rc;
}
