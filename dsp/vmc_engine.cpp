// The request engine: submission and launch, sending, response matching,
// the response time-out, completion, status checks, channel set-up and
// tear-down, the frame counters.
#include "dsp/vmc_engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/bytes.h"
#include "board/bsp.h"
#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/ut_list.h"
#include "dsp/ut_osw.h"
#include "dsp/ut_timer.h"
#include "dsp/vmp_defaults.h"
#include "platform/log.h"

VmpStat vmp_stat;
VmpEventCallback pfnEventCallback_g = nullptr;
VmcGtlReadHook pfnGtlReadHook_g = nullptr;
VmcLinkHook pfnLinkHook_g = nullptr;

namespace {

std::atomic<VmcTimerLockHook> g_timerLockHook{nullptr};
std::atomic<VmcSubmitHook> g_submitHook{nullptr};

// The channels whose handler lock this thread holds, with their depth:
// a thread that already runs a step of a channel may launch that channel's
// next request (recursion), and one that runs a step of another channel
// never waits for a handler lock (two such threads would wait on each other).
struct Held {
  VmcChnl* ch[8];
  int depth[8];
  int n = 0;
};
thread_local Held t_held;

int held_index(const VmcChnl* ch) {
  for (int i = 0; i < t_held.n; i++)
    if (t_held.ch[i] == ch) return i;
  return -1;
}

// Takes the channel's handler lock (or counts a recursion); false when the
// caller must go on without it.
bool hdlr_lock(VmcChnl* ch, bool may_wait) {
  int i = held_index(ch);
  if (i >= 0) {
    t_held.depth[i]++;
    return true;
  }
  if ((!may_wait && t_held.n > 0) || t_held.n == 8) return false;
  UT_SemWait(ch->pstHdlrSem, UT_WAIT_FOREVER);
  t_held.ch[t_held.n] = ch;
  t_held.depth[t_held.n] = 1;
  t_held.n++;
  return true;
}

// A time-out or a terminator, on the timer thread, holding no step lock:
// it waits for the channel's step lock only while its timer stands. The
// thread that stopped or deleted the timer meanwhile ended what it timed,
// and one deleting it waits for this callback, perhaps holding the lock.
bool hdlr_lock_for_timer(VmcChnl* ch) {
  while (UT_SemWait(ch->pstHdlrSem, 0) != 0) {
    if (UT_TimerCancelled()) return false;
    bsp::sleep_ms(1);
  }
  if (UT_TimerCancelled()) {
    UT_SemPost(ch->pstHdlrSem);
    return false;
  }
  t_held.ch[t_held.n] = ch;
  t_held.depth[t_held.n] = 1;
  t_held.n++;
  return true;
}

void hdlr_unlock(VmcChnl* ch) {
  int i = held_index(ch);
  if (i < 0) return;
  if (--t_held.depth[i] > 0) return;
  t_held.ch[i] = t_held.ch[t_held.n - 1];
  t_held.depth[i] = t_held.depth[t_held.n - 1];
  t_held.n--;
  UT_SemPost(ch->pstHdlrSem);
}

// Forgets a held lock of a channel being closed (its semaphore goes).
void hdlr_forget(VmcChnl* ch) {
  int i = held_index(ch);
  if (i < 0) return;
  t_held.ch[i] = t_held.ch[t_held.n - 1];
  t_held.depth[i] = t_held.depth[t_held.n - 1];
  t_held.n--;
}

// Connection channels set up and not yet closing. A submission counts
// itself on its channel here before it reads the channel, and a close
// takes the channel out, then waits for the submissions under way: none
// reads the record, its locks or its queue once the close frees them.
std::mutex g_open_m;
std::condition_variable g_open_cv;
std::vector<VmcChnl*> g_open;
thread_local std::vector<VmcChnl*> t_using;

// One submission's use of its channel; false when the channel is closing
// or gone.
class ChnlUse {
 public:
  explicit ChnlUse(VmcChnl* ch) {
    std::lock_guard<std::mutex> l(g_open_m);
    if (!DMGR_IsDevChnl(ch) && std::find(g_open.begin(), g_open.end(), ch) == g_open.end()) return;
    ch->iUsers++;
    t_using.push_back(ch);
    ch_ = ch;
  }
  ~ChnlUse() { end(); }
  ChnlUse(const ChnlUse&) = delete;
  ChnlUse& operator=(const ChnlUse&) = delete;
  explicit operator bool() const { return ch_ != nullptr; }
  void end() {
    if (!ch_) return;
    {
      std::lock_guard<std::mutex> l(g_open_m);
      ch_->iUsers--;
      t_using.erase(std::find(t_using.begin(), t_using.end(), ch_));
    }
    g_open_cv.notify_all();
    ch_ = nullptr;
  }

