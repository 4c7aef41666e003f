// Interface calls of recording and playing through the host: start and
// stop a recording or a playback on a connection, and convert a buffer by
// passing it through the media processor. A stop is a count under the
// channel's record/play semaphore that the running request notices.
#include <cstdlib>
#include <cstring>

#include "dsp/dmgr.h"
#include "dsp/ut_osw.h"
#include "dsp/ut_timer.h"
#include "dsp/vmc_media.h"
#include "dsp/vmc_recplay.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"

namespace {

// The device's coding value of a codec index, or -1 when it does not
// support it.
int coding_of(const VmcChnl* ch, uint32_t codec) {
  VmpDeviceConfig* row = DMGR_GetVMPDeviceConfig(ch->pstDev->ucDevType);
  // The index is checked against the table size before the row is read with it; a valid index
  // still gives -1 when this device lacks the codec.
  if (!row || codec >= kVmpCodecs || !row->astCodec[codec].ulSupported) return -1;
  return row->astCodec[codec].usCoding;
}

// The coding of the channel's own speech for a source type.
uint8_t speech_coding(VmcChnl* ch, uint8_t src) {
  // Source 1 follows the voice options: codec 0 with ucAuLaw set, codec 8 with it clear or with no
  // options at all. Sources 2 and 3 take the connection's current VoIP codec, or stay at 0 without
  // VoIP parameters.
  uint32_t codec = 0;
  if (src == 1) {
    VmpVceOpt* o = VMC_VceOpt(ch);
    codec = o && o->ucAuLaw ? 0 : 8;
  } else if (VmpVoipParams* v = VMC_Voip(ch)) {
    codec = v->uCurrentCodec;
  }
  int c = coding_of(ch, codec);
  // The return type has no room for -1, so an unsupported codec comes out as coding 0 and does not
  // fail the start.
  return static_cast<uint8_t>(c < 0 ? 0 : c);
}

// The checks both starts share, in their order; the connection or NULL
// with *rc set.
VmcChnl* start_checks(const char* name, uint32_t conn_id, uint8_t host, uint8_t coding, uint8_t src, int32_t* rc) {
  *rc = VMP_ERR_INVALID_ARG;
  if (host > 1) {
    UT_ErrorLog(LOG_MOD_VMP, "%s:Invalid MediaHost %d\n", name, host);
    return nullptr;
  }
  if (src < 1 || src > 3) {
    UT_ErrorLog(LOG_MOD_VMP, "%s:Invalid Source type %d\n", name, src);
    return nullptr;
  }
  VmcChnl* ch = DMGR_GetConnection(conn_id);
  if (!ch) {
    UT_ErrorLog(LOG_MOD_VMP, "%s:Invalid connection id\n", name);
    *rc = VMP_ERR_INVALID_CONN;
    return nullptr;
  }
  // Must come before the codec check: coding_of reads the device type through pstDev without
  // testing it.
  if (!ch->pstDev || ch->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "%s: Device is not up\n", name);
    *rc = VMP_ERR_DEVICE_NOT_UP;
    return nullptr;
  }
  if (coding > 31) {
    UT_ErrorLog(LOG_MOD_VMP, "%s:Invalid coding scheme %d\n", name, coding);
    return nullptr;
  }
  if (coding_of(ch, coding) < 0) {
    UT_ErrorLog(LOG_MOD_VMP, "%s:Invalid coding type for device\n", name);
    return nullptr;
  }
  return ch;
}

// The slots go in pairs: 0 and 1 count recordings started and stopped, 2 and 3 the same for
// playbacks. A delta of -1 becomes 0xFFFFFFFF and the unsigned sum wraps, so a count of 3 goes to
// 2.
void count(VmcChnl* ch, int which, int delta) {
  UT_SemWait(ch->pstRecPlaySem, UT_WAIT_FOREVER);
  ch->auiRecPlayCnt[which] += static_cast<uint32_t>(delta);
  UT_SemPost(ch->pstRecPlaySem);
}

