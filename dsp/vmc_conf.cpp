// Request handlers of conferences on the device channel: creation (with
// its DTS), participant creation (moving on to the participant's own
// channel for AGC, voice options and voice path), destruction of a
// conference with all its participants (voice paths switched off by
// sub-requests on the participants' channels) and of one participant.
#include <cstdlib>
#include <cstring>

#include "dsp/ut_list.h"
#include "dsp/ut_osw.h"
#include "dsp/vmc_hdlr.h"
#include "dsp/vmc_media.h"
#include "platform/log.h"


// ---- creation ----

VmcConf* VMC_InitConference(VmpDevice* d, uint16_t no, const VmcConfTmpl* t) {
  auto* params = static_cast<uint32_t*>(std::calloc(1, 8));
  auto* dts = static_cast<uint16_t*>(std::calloc(1, 24));
  VmcConf* c = params && dts ? DMGR_AddConf(d, no, t->ulConfId) : nullptr;
  if (!c) {
    std::free(params);
    std::free(dts);
    return nullptr;
  }
  c->usConfNo = no;
  c->pstDev = d;
  c->ulDtsFlag = t->ulDtsFlag;
  std::memcpy(params, t->aulParams, 8);
  c->pvConfParams = params;
  if (t->bHaveDts) {
    std::memcpy(dts, t->ausDts, 24);
  } else if (VmpConfDefaults* def = DMGR_GetConfDefaults()) {
    std::memcpy(dts, def->ausDts, 24);
  }
  if (t->ulDtsFlag) {  // the send switch: the first u32
    dts[0] = 1;
    dts[1] = 0;
  }
  c->pvDtsParams = dts;
  return c;
}

int32_t VMC_CreateConference(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_CreateConference");
  if (!r) return -68011;
  auto* t = static_cast<VmcConfTmpl*>(r->pvParams);
  if (!t) return VMC_CompleteRequest(ch, r, -68004);
  if ((r->usState == 1) != (msg == nullptr) || (msg && !msg->fifo)) return VMC_CompleteRequest(ch, r, -68004);
  VmpDevice* d = ch->pstDev;
  switch (r->usState) {
    case 1:
      return VMC_SentOrEnd(ch, r, VMC_CreateConf(ch, t->aulParams));
    case 2: {
      if (int32_t st = VMC_CheckDev(msg, 0x9310)) return VMC_CompleteRequest(ch, r, st);
      uint16_t no = VMC_CmdWord(msg, 5);
      VmcConf* c = VMC_InitConference(d, no, t);
      if (!c) return VMC_CompleteRequest(ch, r, -68003);
      const auto* dts = static_cast<const uint16_t*>(c->pvDtsParams);
      VLOG(LOG_MOD_VMC, 2, "Created MSP Conference %d on Dev %d ConfId %d\n", no, static_cast<int>(d->ulDevId),
           static_cast<int>(t->ulConfId));
      if (!(dts[0] | dts[1])) return VMC_CompleteRequest(ch, r, 0);
      return VMC_SentOrEnd(ch, r, VMC_ConfSetDTS(ch, no, dts));
    }
    default:
      // A refused DTS leaves the conference registered with its records.
      return VMC_CompleteRequest(ch, r, VMC_CheckDev(msg, 0x9316));
  }
}

void VMC_FreeConf(VmcConf* c) {
  if (!c) return;
  std::free(c->pvConfParams);
  std::free(c->pvDtsParams);
  c->pvConfParams = c->pvDtsParams = nullptr;
  DMGR_RemoveConf(c->pstDev, c->usConfNo);
}

// ---- participants ----

namespace {

constexpr uint16_t kPartUndo = 20;  // state: the refused participant is being destroyed again

// Step 2: the participant's channel, the request moved onto it; AGC when
// the conference defaults ask for it, else the voice options.
int32_t part_setup(VmcChnl* dch, VmcRequest* r, VmcChnl* t, uint16_t n) {
  VmpDevice* d = dch->pstDev;
  VmcChnl* nc = VMC_InitChannel(d, n, t);
  if (!nc) return VMC_EndWithTemplate(dch, r, -68003);
  t->pvParams = nullptr;  // the channel's now
  nc->uiPartSide = t->uiPartSide;
  nc->pstConf = t->pstConf;
  t->pstConf->apstPart[n] = nc;
  VLOG(LOG_MOD_VMC, 2, "Created MSP Participant %d on Dev %d Participant Id %d\n", n, static_cast<int>(d->ulDevId),
       static_cast<int>(t->uiConnId));
  VMC_MoveRequest(dch, nc, r);
  VmpConfDefaults* def = DMGR_GetConfDefaults();
  if (def && (def->ulAgcA || def->ulAgcB)) return VMC_SentOrEnd(nc, r, VMC_PartAGCSET(nc, def));
  r->usState = 3;
  return VMC_SentOrEnd(nc, r, VMC_VoipVceopt(nc, VMC_VceOpt(nc)));
}

}  // namespace