 private:
  VmcChnl* ch_ = nullptr;
};

// Takes the channel out of use: new submissions are refused, and those
// under way (but this thread's own) end first.
void close_use(VmcChnl* ch) {
  std::unique_lock<std::mutex> l(g_open_m);
  g_open.erase(std::remove(g_open.begin(), g_open.end(), ch), g_open.end());
  auto mine = std::count(t_using.begin(), t_using.end(), ch);
  g_open_cv.wait(l, [&] { return ch->iUsers <= mine; });
}

uint8_t next_index(uint8_t i) { return i >= 255 ? 1 : static_cast<uint8_t>(i + 1); }

uint32_t dev_id_of(const VmcChnl* ch) { return ch && ch->pstDev ? ch->pstDev->ulDevId : 0; }

void release_params(VmcRequest* r) {
  if (r->pfnFreeParams && r->pvParams) r->pfnFreeParams(r->pvParams);
}

}  // namespace

namespace {
uint32_t* stat_field(VmpStatField f) {
  switch (f) {
    case kStatReceived: return &vmp_stat.api_frames_received;
    case kStatErrorReceived: return &vmp_stat.api_error_frames_received;
    case kStatCompleted: return &vmp_stat.vmp_frames_completed;
    case kStatSent: return &vmp_stat.api_frames_sent;
    case kStatQueued: break;
  }
  return &vmp_stat.vmp_frames_queued;
}
}  // namespace

void VMC_CountStat(VmpStatField f, int delta) {
  if (vmp_stat.pstSem) UT_SemWait(vmp_stat.pstSem, UT_WAIT_FOREVER);
  *stat_field(f) += static_cast<uint32_t>(delta);
  if (vmp_stat.pstSem) UT_SemPost(vmp_stat.pstSem);
}

uint32_t VMC_ReadStat(VmpStatField f) {
  if (vmp_stat.pstSem) UT_SemWait(vmp_stat.pstSem, UT_WAIT_FOREVER);
  uint32_t v = *stat_field(f);
  if (vmp_stat.pstSem) UT_SemPost(vmp_stat.pstSem);
  return v;
}

void VMC_SetGtlReadHook(VmcGtlReadHook h) { pfnGtlReadHook_g = h; }
void VMC_SetTimerLockHook(VmcTimerLockHook h) { g_timerLockHook = h; }
void VMC_SetSubmitHook(VmcSubmitHook h) { g_submitHook = h; }
void VMC_SetLinkHook(VmcLinkHook h) { pfnLinkHook_g = h; }

int32_t VMC_Init() {
  pfnEventCallback_g = nullptr;
  return 0;
}

int32_t VMC_Close() {
  pfnEventCallback_g = nullptr;
  return 0;
}

int32_t VMC_RegisterEventCallback(uint32_t id, uint8_t level, VmpEventCallback cb) {
  if (level == 0) {
    VmcChnl* ch = DMGR_GetConnection(id);
    if (!ch) return -68002;
    ch->pfnEventCallback = cb;
  } else if (level == 1) {
    VmpDevice* d = DMGR_GetDevice(id);
    if (!d) return -68001;
    d->pfnEventCallback = cb;
    d->stDevChnl.pfnEventCallback = cb;
  } else if (level == 2) {
    pfnEventCallback_g = cb;
  }
  return 0;
}

