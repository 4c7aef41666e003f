// The device, channel and conference manager.
#include "dsp/dmgr.h"

#include <cstdlib>
#include <cstring>

#include "dsp/ut_avl.h"
#include "dsp/ut_osw.h"
#include "dsp/ut_sarray.h"
#include "platform/log.h"

// Keeps open devices in a fixed array of slots with a sorted array over them keyed by device id,
// and finds channels and conferences through two AVL trees keyed by their ids. DMGR_Init must run
// first, as it builds these structures, and DMGR_Close takes them down. A device is copied into a
// slot and then indexed. A channel or conference is a heap record entered twice, in its device's
// own array and in the global tree, so adding and removing must keep the two in step. The
// semaphore covers claiming and releasing slots, not the trees or the sorted array.
VmpDevice* pastDevices_g = nullptr;
// Nonzero marks a slot in use; the entry of pastDevices_g with the same index has meaning only
// then.
uint32_t* pabIsDevNodeAllocated_g = nullptr;
UT_Sem* pstSemDevArr_g = nullptr;
UT_SortedArray* pstDeviceArr_g = nullptr;
UT_AVLTree* pstConnTree_g = nullptr;
UT_AVLTree* pstConfTree_g = nullptr;
int (*pfnUsrQueryVmpDefaultsEnumerate)(VmpConfig*) = nullptr;
int (*pfnUsrDefaultsClose)() = nullptr;

namespace {
uint32_t g_slots = 0;  // slots made at start (the configured maximum then)
}

int32_t DMGR_Init() {
  pstConnTree_g = UT_CreateAVLTree();
  pstConfTree_g = UT_CreateAVLTree();
  if (!pstConnTree_g || !pstConfTree_g) return -68009;
  pstSemDevArr_g = UT_SemInit(1);
  if (!pstSemDevArr_g) return -68009;
  DMGR_SetVMPDefaults(&stVMPConfig_g);
  // The hook runs after the built-in defaults are set and before the slot count is read, so a
  // maximum it sets decides how many slots are made.
  if (pfnUsrQueryVmpDefaultsEnumerate) pfnUsrQueryVmpDefaultsEnumerate(&stVMPConfig_g);
  DMGR_SetVMPDeviceConfig(astDeviceConfig_g);
  // The slot loops are bounded by this copy, so a later change of the configured maximum cannot
  // carry them past the arrays.
  g_slots = stVMPConfig_g.ulMaxDevices;
  // At least one element is asked for, since calloc of zero elements may return null and would be
  // taken for lack of memory below.
  pabIsDevNodeAllocated_g = static_cast<uint32_t*>(std::calloc(g_slots ? g_slots : 1, sizeof(uint32_t)));
  pastDevices_g = static_cast<VmpDevice*>(std::calloc(g_slots ? g_slots : 1, sizeof(VmpDevice)));
  if (!pabIsDevNodeAllocated_g || !pastDevices_g) return -68003;
  pstDeviceArr_g = UT_CreateSortedArray(g_slots);
  if (!pstDeviceArr_g) return -68009;
  return 0;
}

void DMGR_Close() {
  if (pfnUsrDefaultsClose && pfnUsrDefaultsClose() != 0)
    VLOG(LOG_MOD_UT, 4, " PFNUSRQueryVMPDefaultsClose returned error\n");
  // Pointers handed out by DMGR_GetDevice lead into this array and die with it. The devices'
  // papstChnls arrays are not freed here.
  std::free(pastDevices_g);
  std::free(pabIsDevNodeAllocated_g);
  pastDevices_g = nullptr;
  pabIsDevNodeAllocated_g = nullptr;
  UT_DeleteSortedArray(pstDeviceArr_g);
  pstDeviceArr_g = nullptr;
  UT_DeleteAVLTree(pstConnTree_g);
  UT_DeleteAVLTree(pstConfTree_g);
  pstConnTree_g = pstConfTree_g = nullptr;
  UT_SemDestroy(pstSemDevArr_g);
  pstSemDevArr_g = nullptr;
  g_slots = 0;
}

int32_t DMGR_AddDevice(const VmpDevice* tmpl) {
  if (!tmpl || !pastDevices_g) return -68003;
  UT_SemWait(pstSemDevArr_g, UT_WAIT_FOREVER);
  VmpDevice* slot = nullptr;
  for (uint32_t i = 0; i < g_slots; i++) {
    if (pabIsDevNodeAllocated_g[i]) {
      if (pastDevices_g[i].ulDevId == tmpl->ulDevId) {
        UT_SemPost(pstSemDevArr_g);
        return -68008;
      }
      continue;
    }
    slot = &pastDevices_g[i];
    // The copy is shallow: pvAddrBlock and papstChnls still refer to the template's memory, which
    // must outlive the registration.
    std::memcpy(static_cast<void*>(slot), tmpl, sizeof *slot);
    pabIsDevNodeAllocated_g[i] = 1;
    slot->ulSlot = i;
    // The copied pointer holds whatever the template had, so the embedded channel is pointed at
    // the slot it now lives in.
    slot->stDevChnl.pstDev = slot;
    break;
  }
  UT_SemPost(pstSemDevArr_g);
  if (!slot) return -68003;
  // The index holds the slot's address, which stays valid because slots do not move before
  // DMGR_Close.
  UT_SortedItem item{slot->ulDevId, slot};
  UT_AddElement(pstDeviceArr_g, &item);
  return 0;
}

