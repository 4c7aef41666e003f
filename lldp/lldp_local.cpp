// The LLDP agent's application side: the advertised local values and the
// two switches from the configuration, the hand-off of a received network
// policy to DSCP, priority and VLAN, and the console's and web's accessors.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_diffserv.h"
#include "core/base/gw_initval.h"
#include "lldp/lldp_if.h"
#include "lldp/lldp_port.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/ethlink.h"
#include "platform/kpriv.h"
#include "sigproto/pttx.h"

// Keeps the values the agent advertises and passes them between the configuration, the TLVs, the
// console and the web pages. lldp_init_val fills them; until it has run the texts are empty and
// their getters return 0. Texts and capabilities are guarded by g_mtxLocal, the VLAN and the
// switches are atomics, and port values are taken as a copy under the port lock. A received policy
// runs the other way: it changes DSCP, priority and VLAN, which get_lldp_network_policy packs
// again, so the advertised policy follows the applied one.
char g_aucLLDPSysName[128], g_aucLLDPSysDesc[128], g_aucLLDPHardRev[128], g_aucLLDPFirmRev[128],
    g_aucLLDPSoftRev[128], g_aucLLDPSerialN[128], g_aucLLDPManName[128], g_aucLLDPModName[128],
    g_aucLLDPAssetID[128];
// Not an atomic like its neighbours: reads and writes here hold g_mtxLocal.
uint16_t g_usLLDPCapabilities = 0x0020;
std::atomic<uint16_t> g_usLLDPNetVLAN{0xFFFF};
std::atomic<uint8_t> g_ucLLDPEnable{0}, g_ucLLDPMEDEnable{0};

using namespace cfg;

namespace {

// Lies outside the 12-bit range 0 to 4095, so no received VLAN ID can equal it. 0 would not do as
// the mark, since a tagged policy may carry VLAN 0.
constexpr uint16_t kNoVlan = 0xFFFF;
// get_lldp_http_value reads this by position: [1] is the support flag, [2] and [3] form the
// advertised word, [4] and [5] the MAU type, high byte first.
constexpr uint8_t kMacPhy[6] = {0x01, 0x03, 0x24, 0x00, 0x00, 0x10};
// The first two bytes form the capability word, high byte first; the third is the index into the
// class names of get_lldp_http_value.
constexpr uint8_t kMedCaps[3] = {0x00, 0x23, 0x02};

// The texts are rewritten by lldp_init_val on the caller's thread while the
// agent copies them into TLVs.
std::mutex g_mtxLocal;

// The gateway core's DSCP and priority are bytes shared with the main loop
// and the DSP set-up; the agent writes them.
uint8_t load_byte(uint8_t& b) { return std::atomic_ref<uint8_t>(b).load(std::memory_order_relaxed); }
// Relaxed order covers this byte alone and says nothing about when other values become visible.
void store_byte(uint8_t& b, uint8_t v) { std::atomic_ref<uint8_t>(b).store(v, std::memory_order_relaxed); }

// A text of at most 127 characters.
void set_text(char (&dst)[128], const char* src) {
  // Looks at 127 characters at most, which leaves the last place for the terminator. A null source
  // gives an empty text.
  size_t n = src ? strnlen(src, sizeof dst - 1) : 0;
  std::memcpy(dst, src ? src : "", n);
  dst[n] = 0;
}

// The lock is held over both the test and the copy, so the caller gets the old text or the new
// one, never a mix.
int get_text(const char (&src)[128], char* dst) {
  std::lock_guard<std::mutex> g(g_mtxLocal);
  if (!src[0]) return 0;
  std::memcpy(dst, src, std::strlen(src) + 1);
  return 1;
}

// A switch key: its decimal value, or the default stored and committed.
uint8_t read_switch(const char* key, const char* def) {
  char v[32];
  // The number is cut to a byte, and a text that does not begin with a number counts as 0, which
  // is off.
  if (ConfigGetParam(key, v, sizeof v) == 0) return static_cast<uint8_t>(std::strtol(v, nullptr, 10));
  // A missing key is written back, so the store shows the setting in force and the next start
  // reads it.
  ConfigSetParam(key, def);
  ConfigCommit();
  return static_cast<uint8_t>(std::strtol(def, nullptr, 10));
}

const char* on_off(uint8_t v) { return v ? "On" : "Off"; }

// A copy of the port's values that can be formatted without the lock. Without a port present is
// false and the rest stays zero, which is why the TTL then reads 0.
struct PortData {
  bool present = false;
  char if_name[IFNAMSIZ] = {};
  uint32_t if_index = 0;
  uint8_t mac[6] = {};
  uint8_t ip[4] = {};
  uint16_t ttl = 0;
};

PortData first_port() {
  PortData d;
  // Acquire order makes the fields written before the port was published visible here.
  lldp_port* p = lldp_ports.load(std::memory_order_acquire);
  if (!p) return d;
  // All fields are copied under one lock, so address, index and TTL belong to the same moment.
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  d.present = true;
  std::memcpy(d.if_name, p->if_name, sizeof d.if_name);
  d.if_index = p->if_index;
  std::memcpy(d.mac, p->source_mac, 6);
  std::memcpy(d.ip, p->source_ipaddr, 4);
  d.ttl = p->tx.txTTL;
  return d;
}

}  // namespace