int32_t VMC_CreateParticipant(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_CreateParticipant");
  if (!r) return -68011;
  auto* t = static_cast<VmcChnl*>(r->pvParams);
  if (!t || !t->pstConf) return VMC_CompleteRequest(ch, r, -68004);
  // From step 3 to 5 the participant's channel holds the parameter record;
  // before, and while a refused participant is undone, the template does.
  bool on_channel = r->usState > 2 && r->usState < kPartUndo;
  if (r->usState > 1 && VMC_NoReply(msg))
    return on_channel ? VMC_CompleteRequest(ch, r, -68006) : VMC_EndWithTemplate(ch, r, -68006);
  switch (r->usState) {
    case 1: {
      int32_t rc = VMC_CreatePart(ch, t->uiPartSide, t->usTimeSlot, t->pstConf->usConfNo);
      return rc ? VMC_EndWithTemplate(ch, r, rc) : 0;
    }
    case 2: {
      if (int32_t st = VMC_CheckDev(msg, 0x9312)) return VMC_EndWithTemplate(ch, r, st);
      uint16_t n = VMC_CmdWord(msg, 5);
      if (n < kVmpMaxParts) return part_setup(ch, r, t, n);
      // The conference keeps 128 participant slots: one beyond is undone.
      UT_ErrorLog(LOG_MOD_VMC, "VMC_CreateParticipant: Participant channel %d out of range\n", n);
      r->usState = kPartUndo;
      int32_t rc = VMC_DestroyPart(ch, n, t->pstConf->usConfNo);
      return rc ? VMC_EndWithTemplate(ch, r, -68004) : 0;
    }
    case 3:  // AGC sent
      if (int32_t st = VMC_CheckChnl(ch, msg, 0x80D1)) return VMC_CompleteRequest(ch, r, st);
      return VMC_SentOrEnd(ch, r, VMC_VoipVceopt(ch, VMC_VceOpt(ch)));
    case 4:
      if (int32_t st = VMC_CheckChnl(ch, msg, 0x8001)) return VMC_CompleteRequest(ch, r, st);
      return VMC_SentOrEnd(ch, r, VMC_VoipVopena(ch, VMC_Vopena(ch)));
    case 5:
      return VMC_CompleteRequest(ch, r, VMC_CheckChnl(ch, msg, 0x8000));
    default:  // kPartUndo + 1: the undo's reply
      return VMC_EndWithTemplate(ch, r, -68004);
  }
}

// ---- destruction ----

namespace {

// The destroy request's parameters: the conference and the participant
// slot being destroyed (the one closed after its 0x9313 reply).
struct DestroyWork {
  uint32_t ulConfId;
  uint32_t ulSlot;
};

// Parent states (the step counter before its next step).
constexpr uint16_t kDestroyPartSent = 3, kDestroyConfSent = 4;

int32_t destroy_end(VmcChnl* dch, VmcRequest* r, VmcConf* c, int32_t st) {
  if (c) {
    bool members = false;
    for (VmcChnl* p : c->apstPart) members |= p != nullptr;
    // A failure keeps the record while participants still refer to it.
    if (st == 0 || !members) VMC_FreeConf(c);
  }
  return VMC_CompleteRequest(dch, r, st);
}

// The next participant, lowest slot first: its voice path off through a
// sub-request on its channel, else its destroy; none left: the conference.
int32_t destroy_next(VmcChnl* dch, VmcRequest* r, VmcConf* c) {
  auto* w = static_cast<DestroyWork*>(r->pvParams);
  // A send refused within the first step ends the request there (its
  // submitter hears of it directly, not through its callback).
  const uint16_t step = r->usState;
  for (uint32_t n = 0; n < kVmpMaxParts; n++) {
    VmcChnl* p = c->apstPart[n];
    if (!p) continue;
    w->ulSlot = n;
    VmpVopena* vo = VMC_Vopena(p);
    if (vo && vo->uVoiceOperation != 0) {
      VmcRequest* sub = VMC_CopyRequest(r, dch);
      if (!sub) return destroy_end(dch, r, c, -68003);
      sub->usState = 1;
      VMC_ProcessRequest(p, sub);
      return 0;
    }
    r->usState = kDestroyPartSent;
    if (int32_t rc = VMC_DestroyPart(dch, static_cast<uint16_t>(n), c->usConfNo)) {
      r->usState = step;
      return destroy_end(dch, r, c, rc);
    }
    return 0;
  }
  r->usState = kDestroyConfSent;
  if (int32_t rc = VMC_DestroyConf(dch, c->usConfNo)) {
    r->usState = step;
    return destroy_end(dch, r, c, rc);
  }
  return 0;
}

// The sub-request on a participant's channel is done with: off its queue
// (it is not counted and nobody waits for it), which goes on.
void sub_release(VmcChnl* p, VmcRequest* sub) {
  VMC_Unqueue(p, sub);
  std::free(sub);
  VMC_LaunchNext(p);
}

void set_parent_state(VmcChnl* dch, VmcRequest* parent, uint16_t st) {
  UT_SemWait(dch->pstReqListSem, UT_WAIT_FOREVER);
  parent->usState = st;
  UT_SemPost(dch->pstReqListSem);
}

// A sub-request's first step on the participant's channel: the parent's
// step moves on and the voice path goes off. A refused send releases the
// sub-request and is returned.
int32_t sub_voice_off(VmcChnl* p, VmcRequest* sub) {
  set_parent_state(sub->pstOrigChnl, sub->pstOrig, 2);
  VmpVopena* vo = VMC_Vopena(p);
  if (vo) vo->uVoiceOperation = 0;
  int32_t rc = vo ? VMC_VoipVopena(p, vo) : -68004;
  if (rc) sub_release(p, sub);
  return rc;
}

}  // namespace

