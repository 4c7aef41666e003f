// Request handlers of connections, devices and connection parameters, and
// the request parameter records they read. Every handler follows the
// handler protocol of vmc_engine.h; the operations that submit them are in
// vmp_ops.h.
#pragma once

#include <cstdint>

#include "dsp/mspcmds.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_params.h"

// ---- shared by the handlers ----

// Takes the request off the channel's queue.
void VMC_Unqueue(VmcChnl* ch, VmcRequest* r);
// Launches the channel's next queued request, if it has one.
void VMC_LaunchNext(VmcChnl* ch);
// Moves the request from one channel's queue to the tail of another's and
// launches what waits on the first.
void VMC_MoveRequest(VmcChnl* from, VmcChnl* to, VmcRequest* r);
// A step's send went out (rc 0), or the request completes with its refusal.
int32_t VMC_SentOrEnd(VmcChnl* ch, VmcRequest* r, int32_t rc);
// Completes a request whose parameters are still a channel template
// (before a channel took them), freeing the template's record.
int32_t VMC_EndWithTemplate(VmcChnl* ch, VmcRequest* r, int32_t st);

// ---- request parameters ----

struct VmcLoopbackParams {
  VmcChnl* pstPeer;  // NULL for types that need no second connection
  uint32_t uiType;
};

struct VmcEthMacParams {
  uint8_t aucSrc[6], aucDst[6];
  // work
  uint32_t uiVoiceOff;  // 1 when the handler switched the voice path off
  int32_t iSavedErr;    // a refused header, reported once the voice path is back
};

struct VmpDeviceIpInfo {
  uint8_t ucCount;  // 1..10
  uint32_t uiMode;  // 0 one address, 1 a list
  uint32_t auiIp[10];  // network order
  uint8_t ucSvcA, ucSvcB;  // the IP service configuration's two parameters
};

struct VmcSrcDestParams {
  uint32_t uiIp;
  uint16_t usDestUdp, usSrcUdp;
  uint32_t uiDest;  // 1 destination (address and port), 0 source (port)
};

struct VmcCodecParams {
  uint32_t uiCodec;
  // work
  uint32_t uiDone, uiSavedPt;
  int32_t iSavedErr;
};

struct VmcIntervalParams {
  uint8_t ucInterval;
  // work
  uint8_t ucVoiceOff, ucOldInterval;
  int32_t iSavedErr;  // a refused interval, reported once the voice path is back
};

struct VmcPayloadParams {
  uint32_t uiCodec;
  uint16_t usCoding;  // the processor's code of the codec
  uint8_t ucPt, ucDir;  // direction 0, 1 or 2 (both)
};

struct VmcNteParams {
  uint32_t uiN0;
  uint16_t usN1, usN2;
  uint32_t uiN3;
  uint16_t usN4;
};

struct VmcHoldParams {
  uint32_t uiHold;
  uint16_t usPart, usConfNo, usSrcPart;
};

struct VmcMuteParams {
  uint16_t usPart, usConfNo, usMute;
};

// ---- connections ----
int32_t VMC_CreateConnection(VmcChnl* ch, GtlMsg* msg);  // params: a VmcChnl template
int32_t VMC_PassThru(VmcChnl* ch, GtlMsg* msg);          // params: a GtlMsg and its FIFO (VMC_AllocMsg)
int32_t VMC_ChngConnState(VmcChnl* ch, GtlMsg* msg);     // params: u32 1 disable, 2 enable
// VMC_DestroyConnection: vmc_engine.h; params: u32 the state before the destroy
int32_t VMC_Loopback(VmcChnl* ch, GtlMsg* msg);          // params: VmcLoopbackParams

// ---- device ----
int32_t VMC_SetTDMParams(VmcChnl* ch, GtlMsg* msg);     // params: VmpTdmParams
int32_t VMC_SetEthMac(VmcChnl* ch, GtlMsg* msg);        // params: VmcEthMacParams
int32_t VMC_SetDeviceIPAddr(VmcChnl* ch, GtlMsg* msg);  // params: VmpDeviceIpInfo

// ---- connection parameters ----
int32_t VMC_SetConnIPParams(VmcChnl* ch, GtlMsg* msg);     // params: VmcIpUdpInfo
int32_t VMC_SetSrcDestConIpUdp(VmcChnl* ch, GtlMsg* msg);  // params: VmcSrcDestParams
int32_t VMC_SetCodecType(VmcChnl* ch, GtlMsg* msg);        // params: VmcCodecParams
int32_t VMC_SetPacketInterval(VmcChnl* ch, GtlMsg* msg);   // params: VmcIntervalParams
int32_t VMC_SetPayloadType(VmcChnl* ch, GtlMsg* msg);      // params: VmcPayloadParams
int32_t VMC_EchoCancellorReset(VmcChnl* ch, GtlMsg* msg);  // no params
int32_t VMC_SendNte(VmcChnl* ch, GtlMsg* msg);             // params: VmcNteParams
int32_t VMC_SetRtpSsrcHeader(VmcChnl* ch, GtlMsg* msg);    // params: u32 SSRC
int32_t VMC_PutParticipantOnHold(VmcChnl* ch, GtlMsg* msg);  // params: VmcHoldParams
int32_t VMC_MutePartId(VmcChnl* ch, GtlMsg* msg);            // params: VmcMuteParams

// ---- shared by the handlers ----
inline VmpVoipParams* VMC_Voip(VmcChnl* ch) {
  return ch->usConnType == VMC_CONN_VOIP ? static_cast<VmpVoipParams*>(ch->pvParams) : nullptr;
}
inline VmpFoipParams* VMC_Foip(VmcChnl* ch) {
  return ch->usConnType == VMC_CONN_FOIP ? static_cast<VmpFoipParams*>(ch->pvParams) : nullptr;
}
// The voice-path record of a connection: the VoIP record's, or the FoIP
// record's first block, which has the same layout; NULL for others.
inline VmpVopena* VMC_Vopena(VmcChnl* ch) {
  if (VmpVoipParams* v = VMC_Voip(ch)) return &v->stVopena;
  if (VmpFoipParams* f = VMC_Foip(ch)) {
    static_assert(sizeof(f->aucFirst) == sizeof(VmpVopena));
    return reinterpret_cast<VmpVopena*>(f->aucFirst);
  }
  return nullptr;
}
inline VmpVceOpt* VMC_VceOpt(VmcChnl* ch) {
  if (VmpVoipParams* v = VMC_Voip(ch)) return &v->stVceOpt;
  if (VmpFoipParams* f = VMC_Foip(ch)) return &f->stVceOpt;
  return nullptr;
}
// The response time-out's pseudo-message, or no message at all.
inline bool VMC_NoReply(const GtlMsg* msg) { return !msg || !msg->fifo; }
// The response of a channel command (class 2) or of a device command
// (class 6) on the channel's number.
inline int32_t VMC_CheckChnl(const VmcChnl* ch, const GtlMsg* msg, uint16_t fcode) {
  return VMC_CheckStatus(msg, ch->usMspChnl, VMC_CLASS_CHNL, VMC_TYPE_RESP, fcode);
}
inline int32_t VMC_CheckDev(const GtlMsg* msg, uint16_t fcode) {
  return VMC_CheckStatus(msg, kVmcDevChannel, VMC_CLASS_DEV, VMC_TYPE_RESP, fcode);
}
// A copy of a request for another channel's queue: same handler,
// parameters (shared: the copy is released with std::free alone), callback,
// completion signal and state, not launched, naming its original.
VmcRequest* VMC_CopyRequest(VmcRequest* r, VmcChnl* orig_ch);
