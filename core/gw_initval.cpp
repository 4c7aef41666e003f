// Pending: the start-up configuration comes with its own issue; until then
// only the own address and MAC (boot environment), the peer's address and
// the reset cause (parameter store) are read.
#include "core/gw_initval.h"

#include <arpa/inet.h>
#include <cstring>

#include "board/bsp.h"
#include "core/gw_register.h"
#include "platform/config.h"
#include "platform/bootenv.h"
#include "platform/config_keys.h"

uint32_t g_dwLocalIpAddr, g_dwRouterIpAddr, g_dwLocalNetMask;
uint8_t g_oMacAddress[7];
uint8_t g_bRemoteMode, g_bDhcpMode;
char g_szHUBPIpAddr[20];
uint32_t g_dwHUBPIpAddr;
char g_szHUBPMacAddr[13];
uint8_t g_oHUBPMacAddr[7];
uint8_t g_blUseDirectSend;
uint8_t g_bFaxEchoCanConfig;
uint8_t tr_bt_Flag;
uint8_t g_DualFilterEnabled;

int GW_InitVal() {
  bsp::note("pending GW_InitVal");
  ConfigParamInit();
  {  // own address, router, mask (host order) and MAC from the boot environment
    uint32_t net[3] = {};
    uint8_t mac[8] = {};
    int fd = env_getEnvFd();
    if (fd >= 0 && bsp::dev_ioctl(fd, BOOTENV_GET_NET, net) == 0) {
      g_dwLocalIpAddr = htonl(net[0]);
      g_dwRouterIpAddr = htonl(net[1]);
      g_dwLocalNetMask = htonl(net[2]);
    }
    if (fd >= 0 && bsp::dev_ioctl(fd, BOOTENV_GET_MAC, mac) == 0) std::memcpy(g_oMacAddress, mac, 6);
  }
  char v[32];
  std::memset(g_szHUBPIpAddr, 0, sizeof g_szHUBPIpAddr);
  in_addr a{};
  if (ConfigGetParam(cfg::HUBPIPADDRESS, g_szHUBPIpAddr, sizeof g_szHUBPIpAddr) == 0 &&
      inet_pton(AF_INET, g_szHUBPIpAddr, &a) == 1) {
    g_dwHUBPIpAddr = a.s_addr;
    g_bUniCast = 1;
  } else {
    g_szHUBPIpAddr[0] = 0;
  }
  Reg_InitSchedule();
  if (ConfigGetParam(cfg::RESETCAUSE, v, sizeof v) == 0 && std::strcmp(v, cfg::NO) != 0) {
    g_oStartPoint = static_cast<uint8_t>(v[0] - '0');
    ConfigSetParam(cfg::RESETCAUSE, cfg::NO);
    ConfigCommit();
  }
  return 1;
}
