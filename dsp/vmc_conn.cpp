// Connection request handlers: creation (device channel, then the new
// channel with its multi-command set-up), pass-through of caller-built
// commands, enabling and disabling, destruction (the connection's channel,
// then the device channel) and loopback of two connections.
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/ut_list.h"
#include "dsp/ut_osw.h"
#include "dsp/vmc_hdlr.h"
#include "platform/log.h"

// Takes r off the queue under the list semaphore and does no more: r is not freed and the next
// request is not started. Callers free or requeue r themselves and then call VMC_LaunchNext where
// the queue is to go on.
void VMC_Unqueue(VmcChnl* ch, VmcRequest* r) {
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  UT_RemoveNode(ch->pstReqList, r);
  UT_SemPost(ch->pstReqListSem);
}

void VMC_LaunchNext(VmcChnl* ch) {
  if (!UT_IsListEmpty(ch->pstReqList)) VMC_ProcessRequest(ch, nullptr);
}

// Keeps a request on one queue at a time. The two semaphores are held one after the other, not
// nested, so two moves in opposite directions can't block each other. After the call the request
// has to be completed on `to`; `from` goes on with what waited behind it.
void VMC_MoveRequest(VmcChnl* from, VmcChnl* to, VmcRequest* r) {
  VMC_Unqueue(from, r);
  UT_SemWait(to->pstReqListSem, UT_WAIT_FOREVER);
  UT_AddToTail(to->pstReqList, r);
  UT_SemPost(to->pstReqListSem);
  VMC_LaunchNext(from);
}

// Ends a step that sends: 0 means the command went out and its reply brings the handler back for
// the next step, anything else completes the request with that code.
int32_t VMC_SentOrEnd(VmcChnl* ch, VmcRequest* r, int32_t rc) { return rc ? VMC_CompleteRequest(ch, r, rc) : 0; }

// Before the channel holds the parameter record it goes with the request.
int32_t VMC_EndWithTemplate(VmcChnl* ch, VmcRequest* r, int32_t st) {
  if (auto* t = static_cast<VmcChnl*>(r->pvParams)) {
    std::free(t->pvParams);
    t->pvParams = nullptr;
  }
  return VMC_CompleteRequest(ch, r, st);
}

// The copy shares pvParams with r, so just one of the two may release them. Handlers tell a copy
// by its non-null pstOrigChnl. The step counter is copied too: a copy made in step 2 starts on its
// new channel as step 3. Returns null when memory runs out, with r unchanged.
VmcRequest* VMC_CopyRequest(VmcRequest* r, VmcChnl* orig_ch) {
  auto* c = static_cast<VmcRequest*>(std::calloc(1, sizeof(VmcRequest)));
  if (!c) return nullptr;
  c->uiId = r->uiId;
  c->usState = r->usState;
  c->pvParams = r->pvParams;
  c->pstCompSem = r->pstCompSem;
  c->pfnCompCallback = r->pfnCompCallback;
  c->uiReqId = r->uiReqId;
  c->pfnReqHdlr = r->pfnReqHdlr;
  c->ucCmdLevel = r->ucCmdLevel;
  c->pstOrig = r;
  c->pstOrigChnl = orig_ch;
  return c;
}

