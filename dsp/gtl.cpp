// The generic transport layer: device enumeration, the device list, the
// adapter table and the routing of device operations.
#include "dsp/gtl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "board/bsp.h"
#include "dsp/ut_sarray.h"
#include "platform/log.h"

// ROW(n) describes device n on eth0 with boot needed, device type 0 and the default channel count,
// and n is added to the last byte of the DSP MAC: ROW(3) gives id 3 and a MAC ending in 0x58. Both
// macros are undefined after the table, so their short names don't reach later code.
#define HOSTMAC {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda}
#define ROW(n) {nullptr, GTL_ITF_MCE, n, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55 + n}, HOSTMAC, "eth0", 1}

// The table is writable because enumeration fills in pstNext and aucHostMac. Device 0 differs from
// the macro rows: no boot, eth1 and its own DSP MAC. The HOSTMAC value stays in a row only while
// no lookup of its interface has succeeded.
UsrDevRow astMCEUserData[kUsrDevRows] = {
    {nullptr, GTL_ITF_MCE, 0, 0, 0, 1, 0, {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e}, HOSTMAC, "eth1", 1},
    ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8), ROW(9),
};
#undef ROW
#undef HOSTMAC

// A row with a null pfnStart ends the table, and GTL_Init counts up to it. A new adapter goes
// before that row. pstOps is filled by GTL_Init and freed by GTL_Shutdown.
GtlAdapter astItfList[] = {
    {GTL_ITF_MCE, TETH_Init, nullptr},
    {0, nullptr, nullptr},
};
uint32_t uiMaxInterfaces_g = 0;
int bGtlInit = 0;
uint32_t stGtlConfigData = 0;
// Owns the entries. pstDeviceList holds pointers into this array, so it must not be moved or
// reallocated while the list is in use.
GtlDevEntry* pastDevList = nullptr;
UT_SortedArray* pstDeviceList = nullptr;
UsrDevRow* pstDeviceHeader_g = nullptr;
UsrDevRow* pstUsrDeviceList_g = nullptr;

// Only the low 8 bits of the type count: 0 and 1 give 400 channels, 2 gives 256 and anything
// higher gives 0. For example, 0x102 is treated as 2 and gives 256.
uint16_t GetDefaultMaxChnls(uint32_t dev_type) {
  uint8_t t = static_cast<uint8_t>(dev_type);
  if (t == 2) return 256;
  if (t >= 3) return 0;
  return 400;
}

int GetHostMac(const char* ifname, uint8_t mac[6]) {
  if (!ifname || !mac) {
    UT_ErrorLog(LOG_MOD_GTL, "GetHostMac: EthName/pcHostMacAddr passed to the function is NULL\n");
    return -1;
  }
  // A result of -1 is logged with errno, so no other call may come between the lookup and that
  // log. Other non-zero results are logged without it, and the caller sees -1 for both.
  int rc = bsp::if_hwaddr(ifname, mac);
  if (rc == -1) {
    UT_ErrorLog(LOG_MOD_GTL, "GetHostMac: Socket:%s errno = %d", ifname, errno);
    return -1;
  }
  if (rc != 0) {
    UT_ErrorLog(LOG_MOD_GTL, "GetHostMac: IOCTL:%s", ifname);
    return -1;
  }
  return 0;
}

// Returns the static table itself as a linked list, so the caller must not free it. A later call
// rebuilds the same links and looks the MACs up again.
UsrDevRow* USR_QueryDeviceEnumerate() {
  for (int i = 0; i < kUsrDevRows; i++) astMCEUserData[i].pstNext = i + 1 < kUsrDevRows ? &astMCEUserData[i + 1] : nullptr;
  for (auto& r : astMCEUserData) {
    // The lookup goes into a local buffer, so a failure leaves the row's MAC untouched: the
    // table's default, or the address an earlier call found.
    uint8_t mac[6];
    if (GetHostMac(r.pcItfName, mac) == 0)
      std::memcpy(r.aucHostMac, mac, 6);
    else
      VLOG(LOG_MOD_APPDSP, 4, "GetHostMac returned FAILURE so using default HostMAC\n");
    const uint8_t* m = r.aucHostMac;
    std::printf("Devid = %d Host Mac = %x %x %x %x %x %x ", static_cast<int>(r.ulDevId), m[0], m[1], m[2], m[3], m[4],
                m[5]);
  }
  return &astMCEUserData[0];
}

