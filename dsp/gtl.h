// The generic transport layer: the device enumeration (a fixed table of the
// program completed with the host interfaces' MACs), the device list sorted
// by device id, the transport adapters (one: MCE), and the routing of open,
// close, reset, query and write calls of a device to its adapter.
#pragma once

#include <cstdint>

#include "dsp/gtl_msg.h"
#include "dsp/teth.h"

struct UT_SortedArray;

// One row of the program's device table.
struct UsrDevRow {
  UsrDevRow* pstNext;
  uint32_t ulItfType;  // 0 MCE, 1 PCI
  uint32_t ulDevId;
  uint32_t ulBootNeeded;
  uint32_t ulDevType;
  uint32_t ulUseDefaultChnls;
  uint16_t usChnls;  // used when ulUseDefaultChnls is 0
  uint8_t aucDspMac[6];
  uint8_t aucHostMac[6];
  const char* pcItfName;
  uint32_t ulAckRequired;
};
constexpr int kUsrDevRows = 10;
extern UsrDevRow astMCEUserData[kUsrDevRows];

// The PCI interface information (no adapter in this system).
struct PciItfInfo {
  const char* pcName;
  uint16_t usChnls;
};

// A device of the enumeration.
struct GtlDevEntry {
  uint32_t ulDevId;
  uint32_t ulItfType;
  int32_t iAdapter;  // row of astItfList, -1 when none matches
  uint32_t ulBootNeeded;
  uint32_t ulOpen;
  uint16_t usChnls;
  uint8_t ucDevType;
  void* pvItfInfo;  // MceItfInfo or PciItfInfo
  void* pvHandle;   // the adapter's handle while open
};

struct GtlAdapter {
  uint32_t ulItfType;
  int32_t (*pfnStart)(GtlReadCallback, GtlAdapterOps*);
  GtlAdapterOps* pstOps;
};

// What GTL_QueryInterface reports (the caller's record and buffer).
struct GtlItfDesc {
  uint32_t ulItfType;
  uint32_t ulBootNeeded;
  void* pvItfInfo;  // the caller's buffer: sizeof(MceItfInfo) or sizeof(PciItfInfo)
  uint8_t ucDevType;
  uint16_t usChnls;
};

enum : uint32_t { GTL_ITF_MCE = 0, GTL_ITF_PCI = 1, GTL_ITF_POS = 2 };

// Error codes of the layer.
enum : int32_t {
  GTL_ERR_NODEV = -66001,
  GTL_ERR_NOMEM = -66003,
  GTL_ERR_NULL = -66005,
  GTL_ERR_ADAPTER = -66008,
  GTL_ERR_STARTED = -66009,
  GTL_ERR_OPEN = -66011,
  GTL_ERR_NOT_OPEN = -66012,
  GTL_ERR_NOT_STARTED = -66014,
  GTL_ERR_ITF = -66016,
  GTL_ERR_NOCONF = -66017,
};

extern GtlAdapter astItfList[];
extern uint32_t uiMaxInterfaces_g;
extern int bGtlInit;
extern uint32_t stGtlConfigData;  // number of enumerated devices
extern GtlDevEntry* pastDevList;
extern UT_SortedArray* pstDeviceList;
extern UsrDevRow* pstDeviceHeader_g;
extern UsrDevRow* pstUsrDeviceList_g;

int32_t GTL_Init(GtlReadCallback cb);
int32_t GTL_Open(uint32_t dev_id);
int32_t GTL_Close(uint32_t dev_id);
int32_t GTL_QueryInterface(uint32_t dev_id, GtlItfDesc* desc);
int32_t GTL_Reset(uint32_t dev_id);
int32_t GTL_Write(uint32_t dev_id, GtlMsg* msg);
int32_t GTL_Shutdown();
UsrDevRow* USR_QueryDeviceEnumerate();
int GetHostMac(const char* ifname, uint8_t mac[6]);
uint16_t GetDefaultMaxChnls(uint32_t dev_type);
