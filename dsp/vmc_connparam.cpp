// Request handlers that change one property of a live connection: its
// IP/UDP header and addresses, codec, packet interval, payload type, echo
// canceller, a named telephone event, SSRC, and a participant's hold and
// mute. A value the processor reads only when a voice path opens is
// changed by voice path off, change, voice path on.
#include "dsp/dmgr.h"
#include "dsp/vmc_hdlr.h"
#include "platform/log.h"

namespace {

// The single-command handler: step 1 sends, step 2 checks the reply.
template <typename Send>
int32_t one_cmd(VmcChnl* ch, VmcRequest* r, GtlMsg* msg, uint16_t fcode, bool dev, Send send) {
  // VMC_NextStep has already raised usState, so 1 means the launch and 2 means a reply or a
  // time-out. A send that returns 0 leaves the request queued to wait; a send error ends it here,
  // since no reply would call the handler again.
  if (r->usState == 1) {
    int32_t rc = send();
    return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
  }
  return VMC_CompleteRequest(ch, r, dev ? VMC_CheckDev(msg, fcode) : VMC_CheckChnl(ch, msg, fcode));
}

bool is_media(const VmcChnl* ch) { return ch->usConnType == VMC_CONN_VOIP || ch->usConnType == VMC_CONN_FOIP; }

// Completion can free an asynchronous request, so callers return this result at once and do not
// touch r or its parameters afterwards.
int32_t send_or_end(VmcChnl* ch, VmcRequest* r, int32_t rc) { return rc ? VMC_CompleteRequest(ch, r, rc) : 0; }

}  // namespace

int32_t VMC_SetConnIPParams(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetConnIPParams");
  if (!r) return -68011;
  auto* p = static_cast<VmcIpUdpInfo*>(r->pvParams);
  if (r->usState == 1) {
    if (!p) return VMC_CompleteRequest(ch, r, -68004);
    // VMC_SetDeviceIPAddr sets ulIpMode to 1 after a good reply to its IP service configuration;
    // until then a header is refused with -68014.
    if (ch->pstDev->ulIpMode != 1) {
      UT_ErrorLog(LOG_MOD_VMC, "VMC_SetConnIPParams:Send IP_SERVICE_CONFIG or call VMP_SetDeviceIpAddr first\n");
      return VMC_CompleteRequest(ch, r, -68014);
    }
    if (!is_media(ch)) return VMC_CompleteRequest(ch, r, -68004);
    return send_or_end(ch, r, VMC_SetIpHdrChnl(ch, p));
  }
  int32_t st = VMC_CheckChnl(ch, msg, 0x9000);
  // The flag follows the processor's good reply, not the send, so a refused header leaves it as it
  // was.
  if (st == 0) ch->bIpHdrSet = 1;
  return VMC_CompleteRequest(ch, r, st);
}