namespace {

GtlDevEntry* find(uint32_t dev_id) { return static_cast<GtlDevEntry*>(UT_SearchElement(dev_id, pstDeviceList)); }

// pvItfInfo is a void pointer, so ulItfType must pick the real type before delete. An entry that
// was never filled is zeroed and reads as MCE with a null pointer, which frees nothing. The entry
// itself belongs to the pastDevList array.
void free_entry(GtlDevEntry* e) {
  if (!e) return;
  if (e->ulItfType == GTL_ITF_MCE) {
    auto* m = static_cast<MceItfInfo*>(e->pvItfInfo);
    if (m) delete[] m->pcItfName;
    delete m;
  } else if (e->ulItfType == GTL_ITF_PCI) {
    auto* p = static_cast<PciItfInfo*>(e->pvItfInfo);
    if (p) delete[] p->pcName;
    delete p;
  }
  e->pvItfInfo = nullptr;
}

// Holds up to 16 characters and the terminating zero; longer names are cut. A null name gives an
// empty string, since the buffer starts zeroed, so a null result means only that the allocation
// failed. The caller owns the copy.
char* copy_name(const char* s) {
  auto* c = new (std::nothrow) char[17]();
  if (c && s) std::snprintf(c, 17, "%s", s);
  return c;
}

// Frees the enumerated entries and the device list.
void free_lists() {
  for (uint32_t i = 0; i < stGtlConfigData && pastDevList; i++) free_entry(&pastDevList[i]);
  delete[] pastDevList;
  pastDevList = nullptr;
  UT_DeleteSortedArray(pstDeviceList);
  pstDeviceList = nullptr;
  stGtlConfigData = 0;
}

}  // namespace