GtlMsg* VMC_AllocMsg(uint32_t fifo_bytes) {
  size_t head = (sizeof(GtlMsg) + 7) & ~size_t{7};
  size_t n = fifo_bytes + kGtlTerminatorLen + 2;
  auto* p = static_cast<uint8_t*>(std::calloc(1, head + n));
  if (!p) return nullptr;
  auto* m = reinterpret_cast<GtlMsg*>(p);
  m->fifo = reinterpret_cast<uint16_t*>(p + head);
  return m;
}

void VMC_FreeMsg(GtlMsg* m) { std::free(m); }

void VMC_FreeRequest(VmcRequest* r) {
  if (!r) return;
  release_params(r);
  std::free(r->pvRespData);
  std::free(r->pvParams);
  std::free(r);
}

VmcRequest* VMC_NextStep(VmcChnl* ch, const char* name) {
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  auto* r = static_cast<VmcRequest*>(UT_GetFrontNode(ch->pstReqList));
  if (!r) {
    UT_SemPost(ch->pstReqListSem);
    UT_ErrorLog(LOG_MOD_VMC, "%s: Request list empty\n", name);
    return nullptr;
  }
  r->usState++;
  UT_SemPost(ch->pstReqListSem);
  return r;
}

int32_t VMC_ProcessRequest(VmcChnl* ch, VmcRequest* req) {
  if (!ch) {
    UT_ErrorLog(LOG_MOD_VMC, "Exiting VMC_ProcessRequest:..Channel structure pointer is NULL\n");
    return -68004;
  }
  if (req)
    if (VmcSubmitHook h = g_submitHook.load()) h(ch);
  ChnlUse use(ch);
  if (!use) return -68027;
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  if (req && req->pfnReqHdlr != VMC_DestroyConnection && ch->uiState == VMC_CHNL_CLOSING) {
    UT_SemPost(ch->pstReqListSem);
    return -68027;
  }
  if (!ch->pstReqList) ch->pstReqList = UT_CreateList();
  bool was_empty = UT_IsListEmpty(ch->pstReqList);
  if (!req && was_empty) {
    UT_SemPost(ch->pstReqListSem);
    VLOG(LOG_MOD_VMC, 4, "VMC_ProcessRequest:Req list is empty and No req. provided\n");
    return -68004;
  }
  VmcRequest* launch = nullptr;
  bool sync = false, at_submit = false;
  if (!req) {
    auto* head = static_cast<VmcRequest*>(UT_GetFrontNode(ch->pstReqList));
    if (!head || head->bLaunched) {
      UT_SemPost(ch->pstReqListSem);
      return -68004;
    }
    head->bLaunched = 1;
    launch = head;
  } else {
    sync = !req->pfnCompCallback && req->usState == 0;
    if (sync) req->pstCompSem = UT_SemInit(0);
    UT_AddToTail(ch->pstReqList, req);
    if (req->usState == 0) VMC_CountStat(kStatQueued, 1);
    if (was_empty) {
      req->bLaunched = 1;
      if (req->usState == 0) req->bLaunchedAtSubmit = 1;
      at_submit = req->bLaunchedAtSubmit;
      launch = req;
    }
  }
  UT_SemPost(ch->pstReqListSem);

  int32_t st = 0;
  if (launch) {
    // Step 1 holds the channel's handler lock, so a fast reply waits for it
    // (from inside another channel's step it goes on without).
    bool locked = hdlr_lock(ch, false);
    st = launch->pfnReqHdlr(ch, nullptr);
    if (locked) hdlr_unlock(ch);
  }
  if (!req) return st;
  if (sync) {
    if (st != 0) {
      // Refused in step 1: it must not stay queued behind its caller.
      UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
      UT_RemoveNode(ch->pstReqList, req);
      UT_SemPost(ch->pstReqListSem);
    }
    UT_Sem* done = req->pstCompSem;
    // The channel may close while the caller waits: its close completes
    // the request (with closing) and posts its own semaphore.
    use.end();
    if (st == 0) UT_SemWait(done, UT_WAIT_FOREVER);
    UT_SemDestroy(done);
    req->pstCompSem = nullptr;
    return st;
  }
  // Asynchronous: the engine owns the request now; it is not read again.
  if (!launch || st == 0) return -68012;
  if (st == -68043 && at_submit) return 0;
  return st;
}

