// Interface calls of tones and caller ID on a connection: each copies what
// it needs of the country table at the moment of the call.
#include <cstdlib>
#include <cstring>

#include "dsp/vmc_media.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"

// not_found is used as a format string with conn_id as its one argument, so it may hold at most
// one conversion, for an unsigned int; a text without any ignores the argument. *rc is written on
// failure alone, which is why callers start it at 0.
VmcChnl* VMP_ConnOf(uint32_t conn_id, const char* not_found, const char* name, int32_t* rc) {
  VmcChnl* ch = DMGR_GetConnection(conn_id);
  if (!ch) {
    UT_ErrorLog(LOG_MOD_VMP, not_found, conn_id);
    *rc = VMP_ERR_INVALID_CONN;
    return nullptr;
  }
  // A connection that is returned has a device, so callers may read ch->pstDev without a test of
  // their own, as VMP_EnableCIDDetection does.
  if (!ch->pstDev || ch->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "%s: Device is not up\n", name);
    *rc = VMP_ERR_DEVICE_NOT_UP;
    return nullptr;
  }
  return ch;
}

namespace {

// The country row, or NULL after logging (the request is not made).
CountryInfo* country_of(uint32_t index) {
  // An index past the table is refused before the lookup is made with it.
  CountryInfo* c = index < kVmpCountries ? DMGR_GetCountryDefaults(index) : nullptr;
  if (!c) UT_ErrorLog(LOG_MOD_VMP, "Invalid Country Code \n");
  return c;
}

}  // namespace

int32_t VMP_StartTone(uint32_t conn_id, uint8_t dir, uint32_t tone_id, uint32_t country, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_StartTone")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_StartTone\n");
  int32_t rc = 0;
  VmcChnl* ch = VMP_ConnOf(conn_id, "VMP_StartTone: Invalid connection id\n", "VMP_StartTone", &rc);
  if (!ch) return rc;
  if (tone_id >= kVmpToneDefs) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid Tone ID %d\n", static_cast<int>(tone_id));
    return VMP_ERR_INVALID_ARG;
  }
  if (dir >= 2) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid Direction \n");
    return VMP_ERR_INVALID_ARG;
  }
  CountryInfo* c = country_of(country);
  if (!c) return VMP_ERR_INVALID_ARG;
  // The tone is copied before the direction is set, so the shared country row keeps its own value
  // and later calls are not affected.
  auto* t = static_cast<VmpToneDef*>(VMP_ParamsCopy(&c->astToneDefs[tone_id], sizeof(VmpToneDef), sizeof(VmpToneDef)));
  if (!t) return VMP_ERR_NO_MEMORY;
  t->ucDirection = dir;
  rc = VMP_Submit(ch, conn_id, 0, VMC_StartTone, t, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_StartTone Status = %d\n", rc);
  return rc;
}

int32_t VMP_StopTone(uint32_t conn_id, uint16_t param, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_StopTone")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_StopTone\n");
  int32_t rc = 0;
  VmcChnl* ch = VMP_ConnOf(conn_id, "VMP_StopTone: Invalid connection id\n", "VMP_StopTone", &rc);
  if (!ch) return rc;
  // param lives on this call's stack, while the queued request may run after the return, so it is
  // given a heap copy.
  void* p = VMP_ParamsCopy(&param, sizeof param, sizeof param);
  if (!p) return VMP_ERR_NO_MEMORY;
  rc = VMP_Submit(ch, conn_id, 0, VMC_StopTone, p, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_StopTone Status = %d\n", rc);
  return rc;
}

