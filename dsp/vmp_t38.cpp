// Interface calls of fax relay: switch a VoIP connection to T.38 under the
// same connection id, and change a connection's T.38 options.
#include <cstdlib>

#include "dsp/vmc_media.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"

int32_t VMP_SwitchToT38(uint32_t conn_id, const VmpT38Options* opt, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SwitchToT38")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_SwitchToT38\n");
  int32_t rc = 0;
  VmcChnl* ch = VMP_ConnOf(conn_id, "Connection %u does not exist\n", "VMP_SwitchToT38", &rc);
  if (!ch) return rc;
  void* p = nullptr;
  // Options may be left out, and the request then carries NULL parameters. A NULL from the copy is
  // an error just when there was something to copy.
  if (opt && !(p = VMP_ParamsCopy(opt, sizeof *opt, sizeof *opt))) return VMP_ERR_NO_MEMORY;
  VmcRequest* r = VMP_NewRequest(conn_id, 0, VMC_SwitchToT38, p);
  if (!r) {
    // No request exists to own the copy, so it is freed here; free accepts the NULL of a call
    // without options.
    std::free(p);
    return VMP_ERR_NO_MEMORY;
  }
  rc = VMP_SubmitRequest(ch, r, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_SwitchToT38, Conn Id = %u, Status = %d\n", conn_id, rc);
  return rc;
}

int32_t VMP_ConfigureT38Options(uint32_t conn_id, const VmpT38Options* opt, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_ConfigureT38Options")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_ConfigureT38Options\n");
  VmcChnl* ch = DMGR_GetConnection(conn_id);
  if (!ch) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_ConfigureT38Options: Invalid connection id\n");
    return VMP_ERR_INVALID_CONN;
  }
  // Tested between the two lookups, so missing options are reported even when the device is down.
  if (!opt) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid parameter\n");
    return VMP_ERR_NULL_PTR;
  }
  int32_t rc = 0;
  // The id was already found above, so this call matters for its device check, which keeps the
  // request from a device that is not up.
  if (!VMP_ConnOf(conn_id, "", "VMP_ConfigureT38Options", &rc)) return rc;
  rc = VMP_Submit(ch, conn_id, 0, VMC_SetT38Options, VMP_ParamsCopy(opt, sizeof *opt, sizeof *opt), info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_ConfigureT38Options, Status = %u\n", static_cast<unsigned>(rc));
  return rc;
}