namespace {


bool is_dev_chnl(const VmcChnl* ch) { return ch->usMspChnl == kVmcDevChannel; }

// ---- creation ----

// Step 4: the new channel, the request moved onto it, the set-up sent.
int32_t create_setup(VmcChnl* dch, VmcRequest* r, VmcChnl* t, uint16_t n) {
  VmpDevice* d = dch->pstDev;
  VmcChnl* nc = VMC_InitChannel(d, n, t);
  if (!nc) return VMC_EndWithTemplate(dch, r, -1);
  // Cleared so that VMC_EndWithTemplate, should it run later for this request, frees nothing the
  // channel still uses.
  t->pvParams = nullptr;  // the channel's now
  VLOG(LOG_MOD_VMC, 2, "Created MSP Chnl %d on Dev %d ConnId %d\n", n, static_cast<int>(d->ulDevId),
       static_cast<int>(t->uiConnId));
  // From here on the request must be completed on nc; dch no longer has it in its queue.
  VMC_MoveRequest(dch, nc, r);
  GtlMsg* m = VMC_AllocMsg(kMspMultiFifo);
  if (!m) return VMC_CompleteRequest(nc, r, -68003);
  // Kept with the request because the next step compares the reply with the commands sent.
  r->pstWorkMsg = m;
  int32_t rc = 0;
  if (VmpVoipParams* v = VMC_Voip(nc)) {
    // A non-zero value in the record also tells a later destroy that the voice path has to be
    // switched off first.
    v->stVopena.uVoiceOperation = 1;
    // The builders add their commands to m one after another, and a single send follows. The first
    // refusal skips the rest, and then nothing is sent at all.
    rc = VMC_VoipVceopt(nc, &v->stVceOpt, m);
    if (!rc) rc = VMC_VoipVopena(nc, &v->stVopena, m);
    if (!rc) rc = VMC_VoipJbopt(nc, &v->stJbopt, m);
    if (!rc) rc = VMC_VoipDgain(nc, &v->stDgain, m);
    if (!rc) rc = VMC_SetToneCtrlOptions(nc, &v->stToneCtrl, m);
    if (!rc) rc = VMC_VoipDtmfOpt(nc, &v->stDtmfOpt, m);
    if (!rc) rc = VMC_SetToneRelayOptions(nc, &v->stToneRelay, m);
  } else if (VmpFoipParams* f = VMC_Foip(nc)) {
    rc = VMC_SetFaxOptions(nc, &f->stFaxOpt, m);
    if (!rc) rc = VMC_SetFaxLvl(nc, f->ucFaxLevel, m);
  }
  if (rc || m->param1 == 0) return VMC_CompleteRequest(nc, r, rc);  // nothing to set up, or refused
  rc = VMC_SendMSPReq(nc, m);
  return rc ? VMC_CompleteRequest(nc, r, rc) : 0;
}

}  // namespace

// Steps: 1 enables multi-commands, 2 the SPU feature, 3 creates the channel, 4 sets it up, 5
// checks the set-up's replies. Steps the device doesn't need are skipped by setting usState and
// falling through. With both device flags already set, one call runs from 1 to 3 and the
// creation's reply arrives as step 4.
int32_t VMC_CreateConnection(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_CreateConnection");
  if (!r) return -68011;
  auto* t = static_cast<VmcChnl*>(r->pvParams);
  if (!t) return VMC_CompleteRequest(ch, r, -68004);
  // In step 5 the template's record pointer is already null, so this frees nothing and the new
  // channel keeps its parameters.
  if (r->usState > 1 && VMC_NoReply(msg)) return VMC_EndWithTemplate(ch, r, -68004);
  VmpDevice* d = ch->pstDev;
  bool multi = d->ulItfType == GTL_ITF_MCE || d->ulItfType == GTL_ITF_POS;
  int32_t rc;
  switch (r->usState) {
    case 1:
      if (multi && !d->ucMultiCmd) {
        rc = VMC_EnableMultiCmds(ch, 1);
        return rc ? VMC_EndWithTemplate(ch, r, rc) : 0;
      }
      r->usState = 2;
      [[fallthrough]];
    case 2:
      if (multi && !d->ucMultiCmd) d->ucMultiCmd = 1;  // the 0x010A result is not used
      if (d->ucSpuState == 0) {
        rc = VMC_SPUFeatureControl(ch);
        return rc ? VMC_EndWithTemplate(ch, r, rc) : 0;
      }
      r->usState = 3;
      [[fallthrough]];
    case 3:
      // Still 0 means that step 2 sent the command and msg is its reply. After a fall-through the
      // state is non-zero and msg is not looked at.
      if (d->ucSpuState == 0) {
        // A refusal does not stop the creation.
        int32_t st = VMC_CheckDev(msg, 0x0013);
        // Both outcomes are non-zero, so later creations don't ask again. The low byte decides: 0
        // gives 1, any other value gives 2.
        d->ucSpuState = (st & 0xFF) == 0 ? 1 : 2;
      }
      rc = VMC_CreateChannel(ch, t->usConnType, t->usTimeSlot);
      return rc ? VMC_EndWithTemplate(ch, r, rc) : 0;
    case 4: {
      int32_t st = VMC_CheckDev(msg, 0x0010);
      if (st) return VMC_EndWithTemplate(ch, r, st);
      // Word 5 of the reply is the number the processor gave the new channel.
      return create_setup(ch, r, t, VMC_CmdWord(msg, 5));
    }
    default:  // on the new channel: the set-up's replies
      return VMC_CompleteRequest(ch, r, VMC_CheckStatusMulti(ch, r->pstWorkMsg, msg));
  }
}

