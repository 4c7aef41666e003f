// The own identity and the start-up values every layer reads: the own
// address, mask, router and MAC (fixed mode from /dev/bootenv, records in
// host order, globals in network order; DHCP mode from eth0, get_my_*), the
// mode switches, and the values the start-up configuration
// (core/gw_config.h) takes from the store. The IPsec key texts are
// installation settings (default= and shared= lines of /etc/ipsec_keys),
// never in the store, never logged.
#pragma once

#include <cstdint>

int GetLocalNetInfo();
int ConfigGetStaticIPInfo();
int ConfigGetDHCPIPInfo();
// Arguments in network order.
void SetLocalNetwork(uint32_t address, uint32_t netmask, uint32_t gateway);
int SetLocalServerIP(uint32_t address);
uint32_t GetLocalServerIP();
int SetLocalMacAddress(const uint8_t* mac);

extern uint32_t g_dwLocalIpAddr, g_dwRouterIpAddr, g_dwLocalNetMask;  // network order
extern uint8_t g_oMacAddress[7];
extern uint8_t g_bRemoteMode, g_bDhcpMode;
extern uint8_t g_blUseDirectSend;  // direct sending configured
// Installed locally with a fixed address and direct sending: the mode in
// which the peer's MAC, routes and own-address changes apply.
bool local_static_direct();
extern uint8_t g_DualFilterEnabled, g_bFaxEchoCanConfig, g_bEcControlEnabled, g_bSetVoiSiDetect;
extern uint16_t g_wNetJitter;
extern uint8_t tr_bt_Flag;         // peer-message trace switch
extern uint16_t g_wVlanTag;        // 0xFFFF = untagged
extern uint8_t g_oPriorityTag;
extern uint8_t g_impedance;
extern uint8_t g_oRouterMacAddr[7];
extern uint8_t g_blHWTest;
// IPsec key texts (24 characters) from the installation's settings file.
extern char g_adwIPSecDefaultKey[40], g_adwIPSecSharedKey[40];
inline constexpr char kIpsecKeyFile[] = "/etc/ipsec_keys";
