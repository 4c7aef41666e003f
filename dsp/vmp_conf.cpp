// Interface calls of conferences: create and destroy a conference, create
// TDM-side and packet-side participants, destroy, enable, disable, hold
// and mute them.
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "dsp/vmc_media.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"

// Checks conference and participant calls against the registry and the device's state, then
// submits each as a request on the device's stDevChnl with its own copy of the parameters. A
// conference must exist before participants can be created in it, and hold and mute accept only
// connections that have a pstConf. Participants are themselves connections, so destroying,
// enabling and disabling them goes through the connection calls. Both ways of creating one meet in
// APPITF_CreateParticipant.
int32_t VMP_CreateConference(uint32_t dev_id, uint32_t conf_id, const uint32_t params[2], uint32_t dts_flag,
                             const uint16_t* dts, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_CreateConference")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_CreateConference ConfId:%d\n", static_cast<int>(conf_id));
  if (!params) {
    UT_ErrorLog(LOG_MOD_VMP, "Conference parameters not provided\n");
    return VMP_ERR_INVALID_ARG;
  }
  int32_t rc = 0;
  VmpDevice* d = VMP_DeviceOf(dev_id, &rc);
  if (!d) return rc;
  if (d->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_CreateConference: Device is not up.\n");
    return VMP_ERR_DEVICE_STATE;
  }
  // A duplicate id is refused here, before any request is built.
  if (DMGR_GetConfById(conf_id)) {
    UT_ErrorLog(LOG_MOD_VMP, "Conference already exists.\n");
    return VMP_ERR_CONF;
  }
  // Zeroed, so bHaveDts stays 0 unless a table is copied below.
  VmcConfTmpl t{};
  t.ulConfId = conf_id;
  std::memcpy(t.aulParams, params, sizeof t.aulParams);
  t.ulDtsFlag = dts_flag;
  // A table is taken only with a nonzero flag; a flag without a table still travels in ulDtsFlag.
  // No length is passed, so dts must hold as many entries as ausDts.
  if (dts_flag && dts) {
    t.bHaveDts = 1;
    std::memcpy(t.ausDts, dts, sizeof t.ausDts);
  }
  rc = VMP_Submit(&d->stDevChnl, conf_id, 2, VMC_CreateConference, VMP_ParamsCopy(&t, sizeof t, sizeof t), info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_CreateConference Status = %d\n", rc);
  return rc;
}

// The chain of checks stops at the first failure and sets rc, and only the last branch allocates
// anything. The side pointer is tested for null but never read: null makes a TDM-side participant,
// any other value a packet-side one.
int32_t APPITF_CreateParticipant(uint32_t conf_id, uint32_t conn_id, uint16_t timeslot, uint8_t au_law,
                                 const void* side, const VmpRequestInfo* info, VmpEventCallback cb) {
  if (!bVmpInitialized_g) {
    std::printf("APPITF_CreateParticipant: VMP library not initialized.");
    return VMP_ERR_NOT_INITIALIZED;
  }
  int32_t rc = 0;
  // Participants share their ids with ordinary connections, so the id must be free among both.
  if (DMGR_GetConnection(conn_id)) {
    UT_ErrorLog(LOG_MOD_VMP, "Connection %u already exists\n", conn_id);
    rc = VMP_ERR_INVALID_CONN;
  } else if (VmcConf* c = DMGR_GetConfById(conf_id); !c) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid Conference id :%d\n", static_cast<int>(conf_id));
    rc = VMP_ERR_CONF;
  } else if (!c->pstDev || c->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "APPITF_CreateParticipant: Device is not up\n");
    rc = VMP_ERR_DEVICE_NOT_UP;
  } else if (au_law > 1) {
    UT_ErrorLog(LOG_MOD_VMP, "APPITF_CreateParticipant: Invalid ucAU_Law. \n");
    rc = VMP_ERR_INVALID_ARG;
  } else if (auto* def = static_cast<VmpVoipParams*>(DMGR_GetChnlDefaults(VMC_CONN_VOIP)); !def) {
    UT_ErrorLog(LOG_MOD_VMP, "No defaults are avilable\n");
    rc = VMP_ERR_FAILED;
  } else {
    // Serves as a pattern for VMC_CreateParticipant. The connection does not exist yet, which is
    // why the request runs on the device's channel.
    VmcChnl t{};
    t.uiConnId = conn_id;
    // c and def were declared in the conditions above and stay in scope through the later
    // branches.
    t.pstDev = c->pstDev;
    t.pfnEventCallback = cb;
    t.usTimeSlot = timeslot;
    t.uiPartSide = side ? VMC_PART_IP : VMC_PART_TDM;
    t.pstConf = c;
    t.usConnType = VMC_CONN_VOIP;
    // A private copy, so the TDM settings below do not change the defaults shared by later
    // connections.
    auto* v = static_cast<VmpVoipParams*>(VMP_ParamsCopy(def, sizeof *def, sizeof *def));
    if (!v) return VMP_ERR_NO_MEMORY;
    // Only the TDM side overrides the defaults; for a packet-side participant au_law is checked
    // but otherwise unused.
    if (!side) {
      v->stVopena.uVoiceOperation = 10;
      v->stVceOpt.ucAuLaw = au_law;
    }
    t.pvParams = v;
    // The pattern moves to the heap because an asynchronous request outlives this call. Its
    // pvParams still points to v, so the two blocks belong together.
    auto* tp = static_cast<VmcChnl*>(VMP_ParamsCopy(&t, sizeof t, sizeof t));
    VmcRequest* r = tp ? VMP_NewRequest(conn_id, 0, VMC_CreateParticipant, tp) : nullptr;
    if (!r) {
      // Without a request nothing else owns these blocks. tp may be null here, which std::free
      // accepts.
      std::free(v);
      std::free(tp);
      return VMP_ERR_NO_MEMORY;
    }
    rc = VMP_SubmitRequest(&c->pstDev->stDevChnl, r, info);
  }
  VLOG(LOG_MOD_VMP, 1, "Exiting APPITF_CreateParticipant, Conn Id = %u, Status = %d\n", conn_id, rc);
  return rc;
}

