// The MCE raw-Ethernet transport: the only code that talks to the board's
// media-control socket. Registers each media-processor device with the
// driver, turns every outgoing GTL message into the driver's per-command
// records and runs the receive thread that turns incoming records back into
// a GTL message for the generic transport's read callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/gtl_msg.h"

struct UT_Thread;

// MCE interface information of a device (built by the generic transport).
struct MceItfInfo {
  uint8_t aucDspMac[6];
  uint8_t aucHostMac[6];
  uint32_t ulAckRequired;
  uint16_t usMaxChnls;
  const char* pcItfName;  // host interface, at most 16 characters
};

using GtlReadCallback = void (*)(uint32_t dev_id, GtlMsg* msg);

// An adapter's operations, in slot order.
struct GtlAdapterOps {
  int32_t (*open)(uint32_t dev_id, void* itf_info, void** handle, uint32_t boot_needed);
  int32_t (*close)(void* handle);
  int32_t (*reset)(void* handle);
  int32_t (*write)(void* handle, GtlMsg* msg);
  int32_t (*shutdown)();
};

// Error codes of the transport.
enum : int32_t {
  TETH_ERR_START = -69001,      // socket or receive thread cannot be created
  TETH_ERR_CLOSE = -69002,      // socket cannot be closed
  TETH_ERR_STARTED = -69003,    // already started
  TETH_ERR_NOT_STARTED = -69004,
  TETH_ERR_NULL = -69005,       // NULL callback or table; NULL or invalid message
  TETH_ERR_TABLE = -69006,      // device cannot be entered in the device table
  TETH_ERR_IFMAC = -69007,      // host MAC unreadable, or the device option refused
  TETH_ERR_NOMEM = -69008,
  TETH_ERR_NOMAC = -69009,      // MAC not in the device table
};

extern std::atomic<int> iSockFd_g;
extern std::atomic<int> startedEncaps;
extern std::atomic<int> bStartedCbThread_g;
extern UT_Thread* pstCbThread_g;
extern GtlReadCallback gtl_read_cb;

int32_t TETH_Init(GtlReadCallback cb, GtlAdapterOps* ops);
int32_t TETH_Open(uint32_t dev_id, void* itf_info, void** handle, uint32_t boot_needed);
int32_t TETH_Close(void* handle);
int32_t TETH_Reset(void* handle);
int32_t TETH_Write(void* handle, GtlMsg* msg);
int32_t TETH_Shutdown();
int TETH_GetInterfaceMac(const char* ifname, uint8_t mac[6]);
void* TETH_RcvThread(void*);
void TETH_RcvHandler(int sock);
void TETH_PrintMceMsg(const uint8_t* record);
void print_devinfo(const MceItfInfo* info);

// The device table: DSP MAC -> device id.
int32_t add_eth_deviceId(const MceItfInfo* info, uint32_t dev_id);
int32_t eth_deviceId_lookup(const uint8_t mac[6], uint32_t* dev_id);
void rem_all_devices();
// Bucket of a MAC in the 1024-bucket table.
uint32_t teth_bucket(const uint8_t mac[6]);