// ---- pass-through ----

namespace {

// A pass-through that succeeded: the channel's and the device's records
// follow what the caller told the processor.
void pass_follow(VmcChnl* ch, GtlMsg* sent) {
  if (VmpVoipParams* v = VMC_Voip(ch)) {
    // The walk over the chained commands uses a copy of the message record, so the fields of the
    // caller's record stay as sent.
    GtlMsg cur = *sent;
    for (GtlMsg* c = &cur; c; c = VMC_GetNextMsg(c)) VMC_ExtractVoIPParams(ch, v, c);
    return;
  }
  if (!is_dev_chnl(ch) || !ch->pstDev) return;
  VmpDevice* d = ch->pstDev;
  switch (VMC_CmdFcode(sent)) {
    case 0x0013: d->ucSpuState = 1; break;
    case 0x0100: d->ulEthHdrSet = 1; break;
    case 0x010F: d->ulAddrMode = 1; break;
    // VMC_ChngConnState reads ulIpMode before enabling: 0 is refused, and 1 also needs the
    // channel's IP header set.
    case 0x0302: d->ulIpMode = 1; break;
    case 0x0303: {
      d->ulAddrMode = 2;
      bytes::Reader rd(sent->fifo, sent->fifo_len);
      // The address follows the 8 header bytes and is copied in the order it has in the message.
      // If the header can't be skipped, ulIpAddr keeps its value.
      if (rd.skip(8)) rd.copy(&d->ulIpAddr, 4);
      break;
    }
    case 0x0500: d->ulIpMode = 2; break;
    default: break;
  }
}

// The records are updated before the completion, while the request and the message in its
// parameters are still there to read. A failed status leaves them as they were.
int32_t pass_end(VmcChnl* ch, VmcRequest* r, int32_t st) {
  if (st == 0) pass_follow(ch, static_cast<GtlMsg*>(r->pvParams));
  return VMC_CompleteRequest(ch, r, st);
}

}  // namespace

int32_t VMC_PassThru(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_PassThru");
  if (!r) return -68011;
  auto* m = static_cast<GtlMsg*>(r->pvParams);
  if (r->usState == 1) {
    if (!m || !m->fifo) return VMC_CompleteRequest(ch, r, -68004);
    m->param2 = ch->usMspChnl;
    uint8_t cls = VMC_CmdClass(m);
    // An indication gets no reply to wait for, so the request ends in this step with the result of
    // the send. Its length goes out whole, without taking off a terminator.
    if ((cls == VMC_CLASS_CHNL || cls == VMC_CLASS_DEV) && VMC_CmdType(m) == VMC_TYPE_IND) {
      bytes::Writer(reinterpret_cast<uint8_t*>(m->fifo) + 6, 2).le16(0);  // w3
      m->param1 = static_cast<uint16_t>(m->fifo_len);
      return pass_end(ch, r, VMC_SendIndToMsp(ch, m));
    }
    // The send adds the terminator back.
    m->param1 = static_cast<uint16_t>(m->fifo_len >= kGtlTerminatorLen ? m->fifo_len - kGtlTerminatorLen : 0);
    int32_t rc = VMC_SendMSPReq(ch, m);
    return rc ? pass_end(ch, r, rc) : 0;
  }
  int32_t st = VMC_CheckStatusMulti(ch, m, msg);
  // The reply is copied into a buffer of the request's own, with its length in uiRespLen. An empty
  // reply leaves both unset.
  if (st == 0 && msg->fifo_len) {
    r->pvRespData = std::malloc(msg->fifo_len);
    if (!r->pvRespData) return pass_end(ch, r, -68003);
    std::memcpy(r->pvRespData, msg->fifo, msg->fifo_len);
    r->uiRespLen = msg->fifo_len;
  }
  return pass_end(ch, r, st);
}

// ---- enabling and disabling ----