void VMC_DoReqCompletion(VmcChnl* ch, VmcRequest* req, int launch_next) {
  if (!ch || !req) return;
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  UT_RemoveNode(ch->pstReqList, req);
  UT_SemPost(ch->pstReqListSem);
  // The request awaits nothing more: its channel's response timer stops.
  UT_StopTimer(ch->pstRespTimer);
  if (req->pstWorkMsg) {
    VMC_FreeMsg(req->pstWorkMsg);
    req->pstWorkMsg = nullptr;
  }
  VMC_CountStat(kStatQueued, -1);
  VMC_CountStat(kStatCompleted, 1);
  if (req->pfnCompCallback) {
    if (!(req->bLaunchedAtSubmit && req->usState == 1))
      req->pfnCompCallback(req->uiId, req->ucCmdLevel, req->iStatus, req->pvRespData, req->uiRespLen, req->uiReqId);
    VMC_FreeRequest(req);
  } else if (req->pstCompSem) {
    UT_SemPost(req->pstCompSem);
  }
  if (launch_next && !UT_IsListEmpty(ch->pstReqList)) VMC_ProcessRequest(ch, nullptr);
}

int32_t VMC_CompleteRequest(VmcChnl* ch, VmcRequest* req, int32_t status) {
  // Read before completion, which may free an asynchronous request.
  bool direct = req->pfnCompCallback && req->bLaunchedAtSubmit && req->usState == 1;
  req->iStatus = status;
  VMC_DoReqCompletion(ch, req, 1);
  return direct && status == 0 ? -68043 : status;
}

void VMC_StartRespTimer(VmcChnl* ch) {
  // One entry per channel.
  UT_StopTimer(ch->pstRespTimer);
  UT_StartTimer(ch->pstRespTimer, stVMPConfig_g.ulRespTimeout, VMC_RespTimeoutHdlr, ch);
}

int32_t VMC_SendMSPReq(VmcChnl* ch, GtlMsg* m) {
  UT_SemWait(ch->pstIndexSem, UT_WAIT_FOREVER);
  VMC_SetCmdIndex(m, ch->ucSeqIndex);
  if (m->msg_id & kGtlHostOrder) {
    m->param1 = static_cast<uint16_t>(m->param1 + kGtlTerminatorLen);
    m->fifo_len = m->param1;
  }
  UT_SemPost(ch->pstIndexSem);
  VMC_StartRespTimer(ch);
  VMC_DumpGTLMsg(m, 1);
  int32_t rc = GTL_Write(dev_id_of(ch), m);
  VMC_CountStat(kStatSent, 1);
  // A command that did not go out awaits no response.
  if (rc != 0) UT_StopTimer(ch->pstRespTimer);
  return rc;
}

int32_t VMC_SendIndToMsp(VmcChnl* ch, GtlMsg* m) {
  VMC_DumpGTLMsg(m, 1);
  int32_t rc = GTL_Write(dev_id_of(ch), m);
  VMC_CountStat(kStatSent, 1);
  return rc;
}

int VMC_IsTimeoutMessage(const GtlMsg* m) { return m && m->msg_id == kGtlMsgTimeout && !m->fifo; }

int VMC_IsRecPlayTerminatorMsg(const GtlMsg* m) {
  return m && m->msg_id == kGtlMsgTerminator && m->param3 == kGtlMsgTerminator && !m->fifo;
}