void DMGR_RemoveDevice(uint32_t dev_id) {
  auto* d = static_cast<VmpDevice*>(UT_SearchElement(dev_id, pstDeviceArr_g));
  if (!d) {
    UT_ErrorLog(LOG_MOD_UT, "DMGR_RemoveDevice: Dev does not exist\n");
    return;
  }
  UT_SemWait(pstSemDevArr_g, UT_WAIT_FOREVER);
  // Clearing the flag is all that frees the slot. Its contents stay until another device is copied
  // over them, and the device's channels and conferences are not removed here.
  pabIsDevNodeAllocated_g[d->ulSlot] = 0;
  UT_SemPost(pstSemDevArr_g);
  UT_SortedItem item{dev_id, d};
  UT_RemElement(pstDeviceArr_g, &item);
}

VmpDevice* DMGR_GetDevice(uint32_t dev_id) {
  return pstDeviceArr_g ? static_cast<VmpDevice*>(UT_SearchElement(dev_id, pstDeviceArr_g)) : nullptr;
}

// Returns the first used slot at or after the cursor and leaves the cursor on that slot, not past
// it, so the caller must add one before asking again or it gets the same device. A cursor of
// 0xFFFFFFFF starts at slot 0. With slot 7 free and slot 8 used, a cursor of 7 gives slot 8 and
// becomes 8; when nothing is found it is unchanged.
VmpDevice* DMGR_GetNextDevice(uint32_t* cursor) {
  if (!cursor || !pastDevices_g) return nullptr;
  uint32_t from = *cursor == 0xFFFFFFFFu ? 0 : *cursor;
  UT_SemWait(pstSemDevArr_g, UT_WAIT_FOREVER);
  VmpDevice* d = nullptr;
  for (uint32_t i = from; i < g_slots; i++)
    if (pabIsDevNodeAllocated_g[i]) {
      d = &pastDevices_g[i];
      *cursor = i;
      break;
    }
  UT_SemPost(pstSemDevArr_g);
  return d;
}

VmcChnl* DMGR_GetChannel(uint32_t dev_id, uint16_t msp_chnl) {
  VmpDevice* d = DMGR_GetDevice(dev_id);
  if (!d) return nullptr;
  // Must come before the range check, which would refuse 0xFFFF as a channel number.
  if (msp_chnl == kVmcDevChannel) return &d->stDevChnl;
  if (msp_chnl >= d->usMaxChnls || !d->papstChnls) return nullptr;
  return d->papstChnls[msp_chnl];
}

// Compares addresses without reading ch, and also matches the embedded channel of a slot that is
// not in use.
bool DMGR_IsDevChnl(const VmcChnl* ch) {
  for (uint32_t i = 0; pastDevices_g && i < g_slots; i++)
    if (ch == &pastDevices_g[i].stDevChnl) return true;
  return false;
}

VmcChnl* DMGR_GetConnection(uint32_t conn_id) {
  // Tree keys are signed, so an id of 0x80000000 or more becomes a negative key; adding and
  // removing use the same cast and so agree with this search.
  return static_cast<VmcChnl*>(UT_SearchInAVLTree(pstConnTree_g, static_cast<int32_t>(conn_id)));
}

namespace {

// The texts of one kind of entry (channel or conference).
struct EntryTexts {
  const char* invalid;
  const char* nomem;
  // Used as a printf format with the slot number and then the device id, unlike the other texts,
  // which are printed as they stand.
  const char* taken;
  const char* refused;
};

// Adds a zeroed record of T in slot n of slots (limit entries) and in the
// tree under id; on any refusal the slot is left as it was.
template <typename T>
T* add_entry(T** slots, uint32_t limit, uint16_t n, uint32_t id, uint32_t T::*id_field, UT_AVLTree* tree,
             uint32_t dev_id, const EntryTexts& t) {
  if (!slots || n >= limit) {
    UT_ErrorLog(LOG_MOD_UT, "%s", t.invalid);
    return nullptr;
  }
  auto* e = static_cast<T*>(std::calloc(1, sizeof(T)));
  if (!e) {
    UT_ErrorLog(LOG_MOD_UT, "%s", t.nomem);
    return nullptr;
  }
  if (slots[n]) {
    UT_ErrorLog(LOG_MOD_UT, t.taken, n, dev_id);
    std::free(e);
    return nullptr;
  }
  slots[n] = e;
  e->*id_field = id;
  // The slot is already filled when the tree is asked, so a refusal has to undo it. Adding id 42
  // as number 4 while 42 is in the tree leaves slots[4] null again.
  if (UT_AddToAVLTree(tree, static_cast<int32_t>(id), e) != 0) {
    slots[n] = nullptr;
    std::free(e);
    UT_ErrorLog(LOG_MOD_UT, "%s", t.refused);
    return nullptr;
  }
  return e;
}

const EntryTexts kChnlTexts = {"DMGR_AddChnl: Could not add, Invalid channel id\n", "DMGR_AddChnl: Insufficient memory \n",
                               "Channel %u already exists on dev. %u\n", "Could not add channel, Invalid ConnId"};
const EntryTexts kConfTexts = {"DMGR_AddConf: Could not add, Invalid conference id\n",
                               "DMGR_AddConf: Insufficient memory \n", "Conference %u already exists on dev. %u\n",
                               "Could not add conference, Invalid ConfId"};

}  // namespace