int32_t VMC_ChngConnState(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_ChngConnState");
  if (!r) return -68011;
  auto* p = static_cast<uint32_t*>(r->pvParams);
  VmpVoipParams* v = VMC_Voip(ch);
  VmpVopena* vo = VMC_Vopena(ch);
  VmpVceOpt* vce = VMC_VceOpt(ch);
  // This side of a conference has no IP leg to check, so enabling it skips the IP mode and header
  // tests below.
  bool tdm_part = v && ch->uiPartSide == VMC_PART_TDM;
  int32_t rc;
  switch (r->usState) {
    case 1:
      // 1 disables and 2 enables. The value is checked in this step alone; later steps rely on it.
      if (!p || (*p != 1 && *p != 2)) return VMC_CompleteRequest(ch, r, -68004);
      if (!vo || !vce) return VMC_CompleteRequest(ch, r, -68007);
      if (*p == 2 && !tdm_part) {
        uint32_t mode = ch->pstDev->ulIpMode;
        if (mode == 1 && !ch->bIpHdrSet) {
          UT_ErrorLog(LOG_MOD_VMC, v ? "VMC_ChngConnState: IP Header is not set for RTP packets\n"
                                     : "VMC_ChngConnState: IP Header is not set for FoIP channel\n");
          return VMC_CompleteRequest(ch, r, -68022);
        }
        if (mode == 0) {
          UT_ErrorLog(LOG_MOD_VMC, "VMC_ChngConnState: IP or ALT Mode not defined\n");
          return VMC_CompleteRequest(ch, r, -68022);
        }
      }
      // The checks send nothing, so the step moves on by hand and the VCEOPT reply arrives as step
      // 3.
      r->usState = 2;
      [[fallthrough]];
    case 2:
      vce->ucDisable = (*p == 1 || tdm_part) ? 1 : 0;
      rc = VMC_VoipVceopt(ch, vce);
      return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
    case 3: {
      int32_t st = VMC_CheckChnl(ch, msg, 0x8001);
      // A voice path that is already on is not opened a second time, and disabling a fax channel
      // ends with the VCEOPT.
      if (st || vo->uVoiceOperation != 0 || (!v && *p == 1)) return VMC_CompleteRequest(ch, r, st);
      // Enabling gives 2 for fax, 10 for a TDM participant and 1 for other voice channels.
      // Disabling a voice channel whose path was still 0 also gives 1, with ucDisable already set
      // by the step before.
      vo->uVoiceOperation = !v ? 2 : (tdm_part && *p == 2) ? 10 : 1;
      rc = VMC_VoipVopena(ch, vo);
      return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
    }
    default:
      return VMC_CompleteRequest(ch, r, VMC_CheckChnl(ch, msg, 0x8000));
  }
}

// ---- destruction ----

namespace {

// The parameters hold the state the connection had before the destroy. It is put back so the
// connection doesn't stay marked as going away, and it must be read before the completion.
int32_t destroy_failed(VmcChnl* conn, VmcChnl* ch, VmcRequest* r, int32_t st) {
  conn->uiState = *static_cast<uint32_t*>(r->pvParams);
  return VMC_CompleteRequest(ch, r, st);
}

// The copy on the device channel ends: a synchronous original reads its
// status from itself; an asynchronous copy is freed with its parameters by
// the completion, a synchronous one here, after its completion signal.
void destroy_copy_end(VmcChnl* dch, VmcRequest* c, VmcChnl* conn, int32_t st) {
  if (st != 0) conn->uiState = *static_cast<uint32_t*>(c->pvParams);
  // Null here for an asynchronous request, whose original was freed in step 3.
  if (c->pstOrig) c->pstOrig->iStatus = st;
  c->pstOrig = nullptr;
  c->iStatus = st;
  // Read before the completion, since an asynchronous copy is gone afterwards.
  bool sync = !c->pfnCompCallback;
  if (st == 0) {
    VMC_CloseChnl(conn);
  } else {
    VMC_LaunchNext(conn);  // what queued behind the destroy goes on
  }
  VMC_DoReqCompletion(dch, c, 1);
  if (sync) std::free(c);
}

}  // namespace