int32_t VMC_DestroyConference(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_DestroyConference");
  if (!r) return -68011;
  auto* w = static_cast<DestroyWork*>(r->pvParams);
  if (!w) return VMC_CompleteRequest(ch, r, -68004);
  if (r->pstOrigChnl) {  // a sub-request on a participant's channel
    VmcChnl* dch = r->pstOrigChnl;
    VmcRequest* parent = r->pstOrig;
    VmcConf* c = DMGR_GetConfById(w->ulConfId);
    if (r->usState == 2) {
      if (int32_t rc = sub_voice_off(ch, r)) destroy_end(dch, parent, c, rc);
      return 0;
    }
    int32_t st = VMC_CheckChnl(ch, msg, 0x8000);
    sub_release(ch, r);
    if (st || !c) {
      destroy_end(dch, parent, c, st ? st : -68004);
      return 0;
    }
    set_parent_state(dch, parent, kDestroyPartSent);
    int32_t rc = VMC_DestroyPart(dch, static_cast<uint16_t>(w->ulSlot), c->usConfNo);
    if (rc) destroy_end(dch, parent, c, rc);
    return 0;
  }
  VmcConf* c = DMGR_GetConfById(w->ulConfId);
  if (!c) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_DestroyConference: Invalid conference id confId:%d\n",
                static_cast<int>(w->ulConfId));
    return VMC_CompleteRequest(ch, r, -68004);
  }
  if (r->usState == 1) return destroy_next(ch, r, c);
  if (r->usState == kDestroyPartSent + 1) {
    if (int32_t st = VMC_CheckDev(msg, 0x9313)) {
      destroy_end(ch, r, c, st);
      return 0;
    }
    // The participant asked for, not the one the reply names.
    VMC_CloseChnl(c->apstPart[w->ulSlot]);
    c->apstPart[w->ulSlot] = nullptr;
    destroy_next(ch, r, c);
    return 0;
  }
  destroy_end(ch, r, c, VMC_CheckDev(msg, 0x9311));
  return 0;
}

// One participant: its voice path off on its channel, then its destroy on
// the device channel; nothing submits it.
int32_t VMC_DestroyParticipant(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_DestroyParticipant");
  if (!r) return -68011;
  auto* n = static_cast<uint16_t*>(r->pvParams);
  VmcChnl* p = n && *n < ch->pstDev->usMaxChnls ? DMGR_GetChannel(ch->pstDev->ulDevId, *n) : nullptr;
  if (!p && !r->pstOrigChnl) return VMC_CompleteRequest(ch, r, -68004);
  if (r->pstOrigChnl) {  // on the participant's channel
    VmcChnl* dch = r->pstOrigChnl;
    VmcRequest* parent = r->pstOrig;
    if (r->usState == 2) {
      if (int32_t rc = sub_voice_off(ch, r)) VMC_CompleteRequest(dch, parent, rc);
      return 0;
    }
    int32_t st = VMC_CheckChnl(ch, msg, 0x8000);
    uint16_t slot = ch->usMspChnl;
    uint16_t conf = ch->pstConf ? ch->pstConf->usConfNo : 0;
    sub_release(ch, r);
    if (st) {
      VMC_CompleteRequest(dch, parent, st);
      return 0;
    }
    set_parent_state(dch, parent, kDestroyPartSent);
    if (int32_t rc = VMC_DestroyPart(dch, slot, conf)) VMC_CompleteRequest(dch, parent, rc);
    return 0;
  }
  VmpVopena* vo = VMC_Vopena(p);
  VLOG(LOG_MOD_VMC, 2, "VMC_DestroyParticipant: ConnState = %d\n", vo ? static_cast<int>(vo->uVoiceOperation) : 0);
  if (r->usState == 1) {
    if (vo && vo->uVoiceOperation != 0) {
      VmcRequest* sub = VMC_CopyRequest(r, ch);
      if (!sub) return VMC_CompleteRequest(ch, r, -68003);
      sub->usState = 1;
      VMC_ProcessRequest(p, sub);
      return 0;
    }
    r->usState = kDestroyPartSent;
    return VMC_SentOrEnd(ch, r, VMC_DestroyPart(ch, *n, p->pstConf ? p->pstConf->usConfNo : 0));
  }
  int32_t st = VMC_CheckDev(msg, 0x9313);
  if (st == 0) VMC_CloseChnl(p);
  return VMC_CompleteRequest(ch, r, st);
}