void VMC_ProcessResponse(uint32_t dev_id, GtlMsg* m) {
  if (!m) return;
  // The application sees every message with a FIFO first; what its
  // direct-command waiter takes is no response of a request.
  if (m->fifo && pfnGtlReadHook_g && pfnGtlReadHook_g(dev_id, m)) return;
  VmcChnl* ch = DMGR_GetChannel(dev_id, m->param2);
  if (!ch) {
    VmpDevice* d = DMGR_GetDevice(dev_id);
    bool not_up = d && (d->ulState == VMP_DEV_OPENED || d->ulState == VMP_DEV_DUMP || d->ulState == VMP_DEV_BOOTING ||
                        d->ulState == VMP_DEV_BOOTMAC);
    if (m->param2 == 0 && not_up) {
      ch = &d->stDevChnl;
    } else {
      VLOG(LOG_MOD_VMC, 4, "Exit VMC_ProcessResposne->Chnl not found Dev=%u,Ch=%u\n", dev_id, m->param2);
      return;
    }
  }
  if (!m->fifo)
    if (VmcTimerLockHook h = g_timerLockHook.load()) h(ch);
  UT_SemWait(ch->pstIndexSem, UT_WAIT_FOREVER);
  if (!m->fifo) {
    // A time-out or terminator whose timer was stopped since it fired lost
    // to what stopped it (the reply, the request's end): it has no effect.
    if (UT_TimerCancelled()) {
      UT_SemPost(ch->pstIndexSem);
      return;
    }
    ch->ucSeqIndex = next_index(ch->ucSeqIndex);
  } else {
    uint8_t type = VMC_CmdType(m);
    if (type != VMC_TYPE_EVENT && type != VMC_TYPE_IND) {
      uint8_t idx = VMC_CmdIndex(m);
      if (idx != 0 && idx != ch->ucSeqIndex) {
        uint8_t want = ch->ucSeqIndex;
        UT_SemPost(ch->pstIndexSem);
        VLOG(LOG_MOD_VMC, 4, "Exit VMC_ProcessResposne Retransmitted response %d %d for Chnl %d\n", want, idx,
             ch->usMspChnl);
        return;
      }
      UT_StopTimer(ch->pstRespTimer);
      ch->ucSeqIndex = next_index(ch->ucSeqIndex);
    }
  }
  UT_SemPost(ch->pstIndexSem);
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  auto* head = static_cast<VmcRequest*>(UT_GetFrontNode(ch->pstReqList));
  UT_SemPost(ch->pstReqListSem);
  if (!head) {
    VLOG(LOG_MOD_VMC, 4, "VMC_ProcessResposne: Request not found for Chnl %d\n", ch->usMspChnl);
    return;
  }
  if (!m->fifo) {
    if (!hdlr_lock_for_timer(ch)) return;
  } else {
    hdlr_lock(ch, true);
  }
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  bool still = UT_GetFrontNode(ch->pstReqList) == head;
  UT_SemPost(ch->pstReqListSem);
  if (still) head->pfnReqHdlr(ch, m);
  hdlr_unlock(ch);
}

void VMC_RespTimeoutHdlr(void* p) {
  auto* ch = static_cast<VmcChnl*>(p);
  GtlMsg pseudo{kGtlMsgTimeout, 0xFFFF, ch->usMspChnl, 0xFFFF, 0, nullptr};
  UT_ErrorLog(LOG_MOD_VMC, "TIMEOUT: Request on Conn %d Chnl %d\n", static_cast<int>(ch->uiConnId),
              static_cast<int>(ch->usMspChnl));
  UT_SemWait(ch->pstIndexSem, UT_WAIT_FOREVER);
  if (ch->ucSeqIndex == 0) ch->ucSeqIndex = 1;
  UT_SemPost(ch->pstIndexSem);
  UT_StopTimer(ch->pstRespTimer);
  VMC_ProcessResponse(dev_id_of(ch), &pseudo);
}

