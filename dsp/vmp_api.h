// The library's interface conventions: the result codes, the request info
// of asynchronous calls, start and stop (VMP_Init, VMP_Close), the version,
// event callbacks, trace levels, the frame counters, and the common shape
// of every operation (check, build one request, submit it on the channel of
// its level, synchronous or asynchronous completion).
#pragma once

#include <cstdint>

#include "dsp/vmc_engine.h"

enum : int32_t {
  VMP_SUCCESS = 0,
  VMP_ERR_INVALID_DEVICE = -68001,
  VMP_ERR_INVALID_CONN = -68002,
  VMP_ERR_NO_MEMORY = -68003,
  VMP_ERR_INVALID_ARG = -68004,
  VMP_ERR_NULL_PTR = -68005,
  VMP_ERR_TIMEOUT = -68006,
  VMP_ERR_NOT_SUPPORTED = -68007,
  VMP_ERR_DEVICE_EXISTS = -68008,
  VMP_ERR_DMGR = -68009,
  VMP_ERR_BAD_IMAGE = -68010,
  VMP_ERR_FAILED = -68011,
  VMP_ERR_PENDING = -68012,
  VMP_ERR_UNEXPECTED_RESP = -68013,
  VMP_ERR_PREREQUISITE = -68014,
  VMP_ERR_NOT_INITIALIZED = -68015,
  VMP_ERR_DEVICE_STATE = -68016,
  VMP_ERR_DEVICE_NOT_UP = -68017,
  VMP_ERR_NO_DEVICE_IP = -68018,
  VMP_ERR_NO_SRC_UDP = -68019,
  VMP_ERR_NO_DEST = -68020,
  VMP_ERR_NO_IP_HDR = -68022,
  VMP_ERR_CONF = -68023,
  VMP_ERR_DUMP_STATE = -68024,
  VMP_ERR_MEM_INDEX = -68025,
  VMP_ERR_MEM_OFFSET = -68026,
  VMP_ERR_CLOSING = -68027,
  VMP_ERR_NO_SPU = -68029,
  VMP_ERR_NO_RECORDING = -68032,
  VMP_ERR_NO_PLAYING = -68033,
  VMP_ERR_BOOT_MAC = -68034,
  VMP_ERR_BOOT_STEP = -68035,
  VMP_ERR_NOT_READY = -68036,
  VMP_ERR_NOT_VOIP = -68037,
  VMP_ERR_CHECKSUM = -68038,
  VMP_ERR_MASS_ASSIGN = -68039,
  VMP_ERR_NOT_MCE = -68040,
  VMP_ERR_BOOT_ROM = -68041,
  VMP_ERR_ALREADY_OPEN = -68042,
  VMC_DONE_AT_STEP1 = -68043,  // internal only
};

// The optional last argument of every operation: with a callback the call
// is asynchronous.
struct VmpRequestInfo {
  uint32_t uiReqId;
  VmpCompCallback pfnCompCallback;
};

extern int bVmpInitialized_g;
extern const char gstrCurrentVer[];

int32_t VMP_Init();
int32_t VMP_Close();
const char* VMP_GetVersion();
int32_t VMP_RegisterEventCallback(uint32_t id, uint8_t level, VmpEventCallback cb);
int32_t VMP_SetDebugLevel(uint8_t type, uint8_t level);
void VMP_InitStatisticsCounters();
void VMP_PrintStatistics();

// The common shape's steps 1 and 6 to 8 for the operations.
// Not started: prints "<name>: VMP library not initialized." and gives -68015.
int32_t VMP_CheckInit(const char* name);
// A zeroed request (NULL without memory).
VmcRequest* VMP_NewRequest(uint32_t id, uint8_t level, VmcReqHandler handler, void* params);
// Submits on the channel: asynchronous with a callback in the request info
// (the engine owns the request once queued; the result at once), else
// synchronous (the request's final status). A synchronous request is freed
// here unless keep is given, which then receives it for reading its
// response data (free it with VMP_FreeRequest).
int32_t VMP_SubmitRequest(VmcChnl* ch, VmcRequest* req, const VmpRequestInfo* info, VmcRequest** keep = nullptr);
void VMP_FreeRequest(VmcRequest* req);

// Devices: open (no command is sent) and close.
int32_t VMP_OpenDevice(uint32_t dev_id, VmpEventCallback cb);
int32_t VMP_CloseDevice(uint32_t dev_id, uint8_t mode);
struct VmpDevice;
int32_t APPITF_CloseDevice(VmpDevice* dev, uint8_t mode);