// Builds the layer in order: count adapters, enumerate rows, copy each row into a GtlDevEntry,
// index the entries by device id, then start the adapters with the read callback. The other GTL
// calls are refused until bGtlInit is set at the end.
int32_t GTL_Init(GtlReadCallback cb) {
  // Counting starts at 1, so row 0 is taken to be a real adapter. With the present table, row 1
  // has no pfnStart and the count stays 1.
  uiMaxInterfaces_g = 1;
  while (astItfList[uiMaxInterfaces_g].pfnStart) uiMaxInterfaces_g++;
  VLOG(LOG_MOD_GTL, 1, "GTL_Init: Number of Interfaces = %d\n", static_cast<int>(uiMaxInterfaces_g));
  if (bGtlInit) {
    UT_ErrorLog(LOG_MOD_GTL, "GTL already initialized\n");
    return GTL_ERR_STARTED;
  }
  if (!cb) {
    UT_ErrorLog(LOG_MOD_GTL, " GTL Call back is NULL\n");
    return GTL_ERR_NULL;
  }
  UsrDevRow* rows = USR_QueryDeviceEnumerate();
  pstDeviceHeader_g = pstUsrDeviceList_g = rows;
  if (!rows) {
    UT_ErrorLog(LOG_MOD_GTL, "Error while getting Device Configuration\n");
    return GTL_ERR_NOCONF;
  }
  uint32_t count = 0;
  for (UsrDevRow* r = rows; r; r = r->pstNext) count++;
  stGtlConfigData = count;
  // The entries are value-initialised, so each device starts closed, with a null handle and null
  // interface information.
  pastDevList = new (std::nothrow) GtlDevEntry[count]();
  if (!pastDevList) {
    UT_ErrorLog(LOG_MOD_GTL, " GTL_Init : Memory Alloc error while creating device list\n");
    return GTL_ERR_NOMEM;
  }
  uint32_t i = 0;
  for (UsrDevRow* r = rows; r; r = r->pstNext, i++) {
    GtlDevEntry& e = pastDevList[i];
    e.ulDevId = r->ulDevId;
    e.ulItfType = r->ulItfType;
    e.ulBootNeeded = r->ulBootNeeded;
    e.ucDevType = static_cast<uint8_t>(r->ulDevType);
    // The row's own usChnls counts only when ulUseDefaultChnls is 0. The table rows all ask for
    // the default with type 0, so each gets 400 channels.
    e.usChnls = r->ulUseDefaultChnls ? GetDefaultMaxChnls(r->ulDevType) : r->usChnls;
    if (r->ulItfType == GTL_ITF_PCI) {
      VLOG(LOG_MOD_GTL, 1, "Adding a PCI device %d\n", static_cast<int>(r->ulDevId));
      auto* p = new (std::nothrow) PciItfInfo{copy_name(r->pcItfName), e.usChnls};
      if (!p || !p->pcName) {
        UT_ErrorLog(LOG_MOD_GTL, " GTL_Init : Memory Alloc error\n");
        return GTL_ERR_NOMEM;
      }
      e.pvItfInfo = p;
    } else if (r->ulItfType == GTL_ITF_MCE) {
      VLOG(LOG_MOD_GTL, 1, "Adding a MCE device %d\n", static_cast<int>(r->ulDevId));
      auto* m = new (std::nothrow) MceItfInfo{};
      // The name is copied because free_entry later releases it with delete[], which must not be
      // done to the table's string literals.
      const char* name = m ? copy_name(r->pcItfName) : nullptr;
      if (!m || !name) {
        delete m;
        UT_ErrorLog(LOG_MOD_GTL, " GTL_Init : Memory Alloc error\n");
        return GTL_ERR_NOMEM;
      }
      std::memcpy(m->aucDspMac, r->aucDspMac, 6);
      std::memcpy(m->aucHostMac, r->aucHostMac, 6);
      m->ulAckRequired = r->ulAckRequired;
      m->usMaxChnls = e.usChnls;
      m->pcItfName = name;
      e.pvItfInfo = m;
    } else {
      return GTL_ERR_ITF;
    }
  }
  pstDeviceList = UT_CreateSortedArray(count);
  for (i = 0; i < count && pstDeviceList; i++) {
    GtlDevEntry& e = pastDevList[i];
    e.iAdapter = -1;
    // The bound keeps the end row out of the search: its ulItfType is 0, the same value as
    // GTL_ITF_MCE, and it would otherwise match MCE devices. If several adapters had the same
    // type, the last would win.
    for (uint32_t a = 0; a < uiMaxInterfaces_g; a++)
      if (astItfList[a].ulItfType == e.ulItfType) e.iAdapter = static_cast<int32_t>(a);
    VLOG(LOG_MOD_GTL, 1, "GTL_Init: Adding Device(DevId %u,Itftype %d) to devlist\n", e.ulDevId,
         static_cast<int>(e.ulItfType));
    // A device without an adapter stays in pastDevList but is not indexed, so operations on it
    // answer GTL_ERR_NODEV.
    if (e.iAdapter < 0) continue;
    UT_SortedItem item{e.ulDevId, &e};
    if (UT_AddElement(pstDeviceList, &item) != 0) UT_ErrorLog(LOG_MOD_GTL, " GTL_Init : ERROR while adding device\n");
  }
  if (!pstDeviceList) UT_ErrorLog(LOG_MOD_GTL, " GTL_Init : Memory Alloc error while creating device list\n");
  int32_t rc = 0;
  for (uint32_t a = 0; a < uiMaxInterfaces_g; a++) {
    // The record starts zeroed, so an operation the adapter doesn't set stays null. The routing
    // functions test for that before calling.
    astItfList[a].pstOps = new (std::nothrow) GtlAdapterOps{};
    if (!astItfList[a].pstOps) return GTL_ERR_NOMEM;
    rc = astItfList[a].pfnStart(cb, astItfList[a].pstOps);
    if (rc < 0) {
      delete astItfList[a].pstOps;
      astItfList[a].pstOps = nullptr;
      UT_ErrorLog(LOG_MOD_GTL, "Failed to initialize GTL Adapter\n");
      free_lists();  // nothing is left half made
      return rc;
    }
  }
  if (rc == 0) bGtlInit = 1;
  return rc;
}