void VMC_RecPlayTerminator(void* p) {
  auto* ch = static_cast<VmcChnl*>(p);
  VLOG(LOG_MOD_VMC, 1, "VMC_RecPlayTerminator: Request on Conn %d Chnl %d\n", static_cast<int>(ch->uiConnId),
       static_cast<int>(ch->usMspChnl));
  UT_SemWait(ch->pstIndexSem, UT_WAIT_FOREVER);
  if (ch->ucSeqIndex == 0) ch->ucSeqIndex = 1;
  UT_SemPost(ch->pstIndexSem);
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  auto* head = static_cast<VmcRequest*>(UT_GetFrontNode(ch->pstReqList));
  if (!head) {
    UT_SemPost(ch->pstReqListSem);
    UT_ErrorLog(LOG_MOD_VMC, "VMC_StartRecording: Request list empty\n");
    return;
  }
  if (head->pvParams) UT_StopTimer(*static_cast<UT_Timer**>(head->pvParams));
  UT_SemPost(ch->pstReqListSem);
  GtlMsg pseudo{kGtlMsgTerminator, 0xFFFF, ch->usMspChnl, kGtlMsgTerminator, 0, nullptr};
  VMC_ProcessResponse(dev_id_of(ch), &pseudo);
}

int32_t VMC_CheckStatus(const GtlMsg* m, uint16_t ch, uint8_t cls, uint8_t type, uint16_t fcode) {
  if (!m) return -1;
  if (VMC_IsRecPlayTerminatorMsg(m)) return 0xEEEE;
  if (VMC_IsTimeoutMessage(m)) return -68006;
  uint8_t gc = VMC_CmdClass(m), gt = VMC_CmdType(m);
  uint16_t gf = VMC_CmdFcode(m);
  if (!m->fifo || m->fifo_len < 6 || m->param2 != ch || gc != cls || gt != type || gf != fcode) {
    VLOG(LOG_MOD_VMC, 4, "Unexpected MSP Resposne ExpCh:%u ActCh %u Msg %x Fifo = 0x%x\n", ch, m->param2, m->msg_id,
         VMC_CmdWord(m, 0));
    VLOG(LOG_MOD_VMC, 4, " Got Class : %x Type : %x, FCode %x\t Expected Class : %x Type : %x, FCode %x\n", gc, gt, gf,
         cls, type, fcode);
    return -68013;
  }
  if ((cls == VMC_CLASS_CHNL || cls == VMC_CLASS_DEV) && type == VMC_TYPE_RESP) {
    uint16_t status = VMC_CmdWord(m, 4);
    if (status) return -static_cast<int32_t>(status);
  }
  return 0;
}

int32_t VMC_CheckStatusMulti(VmcChnl* ch, const GtlMsg* sent, const GtlMsg* rcvd) {
  if (!sent || !rcvd || !rcvd->fifo) return VMC_CheckStatus(rcvd, ch->usMspChnl, 0, 0, 0);
  GtlMsg s = *sent, r = *rcvd;
  GtlMsg* sc = &s;
  GtlMsg* rc = &r;
  // Every command of the message is checked against its reply.
  while (sc) {
    uint8_t cls = VMC_CmdClass(sc), type = VMC_CmdType(sc);
    uint16_t fcode = VMC_CmdFcode(sc);
    int32_t st = 0;
    bool examined = cls == VMC_CLASS_DEV || cls == VMC_CLASS_CHNL || cls == VMC_CLASS_STAT || cls == VMC_CLASS_QUERY;
    if (examined && !rc) return -68013;  // a reply is missing
    if (cls == VMC_CLASS_DEV || cls == VMC_CLASS_CHNL)
      st = VMC_CheckStatus(rc, ch->usMspChnl, cls, type == VMC_TYPE_CMD ? VMC_TYPE_RESP : VMC_TYPE_QRESP, fcode);
    else if (cls == VMC_CLASS_STAT || cls == VMC_CLASS_QUERY)
      st = VMC_CheckStatus(rc, ch->usMspChnl, cls, type, fcode);
    if (st) return st;
    sc = VMC_GetNextMsg(sc);
    rc = rc ? VMC_GetNextMsg(rc) : nullptr;
  }
  return 0;
}