int32_t VMP_StartCallerId(uint32_t conn_id, const char* msg, uint8_t kind, uint32_t country,
                          const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_StartCallerId")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_StartCallerId\n");
  int32_t rc = 0;
  VmcChnl* ch = VMP_ConnOf(conn_id, "VMP_StartCallerId: Invalid connection id\n", "VMP_StartCallerId", &rc);
  if (!ch) return rc;
  if (!msg) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid Caller Id Message String \n");
    return VMP_ERR_INVALID_ARG;
  }
  CountryInfo* c = country_of(country);
  if (!c) return VMP_ERR_INVALID_ARG;
  // The length travels in one byte: a longer text is refused, not cut.
  size_t len = strnlen(msg, sizeof c->stCallerIdParams.aucMsg + 1);
  // strnlen looks at one character more than the field holds. Were the field 80 bytes, a text of
  // 80 would pass and fill it with no terminator, while texts of 81 and 500 would both measure 81
  // and be refused.
  if (len > sizeof c->stCallerIdParams.aucMsg) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid Caller Id Message String \n");
    return VMP_ERR_INVALID_ARG;
  }
  auto* p = static_cast<VmcCallerIdReq*>(std::calloc(1, sizeof(VmcCallerIdReq)));
  if (!p) return VMP_ERR_NO_MEMORY;
  // Starts from the country's settings; the fields set below replace those that belong to this
  // call.
  p->stCid = c->stCallerIdParams;
  p->stCid.ucMsgKind = kind;
  p->stCid.ucFlag = 0;
  p->stCid.ucMsgLen = static_cast<uint8_t>(len);
  // Clears the text copied from the country row, so nothing of it is left behind a shorter
  // message.
  std::memset(p->stCid.aucMsg, 0, sizeof p->stCid.aucMsg);
  std::memcpy(p->stCid.aucMsg, msg, len);
  // The struct copy also brought the row's pointer along. It is cleared so that the request points
  // to its own alert tone or to none.
  p->stCid.pstAlertTone = nullptr;
  if (p->stCid.ulAlertTone) {
    // Entry 25 of the same country's tones is the alert tone. It is stored in the same block as
    // the pointer to it, so both live and are freed together; a bytewise copy of the block would
    // still point into this one.
    p->stAlert = c->astToneDefs[25];
    p->stCid.pstAlertTone = &p->stAlert;
  }
  rc = VMP_Submit(ch, conn_id, 0, VMC_StartCallerId, p, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_StartCallerId Status = %d\n", rc);
  return rc;
}

int32_t VMP_StopCallerId(uint32_t conn_id, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_StopCallerId")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_StopCallerId\n");
  int32_t rc = 0;
  VmcChnl* ch = VMP_ConnOf(conn_id, "VMP_StopCallerId: Invalid connection id\n", "VMP_StopCallerId", &rc);
  if (!ch) return rc;
  VmcRequest* r = VMP_NewRequest(conn_id, 0, VMC_StopCallerId, nullptr);
  // There are no parameters, so a request that could not be made leaves nothing to free.
  rc = r ? VMP_SubmitRequest(ch, r, info) : VMP_ERR_NO_MEMORY;
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_StopCallerId Status = %d\n", rc);
  return rc;
}

int32_t VMP_EnableCIDDetection(uint32_t conn_id, uint32_t country, uint8_t value, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_EnableCIDDetection")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_EnableCIDDetection\n");
  int32_t rc = 0;
  VmcChnl* ch =
      VMP_ConnOf(conn_id, "VMP_EnableCIDDetection: Invalid connection id\n", "VMP_EnableCIDDetection", &rc);
  if (!ch) return rc;
  // One place that sets this state to 1 is note_device in dsp/vmp_passthru.cpp, after command
  // 0x0013 succeeds on the device channel.
  if (ch->pstDev->ucSpuState != 1) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_EnableCIDDetection: SPU Feature not Enabled\n");
    return VMP_ERR_NO_SPU;
  }
  CountryInfo* c = country_of(country);
  if (!c) return VMP_ERR_INVALID_ARG;
  auto* d = static_cast<VmpCidDetParams*>(
      VMP_ParamsCopy(&c->stCidDetParams, sizeof(VmpCidDetParams), sizeof(VmpCidDetParams)));
  if (!d) return VMP_ERR_NO_MEMORY;
  // The value goes unchecked into the private copy, so the country's defaults stay as they are.
  d->ucEnable = value;
  rc = VMP_Submit(ch, conn_id, 0, VMC_EnableCIDDetection, d, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_EnableCIDDetection Status = %d\n", rc);
  return rc;
}
