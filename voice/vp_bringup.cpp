// DSP bring-up (see vp_bringup.h). Every step is synchronous; 0 and -68012
// count as success, any other result is traced and the bring-up goes on,
// except a missing waiter tree (the rest is skipped) and an SPU code that
// fails its check (the endless fault indication).
#include "voice/vp_bringup.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "board/abi/netc.h"
#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "dsp/ut_avl.h"
#include "dsp/ut_log.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_api.h"
#include "dsp/vmp_ops.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"
#include "platform/phy.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/voice_if.h"
#include "voice/vp_direct.h"
#include "voice/vp_multicast.h"
#include "voice/vp_request.h"

int32_t g_lastLanId = -1;
uint8_t g_aucDesMacAddr1[6];

// One TDM bus (bus 0 of a one-bus mode) whose frame holds the 32
// timeslots of the ports: 256 bit clocks, T = 255.
VmpTdmParams astTdmSetupParams_g = [] {
  VmpTdmParams t{};
  t.usBusMode = 1;
  t.ucBusCount = 1;
  t.astBus[0].ucBusId = 0;
  t.astBus[0].usT = 255;
  return t;
}();

#define BLOG(level, ...) VLOG(LOG_MOD_APPDSP, (level), __VA_ARGS__)

namespace {

bool ok(int32_t rc) { return rc == 0 || rc == VMP_ERR_PENDING; }

// The packet rule of row 33, words 4-16 replaced as a whole.
int send_rule(const uint16_t (&w)[13]) {
  return Set_PassThru_Cmd_Device(PKT_RULE_CONFIG_TDM, [&w](PassThruCmd& r) { std::memcpy(&r.ausFifo[4], w, sizeof w); });
}

void load_dest_mac() {
  char v[cfg::kBufShort];
  if (ConfigGetParam(cfg::DSPDESTMAC, v, sizeof v) != 0 || std::strlen(v) != 12) {
    if (bsp::if_hwaddr("eth1", g_aucDesMacAddr1) != 0) std::memset(g_aucDesMacAddr1, 0, 6);
    return;
  }
  uint8_t m[6];
  if (text::unhex_exact(v, 12, m, 6)) std::memcpy(g_aucDesMacAddr1, m, 6);
}

uint16_t mdio_read(int phy, int reg) { return vmp_readRegMDII(static_cast<uint8_t>(phy), static_cast<uint8_t>(reg)); }
int mdio_write(int phy, int reg, uint16_t v) {
  return vmp_writeRegMDII(static_cast<uint8_t>(phy), static_cast<uint8_t>(reg), v);
}

}  // namespace

uint32_t RdPsysHostIpAddr() { return g_dwLocalIpAddr; }

uint16_t Vmp_SpuControlWord() {
  if (g_DualFilterEnabled) return 0x1000;
  return static_cast<uint16_t>((g_bEcControlEnabled ? 1 : 0) | (g_bSetVoiSiDetect ? 2 : 0));
}

int vmp_selectNIF(uint32_t nif) {
  static const uint16_t kCode[6] = {1, 2, 5, 16, 17, 18};
  if (nif > 5) return -1;
  if (static_cast<int32_t>(nif) == g_lastLanId) return 0;
  g_lastLanId = static_cast<int32_t>(nif);
  uint16_t code = kCode[nif];
  Set_PassThru_Cmd_Device(NIF_SELECT, [code](PassThruCmd& r) {
    r.ausFifo[4] = code;
    r.ausFifo[5] = code == 5 ? 1 : 0;
    r.ausFifo[6] = 0;
  });
  return 0;
}

int vmp_setupRtpPortRange(uint32_t nif, uint16_t first, uint16_t last) {
  vmp_selectNIF(nif);
  send_rule({0x0901, 1, 2, 0, 0xFFFF, 0, first, 0, last, 1, 5, 1, 0});
  return 0;
}

int vmp_pktRuleConfigDestIpUdpPort(uint32_t nif, uint32_t ip, uint16_t first, uint16_t last) {
  vmp_selectNIF(nif);
  uint16_t hi = static_cast<uint16_t>(ip >> 16), lo = static_cast<uint16_t>(ip);
  send_rule({0x0301, 1, 0x0010, 0xFFFF, 0xFFFF, hi, lo, hi, lo, 2, 0x0900, 0, 0});
  send_rule({0x0901, 1, 2, 0, 0xFFFF, 0, first, 0, last, 1, 5, 1, 0});
  return 0;
}

int vmp_setDefaultDest(uint32_t nif, uint16_t dest) {
  vmp_selectNIF(nif);
  Set_PassThru_Cmd_Device(NIF_DEFAULT_DEST, [dest](PassThruCmd& r) {
    r.ausFifo[4] = dest;
    r.ausFifo[5] = dest == 5 ? 1 : 0;
    r.ausFifo[6] = 0;
  });
  return 0;
}

int vmp_setDefaultPktDest(uint32_t nif, uint16_t value, uint16_t dest) {
  vmp_selectNIF(nif);
  Set_PassThru_Cmd_Device(PKT_DEFAULT_DEST, [value, dest](PassThruCmd& r) {
    r.ausFifo[4] = value;
    r.ausFifo[5] = dest;
    r.ausFifo[6] = dest == 5 ? 1 : 0;
    r.ausFifo[7] = 0;
  });
  return 0;
}

