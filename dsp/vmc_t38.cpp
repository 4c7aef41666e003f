// Request handlers of fax relay: the switch of a VoIP connection to T.38
// (voice path off on the connection, the VoIP channel destroyed and a FoIP
// channel created by a copy of the request on the device channel, then the
// fax options and level on the new channel) and the T.38 options.
//
// The switch keeps its own state instead of counting steps: 0 launch on
// the connection, 7 voice path off sent, 2 launch of the copy on the device
// channel, 3 destroy sent, 4 create sent, 5 fax options sent, 6 fax level
// sent (on the connection's new channel).
#include <cstdlib>

#include "dsp/ut_list.h"
#include "dsp/ut_osw.h"
#include "dsp/ut_timer.h"
#include "dsp/vmc_hdlr.h"
#include "dsp/vmc_media.h"
#include "platform/log.h"

namespace {

// The voice-path state is 7, not 1: the engine takes a completion in state
// 1 of a request launched at submission for one within its first step.
enum : uint16_t {
  kLaunch = 0,
  kCopyLaunch = 2,
  kDestroySent = 3,
  kCreateSent = 4,
  kFaxOptSent = 5,
  kFaxLvlSent = 6,
  kVoiceOff = 7,
};

VmcRequest* head_of(VmcChnl* ch) {
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  auto* r = static_cast<VmcRequest*>(UT_GetFrontNode(ch->pstReqList));
  UT_SemPost(ch->pstReqListSem);
  return r;
}

void set_state(VmcChnl* ch, VmcRequest* r, uint16_t st) {
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  r->usState = st;
  UT_SemPost(ch->pstReqListSem);
}

// The connection's request completes. A failure within the launch of a
// request made at submission reaches the submitter directly (step 1).
int32_t finish(VmcChnl* conn, VmcRequest* r, int32_t st) {
  if (r->usState == kLaunch) r->usState = 1;
  return VMC_CompleteRequest(conn, r, st);
}

// The copy on the device channel leaves it (its queue goes on); a status
// completes the original on the connection once.
void copy_done(VmcChnl* dch, VmcRequest* c) {
  UT_SemWait(dch->pstReqListSem, UT_WAIT_FOREVER);
  UT_RemoveNode(dch->pstReqList, c);
  UT_SemPost(dch->pstReqListSem);
  UT_StopTimer(dch->pstRespTimer);
  std::free(c);
  if (!UT_IsListEmpty(dch->pstReqList)) VMC_ProcessRequest(dch, nullptr);
}

void copy_fail(VmcChnl* dch, VmcRequest* c, int32_t st) {
  VmcChnl* conn = c->pstOrigChnl;
  VmcRequest* orig = c->pstOrig;
  copy_done(dch, c);
  VMC_CompleteRequest(conn, orig, st);
}

// The connection after its new channel was created: a FoIP connection
// with the kept or given fax options.
int32_t make_foip(VmcChnl* conn, const VmpT38Options* opt) {
  auto* def = static_cast<VmpFoipParams*>(DMGR_GetChnlDefaults(VMC_CONN_FOIP));
  if (!def) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_SwitchToT38:No FoIP defaults available\n");
    return -68011;
  }
  auto* f = static_cast<VmpFoipParams*>(std::malloc(sizeof(VmpFoipParams)));
  if (!f) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_SwitchToT38:No memory avilable\n");
    return -68003;
  }
  *f = *def;
  auto* v = static_cast<VmpVoipParams*>(conn->pvParams);
  if (opt && opt->uiUseDefaults == 0) {
    f->stFaxOpt = opt->stFaxOpt;
    f->ucFaxLevel = opt->ucFaxLevel;
  } else if (v) {
    f->stFaxOpt = v->stFaxOpt;
    f->ucFaxLevel = v->ucFaxLevel;
  }
  if (v) f->stVceOpt.ucAuLaw = v->stVceOpt.ucAuLaw;
  std::free(v);
  conn->pvParams = f;
  conn->uiPartSide = VMC_PART_NONE;
  conn->bIpHdrSet = 0;
  conn->usConnType = VMC_CONN_FOIP;
  conn->uiState = 0;
  UT_SemWait(conn->pstIndexSem, UT_WAIT_FOREVER);
  conn->ucSeqIndex = 1;
  UT_SemPost(conn->pstIndexSem);
  UT_SemWait(conn->pstRecPlaySem, UT_WAIT_FOREVER);
  conn->uiRecPlayMode = 0;
  conn->auiRecPlayCnt[1] = conn->auiRecPlayCnt[3] = 0;
  UT_SemPost(conn->pstRecPlaySem);
  conn->stConnIpUdp.usDestUdp = conn->stConnIpUdp.usSrcUdp = 0;
  return 0;
}

