// The library's start and stop, version, callbacks, trace levels, counters
// and the common shape of an operation.
#include "dsp/vmp_api.h"

#include <cstdio>
#include <cstdlib>

#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/ut_log.h"
#include "dsp/ut_osw.h"
#include "dsp/vmc_event.h"
#include "platform/log.h"

// Brings the library's layers up and down in a fixed order and gives operations their common
// request handling. VMP_Init starts the counters, then UT, GTL, DMGR and VMC, and raises
// bVmpInitialized_g last; VMP_Close takes them down and lowers it again. An operation typically
// passes VMP_CheckInit, builds a request with VMP_NewRequest and hands it to VMP_SubmitRequest,
// where the completion callback decides whether the caller gets a final status or only the result
// of queueing.
int bVmpInitialized_g = 0;
const char gstrCurrentVer[] = "VMP Library Release 2.3.2, API Version 3.1";

namespace {
constexpr const char* kStars = "\n*************************************************************";
}

int32_t VMP_CheckInit(const char* name) {
  if (bVmpInitialized_g) return 0;
  std::printf("%s: VMP library not initialized.\n", name);
  return VMP_ERR_NOT_INITIALIZED;
}

void VMP_InitStatisticsCounters() {
  // Created on the first call and kept, so a later call on a running library clears the counters
  // under the same lock.
  if (!vmp_stat.pstSem) vmp_stat.pstSem = UT_SemInit(1);
  UT_SemWait(vmp_stat.pstSem, UT_WAIT_FOREVER);
  vmp_stat.api_frames_received = vmp_stat.api_error_frames_received = vmp_stat.vmp_frames_completed =
      vmp_stat.api_frames_sent = vmp_stat.vmp_frames_queued = 0;
  UT_SemPost(vmp_stat.pstSem);
}

void VMP_PrintStatistics() {
  // With no semaphore, as after VMP_Close, the counters are printed without locking.
  if (vmp_stat.pstSem) UT_SemWait(vmp_stat.pstSem, UT_WAIT_FOREVER);
  std::printf("vmp_frames_completed=%u\n", vmp_stat.vmp_frames_completed);
  std::printf("vmp_frames_queued=%u\n", vmp_stat.vmp_frames_queued);
  std::printf("api_frames_received=%u\n", vmp_stat.api_frames_received);
  std::printf("api_error_frames_received=%u\n", vmp_stat.api_error_frames_received);
  std::printf("api_frames_sent=%u\n", vmp_stat.api_frames_sent);
  if (vmp_stat.pstSem) UT_SemPost(vmp_stat.pstSem);
}

int32_t VMP_Init() {
  if (bVmpInitialized_g) {
    std::printf("VMP_Init: VMP library already initialized.\n");
    return VMP_ERR_FAILED;
  }
  VMP_InitStatisticsCounters();
  int32_t rc = UT_Init();
  if (rc) {
    std::printf("UT_Init Module Failed to initialize\n");
    return rc;
  }
  rc = GTL_Init(VMC_GTLReadCallback);
  if (rc) {
    UT_ErrorLog(LOG_MOD_VMP, "Failed to initialize GTL Layer\n");
    return rc;
  }
  rc = DMGR_Init();
  if (rc) {
    UT_ErrorLog(LOG_MOD_VMP, "Failed to initilize DMGR Module\n");
    return rc;
  }
  rc = VMC_Init();
  if (rc) {
    UT_ErrorLog(LOG_MOD_VMP, "Failed to initilize VMC Module\n");
    return rc;
  }
  // kStars begins with a newline, which the format already supplies after the version; adding 1
  // skips it for the lower row.
  std::printf("%s\n%s\n%s\n", kStars, gstrCurrentVer, kStars + 1);
  // Set only once all four layers are up, so after a failed start the calls that check it still
  // refuse.
  bVmpInitialized_g = 1;
  VLOG(LOG_MOD_VMP, 1, "VMP Initilized sucessfully\n");
  return 0;
}