// Submits with a new timer; a start that is not queued is counted back.
int32_t submit(VmcChnl* ch, uint32_t conn_id, VmcReqHandler h, VmcRecPlayParams* p, const VmpRequestInfo* info,
               int started, const char* name) {
  // Counted before the request is queued, so a stop that comes right after it finds a start to
  // match. A conversion passes -1 and is not counted.
  if (started >= 0) count(ch, started, 1);
  p->pstTimer = h == VMC_ConvertHostSpeechData ? nullptr : UT_CreateTimer();
  VmcRequest* r = VMP_NewRequest(conn_id, 0, h, p);
  if (!r || (h != VMC_ConvertHostSpeechData && !p->pstTimer)) {
    UT_ErrorLog(LOG_MOD_VMP, "%s:No memory avilable\n", name);
    // The free hook is not on the request yet, so all is released by hand: what the parameters
    // hold, then their block, then the request, which may be NULL here.
    VMC_FreeRecPlayParams(p);
    std::free(p);
    std::free(r);
    if (started >= 0) count(ch, started, -1);
    return VMP_ERR_NO_MEMORY;
  }
  // Whoever frees the request (a refusal, a closing channel) takes the
  // timer and the buffer copy along.
  r->pfnFreeParams = VMC_FreeRecPlayParams;
  // The request owns p from here on, so p must not be touched after this call.
  return VMP_SubmitRequest(ch, r, info);
}

// No request is made for a stop: it is counted at once, and the return value tells whether a start
// was left to match it.
int32_t stop(uint32_t conn_id, bool record) {
  const char* name = record ? "VMP_StopRecording" : "VMP_StopPlaying";
  if (int32_t rc = VMP_CheckInit(name)) return rc;
  VmcChnl* ch = DMGR_GetConnection(conn_id);
  int32_t rc = 0;
  if (!ch) {
    UT_ErrorLog(LOG_MOD_VMP, "%s:Invalid connection id\n", name);
    rc = VMP_ERR_INVALID_CONN;
  } else if (!ch->pstDev || ch->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "%s: Device is not up\n", name);
    rc = VMP_ERR_DEVICE_NOT_UP;
  } else {
    int at = record ? 0 : 2;
    UT_SemWait(ch->pstRecPlaySem, UT_WAIT_FOREVER);
    // With 2 starts and 1 stop the stop count goes to 2, and a further stop is refused. The test
    // and the increment share one hold of the semaphore; otherwise two stops could both claim the
    // last start.
    if (ch->auiRecPlayCnt[at + 1] < ch->auiRecPlayCnt[at])
      ch->auiRecPlayCnt[at + 1]++;
    else
      rc = record ? VMP_ERR_NO_RECORDING : VMP_ERR_NO_PLAYING;
    UT_SemPost(ch->pstRecPlaySem);
    if (rc == VMP_ERR_NO_RECORDING)
      UT_ErrorLog(LOG_MOD_VMP, "VMP_StopRecording: No start recording called w.r.t. to stop recording\n");
    if (rc == VMP_ERR_NO_PLAYING)
      UT_ErrorLog(LOG_MOD_VMP, "VMP_StopPlaying: No Start_Playing called w.r.t. to stop playing\n");
  }
  VLOG(LOG_MOD_VMP, 1, "Exiting %s, Status = %u\n", name, static_cast<unsigned>(rc));
  return rc;
}

// Parameters holding a private copy of the caller's buffer; NULL without
// memory (logged).
VmcRecPlayParams* with_copy(const uint8_t* buf, uint32_t len, const char* name) {
  auto* p = static_cast<VmcRecPlayParams*>(std::calloc(1, sizeof(VmcRecPlayParams)));
  // malloc(0) may return NULL, which would be taken for lack of memory, so an empty buffer still
  // gets one byte.
  auto* copy = static_cast<uint8_t*>(std::malloc(len ? len : 1));
  if (!p || !copy) {
    UT_ErrorLog(LOG_MOD_VMP, "%s:No memory avilable\n", name);
    std::free(p);
    std::free(copy);
    return nullptr;
  }
  std::memcpy(copy, buf, len);
  p->pucBuf = copy;
  p->uiBufLen = len;
  // Marks the buffer as belonging to the parameters. A recording leaves this 0, because its buffer
  // is the caller's.
  p->bOwnBuf = 1;
  return p;
}

}  // namespace