VmcChnl* VMC_InitChannel(VmpDevice* dev, uint16_t msp, VmcChnl* tmpl) {
  if (!dev || (!tmpl && msp != kVmcDevChannel)) return nullptr;
  VmcChnl* ch;
  if (tmpl) {
    ch = DMGR_AddChnl(dev, msp, tmpl->uiConnId);
    if (!ch) return nullptr;
    ch->uiConnId = tmpl->uiConnId;
    ch->pfnEventCallback = tmpl->pfnEventCallback;
    ch->pvParams = tmpl->pvParams;
    ch->usConnType = tmpl->usConnType;
    ch->usTimeSlot = tmpl->usTimeSlot;
  } else {
    ch = &dev->stDevChnl;
  }
  ch->usMspChnl = msp;
  ch->pstDev = dev;
  ch->uiState = 0;
  ch->bIpHdrSet = 0;
  ch->uiPartSide = VMC_PART_NONE;
  ch->uiRecPlayMode = 0;
  std::memset(ch->auiRecPlayCnt, 0, sizeof ch->auiRecPlayCnt);
  ch->pstReqList = UT_CreateList();
  ch->pstRespTimer = UT_CreateTimer();
  ch->pstReqListSem = UT_SemInit(1);
  ch->pstIndexSem = UT_SemInit(1);
  ch->pstRecPlaySem = UT_SemInit(1);
  ch->pstHdlrSem = UT_SemInit(1);
  ch->ucSeqIndex = 1;
  ch->iUsers = 0;
  if (!ch->pstReqList || !ch->pstRespTimer || !ch->pstReqListSem || !ch->pstIndexSem || !ch->pstRecPlaySem ||
      !ch->pstHdlrSem) {
    UT_DelLinkedList(ch->pstReqList);
    UT_DeleteTimer(ch->pstRespTimer);
    for (UT_Sem* s : {ch->pstReqListSem, ch->pstIndexSem, ch->pstRecPlaySem, ch->pstHdlrSem}) UT_SemDestroy(s);
    if (tmpl) DMGR_RemoveChnl(dev, msp);
    return nullptr;
  }
  if (tmpl) {
    std::lock_guard<std::mutex> l(g_open_m);
    g_open.push_back(ch);
  }
  return ch;
}

namespace {
// A switch or a destroy goes on as a copy on the device channel while its
// original stays queued on its own channel. When that channel closes first
// (a device close takes its channels before the device channel), the
// copies of the originals it discards go: their originals end here.
void drop_copies(VmcChnl* ch, const std::vector<VmcRequest*>& originals) {
  VmpDevice* d = ch->pstDev;
  if (!d || ch == &d->stDevChnl || !d->stDevChnl.pstReqList || originals.empty()) return;
  VmcChnl* dch = &d->stDevChnl;
  std::vector<VmcRequest*> copies;
  UT_SemWait(dch->pstReqListSem, UT_WAIT_FOREVER);
  for (auto* n = dch->pstReqList->pstFirst; n; n = n->pstNext) {
    auto* c = reinterpret_cast<VmcRequest*>(n);
    if (c->pstOrig && std::find(originals.begin(), originals.end(), c->pstOrig) != originals.end()) copies.push_back(c);
  }
  for (VmcRequest* c : copies) UT_RemoveNode(dch->pstReqList, c);
  UT_SemPost(dch->pstReqListSem);
  for (VmcRequest* c : copies) {
    if (c->pstWorkMsg) VMC_FreeMsg(c->pstWorkMsg);
    std::free(c);  // its parameters are the original's
  }
}
}  // namespace

