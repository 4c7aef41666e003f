// The LLDP console commands of the interpreter (keyword "lldp"): what the
// agent advertises (basic, optional, IEEE 802.3 and LLDP-MED sections, from
// its local values and accessors), the LLDP and LLDP-MED switches with
// their keys, the agent's debug switch and its start.
#include <cstring>

#include "console/io/mt_print.h"
#include "console/svc.h"
#include "lldp/lldp_if.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/ethlink.h"

namespace {

const char* const kMainUsage[] = {"\r\n",
                                  "lldp main command \r\n",
                                  "lldp show    : display all LLDP items \r\n",
                                  "lldp set x x : LLDP & MED Enable/Disable (1:On, 0:Off) \r\n",
                                  "lldp basic   : LLDP Basic/Optional TLVs \r\n",
                                  "lldp med     : TIA LLDP-MED  \r\n",
                                  "lldp trace on/off \r\n",
                                  "\r\n",
                                  nullptr};
const char* const kMedUsage[] = {"\r\n", "lldp TIA organizationally specific command \r\n",
                                 "lldp med show    : display TIA MED items \r\n", "\r\n", nullptr};

const char* on_off(int v) { return v ? "On" : "Off"; }

void mnt_lldp_main_cmd() { svc_lines(kMainUsage); }

void mnt_lldp_basic_management_show() {
  // Both identifier getters work in this one buffer, so each result is printed before the next
  // call can overwrite it.
  char buf[64];
  mt_printf("\r\n");
  mt_printf("== LLDP Enabled/Disabled == \r\n");
  // These two lines show the switches in force in memory, not the stored keys.
  mt_printf("LLDP                     : %s \r\n", g_ucLLDPEnable ? "Enabled" : "Disabled");
  mt_printf("LLDP-MED                 : %s \r\n", g_ucLLDPMEDEnable ? "Enabled" : "Disabled");
  mt_printf("\r\n");
  mt_printf("== LLDP Basic Information == \r\n");
  mt_printf("Chassis ID               : %s \r\n", mnt_lldp_basic_get_chassis_id(buf, sizeof buf));
  mt_printf("Port ID                  : %s \r\n", mnt_lldp_basic_get_port_id(buf, sizeof buf));
  mt_printf("Time-to-live             : %d \r\n", mnt_lldp_basic_get_ttl());
}

// A local text through its getter (which copies nothing for an empty one).
template <int (*Get)(char*)>
const char* text(char (&buf)[128]) {
  // The buffer is reused from one text to the next. Without this clearing, an empty asset ID would
  // print the model name left by the call before it.
  buf[0] = '\0';
  Get(buf);
  // The last byte is forced to zero, so a getter that fills the buffer without a terminator still
  // gives a string of at most 127 characters.
  buf[127] = '\0';
  return buf;
}

void mnt_lldp_optional_show() {
  // One buffer serves both texts, and text() returns a pointer into it. Each needs its own print
  // call: two in one call would show the same text twice.
  char buf[128];
  mt_printf("\r\n");
  mt_printf("== LLDP Optional Information == \r\n");
  mt_printf("Port Description         : %s \r\n", mnt_lldp_optional_get_port_description());
  mt_printf("System Name              : %s \r\n", text<get_lldp_system_name>(buf));
  mt_printf("System Description       : %s \r\n", text<get_lldp_system_desc>(buf));
  // Each known bit adds its name inside the brackets, so 0x0024 gives both MAC Bridge and
  // Telephone. Bits without a name here show up only in the hexadecimal value.
  uint16_t caps = mnt_lldp_optional_get_system_capabilities();
  mt_printf("System Capabilities      : %04x (", caps);
  if (caps & 0x0004) mt_printf("MAC Bridge");
  if (caps & 0x0010) mt_printf("Router");
  if (caps & 0x0020) mt_printf("Telephone");
  if (caps & 0x0080) mt_printf("Station Only");
  mt_printf(")\r\n");
}

void mnt_lldp_or_802_3_show() {
  // Zeroed first, so bytes the getter leaves alone read as not supported rather than as stack
  // contents.
  uint8_t mp[6] = {};
  mnt_lldp_or_802_3_get_mac_phy(mp);
  mt_printf("\r\n");
  mt_printf("== LLDP IEEE 802.3 MAC/PHY Information == \r\n");
  mt_printf("Auto-negotiation support : %s \r\n", mp[1] ? "supported" : "not supported");
  // The status is read from the setting of the port, not from the advertised bytes. Duplex and
  // speed are fetched only because the call returns all three together.
  int autoneg = 0, full = 0, speed = 0;
  RdPsysLinkSet(1, &autoneg, &full, &speed);
  mt_printf("Auto-negotiation status  : %s \r\n", autoneg ? "enabled" : "not enabled");
  // The two bytes are joined high byte first: 0x24 and 0x00 give 0x2400, which prints both lines
  // below. The texts name the bit as it stands in the high byte, 0x20 for 0x2000 and 0x04 for
  // 0x0400.
  uint16_t pmd = static_cast<uint16_t>(mp[2] << 8 | mp[3]);
  mt_printf("Physical Media Dependent : %04x \r\n", pmd);
  if (pmd & 0x2000) mt_printf("                  - 0x20 : 10Base-T (Full duplex mode) \r\n");
  if (pmd & 0x0400) mt_printf("                  - 0x04 : 100Base-Tx (Full duplex mode) \r\n");
  // Also high byte first, so 0x00 and 0x10 give 16, the 100BaseTXFD type. Only two types have a
  // name here; the number is printed in every case.
  uint16_t mau = static_cast<uint16_t>(mp[4] << 8 | mp[5]);
  mt_printf("Medium Attachment Unit   : %d ", mau);
  mt_printf("%s", mau == 2 ? "(Thick coax) \r\n" : mau == 16 ? " (100BaseTXFD)" : "Unknown");
}

void mnt_lldp_or_tia_med_capabilties_show() {
  // The place in this table is the bit number, and each entry is itself a print format that needs
  // its one %s. A new row also means raising the loop limit below.
  static const char* const kBits[] = {
      "                - 0x0001 : LLDP-MED Capabilties %s \r\n",
      "                - 0x0002 : Network Policy %s \r\n",
      "                - 0x0004 : Location Identification %s \r\n",
      "                - 0x0008 : Extended Power Via MDI-PSE %s \r\n",
      "                - 0x0010 : Extended Power Via MDI-PD %s \r\n",
      "                - 0x0020 : Inventory %s \r\n",
  };
  static const char* const kClass[] = {"(Type Not Defined) \r\n ", "(Endpoint Class I) \r\n ",
                                       "(Endpoint Class II) \r\n ", "(Endpoint Class III) \r\n ",
                                       "(Network Connectivity) \r\n "};
  uint8_t c[3] = {};
  mnt_lldp_or_tia_med_get_capabilties(c);
  uint16_t caps = static_cast<uint16_t>(c[0] << 8 | c[1]);
  mt_printf("Capabilities             : 0x%04x \r\n", caps);
  // All six rows are printed, set or not. With 0x0033, bits 0, 1, 4 and 5 read as supported, bits
  // 2 and 3 as not supported.
  for (int b = 0; b < 6; b++) mt_printf(kBits[b], (caps & (1 << b)) ? "(supported)" : "(not supported)");
  mt_printf("\r\n");
  mt_printf("Class Type               : %02x ", c[2]);
  // The test keeps the class byte within the five names; 5 and above print as an error after their
  // raw value.
  mt_printf("%s", c[2] < 5 ? kClass[c[2]] : "(Error) \r\n ");
}

void mnt_lldp_or_tia_med_network_policy_show() {
  static const char* const kApp[] = {"(Reserved) \r\n",
                                     "(Voice) \r\n",
                                     "(Voice Signaling) \r\n",
                                     "(Guest Voice) \r\n",
                                     "(Guest Voice Signaling) \r\n",
                                     "(Softphone Voice) \r\n",
                                     "(Video Conferencing) \r\n",
                                     "(Streaming Video) \r\n",
                                     "(Video Signaling) \r\n"};
  uint8_t p[4] = {};
  mnt_lldp_or_tia_med_get_network_policy(p);
  // The three bytes after the application type form one 24-bit field: unknown flag, tagged flag, a
  // bit skipped here, 12 bits of VLAN, 3 of priority and 6 of DSCP. The bytes 01 40 C9 6E mean
  // voice, tagged, VLAN 100, priority 5 and DSCP 46.
  uint32_t bits = static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
  mt_printf("\r\n");
  mt_printf("Application Type         : %02x ", p[0]);
  // Types above 8 share the text of entry 0, which keeps the index in range; the number printed
  // just before still tells them apart.
  mt_printf("%s", kApp[p[0] <= 8 ? p[0] : 0]);
  mt_printf("Unknown Policy           : %s \r\n", (bits & 0x800000) ? "Unknown" : "defined");
  mt_printf("Tagged Flag              : %s \r\n", (bits & 0x400000) ? "IEEE 802.1Q" : "untagged");
  // The shift binds tighter than the mask, so the field is first moved down and then cut to its 12
  // bits.
  mt_printf("VLAN ID                  : %d \r\n", static_cast<int>(bits >> 9 & 0x0FFF));
  mt_printf("Layer 2 Priority         : %d \r\n", static_cast<int>(bits >> 6 & 0x7));
  mt_printf("DSCP Value               : %d \r\n", static_cast<int>(bits & 0x3F));
}

void mnt_lldp_or_tia_med_inventory_show() {
  // The seven texts below share this buffer, one print call for each.
  char buf[128];
  mt_printf("\r\n");
  mt_printf("Hardware Revision        : %s\r\n", text<get_lldp_hardware_revision>(buf));
  mt_printf("Firmware Revision        : %s\r\n", text<get_lldp_firmware_revision>(buf));
  mt_printf("Software Revision        : %s\r\n", text<get_lldp_software_revision>(buf));
  mt_printf("Serial Number            : %s\r\n", text<get_lldp_serial_number>(buf));
  mt_printf("Manufacturer Name        : %s\r\n", text<get_lldp_manufacturer_name>(buf));
  mt_printf("Model Name               : %s\r\n", text<get_lldp_model_name>(buf));
  mt_printf("Asset ID                 : %s\r\n", text<get_lldp_asset_id>(buf));
  mt_printf("\r\n");
}

void mnt_lldp_or_tia_med_show() {
  mt_printf("\r\n");
  mt_printf("== LLDP-MED Information \r\n");
  mnt_lldp_or_tia_med_capabilties_show();
  mnt_lldp_or_tia_med_network_policy_show();
  mnt_lldp_or_tia_med_inventory_show();
}

void mnt_lldp_show() {
  mt_printf("== LLDP Information == \r\n");
  // The sections of the full display are the same functions that the basic and med commands call,
  // so a change in one shows in both places.
  mnt_lldp_basic_management_show();
  mnt_lldp_optional_show();
  mnt_lldp_or_802_3_show();
  mnt_lldp_or_tia_med_show();
}

void set_switches(const char* t, int n) {
  const char* d = t + 3;
  // The text still carries its word, so "set 1 1" arrives as "set11": exactly five characters,
  // with the two digits at 3 and 4. Anything else changes nothing and prints the examples.
  if (n != 5 || (d[0] != '0' && d[0] != '1') || (d[1] != '0' && d[1] != '1')) {
    mt_printf(kSvcUnknown, t);
    mt_printf("Ex) lldp set 1 1 => LLDP On, MED On  \r\n");
    mt_printf("    lldp set 1 0 => LLDP On, MED Off \r\n");
    return;
  }
  // MED depends on LLDP: "set01" turns both off, and both keys are stored as 0.
  uint8_t lldp = d[0] == '1', med = lldp && d[1] == '1';
  ConfigSetParam(cfg::LLDP_CTRL_LAN1, lldp ? "1" : "0");
  ConfigSetParam(cfg::LLDP_MEDCTRL_LAN1, med ? "1" : "0");
  ConfigCommit();
  // The old switch has to be read before the next line overwrites it. The service is started only
  // on a change from off to on, so a repeated "set11" does not start it again.
  const bool start = lldp && g_ucLLDPEnable == 0;
  g_ucLLDPEnable = lldp;
  g_ucLLDPMEDEnable = med;
  // Both switches are already in place when the service starts. A start leaves without the summary
  // line; switching off just clears the flags and makes no call to the service.
  if (start) {
    LLDPService();
    return;
  }
  mt_printf("LLDP : %s, MED : %s \r\n", on_off(lldp), on_off(med));
}

}  // namespace

