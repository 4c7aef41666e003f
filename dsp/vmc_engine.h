// The request engine: every library operation is a request that queues on a
// channel; each channel has one command outstanding at the media processor.
// The engine launches the head request, sends its commands, matches each
// response to the channel by its 8-bit sequence index, runs the handler's
// next step, enforces the response time-out and completes the request
// (waking a synchronous caller or calling an asynchronous caller back).
//
// Handler protocol (every pfnReqHdlr): take the head request and count the
// step with VMC_NextStep; step 1 (no message) validates, builds and sends;
// step k > 1 checks the response of step k - 1 with VMC_CheckStatus(Multi)
// and sends the next command or completes (iStatus, VMC_DoReqCompletion).
// A handler sets whatever state its next step reads before it sends: the
// response can be handled on the receive thread before the send returns.
// Steps of one channel never run at once: the response path holds the
// channel's handler lock for a step, and so does a launch from a thread
// that holds no other channel's handler lock (the submitter's step 1). A
// time-out or record/play time limit waits for that lock only while its
// timer stands: one that another thread stopped or deleted meanwhile (the
// reply came, the request ended, the channel closed) has no effect.
//
// Requests, parameter blocks and response data are allocated with calloc
// and freed with free.
#pragma once

#include <cstdint>

#include "dsp/gtl_msg.h"

struct UT_List;
struct UT_Sem;
struct UT_Timer;
struct VmpDevice;
struct VmcConf;
struct VmcChnl;
struct VmpEventData;

using VmpCompCallback = void (*)(uint32_t id, uint8_t level, int32_t status, void* data, uint32_t len, uint32_t req_id);
using VmcReqHandler = int32_t (*)(VmcChnl* ch, GtlMsg* msg);
using VmpEventCallback = void (*)(uint32_t code, VmpEventData* data);

struct VmcRequest {
  VmcRequest* pstNext;  // link of the channel's queue
  uint32_t uiId;        // connection, device or conference id
  uint16_t usState;     // step counter: 0 at submission
  GtlMsg* pstWorkMsg;   // kept while its response is awaited; freed at completion (VMC_FreeMsg)
  void* pvParams;       // owned by the request
  void* pvRespData;     // handed to the completion callback
  uint32_t uiRespLen;
  int32_t iStatus;
  UT_Sem* pstCompSem;  // completion signal of a synchronous request
  VmpCompCallback pfnCompCallback;
  uint32_t uiReqId;
  VmcReqHandler pfnReqHdlr;
  uint8_t bLaunched;
  uint8_t ucCmdLevel;  // 0 connection, 1 device, 2 conference
  uint32_t bLaunchedAtSubmit;
  // A copy that a handler submits on another channel names its original
  // and the original's channel: discarding the copy completes the original.
  VmcRequest* pstOrig;
  VmcChnl* pstOrigChnl;
  // Releases what the parameter block holds beyond itself (a timer armed on
  // the channel, a buffer) before the block is freed; may run again.
  void (*pfnFreeParams)(void* params);
};

struct VmcConnIpUdp {
  uint32_t uiDestIp;
  uint16_t usDestUdp;
  uint16_t usSrcUdp;
};

enum : uint16_t { VMC_CONN_VOIP = 2, VMC_CONN_FOIP = 7 };
enum : uint32_t { VMC_CHNL_CLOSING = 3 };
enum : uint32_t { VMC_PART_TDM = 0, VMC_PART_IP = 1, VMC_PART_NONE = 2 };

struct VmcChnl {
  uint32_t uiConnId;
  VmpDevice* pstDev;
  VmpEventCallback pfnEventCallback;
  uint16_t usConnType;  // 2 VoIP, 7 FoIP
  uint32_t uiState;     // 3 closing: only the destroy request is accepted
  uint16_t usMspChnl;   // 0xFFFF: the device channel
  uint16_t usTimeSlot;
  void* pvParams;  // VmpVoipParams or VmpFoipParams, owned by the channel
  UT_List* pstReqList;
  UT_Sem* pstIndexSem;
  UT_Sem* pstReqListSem;
  UT_Timer* pstRespTimer;
  uint8_t ucSeqIndex;  // the index the next response must carry: 1..255
  VmcConnIpUdp stConnIpUdp;
  uint32_t bIpHdrSet;
  uint32_t uiPartSide;
  VmcConf* pstConf;
  uint32_t uiRecPlayMode;  // 0 idle, 1 recording, 2 playing
  uint32_t auiRecPlayCnt[4];
  UT_Sem* pstRecPlaySem;
  UT_Sem* pstHdlrSem;  // serialises the head request's steps
  int iUsers;          // submissions under way on it (under the engine's lock)
};