namespace {

// The common checks of a device operation: the layer started, then the
// device enumerated. Returns 0 and the entry, or the code.
int32_t device_of(const char* op, uint32_t dev_id, GtlDevEntry** e) {
  // This test comes first because the device list exists only once the layer has been initialised.
  if (!bGtlInit) {
    UT_ErrorLog(LOG_MOD_GTL, "%s : GTL not initialized\n", op);
    return GTL_ERR_NOT_STARTED;
  }
  *e = find(dev_id);
  if (!*e) {
    UT_ErrorLog(LOG_MOD_GTL, "%s: Device %d does not exist\n", op, static_cast<int>(dev_id));
    return GTL_ERR_NODEV;
  }
  return 0;
}

// iAdapter may be -1, which must not be used as an index. Callers take a null result as an adapter
// failure.
GtlAdapterOps* ops_of(const GtlDevEntry* e) { return e->iAdapter >= 0 ? astItfList[e->iAdapter].pstOps : nullptr; }

}  // namespace

// Hands the adapter the device's interface information and boot flag, and keeps the handle it
// returns for later write, reset and close calls.
int32_t GTL_Open(uint32_t dev_id) {
  GtlDevEntry* e;
  if (int32_t rc = device_of("GTL_Open", dev_id, &e)) return rc;
  if (e->ulOpen) {
    UT_ErrorLog(LOG_MOD_GTL, "GTL_Open: Device %d is already open\n", static_cast<int>(dev_id));
    return GTL_ERR_OPEN;
  }
  GtlAdapterOps* ops = ops_of(e);
  void* h = nullptr;
  // A missing operation and any non-zero adapter result both become GTL_ERR_ADAPTER. The entry is
  // changed only after success, so a failed open can be tried again.
  if (!ops || !ops->open || ops->open(dev_id, e->pvItfInfo, &h, e->ulBootNeeded) != 0) {
    UT_ErrorLog(LOG_MOD_GTL, "GTL_Open: Error opening Device %d\n", static_cast<int>(dev_id));
    return GTL_ERR_ADAPTER;
  }
  e->pvHandle = h;
  e->ulOpen = 1;
  VLOG(LOG_MOD_GTL, 1, "GTL_Open: Opened Device %d successfully\n", static_cast<int>(dev_id));
  return 0;
}

int32_t GTL_Close(uint32_t dev_id) {
  GtlDevEntry* e;
  if (int32_t rc = device_of("GTL_Close", dev_id, &e)) return rc;
  if (!e->ulOpen) {
    UT_ErrorLog(LOG_MOD_GTL, "GTL_Close: Device %d is already closed\n", static_cast<int>(dev_id));
    return GTL_ERR_NOT_OPEN;
  }
  GtlAdapterOps* ops = ops_of(e);
  // On failure the handle and ulOpen are kept, so the device still counts as open and the close
  // can be repeated.
  if (!ops || !ops->close || ops->close(e->pvHandle) != 0) {
    UT_ErrorLog(LOG_MOD_GTL, "GTL_Close: Error closing Device %d\n", static_cast<int>(dev_id));
    return GTL_ERR_ADAPTER;
  }
  e->pvHandle = nullptr;
  e->ulOpen = 0;
  VLOG(LOG_MOD_GTL, 1, "GTL_Close: Closed Device %d successfully\n", static_cast<int>(dev_id));
  return 0;
}

// Does not look at ulOpen, unlike close and write: for a closed device the adapter's reset is
// called with a null handle.
int32_t GTL_Reset(uint32_t dev_id) {
  GtlDevEntry* e;
  if (int32_t rc = device_of("GTL_Reset", dev_id, &e)) return rc;
  GtlAdapterOps* ops = ops_of(e);
  if (!ops || !ops->reset || ops->reset(e->pvHandle) != 0) {
    UT_ErrorLog(LOG_MOD_GTL, "GTL_Reset: Error resetting Device %d\n", static_cast<int>(dev_id));
    return GTL_ERR_ADAPTER;
  }
  VLOG(LOG_MOD_GTL, 1, "GTL_Close: Reset on  Device %d successful\n", static_cast<int>(dev_id));
  return 0;
}