void mnt_lldp_or_tia_med(const char* t, int n) {
  // "lldp med" with nothing after it prints the help and then the whole MED section; "show" leaves
  // the help out.
  if (n <= 0 || t[0] == '?') {
    svc_lines(kMedUsage);
    mnt_lldp_or_tia_med_show();
  } else if (svc_is(t, "show")) {
    mnt_lldp_or_tia_med_show();
  } else {
    mt_printf(kSvcUnknown, t);
  }
}

void mnt_lldp_process(const char* t, int n) {
  if (n < 0) return;
  if (n == 0 || t[0] == '?') {
    mnt_lldp_main_cmd();
  } else if (svc_is(t, "show")) {
    mnt_lldp_show();
  } else if (svc_is(t, "set")) {
    set_switches(t, n);
  } else if (svc_is(t, "basic")) {
    mnt_lldp_basic_management_show();
    mnt_lldp_optional_show();
  } else if (svc_is(t, "med")) {
    // The IEEE 802.3 section is printed before the rest of the text is looked at, so it appears
    // whatever follows "med".
    mnt_lldp_or_802_3_show();
    mnt_lldp_or_tia_med(t + 3, n - 3);
  } else if (svc_is(t, "traceon")) {
    lldptrace = 1;
  } else if (svc_is(t, "traceoff")) {
    lldptrace = 0;
  } else if (svc_is(t, "start") && n == 5) {
    mt_printf("LLDP Start \r\n");
    LLDPService();
  } else {
    mt_printf(kSvcUnknown, t);
  }
}

// This gives code outside the file a way to the optional section, whose own function is local to
// it.
void mnt_lldp_optional() { mnt_lldp_optional_show(); }