// The new record is zero except for its connection id; the caller fills in the rest.
VmcChnl* DMGR_AddChnl(VmpDevice* dev, uint16_t n, uint32_t conn_id) {
  if (!dev) return nullptr;
  return add_entry(dev->papstChnls, dev->usMaxChnls, n, conn_id, &VmcChnl::uiConnId, pstConnTree_g, dev->ulDevId,
                   kChnlTexts);
}

void DMGR_RemoveChnl(VmpDevice* dev, uint16_t n) {
  if (!dev || n >= dev->usMaxChnls || !dev->papstChnls || !dev->papstChnls[n]) return;
  VmcChnl* ch = dev->papstChnls[n];
  // The tree key is read from the record, so this must happen before the record is freed.
  UT_RemFromAVLTree(pstConnTree_g, static_cast<int32_t>(ch->uiConnId));
  dev->papstChnls[n] = nullptr;
  std::free(ch);
}

// Only the device's array changes. The record keeps its address and id, so the tree needs no
// update, but its own fields are not adjusted to the new number. Moving a number onto itself
// succeeds even when it is empty, as that is tested before the source.
int32_t DMGR_MoveChnl(VmpDevice* dev, uint16_t from, uint16_t to) {
  if (!dev) return -1;
  if (from >= dev->usMaxChnls || to >= dev->usMaxChnls || !dev->papstChnls) {
    UT_ErrorLog(LOG_MOD_UT, "DMGR_MoveChnl: Could not move, Invalid channel id\n");
    return -1;
  }
  if (from == to) return 0;
  if (!dev->papstChnls[from]) {
    UT_ErrorLog(LOG_MOD_UT, "Channel %u does not exist on dev. %u\n", from, dev->ulDevId);
    return -1;
  }
  if (dev->papstChnls[to]) {
    UT_ErrorLog(LOG_MOD_UT, "Channel %u  already exists on dev. %u\n", to, dev->ulDevId);
    return -1;
  }
  dev->papstChnls[to] = dev->papstChnls[from];
  dev->papstChnls[from] = nullptr;
  return 0;
}

VmcConf* DMGR_GetConfById(uint32_t conf_id) {
  return static_cast<VmcConf*>(UT_SearchInAVLTree(pstConfTree_g, static_cast<int32_t>(conf_id)));
}

VmcConf* DMGR_GetConfByNo(uint32_t dev_id, uint16_t n) {
  VmpDevice* d = DMGR_GetDevice(dev_id);
  return d && n < kVmpMaxConfs ? d->apstConf[n] : nullptr;
}

VmcConf* DMGR_AddConf(VmpDevice* dev, uint16_t n, uint32_t conf_id) {
  if (!dev) return nullptr;
  return add_entry(dev->apstConf, kVmpMaxConfs, n, conf_id, &VmcConf::ulConfId, pstConfTree_g, dev->ulDevId,
                   kConfTexts);
}

void DMGR_RemoveConf(VmpDevice* dev, uint16_t n) {
  if (!dev || n >= kVmpMaxConfs || !dev->apstConf[n]) return;
  UT_RemFromAVLTree(pstConfTree_g, static_cast<int32_t>(dev->apstConf[n]->ulConfId));
  // Frees the record alone; pvConfParams and pvDtsParams must be released by the caller
  // beforehand.
  std::free(dev->apstConf[n]);
  dev->apstConf[n] = nullptr;
}

void* DMGR_GetChnlDefaults(uint16_t type) {
  if (type == VMC_CONN_VOIP) return stVMPConfig_g.pstVoipDefaults;
  if (type == VMC_CONN_FOIP) return stVMPConfig_g.pstFoipDefaults;
  return nullptr;
}

CountryInfo* DMGR_GetCountryDefaults(uint32_t index) {
  return index < stVMPConfig_g.ulCountries && stVMPConfig_g.pstCountries ? &stVMPConfig_g.pstCountries[index] : nullptr;
}

VmpConfDefaults* DMGR_GetConfDefaults() { return stVMPConfig_g.pstConfParams; }

VmpDeviceConfig* DMGR_GetVMPDeviceConfig(uint8_t dev_type) {
  return dev_type < kVmpDeviceTypes ? &astDeviceConfig_g[dev_type] : nullptr;
}
