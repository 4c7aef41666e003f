// The own identity and the start-up values every layer reads: own address,
// mask, router and MAC (boot environment or eth0), the mode switches, and
// the values the start-up configuration (core/gw_config.cpp) takes from the
// store; the writers of the boot environment's address, server and MAC.
#include "core/base/gw_initval.h"

#include <arpa/inet.h>
#include <cstring>

#include "base/text.h"
#include "board/bsp.h"
#include "core/base/gw_misc.h"
#include "platform/bootenv.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"

// Holds the gateway's own addresses and MAC and moves them between the boot environment, eth0 and
// the configuration store. In fixed mode ConfigGetStaticIPInfo loads the globals through
// GetLocalNetInfo and copies them to the store; in DHCP mode ConfigGetDHCPIPInfo takes the
// addresses from eth0 and just the MAC from the boot environment. The setters write the boot
// environment alone and leave the globals as they are.
uint32_t g_dwLocalIpAddr, g_dwRouterIpAddr, g_dwLocalNetMask;
uint8_t g_oMacAddress[7];
uint8_t g_bRemoteMode, g_bDhcpMode;
uint8_t g_blUseDirectSend;
uint8_t g_DualFilterEnabled, g_bFaxEchoCanConfig, g_bEcControlEnabled, g_bSetVoiSiDetect;
uint16_t g_wNetJitter = 20;
uint8_t tr_bt_Flag;
uint16_t g_wVlanTag = 0xFFFF;
uint8_t g_oPriorityTag;
uint8_t g_impedance;
uint8_t g_oRouterMacAddr[7];
uint8_t g_blHWTest;
char g_adwIPSecDefaultKey[40], g_adwIPSecSharedKey[40];

bool local_static_direct() { return g_bRemoteMode == 0 && g_bDhcpMode == 0 && g_blUseDirectSend == 1; }

int GetLocalNetInfo() {
  int fd = env_getEnvFd();
  uint32_t net[3] = {0, 0, 0};
  uint8_t mac[8] = {};
  // Both records go into locals first, so a failure of either returns 0 with the globals
  // unchanged.
  if (fd < 0 || bsp::dev_ioctl(fd, BOOTENV_GET_NET, net) != 0 ||
      bsp::dev_ioctl(fd, BOOTENV_GET_MAC, mac) != 0) {
    GWLOG(6, "IOCTL_GET_IP fail!\r\n");
    return 0;
  }
  g_dwLocalIpAddr = htonl(net[0]);
  g_dwRouterIpAddr = htonl(net[1]);
  g_dwLocalNetMask = htonl(net[2]);
  std::memcpy(g_oMacAddress, mac, 6);
  g_oMacAddress[6] = 0;
  return 1;
}

void SetLocalNetwork(uint32_t address, uint32_t netmask, uint32_t gateway) {
  GWLOG(6, "SetLocalNetwork\r\n");
  // The record's order is address, gateway, mask, while the parameters come as address, mask,
  // gateway; without the swap the mask would be stored as the router.
  uint32_t net[3] = {ntohl(address), ntohl(gateway), ntohl(netmask)};
  int fd = env_getEnvFd();
  // A refusal is only logged; the caller gets no result to check.
  if (fd < 0 || bsp::dev_ioctl(fd, BOOTENV_SET_NET, net) != 0)
    GWLOG(6, "SetLocalNetwork : boot environment refused\r\n");
}

int SetLocalServerIP(uint32_t address) {
  GWLOG(6, "\r\n\r\nSetLocalServerIP : %x\r\n\r\n", address);
  uint32_t v = ntohl(address);
  int fd = env_getEnvFd();
  if (fd < 0) return -1;
  return bsp::dev_ioctl(fd, BOOTENV_SET_SERVER, &v);
}

uint32_t GetLocalServerIP() {
  // Stays 0 when the device is not open, so 0 is what the caller sees on that failure.
  uint32_t v = 0;
  int fd = env_getEnvFd();
  if (fd >= 0) bsp::dev_ioctl(fd, BOOTENV_GET_SERVER, &v);
  GWLOG(6, "ServerIp : %x\r\n", v);
  return htonl(v);
}

int SetLocalMacAddress(const uint8_t* mac) {
  // The record has 8 bytes; the two after the MAC are sent as zero. mac must point to at least 6
  // bytes.
  uint8_t rec[8] = {};
  std::memcpy(rec, mac, 6);
  int fd = env_getEnvFd();
  if (fd < 0) return -1;
  return bsp::dev_ioctl(fd, BOOTENV_SET_MAC, rec);
}

int ConfigGetStaticIPInfo() {
  if (!GetLocalNetInfo()) {
    GWLOG(6, "GetLocalNetInfo fail\r\n");
    return 0;
  }
  char t[20];
  text::put(t, text::ipv4_net(g_dwLocalIpAddr));
  ConfigSetParam(cfg::IF0IPADDRESS, t);
  // Fixed mode writes each address to the plain key and to its _A twin. DHCP mode writes the _A
  // address keys alone, so the configured fixed address survives a DHCP start.
  ConfigSetParam(cfg::IF0IPADDRESS_A, t);
  text::put(t, text::ipv4_net(g_dwRouterIpAddr));
  ConfigSetParam(cfg::IF0IPGATEWAY, t);
  ConfigSetParam(cfg::IF0IPGATEWAY_A, t);
  text::put(t, text::ipv4_net(g_dwLocalNetMask));
  ConfigSetParam(cfg::IF0IPNETMASK, t);
  ConfigSetParam(cfg::IF0IPNETMASK_A, t);
  text::put(t, text::mac(g_oMacAddress));
  ConfigSetParam(cfg::IF0MAC, t);
  return 1;
}

int ConfigGetDHCPIPInfo() {
  uint32_t ip = 0, mask = 0, gw = 0;
  // Globals and store are touched only after all three addresses and the MAC were read; any
  // failure returns 0 and changes nothing.
  if (!get_my_ip_addr(&ip) || !get_my_netmask_addr(&mask) || !get_my_gateway_addr(&gw)) return 0;
  uint8_t mac[8] = {};
  int fd = env_getEnvFd();
  if (fd < 0 || bsp::dev_ioctl(fd, BOOTENV_GET_MAC, mac) != 0) return 0;
  g_dwLocalIpAddr = ip;
  g_dwLocalNetMask = mask;
  g_dwRouterIpAddr = gw;
  std::memcpy(g_oMacAddress, mac, 6);
  g_oMacAddress[6] = 0;
  char t[20];
  text::put(t, text::ipv4_net(ip));
  ConfigSetParam(cfg::IF0IPADDRESS_A, t);
  text::put(t, text::ipv4_net(gw));
  ConfigSetParam(cfg::IF0IPGATEWAY_A, t);
  text::put(t, text::ipv4_net(mask));
  ConfigSetParam(cfg::IF0IPNETMASK_A, t);
  // This function has no values for these keys, so they are emptied; otherwise those of an earlier
  // start would remain.
  for (const char* k : {cfg::IF0IPDNS_A, cfg::IF0DNSDOMAINNAME_A, cfg::IF0VLANTAG_A, cfg::IF0PRIORITYTAG_A})
    ConfigSetParam(k, "");
  text::put(t, text::mac(g_oMacAddress));
  ConfigSetParam(cfg::IF0MAC, t);
  return 1;
}