int32_t GTL_Write(uint32_t dev_id, GtlMsg* msg) {
  // The pointer is tested only once the layer is started, so a null message before GTL_Init gives
  // GTL_ERR_NOT_STARTED rather than GTL_ERR_NULL.
  if (bGtlInit && !msg) {
    UT_ErrorLog(LOG_MOD_GTL, " GTL_Write : The message pointer is NULL \n");
    return GTL_ERR_NULL;
  }
  GtlDevEntry* e;
  if (int32_t rc = device_of("GTL_Write", dev_id, &e)) return rc;
  if (!e->ulOpen) {
    UT_ErrorLog(LOG_MOD_GTL, "GTL_Write: Device %d is not open\n", static_cast<int>(dev_id));
    return GTL_ERR_NOT_OPEN;
  }
  GtlAdapterOps* ops = ops_of(e);
  if (!ops || !ops->write || ops->write(e->pvHandle, msg) != 0) {
    UT_ErrorLog(LOG_MOD_GTL, "GTL_Write: Error writing to device %d\n", static_cast<int>(dev_id));
    return GTL_ERR_ADAPTER;
  }
  return 0;
}

int32_t GTL_QueryInterface(uint32_t dev_id, GtlItfDesc* desc) {
  if (bGtlInit && (!desc || !desc->pvItfInfo)) {
    UT_ErrorLog(LOG_MOD_GTL, " GTL_QueryInterface : The interface pointer is NULL \n");
    return GTL_ERR_NULL;
  }
  GtlDevEntry* e;
  if (int32_t rc = device_of("GTL_QueryInterface", dev_id, &e)) return rc;
  desc->ulItfType = e->ulItfType;
  desc->ulBootNeeded = e->ulBootNeeded;
  // The device's type decides how many bytes are written, so the caller's buffer must fit that
  // type. The copy is shallow: the name pointer inside it still belongs to the device list and
  // dangles after GTL_Shutdown.
  if (e->ulItfType == GTL_ITF_MCE)
    std::memcpy(desc->pvItfInfo, e->pvItfInfo, sizeof(MceItfInfo));
  else
    std::memcpy(desc->pvItfInfo, e->pvItfInfo, sizeof(PciItfInfo));
  desc->ucDevType = e->ucDevType;
  desc->usChnls = e->usChnls;
  VLOG(LOG_MOD_GTL, 1, "GTL_QueryInterface : EXIT DevId %d,ItfType %d\n", static_cast<int>(dev_id),
       static_cast<int>(e->ulItfType));
  return 0;
}

// Works in the reverse order of GTL_Init: devices, adapters, then lists. Clearing bGtlInit last
// lets GTL_Init run again.
int32_t GTL_Shutdown() {
  if (!bGtlInit) {
    UT_ErrorLog(LOG_MOD_GTL, "GTL_Shutdown : GTL not initialized\n");
    return GTL_ERR_NOT_STARTED;
  }
  // Handles of devices still open go back to their adapter first.
  for (uint32_t i = 0; i < stGtlConfigData; i++) {
    GtlDevEntry& e = pastDevList[i];
    GtlAdapterOps* ops = ops_of(&e);
    // This must come before the loop below, which deletes the operation tables that close is
    // called through. The result is ignored, so one failing device doesn't stop the shutdown.
    if (e.ulOpen && ops && ops->close) ops->close(e.pvHandle);
    e.ulOpen = 0;
  }
  for (uint32_t a = 0; a < uiMaxInterfaces_g; a++) {
    if (astItfList[a].pstOps && astItfList[a].pstOps->shutdown) astItfList[a].pstOps->shutdown();
    delete astItfList[a].pstOps;
    astItfList[a].pstOps = nullptr;
  }
  free_lists();
  bGtlInit = 0;
  return 0;
}