int Vmp_Init_Dev() {
  // 1. Request tracking, the settings of the templates and the device.
  GlobalInit();
  PassThru_LoadKeys();
  load_dest_mac();
  uint32_t own = RdPsysHostIpAddr();

  // 2.
  pstTree_g = UT_CreateAVLTree();
  if (!pstTree_g) BLOG(6, "USER daxl : Cannot Create AVL Tree\r\n");

  // 3. The host interface towards the DSP (recorded, never run, on the
  // simulated board).
  bsp::system("ifconfig eth1 0.0.0.1 netmask 255.255.255.255");

  // 4, 5.
  BLOG(6, ok(VMP_Init()) ? "VMP_Init SUCCESS\r\n" : "VMP_Init Failed\r\n");
  BLOG(6, "USER Pots2Pots : ucMode -> MASTER\r\n");
  BLOG(6, ok(VMP_OpenDevice(g_uiDevID, nullptr)) ? "VMP_OpenDevice SUCCESS\r\n" : "VMP_OpenDevice Failed\r\n");

  // 6. The direct command channel: its waiters, the library's read hook,
  // and the PHY access over the DSP's MDIO bus.
  g_valWaitGtlResp = UT_CreateAVLTree();
  if (!g_valWaitGtlResp) {
    UT_ErrorLog(LOG_MOD_APPDSP, "VAINIT : create VAL tree for device fail!\r\n");
    return 0;
  }
  VMC_SetGtlReadHook(vp_gtlReadCB);
  phy_set_mdio(mdio_read, mdio_write);

  // 7, 8. The SPU code version; a DSP without a valid one stays in the
  // fault indication.
  char version[128] = {};
  BLOG(6, "ST %d : query about msp spucode_version : ", 1);
  if (vmp_getSpuCodeVersion(version) != 0)
    BLOG(6, "no response\n\r");
  else
    BLOG(6, "%s\n\r", version);
  BLOG(6, "ST %d : spucode_version verification : ", 2);
  if (va_veryfySpuCodeVersion(nullptr) == 0) {
    BLOG(6, "zero revision code read!\r\n\r");
    BLOG(6, "entering dsp fault mode...\r\n\r\n");
    vmp_initProcFault(nullptr);
  }
  BLOG(6, "passed!\r\n\r\n");

  // 9. The code-version texts come back through the read hook.
  Set_PassThru_Cmd_Device(GET_MSP_VERSION, nullptr);

  // 10. The kernel relay.
  g_fdIpFilter = bsp::dev_open(netc::kDevice, O_RDWR | O_NONBLOCK);
  if (g_fdIpFilter < 0)
    GWLOG(6, "VAINIT : dev(ipfilter) open fail!\r\n\r");
  else
    csp_initRelay(g_cMaxChannel);

  // 11.
  BLOG(6, ok(VMP_SetTDMParams(g_uiDevID, &astTdmSetupParams_g, nullptr)) ? "VMP_SetTdmParams SUCCESS\r\n"
                                                                          : "VMP_SetTdmParams Failed\r\n");

  // 12.
  Set_PassThru_TSMode(SUPVSR_SET_TS_MODE);

  // 13. The Ethernet header of the device's own packets.
  BLOG(6, ok(VMP_SetEthMac(g_uiDevID, 1, g_oMacAddress, g_aucDesMacAddr1, nullptr))
              ? "Command Successful thru VMP_SetEthmac  for Device\r\n"
              : "Error in sending Commands thru VMP_SetEthMac for Device\r\n");

  // 14. The device answers on the gateway's own address.
  VmpDeviceIpInfo ip{};
  ip.ucCount = 1;
  ip.uiMode = 0;
  ip.auiIp[0] = own;
  ip.ucSvcA = 1;
  ip.ucSvcB = 2;
  BLOG(6, ok(VMP_SetDeviceIPAddr(g_uiDevID, &ip, nullptr))
              ? "Command Successful thru  VMP_SetDeviceIPAddr for Device\r\n"
              : "Error in sending Commands thru VMP_SetDeviceIPAddr for Device\r\n");

  // 15-21. Multicast, packet rules, MDIO auto-detection.
  Set_PassThru_Cmd_Device(SUPVSR_SET_MULTICAST, nullptr);
  uint32_t own_host = ntohl(own);
  vmp_setupRtpPortRange(0, 60000, 64095);
  vmp_pktRuleConfigDestIpUdpPort(4, own_host, 8002, 8990);
  vmp_setDefaultDest(2, 16);
  vmp_setDefaultPktDest(2, 3, 16);
  vmp_selectNIF(0);
  Set_PassThru_Cmd_Device(MDIO_START_AUTODETECT, nullptr);

  // 22.
  SetReceiveMulticast(htonl(0xE0000001));

  // 23. The SPU control word.
  uint16_t spu = Vmp_SpuControlWord();
  if (g_DualFilterEnabled)
    std::printf("dualfilter enabled!!!\n");
  else
    std::printf("VOIP_SPU_CONTROL : 0x%04x, %s !!!\n", spu, g_bEcControlEnabled ? "EC_Enabled" : "EC_Disabled");
  Set_PassThru_Cmd_Device(VOIP_SPU_CONTROL, [spu](PassThruCmd& r) { r.ausFifo[4] = spu; });
  return 0;
}
