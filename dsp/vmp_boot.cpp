// Device operations of the boot ROM: booting a device from a firmware image,
// assigning its boot MAC, and reading a memory area back (core dump).
#include <cstdlib>
#include <cstring>

#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/vmc_boot.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"

// Checks a device's ulState for the boot-ROM step asked for, then submits a request on its
// stDevChnl, whose handler carries the step out. An MCE device needs VMP_AssignBootMAC first,
// since VMP_BootDevice takes it only in VMP_DEV_BOOTMAC. VMP_GetCoreDump can close, reopen and
// reset a running device, puts it in the dump state and then reads its memory. Booting and MAC
// assignment may be asynchronous, while the dump always waits for its result.
int32_t VMP_BootDevice(uint32_t dev_id, const uint8_t* image, uint32_t size, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_BootDevice")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_BootDevice (Image Size = %u)\n", size);
  if (!image || size == 0) {
    UT_ErrorLog(LOG_MOD_VMP, "MSP image buffer is NULL\n");
    return VMP_ERR_NULL_PTR;
  }
  int32_t rc = 0;
  VmpDevice* d = VMP_DeviceOf(dev_id, &rc);
  if (!d) return rc;
  if (d->ulState == VMP_DEV_CLOSING) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_BootDevice: Device is not up\n");
    return VMP_ERR_DEVICE_NOT_UP;
  }
  // This comes before the test for a booted device, so an MCE device that is already up gets
  // VMP_ERR_MASS_ASSIGN and only other interfaces reach VMP_ERR_DEVICE_STATE below.
  if (d->ulItfType == GTL_ITF_MCE && d->ulState != VMP_DEV_BOOTMAC) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_BootDevice: MAAS assign not done\n");
    return VMP_ERR_MASS_ASSIGN;
  }
  if (d->ulState == VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_BootDevice: Device already booted\n");
    return VMP_ERR_DEVICE_STATE;
  }
  // The request's own copy of the image follows its parameters.
  auto* p = static_cast<VmcBootParams*>(std::calloc(1, sizeof(VmcBootParams) + size));
  if (!p) {
    UT_ErrorLog(LOG_MOD_VMP, "No memory avilable\n");
    return VMP_ERR_NO_MEMORY;
  }
  // Parameters and image share one block, so pucImage must not be freed on its own. The copy lets
  // the caller reuse its buffer while an asynchronous boot is running.
  auto* copy = reinterpret_cast<uint8_t*>(p + 1);
  std::memcpy(copy, image, size);
  p->uiImageSize = size;
  p->pucImage = copy;
  rc = VMP_Submit(&d->stDevChnl, dev_id, 1, VMC_BootDevice, p, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_BootDevice Status = %d\n", rc);
  return rc;
}

int32_t VMP_AssignBootMAC(uint32_t dev_id, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_AssignBootMAC")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_AssignBootMAC \n");
  int32_t rc = 0;
  VmpDevice* d = VMP_DeviceOf(dev_id, &rc);
  if (!d) return rc;
  // The first matching case wins: a device on another interface gives VMP_ERR_NOT_MCE whatever its
  // state. If none matches, refusal stays null and the request goes out.
  const char* refusal = nullptr;
  if (d->ulItfType != GTL_ITF_MCE) {
    refusal = "VMP_AssignMAC: Interface in not MCE\n";
    rc = VMP_ERR_NOT_MCE;
  } else if (d->ulState == VMP_DEV_CLOSING) {
    refusal = "VMP_AssignMAC: Device is not up\n";
    rc = VMP_ERR_DEVICE_NOT_UP;
  } else if (d->ulState == VMP_DEV_BOOTMAC) {
    refusal = "VMP_AssignMAC: MAAS already done \n";
    rc = VMP_ERR_MASS_ASSIGN;
  } else if (d->ulState == VMP_DEV_UP) {
    refusal = "VMP_AssignMAC: Device already booted\n";
    rc = VMP_ERR_DEVICE_STATE;
  }
  if (refusal) {
    UT_ErrorLog(LOG_MOD_VMP, "%s", refusal);
    return rc;
  }
  VmcRequest* r = VMP_NewRequest(dev_id, 1, VMC_AssignBootMAC, nullptr);
  if (!r) return VMP_ERR_NO_MEMORY;
  return VMP_SubmitRequest(&d->stDevChnl, r, info);
}