int32_t VMP_Close() {
  if (!bVmpInitialized_g) {
    std::printf("VMP_Close: VMP_Close: VMP library not initialized.\n");
    return VMP_ERR_NOT_INITIALIZED;
  }
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_Close\n");
  VLOG(LOG_MOD_VMP, 2, "Closing DMGR...\n");
  for (;;) {
    // The cursor is reset on each round because a close changes the registry. The loop ends only
    // when no device is found, so APPITF_CloseDevice must take its device out.
    uint32_t cursor = 0xFFFFFFFFu;
    VmpDevice* d = DMGR_GetNextDevice(&cursor);
    if (!d) break;
    APPITF_CloseDevice(d, 0);
  }
  // The receive thread stops before the registry and counters it uses go.
  VLOG(LOG_MOD_VMP, 2, "Closing GTL...\n");
  int32_t rc = GTL_Shutdown();
  // A failed shutdown is logged and returned at the end, but the remaining layers are still
  // closed.
  if (rc) UT_ErrorLog(LOG_MOD_VMP, "Failed to shutdown GTL Layer\n");
  DMGR_Close();
  VLOG(LOG_MOD_VMP, 2, "Closing VMC...\n");
  VMC_Close();
  VLOG(LOG_MOD_VMP, 2, "Closing UT...\n");
  UT_Close();
  UT_SemDestroy(vmp_stat.pstSem);
  // The null makes the next VMP_Init create a new semaphore.
  vmp_stat.pstSem = nullptr;
  bVmpInitialized_g = 0;
  return rc;
}

const char* VMP_GetVersion() { return gstrCurrentVer; }

int32_t VMP_RegisterEventCallback(uint32_t id, uint8_t level, VmpEventCallback cb) {
  if (int32_t rc = VMP_CheckInit("VMP_RegisterEventCallback")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_RegisterEventCallback\n");
  int32_t rc = VMC_RegisterEventCallback(id, level, cb);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_RegisterEventCallback Status = %d\n", rc);
  return rc;
}

int32_t VMP_SetDebugLevel(uint8_t type, uint8_t level) {
  if (int32_t rc = VMP_CheckInit("VMP_SetDebugLevel")) return rc;
  UT_SetDebugLevel(type, level);
  return 0;
}

// The zeroed callback makes a request synchronous unless VMP_SubmitRequest fills one in. On
// failure params stays with the caller, who must free it.
VmcRequest* VMP_NewRequest(uint32_t id, uint8_t level, VmcReqHandler handler, void* params) {
  auto* r = static_cast<VmcRequest*>(std::calloc(1, sizeof(VmcRequest)));
  if (!r) {
    UT_ErrorLog(LOG_MOD_VMP, "No memory avilable\n");
    return nullptr;
  }
  r->uiId = id;
  r->ucCmdLevel = level;
  r->pfnReqHdlr = handler;
  r->pvParams = params;
  return r;
}

void VMP_FreeRequest(VmcRequest* r) { VMC_FreeRequest(r); }

int32_t VMP_SubmitRequest(VmcChnl* ch, VmcRequest* req, const VmpRequestInfo* info, VmcRequest** keep) {
  if (keep) *keep = nullptr;
  if (info) {
    req->uiReqId = info->uiReqId;
    req->pfnCompCallback = info->pfnCompCallback;
  }
  // Read before the request is processed, since an asynchronous one may already be freed when
  // VMC_ProcessRequest returns.
  bool async = req->pfnCompCallback != nullptr;
  int32_t rc = VMC_ProcessRequest(ch, req);
  if (async) {
    // The engine owns it once queued (and may have freed it already); only
    // a request refused before queueing is still ours.
    if (rc == VMP_ERR_CLOSING || !ch) VMP_FreeRequest(req);
    return rc;
  }
  // The request's own status counts only when processing gave 0. A request that ends with -68006
  // returns that and is freed even if keep was given, leaving *keep null.
  if (rc == 0) rc = req->iStatus;
  if (keep && rc == 0)
    *keep = req;
  else
    VMP_FreeRequest(req);
  return rc;
}
