// The device, channel and conference manager: the registry of open devices
// (slots and an index by device id), of every channel by connection id and
// by device and media-processor channel number, and of conferences; the
// device and conference records; access to the library's defaults.
#pragma once

#include <cstdint>

#include "dsp/vmc_engine.h"
#include "dsp/vmp_defaults.h"

struct UT_AVLTree;
struct UT_SortedArray;

enum : uint32_t {
  VMP_DEV_OPENED = 0,  // opened, not booted
  VMP_DEV_DUMP = 1,    // prepared for a memory dump
  VMP_DEV_BOOTING = 2,
  VMP_DEV_UP = 3,
  VMP_DEV_CLOSING = 4,
  VMP_DEV_BOOTMAC = 5,  // boot MAC assigned
};

constexpr int kVmpMaxConfs = 64;
constexpr int kVmpMaxParts = 128;

struct VmpDevice {
  uint32_t ulDevId;
  uint32_t ulItfType;     // 0 MCE, 1 PCI, 2 POS
  void* pvAddrBlock;      // the transport's interface information; owned
  VmpEventCallback pfnEventCallback;
  uint32_t ulState;
  uint32_t ulBootNeeded;
  uint32_t ulMemAreas;    // from the device configuration row
  uint32_t aulMemStart[4];
  uint32_t aulMemSize[4];
  uint32_t ulSlot;
  uint16_t usMaxMsgSize;  // 1360 MCE, 500 POS, 65520 PCI
  uint16_t usMaxChnls;
  VmcChnl** papstChnls;   // one entry per media-processor channel number
  VmcChnl stDevChnl;      // the device's own channel (0xFFFF, connection id = device id)
  uint32_t ulIpAddr;
  VmcConf* apstConf[kVmpMaxConfs];
  uint8_t ucSpuState;     // 0 not asked, 1 enabled, 2 not enabled
  uint8_t ucDevType;
  uint8_t ucMultiCmd;     // enable-multi-commands sent
  uint32_t ulIpMode;      // 0 none, 1 IP, 2 alternate
  uint32_t ulAddrMode;    // 0 none, 1 list, 2 single
  uint32_t ulEthHdrSet;
};

struct VmcConf {
  uint32_t ulConfId;
  uint16_t usConfNo;
  VmpDevice* pstDev;
  VmcChnl* apstPart[kVmpMaxParts];  // by the participant's channel number
  void* pvConfParams;  // 8 bytes, owned
  uint32_t ulDtsFlag;
  void* pvDtsParams;  // 24 bytes, owned
};

extern VmpDevice* pastDevices_g;
extern uint32_t* pabIsDevNodeAllocated_g;
extern UT_Sem* pstSemDevArr_g;
extern UT_SortedArray* pstDeviceArr_g;
extern UT_AVLTree* pstConnTree_g;
extern UT_AVLTree* pstConfTree_g;
// Optional hooks of the library's user, called at start and stop.
extern int (*pfnUsrQueryVmpDefaultsEnumerate)(VmpConfig* cfg);
extern int (*pfnUsrDefaultsClose)();

int32_t DMGR_Init();
void DMGR_Close();
int32_t DMGR_AddDevice(const VmpDevice* tmpl);
void DMGR_RemoveDevice(uint32_t dev_id);
VmpDevice* DMGR_GetDevice(uint32_t dev_id);
VmpDevice* DMGR_GetNextDevice(uint32_t* cursor);
VmcChnl* DMGR_GetChannel(uint32_t dev_id, uint16_t msp_chnl);
VmcChnl* DMGR_GetConnection(uint32_t conn_id);
// True when ch is the embedded channel of a device slot (it is not freed).
bool DMGR_IsDevChnl(const VmcChnl* ch);
VmcChnl* DMGR_AddChnl(VmpDevice* dev, uint16_t msp_chnl, uint32_t conn_id);
void DMGR_RemoveChnl(VmpDevice* dev, uint16_t msp_chnl);
int32_t DMGR_MoveChnl(VmpDevice* dev, uint16_t from, uint16_t to);
VmcConf* DMGR_GetConfById(uint32_t conf_id);
VmcConf* DMGR_GetConfByNo(uint32_t dev_id, uint16_t conf_no);
VmcConf* DMGR_AddConf(VmpDevice* dev, uint16_t conf_no, uint32_t conf_id);
void DMGR_RemoveConf(VmpDevice* dev, uint16_t conf_no);
void* DMGR_GetChnlDefaults(uint16_t type);
CountryInfo* DMGR_GetCountryDefaults(uint32_t index);
VmpConfDefaults* DMGR_GetConfDefaults();
VmpDeviceConfig* DMGR_GetVMPDeviceConfig(uint8_t dev_type);
