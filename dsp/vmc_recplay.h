// Recording and playing speech through the host: the data commands and
// events of a connection's channel ("SyncDat" 0x9402, "SyncEof" 0x9403),
// their builders, the frame assembler, the three request handlers and the
// interface calls that submit them.
//
// Stored frames: an 8-byte header whose u16 at byte 6 is the payload
// length, then the payload; a frame occupies 8 + payload bytes, padded to a
// multiple of 4 when stored.
#pragma once

#include <cstdint>

#include "dsp/mspcmds.h"
#include "dsp/vmp_api.h"

struct UT_Timer;

// Called with each recorded frame when the caller asked for frames.
using VmpFrameCallback = void (*)(uint32_t conn_id, uint8_t level, int32_t status, uint8_t* frame, uint32_t len,
                                  uint32_t req_id);

// The frame being assembled from data events.
struct VmcFrameAsm {
  uint32_t uiCollected;
  uint32_t uiRoom;  // bytes the frame was announced with (payload + 8)
  uint8_t bFirst;   // the next event starts a frame
  uint8_t* pucFrame;
};

// The request's parameters; the timer comes first (the engine's terminator
// stops it).
struct VmcRecPlayParams {
  UT_Timer* pstTimer;
  uint8_t ucMediaHost, ucCoding, ucSpare, ucSrcType;
  uint32_t uiTimeLimit;  // seconds
  uint8_t ucDevCodec;
  uint8_t* pucBuf;
  uint32_t uiBufLen;
  uint32_t uiSpare;
  uint32_t uiRoom;  // conversion: room for the converted speech
  VmpFrameCallback pfnFrame;
  uint8_t bOwnBuf;  // a private copy, released at completion
  uint8_t* pucOut;  // conversion: the caller's buffer, which receives the converted frames
  // work
  uint32_t uiStep;       // the handler's own stage
  uint32_t uiStored;     // recording: bytes stored in the buffer
  uint32_t uiPos;        // playing: offset of the frame being sent
  uint32_t uiFrameLen;   // playing: 8 + payload of that frame
  uint32_t uiSent;       // playing: bytes of it sent
  uint16_t usLastFcode;  // playing: the data command awaited
  uint32_t uiWritePos;   // conversion: where the next converted frame goes
  VmcFrameAsm stAsm;
};

// Releases what the parameters hold: the timer, the frame being assembled,
// the private buffer (each once). The request's pfnFreeParams.
void VMC_FreeRecPlayParams(void* params);

// ---- builders ----
int32_t VMC_SetFlowControl(VmcChnl* ch);
int32_t VMC_SetMediaHost(VmcChnl* ch, uint8_t host);
int32_t VMC_SetChnlMode(VmcChnl* ch, uint8_t mode, const VmcRecPlayParams* p);
// One chunk of a frame: first chunks start with two 0 words.
int32_t VMC_SendData(VmcChnl* ch, uint16_t fcode, const uint8_t* bytes, uint32_t n, bool first);
int32_t VMC_SendDataInd(VmcChnl* ch, uint16_t fcode);

// Adds one data event to the frame: -1 the frame goes on, 0 complete,
// -68003 no memory, -68004 an event that does not fit its announced size.
int32_t VMC_HandleFrame(const GtlMsg* ev, VmcFrameAsm* a);

// ---- handlers ----
int32_t VMC_StartRecording(VmcChnl* ch, GtlMsg* msg);
int32_t VMC_StartPlaying(VmcChnl* ch, GtlMsg* msg);
int32_t VMC_ConvertHostSpeechData(VmcChnl* ch, GtlMsg* msg);

// ---- interface calls ----
int32_t VMP_StartRecording(uint32_t conn_id, uint8_t media_host, uint8_t coding, uint8_t src_type, uint32_t limit,
                           uint8_t* buf, uint32_t len, VmpFrameCallback cb, const VmpRequestInfo* info);
int32_t VMP_StopRecording(uint32_t conn_id);
int32_t VMP_StartPlaying(uint32_t conn_id, uint8_t media_host, uint8_t coding, uint8_t src_type, uint32_t limit,
                         const uint8_t* buf, uint32_t len, const VmpRequestInfo* info);
int32_t VMP_StopPlaying(uint32_t conn_id);
int32_t VMP_ConvertHostSpeechData(uint32_t conn_id, uint8_t* buf, uint32_t len, uint8_t coding, uint32_t value,
                                  uint32_t room, uint8_t dev_codec, const VmpRequestInfo* info);