void lldpLocalReset() {
  {
    std::lock_guard<std::mutex> g(g_mtxLocal);
    // Clearing the first character is enough, because the getters take a text as empty by that
    // character.
    for (char* t : {g_aucLLDPSysName, g_aucLLDPSysDesc, g_aucLLDPHardRev, g_aucLLDPFirmRev, g_aucLLDPSoftRev,
                    g_aucLLDPSerialN, g_aucLLDPManName, g_aucLLDPModName, g_aucLLDPAssetID})
      t[0] = 0;
    g_usLLDPCapabilities = 0x0020;
  }
  g_usLLDPNetVLAN = kNoVlan;
  g_ucLLDPEnable = 0;
  g_ucLLDPMEDEnable = 0;
}

// The lock covers the texts and capabilities only; configuration access and printing come after
// it, so they do not hold up the agent. A reload also replaces a VLAN learned from a received
// policy with the configured g_wVlanTag.
void lldp_init_val() {
  {
    std::lock_guard<std::mutex> g(g_mtxLocal);
    char buf[256];
    set_text(g_aucLLDPSysName, g_UTIL_NAME);
    std::snprintf(buf, sizeof buf, "eKORA %s, %s", g_TRACE_VERSION, g_REVISION_DATE);
    set_text(g_aucLLDPSysDesc, buf);
    std::snprintf(buf, sizeof buf, "%d", g_oBoardIssue);
    set_text(g_aucLLDPHardRev, buf);
    get_armboot_version(buf, sizeof buf);
    set_text(g_aucLLDPFirmRev, buf);
    set_text(g_aucLLDPSoftRev, "6.1Ga");
    set_text(g_aucLLDPSerialN, text::mac_hex(g_oMacAddress).s);
    set_text(g_aucLLDPManName, "Marbowen");
    set_text(g_aucLLDPModName, g_UTIL_NAME);
    set_text(g_aucLLDPAssetID, "");
    g_usLLDPCapabilities = 0x0020;
  }
  g_usLLDPNetVLAN = g_wVlanTag;

  // Both the switch and the branch below use this one reading.
  uint8_t on = read_switch(LLDP_CTRL_LAN1, LLDP_CTRL_LAN1_DEFAULT);
  g_ucLLDPEnable = on;
  if (on) {
    g_ucLLDPMEDEnable = read_switch(LLDP_MEDCTRL_LAN1, LLDP_MEDCTRL_LAN1_DEFAULT);
  } else {
    // MED cannot be on without LLDP. The off state is stored as well, so switching LLDP on again
    // later does not bring MED back by itself.
    g_ucLLDPMEDEnable = 0;
    ConfigSetParam(LLDP_MEDCTRL_LAN1, LLDP_OFF);
    ConfigCommit();
  }
  mt_printf("LLDP : %s, MED : %s \r\n", on_off(g_ucLLDPEnable), on_off(g_ucLLDPMEDEnable));
}