void VMC_CloseChnl(VmcChnl* ch) {
  if (!ch) return;
  close_use(ch);
  // No time-out of this channel runs any more, nor any step of its requests.
  UT_DeleteTimer(ch->pstRespTimer);
  ch->pstRespTimer = nullptr;
  bool mine = held_index(ch) >= 0;
  if (!mine) UT_SemWait(ch->pstHdlrSem, UT_WAIT_FOREVER);
  // A handler of the device channel at work on a copy of one of this
  // channel's requests (a time-out or a reply) ends first: it may complete
  // the original here. Handlers holding a lock never wait for another.
  VmcChnl* dch = ch->pstDev ? &ch->pstDev->stDevChnl : nullptr;
  bool dev_lock = dch && dch != ch && dch->pstHdlrSem && held_index(dch) < 0;
  if (dev_lock) UT_SemWait(dch->pstHdlrSem, UT_WAIT_FOREVER);
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  std::vector<VmcRequest*> queued;
  while (auto* r = static_cast<VmcRequest*>(UT_GetFrontNode(ch->pstReqList))) {
    UT_RemoveNode(ch->pstReqList, r);
    queued.push_back(r);
  }
  UT_SemPost(ch->pstReqListSem);
  drop_copies(ch, queued);
  if (dev_lock) UT_SemPost(dch->pstHdlrSem);
  // Discarded requests complete with -68027: no caller waits for ever.
  // What their parameters hold goes first: a timer armed on this channel
  // must not outlive it.
  for (VmcRequest* r : queued) {
    if (r->pstWorkMsg) VMC_FreeMsg(r->pstWorkMsg);
    r->pstWorkMsg = nullptr;
    r->iStatus = -68027;
    if (r->pstOrig) {
      // A copy: its original completes on its own channel.
      VmcRequest* orig = r->pstOrig;
      VmcChnl* oc = r->pstOrigChnl;
      std::free(r);
      orig->iStatus = -68027;
      if (oc) VMC_DoReqCompletion(oc, orig, 1);
      continue;
    }
    release_params(r);
    VMC_CountStat(kStatQueued, -1);
    VMC_CountStat(kStatCompleted, 1);
    if (r->pfnCompCallback) {
      r->pfnCompCallback(r->uiId, r->ucCmdLevel, r->iStatus, nullptr, 0, r->uiReqId);
      VMC_FreeRequest(r);
    } else if (r->pstCompSem) {
      UT_SemPost(r->pstCompSem);  // the submitter frees it
    } else {
      VMC_FreeRequest(r);
    }
  }
  UT_DelLinkedList(ch->pstReqList);
  ch->pstReqList = nullptr;
  UT_SemDestroy(ch->pstIndexSem);
  UT_SemDestroy(ch->pstReqListSem);
  UT_SemDestroy(ch->pstRecPlaySem);
  hdlr_forget(ch);
  UT_SemDestroy(ch->pstHdlrSem);
  ch->pstIndexSem = ch->pstReqListSem = ch->pstRecPlaySem = ch->pstHdlrSem = nullptr;
  if (ch->uiPartSide < VMC_PART_NONE && ch->pstConf && ch->usMspChnl < kVmpMaxParts)
    ch->pstConf->apstPart[ch->usMspChnl] = nullptr;
  std::free(ch->pvParams);
  ch->pvParams = nullptr;
  DMGR_RemoveChnl(ch->pstDev, ch->usMspChnl);
}

int32_t VMC_EnableMultiCmds(VmcChnl* ch, int enable) {
  uint16_t fifo[8] = {};
  GtlMsg m{};
  m.fifo = fifo;
  VMC_SetupCmdMsg(&m, ch->usMspChnl, VMC_CLASS_DEV, VMC_TYPE_CMD, 0x010A, 10);
  bytes::Writer w(reinterpret_cast<uint8_t*>(fifo) + 6, 4);
  w.le16(0).le16(enable ? 1 : 0);  // w3, w4
  return VMC_SendMSPReq(ch, &m);
}