// Library frame counters, each under the record's semaphore.
struct VmpStat {
  UT_Sem* pstSem;
  uint32_t api_frames_received;
  uint32_t api_error_frames_received;
  uint32_t vmp_frames_completed;
  uint32_t api_frames_sent;
  uint32_t vmp_frames_queued;
};
extern VmpStat vmp_stat;
enum VmpStatField { kStatReceived, kStatErrorReceived, kStatCompleted, kStatSent, kStatQueued };
void VMC_CountStat(VmpStatField f, int delta);
uint32_t VMC_ReadStat(VmpStatField f);

extern VmpEventCallback pfnEventCallback_g;

// The application's hooks (the library calls up only through these):
// every response and alert message with a FIFO, before the library's own
// handling (non-zero: the application's direct-command waiter took it, and
// the engine does not treat it as a response); and the media processor's
// link state (1 up, 0 down).
using VmcGtlReadHook = int (*)(uint32_t dev_id, GtlMsg* msg);
using VmcLinkHook = void (*)(uint8_t status);
extern VmcGtlReadHook pfnGtlReadHook_g;
extern VmcLinkHook pfnLinkHook_g;
void VMC_SetGtlReadHook(VmcGtlReadHook h);
void VMC_SetLinkHook(VmcLinkHook h);

// Test seam: called on the timer thread as a time-out or a record/play
// terminator is about to take its channel's locks (index, then step).
using VmcTimerLockHook = void (*)(VmcChnl* ch);
void VMC_SetTimerLockHook(VmcTimerLockHook h);
// Test seam: called as a request is submitted, before its channel is used.
using VmcSubmitHook = void (*)(VmcChnl* ch);
void VMC_SetSubmitHook(VmcSubmitHook h);

int32_t VMC_Init();
int32_t VMC_Close();
int32_t VMC_RegisterEventCallback(uint32_t id, uint8_t level, VmpEventCallback cb);

int32_t VMC_ProcessRequest(VmcChnl* ch, VmcRequest* req);
// Frees the request with its parameter block (released first) and its
// response data.
void VMC_FreeRequest(VmcRequest* req);
void VMC_ProcessResponse(uint32_t dev_id, GtlMsg* msg);
void VMC_DoReqCompletion(VmcChnl* ch, VmcRequest* req, int launch_next);
int32_t VMC_SendMSPReq(VmcChnl* ch, GtlMsg* msg);
int32_t VMC_SendIndToMsp(VmcChnl* ch, GtlMsg* msg);
// Arms the channel's response timer afresh: the response time-out runs
// for what the request awaits next (a response, an event).
void VMC_StartRespTimer(VmcChnl* ch);
void VMC_RespTimeoutHdlr(void* ch);
int VMC_IsTimeoutMessage(const GtlMsg* msg);
int VMC_IsRecPlayTerminatorMsg(const GtlMsg* msg);
// The record and play parameter blocks begin with their time-limit timer.
void VMC_RecPlayTerminator(void* ch);
int32_t VMC_CheckStatus(const GtlMsg* msg, uint16_t ch, uint8_t cls, uint8_t type, uint16_t fcode);
int32_t VMC_CheckStatusMulti(VmcChnl* ch, const GtlMsg* sent, const GtlMsg* rcvd);
VmcChnl* VMC_InitChannel(VmpDevice* dev, uint16_t msp_chnl, VmcChnl* tmpl);
void VMC_CloseChnl(VmcChnl* ch);
// The supervisor command that allows several commands per message.
int32_t VMC_EnableMultiCmds(VmcChnl* ch, int enable);

// Handler protocol, completion: sets the request's status, completes it
// (launching the next one) and gives what the handler returns: -68043 for a
// success within step 1 of an asynchronous request launched at submission
// (no callback follows; the submitter gets 0), else the status itself, so
// that a failure in step 1 reaches the submitter as the failure it is.
int32_t VMC_CompleteRequest(VmcChnl* ch, VmcRequest* req, int32_t status);

// Handler protocol, step 2: the head request with its step counted, or NULL
// (the queue is empty: logs "<name>: Request list empty\n"; the handler
// returns -68011).
VmcRequest* VMC_NextStep(VmcChnl* ch, const char* name);

// A message and its zeroed FIFO of fifo_bytes plus the terminator, as one
// allocation; VMC_FreeMsg frees both.
GtlMsg* VMC_AllocMsg(uint32_t fifo_bytes);
void VMC_FreeMsg(GtlMsg* msg);

// Handlers of other parts of the library that the engine and the event
// path name.
int32_t VMC_DestroyConnection(VmcChnl* ch, GtlMsg* msg);
int32_t VMC_SwitchToT38(VmcChnl* ch, GtlMsg* msg);
