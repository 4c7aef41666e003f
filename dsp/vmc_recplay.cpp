// Recording and playing speech through the host: the builders of the
// data-path commands, the frame assembler and the record, play and convert
// request handlers. Recorded data arrive as data events, which the event
// path hands to the head request while the channel's record/play mode is
// set; played data go out as data commands, one chunk per response.
#include <cstdlib>
#include <cstring>

#include "dsp/ut_osw.h"
#include "dsp/ut_timer.h"
#include "dsp/vmc_hdlr.h"
#include "dsp/vmc_recplay.h"
#include "platform/log.h"

// Each pointer is cleared once released, because rp_complete calls this before the request's own
// pfnFreeParams can run it again on the same record. The record itself is not freed here.
void VMC_FreeRecPlayParams(void* params) {
  auto* p = static_cast<VmcRecPlayParams*>(params);
  UT_DeleteTimer(p->pstTimer);
  p->pstTimer = nullptr;
  std::free(p->stAsm.pucFrame);
  p->stAsm.pucFrame = nullptr;
  // Without bOwnBuf the buffer belongs to the caller and must outlive this call.
  if (p->bOwnBuf) {
    std::free(p->pucBuf);
    p->pucBuf = nullptr;
    p->bOwnBuf = 0;
  }
}

// ---- builders ----