int get_lldp_system_name(char* dst) { return get_text(g_aucLLDPSysName, dst); }
int get_lldp_system_desc(char* dst) { return get_text(g_aucLLDPSysDesc, dst); }
int get_lldp_hardware_revision(char* dst) { return get_text(g_aucLLDPHardRev, dst); }
int get_lldp_firmware_revision(char* dst) { return get_text(g_aucLLDPFirmRev, dst); }
int get_lldp_software_revision(char* dst) { return get_text(g_aucLLDPSoftRev, dst); }
int get_lldp_serial_number(char* dst) { return get_text(g_aucLLDPSerialN, dst); }
int get_lldp_manufacturer_name(char* dst) { return get_text(g_aucLLDPManName, dst); }
int get_lldp_model_name(char* dst) { return get_text(g_aucLLDPModName, dst); }
int get_lldp_asset_id(char* dst) { return get_text(g_aucLLDPAssetID, dst); }
uint16_t get_lldp_capabilities() {
  std::lock_guard<std::mutex> g(g_mtxLocal);
  return g_usLLDPCapabilities;
}

void get_lldp_network_policy(uint8_t out[3]) {
  // Read once, because the value is used twice below. If it changed to 0xFFFF between two reads,
  // the mask in make() would turn it into a tagged VLAN 4095.
  uint16_t vlan = g_usLLDPNetVLAN;
  LldpNetworkPolicy p = LldpNetworkPolicy::make(vlan != kNoVlan, vlan == kNoVlan ? 0 : vlan,
                                                load_byte(g_oPriorityTag), DscpLoad());
  std::memcpy(out, p.b, sizeof p.b);
}

// The length is not looked at, so p must hold four bytes. DSCP is compared and applied on its own,
// VLAN and priority as a pair. Values equal to the current ones have no effect, so a neighbour
// repeating its policy neither prints lines nor touches the interface.
void mnt_lldp_set_network_policy(const uint8_t p[4], int) {
  LldpNetworkPolicy pol = LldpNetworkPolicy::of(p + 1);
  // Only the voice application's policy is ours; one the switch does not
  // know (U set) carries no values to take.
  if (p[0] != kMedAppVoice || pol.unknown()) return;
  bool tagged = pol.tagged();

  uint8_t dscp = pol.dscp();
  uint8_t old_dscp = DscpLoad();
  if (dscp != old_dscp) {
    mt_printf("\r\n DSCP Value          : %d (%d)\r\n", dscp, old_dscp);
    DscpStore(dscp);
    // DSCP fills the upper six bits of the IP ToS byte: 46 becomes 184, and the largest, 63,
    // becomes 252 and still fits.
    ptPktTxSetIPToSValueAll(static_cast<uint8_t>(dscp << 2));
  }

  uint16_t old_vlan = g_usLLDPNetVLAN;
  uint8_t old_prio = load_byte(g_oPriorityTag);
  // An untagged policy: no VLAN (the tag is removed), priority unchanged.
  uint16_t vlan = tagged ? pol.vlan() : kNoVlan;
  uint8_t prio = tagged ? pol.priority() : old_prio;
  // An untagged policy while no VLAN is set compares 0xFFFF with 0xFFFF and ends here, without
  // another removal of the tag.
  if (vlan == old_vlan && prio == old_prio) return;
  mt_printf("\r\n");
  // The new value comes first, the old one in brackets; no VLAN prints as 65535.
  mt_printf(" (B) VLAN ID             : %d (%d)\r\n", vlan, old_vlan);
  mt_printf(" (B) Layer 2 Priority    : %d (%d)\r\n", prio, old_prio);
  // Stored before the VLAN. get_lldp_network_policy reads the VLAN first, so when it sees the new
  // VLAN it also sees the new priority.
  store_byte(g_oPriorityTag, prio);
  g_usLLDPNetVLAN = vlan;
  if (tagged)
    setvlantag(0, prio, vlan);
  else
    resetvlantag(0);
}

