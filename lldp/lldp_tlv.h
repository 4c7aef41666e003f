// TLV objects of the LLDP agent: the in-memory TLV and its wire form, the
// builders of every TLV the gateway sends, the validators of received TLVs
// by type, and the LLDP-MED location record.
//
// TlvObject and FlatTlv are values that own their bytes: a zeroed object is
// TlvObject{}, a copy is an assignment and the destructor frees the value,
// so there is no initialize_tlv, tlvcpy, destroy_tlv or
// destroy_flattened_tlv.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct lldp_port;

constexpr uint8_t kTlvEnd = 0, kTlvChassisId = 1, kTlvPortId = 2, kTlvTtl = 3, kTlvPortDesc = 4,
                  kTlvSysName = 5, kTlvSysDesc = 6, kTlvSysCap = 7, kTlvMgmtAddr = 8, kTlvOrg = 127;
constexpr uint16_t kTlvMaxLength = 511;  // 9 bits
inline constexpr uint8_t kOuiIeee8023[3] = {0x00, 0x12, 0x0F};
inline constexpr uint8_t kOuiTia[3] = {0x00, 0x12, 0xBB};
// LLDP-MED subtypes (TIA OUI).
constexpr uint8_t kMedCapabilities = 1, kMedNetworkPolicy = 2, kMedLocation = 3, kMedExtendedPower = 4;
constexpr uint8_t kMedAppVoice = 1;

struct TlvObject {
  uint8_t type = 0;
  uint16_t length = 0;
  std::vector<uint8_t> value;  // length bytes
};
using TlvList = std::vector<TlvObject>;  // in frame order

// A TLV in wire form: the 16-bit header (type << 9 | length) and the value.
struct FlatTlv {
  uint16_t size = 0;  // length + 2
  std::vector<uint8_t> bytes;
};

// A TLV of that type with a copy of the value (cut to 511 bytes).
TlvObject make_tlv(uint8_t type, const uint8_t* value, size_t length);
// Appends a built TLV to the list; a builder that yielded nothing is skipped.
void add_tlv(std::optional<TlvObject> tlv, TlvList* list);
FlatTlv flatten_tlv(const TlvObject& tlv);
// The reverse of flatten_tlv: the TLV a wire form holds, or nothing when
// its bytes do not hold a whole one.
std::optional<TlvObject> explode_tlv(const FlatTlv& flat);
// The value as a text; nothing for a missing TLV or one without a value.
std::optional<std::string> tlv_info_string_to_cstr(const TlvObject* tlv);
// Empties a list, logging "Destroy TLV List" (a warning for an empty one).
void destroy_tlv_list(TlvList* list);

// Builders: a new TLV, or nothing.
std::optional<TlvObject> create_end_of_lldpagentu_tlv();
std::optional<TlvObject> create_chassis_id_tlv(const lldp_port* port);
std::optional<TlvObject> create_port_id_tlv(const lldp_port* port);
std::optional<TlvObject> create_ttl_tlv(const lldp_port* port);
std::optional<TlvObject> create_port_description_tlv(const lldp_port* port);
std::optional<TlvObject> create_system_name_tlv();
std::optional<TlvObject> create_system_description_tlv();
std::optional<TlvObject> create_system_capabilities_tlv(const lldp_port* port);
std::optional<TlvObject> create_management_address_tlv(const lldp_port* port);
std::optional<TlvObject> create_ieee_mac_phy_config();
std::optional<TlvObject> create_tia_media_capabilities();
std::optional<TlvObject> create_tia_network_policy(const lldp_port* port);
std::optional<TlvObject> create_tia_inventory_hardware_revision();
std::optional<TlvObject> create_tia_inventory_firmware_revision();
std::optional<TlvObject> create_tia_inventory_software_revision();
std::optional<TlvObject> create_tia_inventory_serial_number();
std::optional<TlvObject> create_tia_inventory_manufacture_name();
std::optional<TlvObject> create_tia_inventory_model_name();
std::optional<TlvObject> create_tia_inventory_asset_id();
std::optional<TlvObject> create_lldpmed_location_identification_tlv(const lldp_port* port);
// TLVs the gateway never sends, for trying a neighbour's validation: a
// chassis ID of subtype MAC address, a location of 46 bytes, an extended
// power-via-MDI.
std::optional<TlvObject> create_chassis_id_tlv_invalid_length(const lldp_port* port);
std::optional<TlvObject> create_tia_location_identification();
std::optional<TlvObject> create_tia_extended_power_via_mdi();

// Validators: 0 valid, 255 invalid (the reason logged in category 0).
using TlvValidator = uint8_t (*)(const TlvObject& tlv);
extern std::array<TlvValidator, 128> validate_tlv;
uint8_t validate_generic_tlv(const TlvObject& tlv);
// LLDP-MED capabilities (length 7); in no entry of the table.
uint8_t validate_tia_media_capabilities(const TlvObject& tlv);
int initializeTLVFunctionValidators();
int tlvInitializeLLDP(lldp_port* port);
int tlvCleanupLLDP(lldp_port* port);
// The validators, the location record and the work buffers as at load.
void tlvResetLLDP();

// The LLDP-MED location record; nothing in the system fills it, so its
// format stays 0 and no location TLV is built.
struct LldpLci {
  int location_data_format = 0;     // 1 coordinate-based, 2 civic address, 3 ELIN
  std::string coordinate_based_lci;  // 32 hex digits, colons allowed
  uint8_t location_data_what = 0;
  std::string country_code;          // two letters
  std::string civic_ca[33];          // by civic address type; empty = absent
  std::string elin;
  std::string config_file;
};
extern LldpLci lci;

// The builders' work buffers for the local texts (agent thread only).
extern char lldp_systemname[512], lldp_systemdesc[512], lldp_hw_rev[512], lldp_fw_rev[512],
    lldp_sw_rev[512], lldp_sn_num[512], lldp_mn_name[512], lldp_mo_name[512], lldp_as_id[512];
void lldp_clear_work_buffers();