int32_t VMP_StartRecording(uint32_t conn_id, uint8_t host, uint8_t coding, uint8_t src, uint32_t limit, uint8_t* buf,
                           uint32_t len, VmpFrameCallback cb, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_StartRecording")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_StartRecording\n");
  if (!buf && !cb) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_StartRecording:Pointer to buffer and frame handler function both are NULL\n");
    return VMP_ERR_INVALID_ARG;
  }
  int32_t rc = 0;
  VmcChnl* ch = start_checks("VMP_StartRecording", conn_id, host, coding, src, &rc);
  if (!ch) return rc;
  auto* p = static_cast<VmcRecPlayParams*>(std::calloc(1, sizeof(VmcRecPlayParams)));
  if (!p) {
    UT_ErrorLog(LOG_MOD_VMP, "No memory avilable\n");
    return VMP_ERR_NO_MEMORY;
  }
  p->ucMediaHost = host;
  // Recording goes from the channel's speech coding to the coding asked for; VMP_StartPlaying
  // fills the same two fields the other way round.
  p->ucCoding = speech_coding(ch, src);
  p->ucSrcType = src;
  p->uiTimeLimit = limit;
  // start_checks has already refused a coding that gives -1, so the cast does not meet one.
  p->ucDevCodec = static_cast<uint8_t>(coding_of(ch, coding));
  // The caller's own buffer, not a copy: it has to stay valid for as long as the recording may
  // write to it.
  p->pucBuf = buf;
  p->uiBufLen = buf ? len : 0;
  p->pfnFrame = cb;
  rc = submit(ch, conn_id, VMC_StartRecording, p, info, 0, "VMP_StartRecording");
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_StartRecording, Status = %u\n", static_cast<unsigned>(rc));
  return rc;
}

int32_t VMP_StopRecording(uint32_t conn_id) { return stop(conn_id, true); }

int32_t VMP_StartPlaying(uint32_t conn_id, uint8_t host, uint8_t coding, uint8_t src, uint32_t limit,
                         const uint8_t* buf, uint32_t len, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_StartPlaying")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_StartPlaying\n");
  if (!buf) return VMP_ERR_INVALID_ARG;
  int32_t rc = 0;
  VmcChnl* ch = start_checks("VMP_StartPlaying", conn_id, host, coding, src, &rc);
  if (!ch) return rc;
  // The data is copied before the call returns, so the caller may reuse its buffer at once.
  VmcRecPlayParams* p = with_copy(buf, len, "VMP_StartPlaying");
  if (!p) return VMP_ERR_NO_MEMORY;
  p->ucMediaHost = host;
  p->ucCoding = static_cast<uint8_t>(coding_of(ch, coding));
  p->ucSpare = src;
  p->uiTimeLimit = limit;
  p->ucDevCodec = speech_coding(ch, src);
  // Slot 2 is the playback start count that stop() compares with slot 3.
  rc = submit(ch, conn_id, VMC_StartPlaying, p, info, 2, "VMP_StartPlaying");
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_StartPlaying, Status = %u\n", static_cast<unsigned>(rc));
  return rc;
}

int32_t VMP_StopPlaying(uint32_t conn_id) { return stop(conn_id, false); }

int32_t VMP_ConvertHostSpeechData(uint32_t conn_id, uint8_t* buf, uint32_t len, uint8_t coding, uint32_t value,
                                  uint32_t room, uint8_t dev_codec, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_ConvertHostSpeechData")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_ConvertHostSpeechData\n");
  int32_t rc = 0;
  VmcChnl* ch = VMP_ConnOf(conn_id, "VMP_ConvertHostSpeechData:Invalid connection id\n", "VMP_ConvertHostSpeechData",
                           &rc);
  if (!ch) return rc;
  if (!buf) return VMP_ERR_INVALID_ARG;
  VmcRecPlayParams* p = with_copy(buf, len, "VMP_ConvertHostSpeechData");
  if (!p) return VMP_ERR_NO_MEMORY;
  p->ucMediaHost = 1;
  p->ucCoding = coding;
  p->ucDevCodec = dev_codec;
  p->uiSpare = value;
  // The input was copied, so the result can go back into the caller's buffer, which must therefore
  // outlive the request.
  p->pucOut = buf;
  // The output is held to the smaller size: with len 160, a room of 200 gives 160 and a room of 80
  // gives 80.
  p->uiRoom = room < len ? room : len;
  rc = submit(ch, conn_id, VMC_ConvertHostSpeechData, p, info, -1, "VMP_ConvertHostSpeechData");
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_ConvertHostSpeechData, Status = %u\n", static_cast<unsigned>(rc));
  return rc;
}