// Gathers the two ends of a connection from separate calls and sends the header once both are
// known. Starting from zeros, a call with uiDest 1 stores the destination and ends with -68019,
// because usSrcUdp is still 0; a call with uiDest 0 then stores the source port and sends. In the
// other order the first call ends with -68020.
int32_t VMC_SetSrcDestConIpUdp(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetSrcDestConIpUdp");
  if (!r) return -68011;
  auto* p = static_cast<VmcSrcDestParams*>(r->pvParams);
  if (r->usState > 1) {
    int32_t st = VMC_CheckChnl(ch, msg, 0x9000);
    if (st == 0) ch->bIpHdrSet = 1;
    return VMC_CompleteRequest(ch, r, st);
  }
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  if (!is_media(ch)) return VMC_CompleteRequest(ch, r, -68007);
  if (ch->pstDev->ulIpMode != 1) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_SetSrcDestConIpUdp:Send IP_SERVICE_CONFIG or call VMP_SetDeviceIPAddr first\n");
    return VMC_CompleteRequest(ch, r, -68014);
  }
  // The value is kept whatever follows: the second of the two calls sends.
  VmcConnIpUdp& c = ch->stConnIpUdp;
  if (p->uiDest) {
    c.uiDestIp = p->uiIp;
    c.usDestUdp = p->usDestUdp;
  } else {
    c.usSrcUdp = p->usSrcUdp;
  }
  if (ch->pstDev->ulIpAddr == 0) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_SetSrcDestConIpUdp:Call VMP_SetDeviceIPAddr first\n");
    return VMC_CompleteRequest(ch, r, -68018);
  }
  // Zero counts as not given, so this handler sends neither a zero destination address nor a zero
  // port.
  if (c.uiDestIp == 0 || c.usDestUdp == 0) {
    VLOG(LOG_MOD_VMP, 1, "VMC_SetSrcDestConIpUdp:Incomplete info - Dest IP/UDP missing\n");
    return VMC_CompleteRequest(ch, r, -68020);
  }
  if (c.usSrcUdp == 0) {
    VLOG(LOG_MOD_VMP, 1, "VMC_SetSrcDestConIpUdp:Incomplete info - Src UDP missing\n");
    return VMC_CompleteRequest(ch, r, -68019);
  }
  return send_or_end(ch, r, VMC_SetIpHdrChnl(ch, nullptr));
}

namespace {

// Ends a codec change once the payload type has been touched: uiDone decides whether the new codec
// is recorded or the old payload type put back. An error saved earlier wins over st, so a good
// reply to the reopening does not hide why the change failed. Both p and v must be non-null.
int32_t codec_end(VmcChnl* ch, VmcRequest* r, int32_t st) {
  auto* p = static_cast<VmcCodecParams*>(r->pvParams);
  VmpVoipParams* v = VMC_Voip(ch);
  if (p->uiDone)
    v->uCurrentCodec = p->uiCodec;
  else
    v->stVopena.uRtpHeaderPT = p->uiSavedPt;
  return VMC_CompleteRequest(ch, r, p->iSavedErr ? p->iSavedErr : st);
}

}  // namespace

int32_t VMC_SetCodecType(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetCodecType");
  if (!r) return -68011;
  auto* p = static_cast<VmcCodecParams*>(r->pvParams);
  VmpVoipParams* v = VMC_Voip(ch);
  int32_t st;
  switch (r->usState) {
    case 1:
      // These refusals bypass codec_end, which reads p and v and would restore a payload type not
      // yet saved. The limit keeps uiCodec within 0 to 31 before it indexes astPayloadType.
      if (!p || p->uiCodec >= 32) return VMC_CompleteRequest(ch, r, -68004);
      if (!v) return VMC_CompleteRequest(ch, r, -68007);
      if (ch->uiPartSide == VMC_PART_TDM) return VMC_CompleteRequest(ch, r, -68014);
      p->uiDone = 0;
      p->iSavedErr = 0;
      p->uiSavedPt = v->stVopena.uRtpHeaderPT;
      v->stVopena.uRtpHeaderPT = v->astPayloadType[p->uiCodec];
      if (v->stVopena.uVoiceOperation == 0) {
        // Taken up when the voice path next opens.
        p->uiDone = 1;
        // For an asynchronous request launched at submission, completing in step 1 with 0 yields
        // -68043, which VMC_ProcessRequest turns into 0 without a callback.
        return codec_end(ch, r, 0);
      }
      v->stVopena.uVoiceOperation = 0;
      st = VMC_VoipVopena(ch, &v->stVopena);
      return st ? codec_end(ch, r, st) : 0;
    case 2:
      st = VMC_CheckChnl(ch, msg, 0x8000);
      if (st) return codec_end(ch, r, st);
      v->stVopena.uVoiceOperation = 1;
      st = VMC_VoipVopena(ch, &v->stVopena);
      if (st == 0) return 0;
      // Not taken: the voice path opens again with the old payload type.
      p->iSavedErr = st;
      // VMC_NextStep adds one at the next reply, so 3 becomes 4 and the default case ends with
      // iSavedErr. Left at 2, the reply to the reopening would reach step 3 and count as success
      // of the new codec.
      r->usState = 3;
      v->stVopena.uRtpHeaderPT = p->uiSavedPt;
      st = VMC_VoipVopena(ch, &v->stVopena);
      return st ? codec_end(ch, r, st) : 0;
    case 3:
      st = VMC_CheckChnl(ch, msg, 0x8000);
      if (st == 0) {
        p->uiDone = 1;
        return codec_end(ch, r, 0);
      }
      p->iSavedErr = st;
      v->stVopena.uRtpHeaderPT = p->uiSavedPt;
      st = VMC_VoipVopena(ch, &v->stVopena);
      return st ? codec_end(ch, r, st) : 0;
    default:
      return codec_end(ch, r, VMC_CheckChnl(ch, msg, 0x8000));
  }
}