// The address is joined with colons, as in 198:18:0:2. buf is returned so the call can stand in an
// expression.
char* mnt_lldp_basic_get_chassis_id(char* buf, size_t size) {
  PortData d = first_port();
  if (!d.present)
    buf[0] = 0;
  else
    std::snprintf(buf, size, "%d:%d:%d:%d", d.ip[0], d.ip[1], d.ip[2], d.ip[3]);
  return buf;
}

char* mnt_lldp_basic_get_port_id(char* buf, size_t size) {
  PortData d = first_port();
  if (!d.present)
    buf[0] = 0;
  else
    std::snprintf(buf, size, "%s", text::mac(d.mac).s);
  return buf;
}

uint16_t mnt_lldp_basic_get_ttl() { return first_port().ttl; }

// Points into the port itself, since a name in a first_port() copy would be gone on return.
const char* mnt_lldp_optional_get_port_description() {
  // The name is set once when the port is made and never changes.
  lldp_port* p = lldp_ports.load(std::memory_order_acquire);
  return p ? p->if_name : "";
}

uint16_t mnt_lldp_optional_get_system_capabilities() { return get_lldp_capabilities(); }

int mnt_lldp_optional_get_management_address(char* buf, size_t size) {
  PortData d = first_port();
  if (!d.present) {
    std::snprintf(buf, size, "NULL");
    return 0;
  }
  std::snprintf(buf, size, "IPv4 %s, If number : %d ", text::ipv4(d.ip).s, static_cast<int>(d.if_index));
  return 1;
}

int mnt_lldp_or_802_3_get_mac_phy(uint8_t out[6]) {
  std::memcpy(out, kMacPhy, sizeof kMacPhy);
  return 1;
}

int mnt_lldp_or_tia_med_get_capabilties(uint8_t out[3]) {
  std::memcpy(out, kMedCaps, sizeof kMedCaps);
  return 1;
}

// Gives the same four-byte form that mnt_lldp_set_network_policy takes: application type, then the
// policy.
int mnt_lldp_or_tia_med_get_network_policy(uint8_t out[4]) {
  out[0] = kMedAppVoice;
  get_lldp_network_policy(out + 1);
  return 1;
}

