// Start-up configuration: the configuration keys turned into the globals
// the gateway reads, the per-port state reset, the own identity (boot
// environment or eth0), and the writers of the boot environment's address,
// server address and MAC.
//
// GW_InitVal (start-up step 9): clears the registration state, loads the
// store and turns the keys into globals (one commit), resets the per-port
// call state, applies DiffServ, then reads the own identity: fixed mode from
// /dev/bootenv (records in host order, globals in network order), DHCP mode
// from eth0 (get_my_*). RESETCAUSE gives the first registration's start point
// and is set to "NO". The IPsec key texts are installation settings (default=
// and shared= lines of /etc/ipsec_keys), never in the store, never logged.
#pragma once

#include <cstdint>

int GW_InitVal();
int InitConfigParams();
int GetLocalNetInfo();
int ConfigGetStaticIPInfo();
int ConfigGetDHCPIPInfo();
void ConfigSetDualFilter();
void ConfigSetNetworkJitter();
void ConfigSetNetworkResource();
void ConfigSetTraceOption();
void ConfigSetVLAN();
void ConfigSetImpedance();
// Arguments in network order.
void SetLocalNetwork(uint32_t address, uint32_t netmask, uint32_t gateway);
int SetLocalServerIP(uint32_t address);
uint32_t GetLocalServerIP();
int SetLocalMacAddress(const uint8_t* mac);
// Per-port call state and conference numbering at start.
void GW_ResetPortState();

extern uint32_t g_dwLocalIpAddr, g_dwRouterIpAddr, g_dwLocalNetMask;  // network order
extern uint8_t g_oMacAddress[7];
extern uint8_t g_bRemoteMode, g_bDhcpMode;
extern uint8_t g_blUseDirectSend;  // direct sending configured
// Installed locally with a fixed address and direct sending: the mode in
// which the peer's MAC, routes and own-address changes apply.
bool local_static_direct();
extern char g_szHUBPIpAddr[20];
extern uint32_t g_dwHUBPIpAddr;    // network order
extern char g_szHUBPMacAddr[20];   // 12 hex digits, empty while none is known
extern uint8_t g_oHUBPMacAddr[7];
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