namespace {

int32_t interval_end(VmcChnl* ch, VmcRequest* r, int32_t st) {
  auto* p = static_cast<VmcIntervalParams*>(r->pvParams);
  return VMC_CompleteRequest(ch, r, p->iSavedErr ? p->iSavedErr : st);
}

}  // namespace

int32_t VMC_SetPacketInterval(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetPacketInterval");
  if (!r) return -68011;
  auto* p = static_cast<VmcIntervalParams*>(r->pvParams);
  VmpVoipParams* v = VMC_Voip(ch);
  int32_t st;
  switch (r->usState) {
    case 1:
      if (!p) return VMC_CompleteRequest(ch, r, -68004);
      if (!v) return VMC_CompleteRequest(ch, r, -68007);
      p->ucVoiceOff = 0;
      p->iSavedErr = 0;
      // Only a voice path that is on, with ucDisable not 1, is closed. ucVoiceOff remembers that
      // this request closed it, so later steps reopen it only in that case.
      if (v->stVopena.uVoiceOperation != 0 && v->stVceOpt.ucDisable != 1) {
        p->ucVoiceOff = 1;
        v->stVopena.uVoiceOperation = 0;
        st = VMC_VoipVopena(ch, &v->stVopena);
        return st ? interval_end(ch, r, st) : 0;
      }
      // Setting the state by hand makes the interval's reply step 3 on both routes. The cleared
      // msg tells step 2 that there is no voice-off reply to check.
      r->usState = 2;
      msg = nullptr;
      [[fallthrough]];
    case 2:
      if (msg) {
        st = VMC_CheckChnl(ch, msg, 0x8000);
        if (st) return interval_end(ch, r, st);
      }
      p->ucOldInterval = v->stVceOpt.ucPacketInterval;
      v->stVceOpt.ucPacketInterval = p->ucInterval;
      st = VMC_VoipVceopt(ch, &v->stVceOpt);
      if (st == 0) return 0;
      v->stVceOpt.ucPacketInterval = p->ucOldInterval;
      if (!p->ucVoiceOff) return interval_end(ch, r, st);
      p->iSavedErr = st;
      // The interval never went out, so step 3 has no reply to check; the reply to the reopening
      // arrives as step 4, which reports iSavedErr.
      r->usState = 3;
      v->stVopena.uVoiceOperation = 1;
      st = VMC_VoipVopena(ch, &v->stVopena);
      return st ? interval_end(ch, r, st) : 0;
    case 3:
      st = VMC_CheckChnl(ch, msg, 0x8001);
      // A refused interval leaves the old one, and the voice path as it was.
      if (st) {
        v->stVceOpt.ucPacketInterval = p->ucOldInterval;
        p->iSavedErr = st;
      }
      if (!p->ucVoiceOff || v->stVopena.uVoiceOperation != 0) return interval_end(ch, r, st);
      v->stVopena.uVoiceOperation = 1;
      st = VMC_VoipVopena(ch, &v->stVopena);
      return st ? interval_end(ch, r, st) : 0;
    default:
      return interval_end(ch, r, VMC_CheckChnl(ch, msg, 0x8000));
  }
}