int32_t VMC_SetFlowControl(VmcChnl* ch) {
  MspCmd c(ch, VMC_CLASS_CHNL, 0x9404, 12);
  c.p.le16(1).le16(0);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_SetMediaHost(VmcChnl* ch, uint8_t host) {
  MspCmd c(ch, VMC_CLASS_CHNL, 0x9401, 10);
  c.p.le16(host);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_SetChnlMode(VmcChnl* ch, uint8_t mode, const VmcRecPlayParams* p) {
  // The first word holds the mode in its low byte and the coding in its high byte: mode 1 with
  // coding 4 gives 0x0401. In the second, ucSpare is cut to bits 4 to 7 so that it cannot spill
  // into the ucDevCodec byte: 0x12 becomes 0x20.
  MspCmd c(ch, VMC_CLASS_CHNL, 0x9400, 12);
  c.p.le16(static_cast<uint16_t>(mode | p->ucCoding << 8))
      .le16(static_cast<uint16_t>(p->ucSrcType | ((p->ucSpare << 4) & 0xFF) | p->ucDevCodec << 8));
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_SendData(VmcChnl* ch, uint16_t fcode, const uint8_t* bytes, uint32_t n, bool first) {
  // 8 bytes of command header, 4 for the two zero words of a first chunk, then the data. The 252
  // limit leaves room for 240 data bytes in a first chunk and 244 in a later one, the sizes
  // play_next uses.
  uint32_t len = 8 + (first ? 4 : 0) + n;
  if (len > kMspCmdMax || len > 252) return -68004;
  MspCmd c(ch, VMC_CLASS_CHNL, fcode, static_cast<uint16_t>(len));
  if (first) c.p.le16(0).le16(0);
  c.p.put(bytes, n);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_SendDataInd(VmcChnl* ch, uint16_t fcode) {
  uint16_t fifo[(12 + kGtlTerminatorLen) / 2] = {};
  GtlMsg m{};
  m.fifo = fifo;
  VMC_SetupCmdMsg(&m, ch->usMspChnl, VMC_CLASS_CHNL, VMC_TYPE_IND, fcode, 12);
  return VMC_SendIndToMsp(ch, &m);
}

// ---- the frame assembler ----

int32_t VMC_HandleFrame(const GtlMsg* ev, VmcFrameAsm* a) {
  uint32_t len = VMC_CmdLength(ev);
  // A frame's first event carries two extra words before its data, as first chunks do in
  // VMC_SendData, so its data start at byte 12 instead of 8.
  uint32_t skip = a->bFirst ? 12 : 8;
  if (!ev->fifo || len > ev->fifo_len || len < skip) return -68004;
  if (a->bFirst) {
    if (len < 20) return -68004;  // no frame header to announce a size
    // Drops a frame that was begun but never finished before room is made for the new one.
    std::free(a->pucFrame);
    // Word 9 is bytes 18 and 19 of the event, which is byte 6 of the frame: its payload length. A
    // payload of 300 makes room for 308 bytes. This is why at least 20 bytes are required above.
    a->uiRoom = VMC_CmdWord(ev, 9) + 8u;
    a->uiCollected = 0;
    a->pucFrame = static_cast<uint8_t*>(std::malloc(a->uiRoom));
    if (!a->pucFrame) {
      UT_ErrorLog(LOG_MOD_VMC, "VMC_HandleFrame: No Memeory available\n");
      return -68003;
    }
  }
  uint32_t n = len - skip;
  // Every chunk stays within the size the frame announced.
  if (!a->pucFrame || n > a->uiRoom - a->uiCollected) return -68004;
  bytes::Reader r(ev->fifo, len);
  r.skip(skip);
  r.copy(a->pucFrame + a->uiCollected, n);
  a->uiCollected += n;
  // 0x9402 leaves the frame open, so the next event is read with the short 8-byte skip. The other
  // code closes it, and the next event must start a new frame.
  if (VMC_CmdFcode(ev) == 0x9402) {
    a->bFirst = 0;
    return -1;
  }
  a->bFirst = 1;
  return 0;
}

// ---- handlers ----

namespace {

// Recording passes through all four stages; playing and converting begin at kModeSent, as they
// send no flow control.
enum : uint32_t { kFlowSent = 1, kModeSent, kRunning, kStopSent };

bool is_data_event(const GtlMsg* m) {
  uint16_t f = VMC_CmdFcode(m);
  // The type matters as much as the code: during a conversion 0x9402 and 0x9403 arrive both as
  // events with converted speech and as responses to the chunks sent.
  return m && m->fifo && VMC_CmdClass(m) == VMC_CLASS_CHNL && VMC_CmdType(m) == VMC_TYPE_EVENT &&
         (f == 0x9402 || f == 0x9403);
}

bool is_data_resp(const GtlMsg* m) {
  uint16_t f = VMC_CmdFcode(m);
  return m && m->fifo && VMC_CmdType(m) == VMC_TYPE_RESP && (f == 0x9402 || f == 0x9403);
}

// Rounds up to a multiple of 4: 29 becomes 32, and 32 stays 32.
uint32_t padded(uint32_t n) { return (n + 3) & ~3u; }

// The end of all three: the timer gone, the counters of a success lowered,
// the private buffer released.
int32_t rp_complete(VmcChnl* ch, VmcRequest* r, int32_t st, bool record) {
  VMC_FreeRecPlayParams(r->pvParams);
  UT_SemWait(ch->pstRecPlaySem, UT_WAIT_FOREVER);
  // Cleared before the request completes, so that later data events are no longer handed to the
  // head request.
  ch->uiRecPlayMode = 0;
  if (st == 0) {
    // Entries 0 and 1 count for recording, 2 and 3 for playing. The zero tests keep the unsigned
    // counters from wrapping.
    uint32_t* c = ch->auiRecPlayCnt + (record ? 0 : 2);
    if (c[0]) c[0]--;
    if (c[1]) c[1]--;
  }
  UT_SemPost(ch->pstRecPlaySem);
  return VMC_CompleteRequest(ch, r, st);
}

int32_t rp_stop(VmcChnl* ch, VmcRequest* r, bool record) {
  auto* p = static_cast<VmcRecPlayParams*>(r->pvParams);
  UT_StopTimer(p->pstTimer);
  // The stage changes before the command goes out, so its response is handled as the answer to the
  // stop. The request completes only on that response, or here when the send is refused.
  p->uiStep = kStopSent;
  int32_t rc = VMC_SetChnlMode(ch, 0, p);
  return rc ? rp_complete(ch, r, rc, record) : 0;
}

void start_timer(VmcChnl* ch, VmcRecPlayParams* p, uint32_t mode) {
  UT_SemWait(ch->pstRecPlaySem, UT_WAIT_FOREVER);
  // Mode 1 is recording, 2 is playing or converting. It is set only after the processor has
  // accepted the channel mode, and before the time limit starts to run.
  ch->uiRecPlayMode = mode;
  UT_SemPost(ch->pstRecPlaySem);
  if (p->pstTimer) UT_StartTimer(p->pstTimer, p->uiTimeLimit, VMC_RecPlayTerminator, ch);
}

bool stop_asked(VmcChnl* ch, uint32_t mode) {
  UT_SemWait(ch->pstRecPlaySem, UT_WAIT_FOREVER);
  // Entry 1 or 3 is the stop count of the running mode. Mode and count are read under one hold of
  // the semaphore so that they belong together.
  bool s = ch->uiRecPlayMode == mode && ch->auiRecPlayCnt[mode == 1 ? 1 : 3] != 0;
  UT_SemPost(ch->pstRecPlaySem);
  return s;
}

// A data event of a recording or conversion: acknowledged, assembled; a
// complete frame goes to the callback, or into out at *pos while it fits.
// Returns 1 when the buffer is full, 0 to go on, or an error.
int32_t take_event(VmcChnl* ch, VmcRequest* r, GtlMsg* msg, uint8_t* out, uint32_t out_len, uint32_t* pos) {
  auto* p = static_cast<VmcRecPlayParams*>(r->pvParams);
  // Acknowledged before any check, so even an event dropped below for its length gets its
  // indication.
  VMC_SendDataInd(ch, VMC_CmdFcode(msg));
  if (VMC_CmdLength(msg) <= 16) {
    UT_ErrorLog(LOG_MOD_VMC, "Invalid SYNCDAT/SYNCEOF packet recieved\n");
    return 0;
  }
  int32_t rc = VMC_HandleFrame(msg, &p->stAsm);
  if (rc == -1) return 0;
  if (rc != 0) return rc;
  uint8_t* f = p->stAsm.pucFrame;
  uint32_t n = p->stAsm.uiCollected;
  // The frame now belongs to this function; clearing the pointer keeps the assembler and
  // VMC_FreeRecPlayParams from freeing it again.
  p->stAsm.pucFrame = nullptr;
  if (p->pfnFrame) {
    // The callback may use the frame only until it returns. This path never reports a full buffer,
    // so the buffer does not end such a recording.
    p->pfnFrame(ch->uiConnId, r->ucCmdLevel, 0, f, n, r->uiReqId);
    std::free(f);
    return 0;
  }
  uint32_t need = padded(n);
  // A frame under 8 bytes has no complete header to rewrite, and is treated like one that does not
  // fit.
  if (!out || n < 8 || *pos + need > out_len) {
    std::free(f);
    return 1;
  }
  std::memcpy(out + *pos, f, n);
  std::memset(out + *pos + n, 0, need - n);
  // The stored length includes the padding: a 29-byte frame takes 32 bytes and gets payload 24, so
  // a reader stepping by 8 + payload lands on the next frame.
  uint16_t hdr = static_cast<uint16_t>(need - 8);
  std::memcpy(out + *pos + 6, &hdr, 2);
  *pos += need;
  std::free(f);
  return *pos >= out_len ? 1 : 0;
}

}  // namespace

int32_t VMC_StartRecording(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_StartRecording");
  if (!r) return -68011;
  auto* p = static_cast<VmcRecPlayParams*>(r->pvParams);
  // rp_complete reads the parameters, so a request without them is completed directly.
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  int32_t rc;
  // A null message is the launch; later calls bring responses, events, the terminator or a
  // time-out.
  if (!msg) {
    p->stAsm.bFirst = 1;
    p->uiStep = kFlowSent;
    rc = VMC_SetFlowControl(ch);
    return rc ? rp_complete(ch, r, rc, true) : 0;
  }
  if (VMC_IsTimeoutMessage(msg)) return rp_complete(ch, r, -68006, true);
  switch (p->uiStep) {
    case kFlowSent:
      if (int32_t st = VMC_CheckChnl(ch, msg, 0x9404)) return rp_complete(ch, r, st, true);
      p->uiStep = kModeSent;
      rc = VMC_SetChnlMode(ch, 1, p);
      return rc ? rp_complete(ch, r, rc, true) : 0;
    case kModeSent:
      if (int32_t st = VMC_CheckChnl(ch, msg, 0x9400)) return rp_complete(ch, r, st, true);
      p->uiStep = kRunning;
      start_timer(ch, p, 1);
      return 0;
    case kRunning: {
      if (VMC_IsRecPlayTerminatorMsg(msg)) return rp_stop(ch, r, true);
      // A stop request is noticed when the next message arrives. A data event is still
      // acknowledged, but its speech is not stored.
      if (stop_asked(ch, 1)) {
        if (is_data_event(msg)) VMC_SendDataInd(ch, VMC_CmdFcode(msg));
        return rp_stop(ch, r, true);
      }
      if (!is_data_event(msg)) return rp_complete(ch, r, -68013, true);
      int32_t st = take_event(ch, r, msg, p->pucBuf, p->uiBufLen, &p->uiStored);
      if (st < 0) return rp_complete(ch, r, st, true);
      return st == 1 ? rp_stop(ch, r, true) : 0;
    }
    default:  // kStopSent
      if (VMC_IsRecPlayTerminatorMsg(msg)) return 0;
      // Data already under way can arrive after the stop. It is acknowledged and discarded, mode 0
      // is sent again, and the handler stays in this stage until another kind of message comes.
      if (is_data_event(msg)) {
        VMC_SendDataInd(ch, VMC_CmdFcode(msg));
        rc = VMC_SetChnlMode(ch, 0, p);
        return rc ? rp_complete(ch, r, rc, true) : 0;
      }
      return rp_complete(ch, r, VMC_CheckChnl(ch, msg, 0x9400), true);
  }
}

namespace {

// The frame at the play cursor: its length, or 0 when none is left (fewer
// bytes than a frame, or an empty 8-byte frame).
uint32_t frame_at(const VmcRecPlayParams* p) {
  // The header must lie inside the buffer before its length is read. A frame cut short by the end
  // of the buffer counts as the end of the speech.
  if (p->uiPos + 8 > p->uiBufLen) return 0;
  uint16_t payload;
  std::memcpy(&payload, p->pucBuf + p->uiPos + 6, 2);
  uint32_t n = 8u + payload;
  return payload == 0 || p->uiPos + n > p->uiBufLen ? 0 : n;
}

// The next chunk of the frame at the cursor, or the end when no frame is
// left.
int32_t play_next(VmcChnl* ch, VmcRequest* r) {
  // Called once the mode is accepted and again after each chunk's response, so one chunk is
  // outstanding at a time. A 508-byte frame goes out as 240 and 244 bytes under 0x9402, then 24
  // under 0x9403.
  auto* p = static_cast<VmcRecPlayParams*>(r->pvParams);
  if (p->uiFrameLen && p->uiSent >= p->uiFrameLen) {  // that frame is done
    p->uiPos += padded(p->uiFrameLen);
    p->uiFrameLen = 0;
    VLOG(LOG_MOD_VMC, 2, "BufferLen = %d\n", static_cast<int>(p->uiBufLen - p->uiPos));
  }
  if (!p->uiFrameLen) {
    p->uiFrameLen = frame_at(p);
    p->uiSent = 0;
    if (!p->uiFrameLen) return rp_stop(ch, r, false);
  }
  const uint8_t* at = p->pucBuf + p->uiPos + p->uiSent;
  uint32_t left = p->uiFrameLen - p->uiSent;
  bool first = p->uiSent == 0;
  uint32_t n;
  uint16_t fcode;
  // A first chunk with a payload of up to 232 makes a frame of at most 240 bytes, which fits whole
  // into one command: 8 + 4 + 240 = 252.
  if (first ? p->uiFrameLen - 8 < 233 : left <= 240) {
    fcode = 0x9403;
    n = left;
    VLOG(LOG_MOD_VMC, 2, "StartPlaying:Sending SyncEof Command\n");
  } else {
    fcode = 0x9402;
    n = first ? 240 : 244;
    VLOG(LOG_MOD_VMC, 2, "StartPlaying:Sending SyncDat Command\n");
    VLOG(LOG_MOD_VMC, 2, "Len in Frame = %d Hdr = %d SizeLeft = %d\n", static_cast<int>(p->uiFrameLen),
         static_cast<int>(p->uiSent), static_cast<int>(left));
  }
  // Kept for the running stage, which checks the next response against this code before it sends
  // more.
  p->usLastFcode = fcode;
  p->uiSent += n;
  int32_t rc = VMC_SendData(ch, fcode, at, n, first);
  return rc ? rp_complete(ch, r, rc, false) : 0;
}

// Playing, and converting (playing while the converted frames come back
// as data events, written into the caller's buffer where they were sent).
int32_t play(VmcChnl* ch, GtlMsg* msg, const char* name, bool convert) {
  VmcRequest* r = VMC_NextStep(ch, name);
  if (!r) return -68011;
  auto* p = static_cast<VmcRecPlayParams*>(r->pvParams);
  if (!p || !p->pucBuf) return VMC_CompleteRequest(ch, r, -68004);
  int32_t rc;
  if (!msg) {
    // Only a conversion assembles frames; its first data event must be read as the start of one.
    p->stAsm.bFirst = 1;
    p->uiStep = kModeSent;
    rc = VMC_SetChnlMode(ch, 2, p);
    return rc ? rp_complete(ch, r, rc, false) : 0;
  }
  if (VMC_IsTimeoutMessage(msg)) return rp_complete(ch, r, -68006, false);
  switch (p->uiStep) {
    case kModeSent:
      if (int32_t st = VMC_CheckChnl(ch, msg, 0x9400)) return rp_complete(ch, r, st, false);
      p->uiStep = kRunning;
      start_timer(ch, p, 2);
      return play_next(ch, r);
    case kRunning: {
      if (VMC_IsRecPlayTerminatorMsg(msg)) {
        VLOG(LOG_MOD_VMC, 2, "StartPlaying:VMP_IND_STOP_REC_PLAY\n");
        return rp_stop(ch, r, false);
      }
      if (stop_asked(ch, 2)) return rp_stop(ch, r, false);
      if (convert && is_data_event(msg)) {
        // Unlike in recording, a full output buffer does not stop the run: frames that do not fit
        // are dropped and playing goes on. Events do not advance the sending either; only
        // responses to chunks do.
        int32_t st = take_event(ch, r, msg, p->pucOut, p->uiRoom, &p->uiWritePos);
        return st < 0 ? rp_complete(ch, r, st, false) : 0;
      }
      if (int32_t st = VMC_CheckChnl(ch, msg, p->usLastFcode)) return rp_complete(ch, r, st, false);
      return play_next(ch, r);
    }
    default:  // kStopSent
      if (VMC_IsRecPlayTerminatorMsg(msg)) return 0;
      // A chunk sent before the stop may still be answered. Its response must not be taken for the
      // answer to mode 0, so mode 0 is sent again and the wait goes on.
      if (is_data_resp(msg) || is_data_event(msg)) {
        if (is_data_event(msg)) VMC_SendDataInd(ch, VMC_CmdFcode(msg));
        rc = VMC_SetChnlMode(ch, 0, p);
        return rc ? rp_complete(ch, r, rc, false) : 0;
      }
      return rp_complete(ch, r, VMC_CheckChnl(ch, msg, 0x9400), false);
  }
}

}  // namespace

int32_t VMC_StartPlaying(VmcChnl* ch, GtlMsg* msg) { return play(ch, msg, "VMC_StartPlaying", false); }

int32_t VMC_ConvertHostSpeechData(VmcChnl* ch, GtlMsg* msg) {
  return play(ch, msg, "VMC_ConvertHostSpeechData", true);
}
