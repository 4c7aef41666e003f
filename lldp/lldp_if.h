// Services of the LLDP agent for the gateway core, the console and the web
// pages: the start, the two switches, the advertised local values and the
// accessors that show them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// Sends the LLDP multicast DSP command, reloads the local values and the
// switches ("LLDP : %s, MED : %s") and starts the agent when LLDP is on.
// The caller is blocked 2 s when a new agent thread starts.
void LLDPService();
// Starts the agent thread unless one runs; 0 started or running.
int startLLDPService();
// Reloads the local values and the switches from the configuration.
void lldp_init_val();
// The agent's state as at start (start-up, GW_SetGlobalVar, and the
// tests): switches off, local values unloaded, debug log off, the TLV
// validators and location record as at load, no port and the
// registration socket closed. Does nothing while an agent thread runs; a
// port of an earlier run is forgotten, not freed (readers may hold it).
void LLDPReset();

// LLDP and LLDP-MED on (non-zero) or off; the agent thread ends within
// about a second once g_ucLLDPEnable is 0.
extern std::atomic<uint8_t> g_ucLLDPEnable, g_ucLLDPMEDEnable;
// VLAN of the voice network policy (0xFFFF = none).
extern std::atomic<uint16_t> g_usLLDPNetVLAN;
// The agent's debug output switch (console "lldp traceon" / "traceoff").
extern std::atomic<int> lldptrace;

// The advertised texts (at most 127 characters each).
extern char g_aucLLDPSysName[128], g_aucLLDPSysDesc[128], g_aucLLDPHardRev[128],
    g_aucLLDPFirmRev[128], g_aucLLDPSoftRev[128], g_aucLLDPSerialN[128], g_aucLLDPManName[128],
    g_aucLLDPModName[128], g_aucLLDPAssetID[128];
extern uint16_t g_usLLDPCapabilities;

// Text getters (destination of 128 bytes at least): 0 and nothing copied
// when the text is empty, else 1.
int get_lldp_system_name(char* dst);
int get_lldp_system_desc(char* dst);
int get_lldp_hardware_revision(char* dst);
int get_lldp_firmware_revision(char* dst);
int get_lldp_software_revision(char* dst);
int get_lldp_serial_number(char* dst);
int get_lldp_manufacturer_name(char* dst);
int get_lldp_model_name(char* dst);
int get_lldp_asset_id(char* dst);
uint16_t get_lldp_capabilities();

// The three bytes of an LLDP-MED network policy behind its application
// type (ANSI/TIA-1057), from the most significant bit: U (unknown policy),
// T (tagged), X (reserved), VLAN ID (12 bits), L2 priority (3), DSCP (6).
struct LldpNetworkPolicy {
  uint8_t b[3] = {};

  static LldpNetworkPolicy of(const uint8_t bytes[3]) { return {{bytes[0], bytes[1], bytes[2]}}; }
  // U and X clear.
  static LldpNetworkPolicy make(bool tagged, uint16_t vlan, uint8_t priority, uint8_t dscp) {
    vlan &= 0xFFF;
    priority &= 7;
    return {{static_cast<uint8_t>((tagged ? 0x40 : 0) | vlan >> 7),
             static_cast<uint8_t>((vlan << 1 & 0xFF) | priority >> 2),
             static_cast<uint8_t>((priority << 6 & 0xFF) | (dscp & 0x3F))}};
  }
  bool unknown() const { return b[0] & 0x80; }
  bool tagged() const { return b[0] & 0x40; }
  uint16_t vlan() const { return static_cast<uint16_t>(((b[0] << 8 | b[1]) >> 1) & 0xFFF); }
  uint8_t priority() const { return static_cast<uint8_t>((b[1] & 1) << 2 | b[2] >> 6); }
  uint8_t dscp() const { return b[2] & 0x3F; }
};
// The local network policy: VLAN g_usLLDPNetVLAN (none: VLAN 0, T clear),
// priority g_oPriorityTag, DSCP g_ucDSCP.
void get_lldp_network_policy(uint8_t out[3]);
// Applies a received policy: p[0] application type, p[1..3] the policy.
// Only a voice policy (type 1) whose unknown bit is clear is taken; an
// untagged one removes the VLAN tag of eth0.
void mnt_lldp_set_network_policy(const uint8_t p[4], int length);

// Accessors of the console and the web pages (the first LLDP port).
char* mnt_lldp_basic_get_chassis_id(char* buf, size_t size = 64);
char* mnt_lldp_basic_get_port_id(char* buf, size_t size = 64);
uint16_t mnt_lldp_basic_get_ttl();
// The port's interface name, "" without a port (a text that stays valid).
const char* mnt_lldp_optional_get_port_description();
uint16_t mnt_lldp_optional_get_system_capabilities();
// "IPv4 %d.%d.%d.%d, If number : %d " and 1; "NULL" and 0 without a port.
int mnt_lldp_optional_get_management_address(char* buf, size_t size = 64);
int mnt_lldp_or_802_3_get_mac_phy(uint8_t out[6]);
int mnt_lldp_or_tia_med_get_capabilties(uint8_t out[3]);
int mnt_lldp_or_tia_med_get_network_policy(uint8_t out[4]);
// The value of a web token beginning with "LLDP" ("Unknown" for others).
std::string get_lldp_http_value(const char* key);