// ucDir chooses the last argument of VMC_PlTypSet: 1 sends one command with 1, 2 sends one with 0
// and then one with 1, and other values send one with 0.
int32_t VMC_SetPayloadType(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetPayloadType");
  if (!r) return -68011;
  auto* p = static_cast<VmcPayloadParams*>(r->pvParams);
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  int32_t st;
  if (r->usState == 1) return send_or_end(ch, r, VMC_PlTypSet(ch, p->usCoding, p->ucPt, p->ucDir == 1 ? 1 : 0));
  // With ucDir 2, step 2 finds second false, awaits 0x802B and sends the other command; step 3
  // finds it true and awaits 0x802D.
  bool second = r->usState == 3 || p->ucDir == 1;
  st = VMC_CheckChnl(ch, msg, second ? 0x802D : 0x802B);
  if (st == 0 && p->ucDir == 2 && !second) return send_or_end(ch, r, VMC_PlTypSet(ch, p->usCoding, p->ucPt, 1));
  // VMC_SetCodecType takes its payload type from this table, so an entry changes only after the
  // last good reply. A request with ucDir 1, or with uiCodec 32 or more, leaves the table alone.
  if (st == 0 && p->ucDir != 1 && p->uiCodec < 32)
    if (VmpVoipParams* v = VMC_Voip(ch)) v->astPayloadType[p->uiCodec] = p->ucPt;
  return VMC_CompleteRequest(ch, r, st);
}

int32_t VMC_EchoCancellorReset(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_EchoCancellorReset");
  if (!r) return -68011;
  VmpVoipParams* v = VMC_Voip(ch);
  if (!v) return VMC_CompleteRequest(ch, r, -68007);
  return one_cmd(ch, r, msg, 0x8006, false, [&] { return VMC_VoipEchoCancel(ch, &v->stEcan); });
}

int32_t VMC_SendNte(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SendNte");
  if (!r) return -68011;
  auto* p = static_cast<VmcNteParams*>(r->pvParams);
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  if (!VMC_Voip(ch)) return VMC_CompleteRequest(ch, r, -68007);
  return one_cmd(ch, r, msg, 0x801E, false,
                 [&] { return VMC_SendNteCmd(ch, p->uiN0, p->uiN3, p->usN1, p->usN4, p->usN2); });
}

int32_t VMC_SetRtpSsrcHeader(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetRtpSsrcHeader");
  if (!r) return -68011;
  auto* p = static_cast<uint32_t*>(r->pvParams);
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  if (r->usState == 1) {
    if (VmpVopena* vo = VMC_Vopena(ch)) vo->uSSRC = *p;
    VmpVoipParams* v = VMC_Voip(ch);
    if (!v) return VMC_CompleteRequest(ch, r, -68007);
  }
  // The whole stored block goes out again with uVoiceOperation as it stands, so a new SSRC does
  // not itself open a closed voice path. The lambda runs only in step 1, after the null check
  // above.
  return one_cmd(ch, r, msg, 0x8000, false, [&] { return VMC_VoipVopena(ch, &VMC_Voip(ch)->stVopena); });
}

int32_t VMC_PutParticipantOnHold(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_PutParticipantOnHold");
  if (!r) return -68011;
  auto* p = static_cast<VmcHoldParams*>(r->pvParams);
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  // The reply is checked with VMC_CheckDev, although the request is queued on ch; mute works the
  // same way.
  return one_cmd(ch, r, msg, 0x9315, true, [&] {
    return VMC_HoldParticipant(ch, p->usPart, p->usConfNo, static_cast<uint16_t>(p->uiHold), p->usSrcPart);
  });
}

int32_t VMC_MutePartId(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_MutePartId");
  if (!r) return -68011;
  auto* p = static_cast<VmcMuteParams*>(r->pvParams);
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  return one_cmd(ch, r, msg, 0x9314, true,
                 [&] { return VMC_MuteParticipant(ch, p->usPart, p->usConfNo, p->usMute); });
}