// Runs in two halves. On the connection's channel the voice path goes off (steps 1 and 2), then a
// copy on the device channel destroys the channel (steps 3 and 4). In the second half ch is the
// device channel and conn the connection. Results there reach the submitter through the
// completion, so the handler returns 0.
int32_t VMC_DestroyConnection(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_DestroyConnection");
  if (!r) return -68011;
  if (!r->pvParams) return VMC_CompleteRequest(ch, r, -68004);
  int32_t rc;
  if (!r->pstOrigChnl) {  // on the connection's own channel
    VmpVopena* vo = VMC_Vopena(ch);
    // False when step 1 had no voice path to switch off and fell through: there is then no reply
    // to check.
    bool replied = true;
    switch (r->usState) {
      case 1:
        if (vo && vo->uVoiceOperation != 0) {
          vo->uVoiceOperation = 0;
          rc = VMC_VoipVopena(ch, vo);
          return rc ? destroy_failed(ch, ch, r, rc) : 0;
        }
        // The copy takes over this 2, so its first step is 3 whether or not a voice command was
        // sent.
        r->usState = 2;
        replied = false;
        [[fallthrough]];
      default: {
        if (replied) {
          int32_t st = VMC_CheckChnl(ch, msg, 0x8000);
          if (st) return destroy_failed(ch, ch, r, st);
        }
        VmcRequest* c = VMC_CopyRequest(r, ch);
        if (!c) return destroy_failed(ch, ch, r, -68003);
        // The original stays at the head of this queue until the device
        // channel takes it off.
        VMC_ProcessRequest(&ch->pstDev->stDevChnl, c);
        return 0;
      }
    }
  }
  VmcChnl* conn = r->pstOrigChnl;
  // A conference participant is destroyed by its own command and answers with 0x9313 in place of
  // 0x0011.
  bool part = conn->uiPartSide < VMC_PART_NONE && conn->pstConf;
  if (r->usState == 3) {
    VmcRequest* orig = r->pstOrig;
    // The next request is not launched yet: the connection's queue rests until the destroy has
    // failed, and after a success the channel is closed.
    VMC_Unqueue(conn, orig);
    // A synchronous original stays allocated, as its submitter reads the status from it.
    if (orig->pfnCompCallback) {
      std::free(orig);  // its parameters are the copy's
      r->pstOrig = nullptr;
    }
    rc = part ? VMC_DestroyPart(ch, conn->usMspChnl, conn->pstConf->usConfNo) : VMC_DestroyChannel(ch, conn->usMspChnl);
    if (rc) destroy_copy_end(ch, r, conn, rc);
    return 0;
  }
  destroy_copy_end(ch, r, conn, VMC_CheckDev(msg, part ? 0x9313 : 0x0011));
  return 0;
}

// ---- loopback ----

namespace {

// Types that also need a step on the second connection. For these a missing peer is refused; the
// others end with the first connection's reply.
bool loop_paired(uint32_t type) { return type == 5 || type == 6 || type == 7 || type == 9 || type == 10 || type == 11; }

// The function code expected in the reply to what loop_send sends for the type; the two must be
// changed together.
uint16_t loop_fcode(uint32_t type) { return type == 7 ? 0x9201 : type == 11 ? 0x8000 : 0x8012; }

// The copy on the second connection is done with: off its queue, which
// goes on; then the original completes on the first (unless it goes on).
void loop_release(VmcChnl* b, VmcRequest* c) {
  VMC_Unqueue(b, c);
  std::free(c);
  VMC_LaunchNext(b);
}

// Checks both ends before anything is sent, so a refusal leaves neither connection changed. On a
// non-zero return the request has already been completed on a, and the caller just returns.
int32_t loop_check_type7(VmcChnl* a, VmcChnl* b, VmcRequest* r) {
  VmpVoipParams* va = VMC_Voip(a);
  VmpVoipParams* vb = VMC_Voip(b);
  unsigned ida = a->uiConnId, idb = b->uiConnId;
  int st = -68014;
  if (!va || !vb || !va->stVopena.uVoiceOperation || !vb->stVopena.uVoiceOperation) {
    UT_ErrorLog(LOG_MOD_VMC, "Exiting VMP_Loopback FAILED VOPENA Disabled,ConnId1 = %u, ConnId2 = %u, Status = %d\n",
                ida, idb, st);
    return VMC_CompleteRequest(a, r, st);
  }
  if (va->stVceOpt.ucAuLaw != vb->stVceOpt.ucAuLaw) {
    UT_ErrorLog(LOG_MOD_VMC, "Exiting VMP_Loopback FAILED Encoding Std");
    UT_ErrorLog(LOG_MOD_VMC, "do not match,ConnId1 = %u, ConnId2 = %u, Status = %d\n", ida, idb, st);
    return VMC_CompleteRequest(a, r, st);
  }
  // RTP payload types 0 and 8 are the two G.711 laws, PCMU and PCMA.
  auto g711 = [](uint32_t pt) { return pt == 0 || pt == 8; };
  if (!g711(va->stVopena.uRtpHeaderPT) || !g711(vb->stVopena.uRtpHeaderPT)) {
    UT_ErrorLog(LOG_MOD_VMC,
                "Exiting VMP_Loopback FAILED, Payload type is not G711 ,ConnId1 = %u, ConnId2 = %u, Status = %d\n",
                ida, idb, st);
    return VMC_CompleteRequest(a, r, st);
  }
  return 0;
}

// The first or second connection's own step: the command of the type.
int32_t loop_send(VmcChnl* ch, uint32_t type, VmcChnl* other) {
  if (type == 7) return VMC_ThcModeEnable(ch);
  if (type == 11) {
    VmpVoipParams* v = VMC_Voip(ch);
    if (!v) return -68007;
    v->stVopena.uVoiceOperation = 0;
    return VMC_VoipVopena(ch, &v->stVopena);
  }
  // Without a peer the command carries channel 0.
  return VMC_VoIPLoopback(ch, type, other ? other->usMspChnl : 0);
}

}  // namespace