int32_t VMP_CreateTdmSideParticipant(uint32_t conf_id, uint32_t conn_id, uint16_t timeslot, uint8_t au_law,
                                     const VmpRequestInfo* info, VmpEventCallback cb) {
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_CreateTdmSideParticipant\n");
  int32_t rc = APPITF_CreateParticipant(conf_id, conn_id, timeslot, au_law, nullptr, info, cb);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_CreateTdmSideParticipant Status = %d\n", rc);
  return rc;
}

int32_t VMP_CreateIpSideParticipant(uint32_t conf_id, uint32_t conn_id, const VmpRequestInfo* info,
                                    VmpEventCallback cb) {
  // Only its address matters, as a side pointer that is not null. The zero time slot and law
  // passed with it satisfy the common checks.
  static const int kPacketSide = 1;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_CreateIpSideParticipant\n");
  int32_t rc = APPITF_CreateParticipant(conf_id, conn_id, 0, 0, &kPacketSide, info, cb);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_CreateIpSideParticipant Status = %d\n", rc);
  return rc;
}

// Adds only trace lines; the checks and the result are those of the connection call, as for
// enabling and disabling below.
int32_t VMP_DestroyParticipant(uint32_t conn_id, const VmpRequestInfo* info) {
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_DestroyParticipant\n");
  int32_t rc = VMP_DestroyConnection(conn_id, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_DestroyParticipant\n");
  return rc;
}

int32_t VMP_EnableParticipant(uint32_t conn_id, const VmpRequestInfo* info) {
  VLOG(LOG_MOD_VMP, 1, "Entering VMP_EnableParticipant");
  int32_t rc = VMP_EnableConnection(conn_id, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_EnableParticipant");
  return rc;
}

int32_t VMP_DisableParticipant(uint32_t conn_id, const VmpRequestInfo* info) {
  VLOG(LOG_MOD_VMP, 1, "Entering VMP_DisableParticipant");
  int32_t rc = VMP_DisableConnection(conn_id, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_DisableParticipant");
  return rc;
}

int32_t VMP_DestroyConference(uint32_t conf_id, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_DestroyConference")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_DestroyConference ConfId:%d\n", static_cast<int>(conf_id));
  VmcConf* c = DMGR_GetConfById(conf_id);
  if (!c) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid conference id\n");
    return VMP_ERR_INVALID_CONN;
  }
  // A conference without a device is treated like one whose device is down.
  if (!c->pstDev || c->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_DestroyConference: Device is not up\n");
    return VMP_ERR_DEVICE_NOT_UP;
  }
  uint32_t w[2] = {conf_id, 0};  // the conference and the slot in work
  // The array is copied because it ends with this call, while an asynchronous request may still
  // need it.
  int32_t rc = VMP_Submit(&c->pstDev->stDevChnl, conf_id, 2, VMC_DestroyConference, VMP_ParamsCopy(w, sizeof w, sizeof w),
                          info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_DestroyConference, ConfId = %u\n", conf_id);
  return rc;
}

namespace {

// Relies on VMC_PART_NONE being greater than the values of the participant sides; a new side must
// be numbered below it.
bool is_part(const VmcChnl* ch) { return ch->uiPartSide < VMC_PART_NONE; }

}  // namespace

// Accepts hold values 0 to 2. Only 2 uses src_id, which must name another participant; with 0 or 1
// it is ignored, even if no such connection exists.
int32_t VMP_PutParticipantOnHold(uint32_t conn_id, uint8_t hold, uint32_t src_id, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_PutParticipantOnHold")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_PutParticipantOnHold\n");
  int32_t rc = 0;
  VmcChnl* p = DMGR_GetConnection(conn_id);
  VmcChnl* src = nullptr;
  if (!p) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_PutParticipantOnHold: Invalid connection id\n");
    return VMP_ERR_INVALID_CONN;
  }
  if (hold > 2) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_PutParticipantOnHold:Invalid Hold State\n");
    return VMP_ERR_INVALID_ARG;
  }
  if (hold == 2) {
    src = DMGR_GetConnection(src_id);
    if (!src) {
      UT_ErrorLog(LOG_MOD_VMP, "Invalid source participant id\n");
      return VMP_ERR_INVALID_CONN;
    }
    // Naming the held participant as its own source is refused, with a second log line to tell
    // this case from the others.
    if (!is_part(src) || src == p || !p->pstConf) {
      UT_ErrorLog(LOG_MOD_VMP, "VMP_PutParticipantOnHold:Invalid source participant id\n");
      if (src == p) UT_ErrorLog(LOG_MOD_VMP, "VMP_PutParticipantOnHold:ParticipantId to be hold is same as Src Part id \n");
      return VMP_ERR_INVALID_CONN;
    }
  }
  // Applies to all hold values. With hold 2, a participant without a conference was already
  // refused above, with the same code but another message.
  if (!is_part(p) || !p->pstConf) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid participant id: Not a Participant\n");
    return VMP_ERR_INVALID_CONN;
  }
  if (!p->pstDev || p->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_PutParticipantOnHold: Device is not up\n");
    return VMP_ERR_DEVICE_NOT_UP;
  }
  // The handler gets channel and conference numbers instead of the caller's ids, so they are
  // looked up here. With hold 1, src is null and the source number is 0.
  VmcHoldParams h{hold, p->usMspChnl, p->pstConf->usConfNo, static_cast<uint16_t>(src ? src->usMspChnl : 0)};
  // Runs on the device's channel rather than the participant's own, though the request carries the
  // participant's id.
  rc = VMP_Submit(&p->pstDev->stDevChnl, conn_id, 0, VMC_PutParticipantOnHold, VMP_ParamsCopy(&h, sizeof h, sizeof h),
                  info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_PutParticipantOnHold, Status = %u\n", static_cast<unsigned>(rc));
  return rc;
}

