// Request handlers of tones and caller ID on a connection's channel: tone
// on and off, caller-ID sending (set-up, message, then the complete event)
// and stop, and caller-ID detection (control, then set-up).
#include "dsp/vmc_hdlr.h"
#include "dsp/vmc_media.h"


int32_t VMC_StartTone(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_StartTone");
  if (!r) return -68011;
  auto* t = static_cast<VmpToneDef*>(r->pvParams);
  if (!t) return VMC_CompleteRequest(ch, r, -68004);
  if (r->usState == 1) return VMC_SentOrEnd(ch, r, VMC_StartTonGen(ch, t));
  return VMC_CompleteRequest(ch, r, VMC_CheckChnl(ch, msg, 0x8009));
}

int32_t VMC_StopTone(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_StopTone");
  if (!r) return -68011;
  auto* p = static_cast<uint16_t*>(r->pvParams);
  if (r->usState == 1) return VMC_SentOrEnd(ch, r, VMC_ToneOff(ch, p ? *p : 0));
  return VMC_CompleteRequest(ch, r, VMC_CheckChnl(ch, msg, 0x8014));
}

int32_t VMC_StartCallerId(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_StartCallerId");
  if (!r) return -68011;
  auto* p = static_cast<VmcCallerIdReq*>(r->pvParams);
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  const VmpCallerIdParams& c = p->stCid;
  uint16_t gen = c.ucMsgKind ? 0x8039 : 0x803B;
  switch (r->usState) {
    case 1:
      return VMC_SentOrEnd(ch, r, VMC_CNDSetp(ch, &c));
    case 2:
      if (int32_t st = VMC_CheckChnl(ch, msg, 0x803A)) return VMC_CompleteRequest(ch, r, st);
      return VMC_SentOrEnd(ch, r, VMC_CNDOnOffGen(ch, &c));
    case 3:
      // The response leaves the request at the head until the complete
      // event, which the response time-out bounds too.
      if (int32_t st = VMC_CheckChnl(ch, msg, gen)) return VMC_CompleteRequest(ch, r, st);
      VMC_StartRespTimer(ch);
      return 0;
    default:
      return VMC_CompleteRequest(
          ch, r, VMC_CheckStatus(msg, ch->usMspChnl, VMC_CLASS_CHNL, VMC_TYPE_EVENT, 0x803D));
  }
}

int32_t VMC_StopCallerId(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_StopCallerId");
  if (!r) return -68011;
  if (r->usState == 1) return VMC_SentOrEnd(ch, r, VMC_CNDStop(ch));
  return VMC_CompleteRequest(ch, r, VMC_CheckChnl(ch, msg, 0x803C));
}

// Mode 0 off, 1 on, any other: off, then on (the mode becomes 2); the
// detection set-up always follows.
int32_t VMC_EnableCIDDetection(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_EnableCIDDetection");
  if (!r) return -68011;
  auto* d = static_cast<VmpCidDetParams*>(r->pvParams);
  if (!d) return VMC_CompleteRequest(ch, r, -68004);
  uint8_t& m = d->aucRsvd[0];  // the work mode, beside the caller's value
  switch (r->usState) {
    case 1:
      m = d->ucEnable <= 1 ? d->ucEnable : 2;
      return VMC_SentOrEnd(ch, r, VMC_CNDDETCtrlSend(ch, m == 1));
    case 2:
      if (int32_t st = VMC_CheckChnl(ch, msg, 0x80B1)) return VMC_CompleteRequest(ch, r, st);
      return VMC_SentOrEnd(ch, r, m == 2 ? VMC_CNDDETCtrlSend(ch, 1) : VMC_CIDDetectionSetp(ch, d));
    case 3:
      if (m == 2) {
        if (int32_t st = VMC_CheckChnl(ch, msg, 0x80B1)) return VMC_CompleteRequest(ch, r, st);
        return VMC_SentOrEnd(ch, r, VMC_CIDDetectionSetp(ch, d));
      }
      return VMC_CompleteRequest(ch, r, VMC_CheckChnl(ch, msg, 0x80AE));
    default:
      return VMC_CompleteRequest(ch, r, VMC_CheckChnl(ch, msg, 0x80AE));
  }
}