// States 2 to 4: the copy on the device channel.
int32_t on_device(VmcChnl* dch, VmcRequest* c, GtlMsg* msg) {
  VmcChnl* conn = c->pstOrigChnl;
  VmcRequest* orig = c->pstOrig;
  VmpDevice* d = dch->pstDev;
  int32_t rc;
  switch (c->usState) {
    case kCopyLaunch:
      set_state(dch, c, kDestroySent);
      rc = VMC_DestroyChannel(dch, conn->usMspChnl);
      if (rc) copy_fail(dch, c, rc);
      return 0;
    case kDestroySent:
      if (int32_t st = VMC_CheckDev(msg, 0x0011)) {
        copy_fail(dch, c, st);
        return 0;
      }
      set_state(dch, c, kCreateSent);
      rc = VMC_CreateChannel(dch, VMC_CONN_FOIP, conn->usTimeSlot);
      if (rc) copy_fail(dch, c, rc);
      return 0;
    default: {  // kCreateSent
      if (int32_t st = VMC_CheckDev(msg, 0x0010)) {
        copy_fail(dch, c, st);
        return 0;
      }
      uint16_t n = VMC_CmdWord(msg, 5);
      if (n != conn->usMspChnl) {
        if (int32_t st = DMGR_MoveChnl(d, conn->usMspChnl, n)) {
          copy_fail(dch, c, st);
          return 0;
        }
      }
      // The record takes its number with the move: whatever fails after,
      // the registry and the record name the same channel.
      conn->usMspChnl = n;
      if (int32_t st = make_foip(conn, static_cast<VmpT38Options*>(c->pvParams))) {
        copy_fail(dch, c, st);
        return 0;
      }
      copy_done(dch, c);
      set_state(conn, orig, kCreateSent);
      VLOG(LOG_MOD_VMC, 2, "VMC_SwitchToT38: Created MSP Chnl %d on Dev %d ConnId %d\n", n,
           static_cast<int>(d->ulDevId), static_cast<int>(conn->uiConnId));
      VmpFoipParams* f = VMC_Foip(conn);
      set_state(conn, orig, kFaxOptSent);
      if (VMC_SetFaxOptions(conn, &f->stFaxOpt)) {
        UT_ErrorLog(LOG_MOD_VMC, "VMC_SwitchToT38: Unable to send FAX_OPT\n");
        VMC_CompleteRequest(conn, orig, -68011);
      }
      return 0;
    }
  }
}

}  // namespace