int32_t VMP_MuteParticipant(uint32_t conn_id, uint32_t mute, const VmpRequestInfo* info) {
  if (!bVmpInitialized_g) return VMP_ERR_NOT_INITIALIZED;  // the one call that says nothing
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_MuteParticipant\n");
  VmcChnl* p = DMGR_GetConnection(conn_id);
  if (!p) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_MuteParticipant: Invalid connection id\n");
    return VMP_ERR_INVALID_CONN;
  }
  // Ordinary connections are refused, as are participants without a conference, whose pstConf
  // would be read below.
  if (!is_part(p) || !p->pstConf) {
    UT_ErrorLog(LOG_MOD_VMP, "Invalid participant id: Not a Participant\n");
    return VMP_ERR_INVALID_CONN;
  }
  if (!p->pstDev || p->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_MuteParticipant: Device is not up\n");
    return VMP_ERR_DEVICE_NOT_UP;
  }
  // No range is checked: the low 16 bits of mute go into the request as they are.
  VmcMuteParams m{p->usMspChnl, p->pstConf->usConfNo, static_cast<uint16_t>(mute)};
  int32_t rc = VMP_Submit(&p->pstDev->stDevChnl, conn_id, 0, VMC_MutePartId, VMP_ParamsCopy(&m, sizeof m, sizeof m), info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_MuteParticipant, Status = %u\n", static_cast<unsigned>(rc));
  return rc;
}