// For a paired type the first connection sends in step 1, and its reply in step 2 starts a copy on
// the second, which sends in step 3 and ends in step 4. The original waits in the first queue
// meanwhile and is completed there. Type 7 adds one more command on the first connection before it
// ends.
int32_t VMC_Loopback(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_Loopback");
  if (!r) return -68011;
  auto* p = static_cast<VmcLoopbackParams*>(r->pvParams);
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  uint32_t type = p->uiType;
  VmcChnl* b = p->pstPeer;
  if (loop_paired(type) && !b) return VMC_CompleteRequest(ch, r, -68004);
  int32_t rc;
  if (!r->pstOrigChnl) {  // the first connection
    switch (r->usState) {
      case 1:
        if (type == 7)
          if (int32_t st = loop_check_type7(ch, b, r)) return st;
        rc = loop_send(ch, type, b);
        return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
      case 2: {
        int32_t st = VMC_CheckChnl(ch, msg, loop_fcode(type));
        if (st || !loop_paired(type)) return VMC_CompleteRequest(ch, r, st);
        VmcRequest* c = VMC_CopyRequest(r, ch);
        if (!c) return VMC_CompleteRequest(ch, r, -68003);
        VMC_ProcessRequest(b, c);
        return 0;
      }
      default:  // the TDM redirection's reply (the copy moved the step on)
        return VMC_CompleteRequest(ch, r, VMC_CheckChnl(ch, msg, 0x9200));
    }
  }
  VmcChnl* a = r->pstOrigChnl;
  VmcRequest* orig = r->pstOrig;
  if (r->usState == 3) {
    UT_SemWait(a->pstReqListSem, UT_WAIT_FOREVER);
    // Takes the original from 2 to 3, so a redirection's reply reaches the first connection as
    // step 4. The first channel's semaphore is held because the change comes from the second
    // channel's handler.
    orig->usState++;
    UT_SemPost(a->pstReqListSem);
    if (type == 9 || type == 10) {
      // Nothing to send: the second connection's response time-out moves on.
      VMC_StartRespTimer(ch);
      return 0;
    }
    rc = loop_send(ch, type, a);
    if (rc) {
      // The copy goes first: it shares its parameters with the original, whose completion ends the
      // whole request.
      loop_release(ch, r);
      VMC_CompleteRequest(a, orig, rc);
    }
    return 0;
  }
  // Types 9 and 10 sent nothing here, so the time-out that brings this step is the expected end
  // and counts as success.
  int32_t st = (type == 9 || type == 10) ? 0 : VMC_CheckChnl(ch, msg, loop_fcode(type));
  // Read before the release, which may start the next request on this channel.
  uint16_t slot = ch->usTimeSlot;
  loop_release(ch, r);
  if (type == 7 && st == 0) {
    // The first connection is pointed at the second one's time slot, and its reply completes the
    // original.
    rc = VMC_ThcRedirectRx(a, slot);
    if (rc) VMC_CompleteRequest(a, orig, rc);
    return 0;
  }
  VMC_CompleteRequest(a, orig, st);
  return 0;
}