// Takes no request info because buf, delivered and last are the caller's own memory, passed on to
// the handler as they are, so they must stay valid until the read ends.
int32_t VMP_GetCoreDump(uint32_t dev_id, uint8_t mem_index, uint8_t* buf, uint32_t buf_size, uint32_t* delivered,
                        uint32_t offset, uint32_t* last) {
  if (int32_t rc = VMP_CheckInit("VMP_GetCoreDump")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_GetCoreDump\n");
  if (!buf || !delivered || !last) {
    UT_ErrorLog(LOG_MOD_VMP, "NULL pointer passed\n");
    return VMP_ERR_NULL_PTR;
  }
  int32_t rc = 0;
  VmpDevice* d = VMP_DeviceOf(dev_id, &rc);
  if (!d) return rc;
  // A device that boots from its own memory has no boot-ROM path here: it
  // would be closed (its connections with it) and reopened up, and nothing
  // read.
  if (d->ulState == VMP_DEV_BOOTING || d->ulState == VMP_DEV_CLOSING || !d->ulBootNeeded) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_GetCoreDump: Invalid device state\n");
    return VMP_ERR_DUMP_STATE;
  }
  // Has to precede the use of mem_index in the arrays below. With three areas, indexes 0 to 2
  // pass.
  if (mem_index >= d->ulMemAreas) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_GetCoreDump: Memory index(%d) out of range(0-%d)\n", mem_index,
                static_cast<int>(d->ulMemAreas) - 1);
    return VMP_ERR_MEM_INDEX;
  }
  // An offset equal to the size is refused too: in an area of 0x1000 bytes, 0xFFF is the last one
  // accepted.
  if (offset >= d->aulMemSize[mem_index]) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_GetCoreDump: Invalid offset in memory\noffset = 0x%x, memory indx = %d\n", offset,
                mem_index);
    return VMP_ERR_MEM_OFFSET;
  }
  // Saved now because closing the device below makes d unusable.
  uint32_t base = d->aulMemStart[mem_index], area = d->aulMemSize[mem_index];
  if (d->ulState == VMP_DEV_UP) {
    VMP_CloseDevice(dev_id, 0);
    rc = VMP_OpenDevice(dev_id, nullptr);
    // The reopened device is looked up again, as the old pointer went with the close.
    d = DMGR_GetDevice(dev_id);
    if (rc || !d) return rc ? rc : VMP_ERR_INVALID_DEVICE;
    if (GTL_Reset(dev_id) != 0) {
      UT_ErrorLog(LOG_MOD_VMP, "VMP_GetCoreDump: Unable to reset device\n");
      return VMP_ERR_FAILED;
    }
  }
  rc = 0;
  // What follows depends on the device's state, not on rc: if this request does not lead to
  // VMP_DEV_DUMP, the read is skipped and its status is returned.
  if (d->ulState == VMP_DEV_OPENED) {
    VmcRequest* r = VMP_NewRequest(dev_id, 1, VMC_SetDeviceForDump, nullptr);
    if (!r) return VMP_ERR_NO_MEMORY;
    rc = VMP_SubmitRequest(&d->stDevChnl, r, nullptr);
  }
  // A device left in this state by an earlier call comes straight here, without another reset, so
  // an area can be read in several calls.
  if (d->ulState == VMP_DEV_DUMP) {
    auto* p = static_cast<VmcDumpParams*>(std::calloc(1, sizeof(VmcDumpParams)));
    if (!p) return VMP_ERR_NO_MEMORY;
    *p = {buf, buf_size, delivered, base, area, offset, last, 0};
    rc = VMP_Submit(&d->stDevChnl, dev_id, 1, VMC_ReadDeviceMemory, p, nullptr);
  }
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_GetCoreDump Status = %d\n", rc);
  return rc;
}
