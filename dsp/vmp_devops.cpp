// Device operations that send commands: the TDM buses, the Ethernet header
// of the device's (or one connection's) packets, the device's own address.
#include <cstdlib>
#include <cstring>

#include "dsp/dmgr.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"

// n must not exceed size; the bytes after n stay zero, as does the whole record when src is null
// or n is 0. The caller owns the result until it passes it to VMP_Submit.
void* VMP_ParamsCopy(const void* src, size_t size, size_t n) {
  void* p = std::calloc(1, size);
  if (!p) {
    UT_ErrorLog(LOG_MOD_VMP, "No memory avilable\n");
    return nullptr;
  }
  if (src && n) std::memcpy(p, src, n);
  return p;
}

// Accepting null params lets callers pass an allocation straight in without testing it. The block
// must come from the malloc family, since it is released with free.
int32_t VMP_Submit(VmcChnl* ch, uint32_t id, uint8_t level, VmcReqHandler h, void* params, const VmpRequestInfo* info) {
  if (!params) return VMP_ERR_NO_MEMORY;
  VmcRequest* r = VMP_NewRequest(id, level, h, params);
  if (!r) {
    // No request exists to own the block yet, so it is released here.
    std::free(params);
    return VMP_ERR_NO_MEMORY;
  }
  return VMP_SubmitRequest(ch, r, info);
}

// Writes rc only on failure, so callers set it to 0 beforehand.
VmpDevice* VMP_DeviceOf(uint32_t dev_id, int32_t* rc) {
  VmpDevice* d = DMGR_GetDevice(dev_id);
  if (!d) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid device id\n");
    *rc = VMP_ERR_INVALID_DEVICE;
  }
  return d;
}

VmpDevice* VMP_DeviceUp(uint32_t dev_id, const char* name, int32_t* rc) {
  VmpDevice* d = VMP_DeviceOf(dev_id, rc);
  // An unknown device skips this test and returns null with the code VMP_DeviceOf has already
  // stored.
  if (d && d->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "%s: Device is not up\n", name);
    *rc = VMP_ERR_DEVICE_NOT_UP;
    return nullptr;
  }
  return d;
}

// Tests the state itself instead of using VMP_DeviceUp, because it reports VMP_ERR_DEVICE_STATE
// where that helper gives VMP_ERR_DEVICE_NOT_UP.
int32_t VMP_SetTDMParams(uint32_t dev_id, const VmpTdmParams* t, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SetTDMParams")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_SetTDMParams\n");
  int32_t rc = 0;
  VmpDevice* d = VMP_DeviceOf(dev_id, &rc);
  if (!d) return rc;
  if (!t) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid TDM Parameters \n");
    return VMP_ERR_INVALID_ARG;
  }
  if (d->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetTDMParams: Device is not up.\n");
    return VMP_ERR_DEVICE_STATE;
  }
  // Copies only the bus entries in use, at most four: a count of 2 copies two and leaves the
  // others zero, and a count of 9 copies four.
  size_t buses = t->ucBusCount < 4 ? t->ucBusCount : 4;
  void* p = VMP_ParamsCopy(t, sizeof(VmpTdmParams), offsetof(VmpTdmParams, astBus) + buses * sizeof(VmpTdmBus));
  rc = VMP_Submit(&d->stDevChnl, dev_id, 1, VMC_SetTDMParams, p, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_SetTDMParams Status = %d\n", rc);
  return rc;
}

// Resolves the id to a channel, the device's own or a connection's, so that the state test and the
// submission are the same for both levels.
int32_t VMP_SetEthMac(uint32_t id, uint8_t level, const uint8_t* src, const uint8_t* dst, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SetEthMac")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_SetEthMac for Id(Dev or Chnl) = %u\n", id);
  if (!src || !dst) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetEthMac: Invalid Src Mac Addr or Dest Mac Addr\n");
    return VMP_ERR_NULL_PTR;
  }
  VmcChnl* ch;
  if (level == 1) {
    int32_t rc = 0;
    VmpDevice* d = VMP_DeviceOf(id, &rc);
    if (!d) return rc;
    ch = &d->stDevChnl;
  } else if (level == 0) {
    ch = DMGR_GetConnection(id);
    if (!ch) {
      UT_ErrorLog(LOG_MOD_VMP, "Invalid Conn id %u\n", id);
      return VMP_ERR_INVALID_CONN;
    }
  } else {
    return VMP_ERR_INVALID_ARG;
  }
  VLOG(LOG_MOD_VMP, 1, "VMP_SetEthMac: Conn: %u\n", ch->uiConnId);
  // Reached through the channel, so a connection is refused too while its device is down.
  if (!ch->pstDev || ch->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetEthMac: Device is not up\n");
    return VMP_ERR_DEVICE_NOT_UP;
  }
  // The addresses are copied because an asynchronous request can outlive the caller's buffers.
  auto* p = static_cast<VmcEthMacParams*>(std::calloc(1, sizeof(VmcEthMacParams)));
  if (!p) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetEthMac: No memory avilable\n");
    return VMP_ERR_NO_MEMORY;
  }
  std::memcpy(p->aucSrc, src, 6);
  std::memcpy(p->aucDst, dst, 6);
  return VMP_Submit(ch, id, level, VMC_SetEthMac, p, info);
}

int32_t VMP_SetDeviceIPAddr(uint32_t dev_id, const VmpDeviceIpInfo* ip, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SetDeviceIPAddr")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_SetDeviceIPAddr for DevId = %u\n", dev_id);
  if (!ip) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetDeviceIPAddr: Invalid Pointer passed as Ip addr info\n");
    return VMP_ERR_NULL_PTR;
  }
  int32_t rc = 0;
  VmpDevice* d = VMP_DeviceUp(dev_id, "VMP_SetDeviceIPAddr", &rc);
  if (!d) return rc;
  // A device in address mode 2 refuses a list, and one in mode 1 refuses a single address; with
  // any other value both are accepted.
  if ((ip->uiMode == 1 && d->ulAddrMode == 2) || (ip->uiMode == 0 && d->ulAddrMode == 1)) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetDeviceIPAddr:Invalid switching bw Single/Multiple mode\n");
    return VMP_ERR_INVALID_ARG;
  }
  // A list names 1 to 10 addresses (the record holds ten).
  if (ip->uiMode == 1 && (ip->ucCount == 0 || ip->ucCount > 10)) return VMP_ERR_INVALID_ARG;
  // Outside list mode only the first address counts. A list of three with a zero in second place
  // is refused at index 1, while entries past the count are not checked.
  unsigned n = ip->uiMode == 1 ? ip->ucCount : 1;
  for (unsigned i = 0; i < n; i++)
    if (ip->auiIp[i] == 0) {
      UT_ErrorLog(LOG_MOD_VMP, "VMP_SetDeviceIPAddr:Invalid SrcIpAddr at index %d\n", static_cast<int>(i));
      return VMP_ERR_INVALID_ARG;
    }
  // The whole record is copied, and a failed copy comes back as VMP_ERR_NO_MEMORY from VMP_Submit.
  rc = VMP_Submit(&d->stDevChnl, dev_id, 1, VMC_SetDeviceIPAddr, VMP_ParamsCopy(ip, sizeof *ip, sizeof *ip), info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_SetDeviceIPAddr Status = %d\n", rc);
  return rc;
}