int32_t VMC_SwitchToT38(VmcChnl* ch, GtlMsg* msg) {
  if (!ch) return -68004;
  VmcRequest* r = head_of(ch);
  if (!r) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_SwitchToT38: Request list empty\n");
    return -68011;
  }
  bool launch = msg == nullptr;
  // While its copy works on the device channel, the device channel ends
  // the switch: a late reply or a time-out on the connection's channel
  // meanwhile leaves it alone.
  if (!launch && !r->pstOrigChnl && r->usState == kCopyLaunch) return 0;
  if ((launch && r->usState != kLaunch && r->usState != kCopyLaunch) || (!launch && !msg->fifo)) {
    if (r->pstOrigChnl) {
      copy_fail(ch, r, -68004);
      return 0;
    }
    return finish(ch, r, -68004);
  }
  if (r->pstOrigChnl) return on_device(ch, r, msg);
  switch (r->usState) {
    case kLaunch: {
      if (ch->usConnType != VMC_CONN_VOIP) {
        UT_ErrorLog(LOG_MOD_VMC, "VMC_SwitchToT38: Channel Type Invalid\n");
        return finish(ch, r, -68037);
      }
      if (ch->uiPartSide != VMC_PART_NONE) {
        UT_ErrorLog(LOG_MOD_VMC, "VMC_SwitchToT38: Fax Switch not allowed on Conferenceparticipants\n");
        return finish(ch, r, -68037);
      }
      VmpVopena* vo = VMC_Vopena(ch);
      if (vo->uVoiceOperation != 0) {
        vo->uVoiceOperation = 0;
        set_state(ch, r, kVoiceOff);
        int32_t rc = VMC_VoipVopena(ch, vo);
        if (rc) {
          r->usState = kLaunch;
          return finish(ch, r, rc);
        }
        return 0;
      }
      break;  // already off: on to the device channel
    }
    case kVoiceOff:
      if (int32_t st = VMC_CheckChnl(ch, msg, 0x8000)) return VMC_CompleteRequest(ch, r, st);
      break;
    case kFaxOptSent: {
      if (int32_t st = VMC_CheckChnl(ch, msg, 0x8003)) return VMC_CompleteRequest(ch, r, st);
      set_state(ch, r, kFaxLvlSent);
      if (VMC_SetFaxLvl(ch, VMC_Foip(ch)->ucFaxLevel)) {
        UT_ErrorLog(LOG_MOD_VMC, "VMC_SwitchToT38: Unable to send FAXLVL\n");
        return VMC_CompleteRequest(ch, r, -68011);
      }
      return 0;
    }
    case kFaxLvlSent:
      return VMC_CompleteRequest(ch, r, VMC_CheckChnl(ch, msg, 0x8026));
    default:
      return VMC_CompleteRequest(ch, r, -68013);
  }
  // The request stays at the head of this queue while its copy works on
  // the device channel.
  VmcRequest* c = VMC_CopyRequest(r, ch);
  if (!c) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_SwitchToT38:No memory avilable\n");
    return finish(ch, r, -68003);
  }
  set_state(ch, r, kCopyLaunch);
  c->usState = kCopyLaunch;
  VMC_ProcessRequest(&ch->pstDev->stDevChnl, c);
  return 0;
}

// ---- T.38 options ----

int32_t VMC_SetT38Options(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetT38Options");
  if (!r) return -68011;
  auto* o = static_cast<VmpT38Options*>(r->pvParams);
  if (!o) return VMC_CompleteRequest(ch, r, -68004);
  uint8_t& level_sent = o->aucRsvd1[0];  // work: the level is awaited
  if (r->usState == 1) {
    level_sent = 0;
    if (VmpVoipParams* v = VMC_Voip(ch)) {
      if (o->uiUseDefaults == 0) {
        v->stFaxOpt = o->stFaxOpt;
        v->ucFaxLevel = o->ucFaxLevel;
      }
      v->uAutoFaxSwitch = o->uAutoFaxSwitch;
      v->usFaxSwitchMask = o->usFaxSwitchMask;
      return VMC_CompleteRequest(ch, r, 0);  // applied at a later switch
    }
    // The options and the level go out from the request; the connection's
    // record takes each once the processor has accepted it.
    VmpFoipParams* f = VMC_Foip(ch);
    if (!f) return VMC_CompleteRequest(ch, r, -68037);
    if (o->uiUseDefaults == 0 && !(f->stFaxOpt == o->stFaxOpt)) {
      if (int32_t rc = VMC_SetFaxOptions(ch, &o->stFaxOpt)) {
        UT_ErrorLog(LOG_MOD_VMC, "VMC_SetT38Options: Unable to send FAX_OPT\n");
        return VMC_CompleteRequest(ch, r, rc);
      }
      return 0;
    }
  } else if (level_sent) {
    int32_t st = VMC_CheckChnl(ch, msg, 0x8026);
    if (VmpFoipParams* f = VMC_Foip(ch); f && st == 0) f->ucFaxLevel = o->ucFaxLevel;
    return VMC_CompleteRequest(ch, r, st);
  } else if (int32_t st = VMC_CheckChnl(ch, msg, 0x8003)) {
    return VMC_CompleteRequest(ch, r, st);
  } else if (VmpFoipParams* f = VMC_Foip(ch)) {
    f->stFaxOpt = o->stFaxOpt;
  }
  VmpFoipParams* f = VMC_Foip(ch);
  if (!f || o->uiUseDefaults != 0 || o->ucFaxLevel == f->ucFaxLevel) return VMC_CompleteRequest(ch, r, 0);
  level_sent = 1;
  if (int32_t rc = VMC_SetFaxLvl(ch, o->ucFaxLevel)) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_SetT38Options: Unable to send FAXLVL\n");
    return VMC_CompleteRequest(ch, r, rc);
  }
  return 0;
}