std::string get_lldp_http_value(const char* key) {
  // The whole key must match, so "LLDP_BA" alone finds nothing; a null key ends at "Unknown".
  auto is = [key](const char* k) { return key && std::strcmp(key, k) == 0; };
  // The string is built while the lock is held, so the result does not depend on the array
  // afterwards.
  auto text = [](const char (&t)[128]) {
    std::lock_guard<std::mutex> g(g_mtxLocal);
    return std::string(t);
  };
  char buf[128];
  uint8_t mp[6], med[3], pol[4];
  mnt_lldp_or_802_3_get_mac_phy(mp);
  mnt_lldp_or_tia_med_get_capabilties(med);
  mnt_lldp_or_tia_med_get_network_policy(pol);
  LldpNetworkPolicy policy = LldpNetworkPolicy::of(pol + 1);

  if (is("LLDP_BA_CHASSIS")) return mnt_lldp_basic_get_chassis_id(buf, sizeof buf);
  if (is("LLDP_BA_PORT")) return mnt_lldp_basic_get_port_id(buf, sizeof buf);
  if (is("LLDP_OP_PORT_DESC")) return mnt_lldp_optional_get_port_description();
  if (is("LLDP_OP_SYS_NAME")) return text(g_aucLLDPSysName);
  if (is("LLDP_OP_SYS_DESC")) return text(g_aucLLDPSysDesc);
  if (is("LLDP_OP_CAPA")) {
    // Compares the whole word and not single bits: 36, which is 32 and 4 together, gives
    // "Unknown".
    switch (get_lldp_capabilities()) {
      case 4: return "MAC Bridge";
      case 16: return "Router";
      case 32: return "Telephone";
      case 128: return "Station Only";
      default: return "Unknown";
    }
  }
  if (is("LLDP_802_SUPPORT")) return mp[1] ? "Yes" : "No";
  if (is("LLDP_802_ADV")) {
    std::snprintf(buf, sizeof buf, "%04x", mp[2] << 8 | mp[3]);
    return buf;
  }
  if (is("LLDP_802_STATUS")) {
    // Starts at 0, so the answer is "Not Enabled" unless the call sets it.
    int autoneg = 0;
    RdPsysLinkSet(1, &autoneg, nullptr, nullptr);
    return autoneg ? "Enabled" : "Not Enabled";
  }
  if (is("LLDP_802_MAU")) {
    switch (mp[4] << 8 | mp[5]) {
      case 2: return "2 (Thick coax)";
      case 16: return "16 (100BaseTXFD)";
      default: return "Unknown";
    }
  }
  if (is("LLDP_MED_CAPA")) {
    std::snprintf(buf, sizeof buf, "0x%04x", med[0] << 8 | med[1]);
    return buf;
  }
  if (is("LLDP_MED_CLASS_TYPE")) {
    static const char* const kClass[] = {"Type Not Defined", "Endpoint Class I", "Endpoint Class II",
                                         "Endpoint Class III", "Network Connectivity"};
    // Five names, so indexes 0 to 4 are valid and the check must move with the table.
    return med[2] < 5 ? kClass[med[2]] : "Error";
  }
  if (is("LLDP_MED_APP_TYPE")) {
    static const char* const kApp[] = {"Reserved", "Voice", "Voice Signaling", "Guest Voice",
                                       "Guest Voice Signaling", "Softphone Voice", "Video Conferencing",
                                       "Streaming Video", "Video Signaling"};
    return pol[0] < 9 ? kApp[pol[0]] : "Reserved";
  }
  if (is("LLDP_MED_UN_POL")) return policy.unknown() ? "Unknown" : "defined";
  if (is("LLDP_MED_TAGGED")) return policy.tagged() ? "IEEE 802.1Q" : "untagged";
  if (is("LLDP_MED_VLAN")) {
    // Decimal with leading zeros: VLAN 100 gives "0100". Without a VLAN the packed policy holds 0,
    // which gives "0000".
    std::snprintf(buf, sizeof buf, "%04d", policy.vlan());
    return buf;
  }
  if (is("LLDP_MED_L2_PRI")) {
    std::snprintf(buf, sizeof buf, "%d", policy.priority());
    return buf;
  }
  if (is("LLDP_MED_DSCP")) {
    std::snprintf(buf, sizeof buf, "%d", policy.dscp());
    return buf;
  }
  if (is("LLDP_MED_HW_REV")) return text(g_aucLLDPHardRev);
  if (is("LLDP_MED_FW_REV")) return text(g_aucLLDPFirmRev);
  if (is("LLDP_MED_SW_REV")) return text(g_aucLLDPSoftRev);
  if (is("LLDP_MED_SERIAL")) return text(g_aucLLDPSerialN);
  if (is("LLDP_MED_MANUFACTURER")) return text(g_aucLLDPManName);
  if (is("LLDP_MED_MODEL")) return text(g_aucLLDPModName);
  if (is("LLDP_MED_ASSET")) return text(g_aucLLDPAssetID);
  return "Unknown";
}
