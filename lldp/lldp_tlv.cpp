// TLV objects, their flattening, the builders of every TLV the gateway
// sends (bytes as the peer expects them), the validators of received TLVs
// and the LLDP-MED location record.
#include "lldp/lldp_tlv.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "base/bytes.h"
#include "base/text.h"
#include "lldp/lldp_debug.h"
#include "lldp/lldp_if.h"
#include "lldp/lldp_port.h"
#include "lldp/lldp_walk.h"

// Turns interface data, local texts and the lci record into TlvObject values, converts those to
// and from wire bytes, and checks TLVs by their length. The builders end in make_tlv, which bounds
// type and length and copies the bytes; add_tlv then collects the results and flatten_tlv
// serialises them. On the receiving side validate_tlv is indexed by TLV type and has null entries,
// so a caller needs a fallback such as validate_generic_tlv. Type 127 gets its own check once
// initializeTLVFunctionValidators has run, and needs that call again after tlvResetLLDP. The
// record, the table and the text buffers are shared globals without a lock here, while MAC, IP and
// TTL are read under g_mtxLldpPortData.
LldpLci lci;
// Each buffer holds 511 characters and a terminator, so a terminated text that fits here also fits
// the largest TLV value.
char lldp_systemname[512], lldp_systemdesc[512], lldp_hw_rev[512], lldp_fw_rev[512], lldp_sw_rev[512],
    lldp_sn_num[512], lldp_mn_name[512], lldp_mo_name[512], lldp_as_id[512];

// The size is written out because b is a plain char pointer and sizeof b would give the pointer's
// size. A buffer added to the list must have at least 512 bytes.
void lldp_clear_work_buffers() {
  for (char* b : {lldp_systemname, lldp_systemdesc, lldp_hw_rev, lldp_fw_rev, lldp_sw_rev, lldp_sn_num,
                  lldp_mn_name, lldp_mo_name, lldp_as_id})
    std::memset(b, 0, 512);
}

// Bounds both header fields so that the result fits the 16-bit wire header: the type keeps its low
// 7 bits and a longer value is cut without an error. A null value is allowed when the length is 0,
// since it is then not touched.
TlvObject make_tlv(uint8_t type, const uint8_t* value, size_t length) {
  TlvObject t;
  t.type = type & 0x7F;
  if (length > kTlvMaxLength) length = kTlvMaxLength;
  t.length = static_cast<uint16_t>(length);
  if (length) t.value.assign(value, value + length);
  return t;
}

// Takes the TLV by value so that a builder's result can be passed straight in and its bytes moved,
// not copied again.
void add_tlv(std::optional<TlvObject> tlv, TlvList* list) {
  if (!tlv) return;
  debug_lldp_printf(DEBUG_TLV, "[TLV] %s():%d >>> tlv.type=%d\n", __func__, __LINE__, tlv->type);
  list->push_back(std::move(*tlv));
}

// The value must hold at least tlv.length bytes, because the copy is sized by length and not by
// the vector. make_tlv guarantees this; code that sets the fields by hand has to do the same.
FlatTlv flatten_tlv(const TlvObject& tlv) {
  FlatTlv f;
  f.size = static_cast<uint16_t>(tlv.length + 2);
  f.bytes.resize(f.size);
  bytes::Writer w(f.bytes.data(), f.bytes.size());
  // The type takes the upper 7 bits and the length the lower 9. Type 127 with length 8 gives
  // 0xFE00 | 0x008 = 0xFE08, sent as fe 08.
  w.be16(static_cast<uint16_t>(tlv.type << 9 | (tlv.length & 0x1FF)));
  w.put(tlv.value.data(), tlv.length);
  return f;
}

std::optional<TlvObject> explode_tlv(const FlatTlv& flat) {
  // The smaller of the two sizes bounds the walk: a size above the vector's would read past its
  // end, and a smaller one deliberately hides the bytes behind it. Just the first TLV is taken.
  LldpTlvWalk walk(flat.bytes.data(), std::min<size_t>(flat.size, flat.bytes.size()));
  LldpTlvRead t;
  if (!walk.next(&t)) return std::nullopt;
  return make_tlv(t.type, t.value, t.length);
}

// Copies the whole value, so zero bytes inside it stay in the string and no terminator is needed.
std::optional<std::string> tlv_info_string_to_cstr(const TlvObject* tlv) {
  if (!tlv || tlv->length == 0 || tlv->value.empty()) return std::nullopt;
  return std::string(tlv->value.begin(), tlv->value.end());
}

void destroy_tlv_list(TlvList* list) {
  if (list->empty())
    debug_lldp_printf(DEBUG_TLV, "[WARNING] Asked to delete empty list!\n");
  else
    debug_lldp_printf(DEBUG_TLV, "Destroy TLV List\n");
  list->clear();
}

namespace {

// Gives up the TLV when the writer reports a failure, so a partly written value is not passed on.
// The writer must have been set up on the same buf, since its position is used as the value's
// length.
std::optional<TlvObject> from_writer(uint8_t type, const uint8_t* buf, const bytes::Writer& w) {
  if (!w.ok()) return std::nullopt;
  return make_tlv(type, buf, w.pos());
}

// The interface data of a port as the agent last read it.
struct IfData {
  uint8_t mac[6];
  uint8_t ip[4];
  uint16_t ttl;
};
// Copies the fields under one lock, so a builder works on one consistent snapshot and formats it
// after the lock is released. The caller must not hold g_mtxLldpPortData already: a std::mutex
// cannot be locked twice by one thread.
IfData if_data(const lldp_port* port) {
  IfData d;
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  std::memcpy(d.mac, port->source_mac, 6);
  std::memcpy(d.ip, port->source_ipaddr, 4);
  d.ttl = port->tx.txTTL;
  return d;
}

// A text TLV (type 5, 6) or a TIA inventory TLV (subtype) from a getter.
std::optional<TlvObject> text_tlv(uint8_t type, int (*get)(char*), char* work) {
  // A getter that returns 0 means there is no text and so no TLV. A successful getter with an
  // empty text still yields a TLV, of length 0. The getter must leave a terminated string, as
  // strlen measures it.
  if (!get(work)) return std::nullopt;
  size_t n = std::strlen(work);
  return make_tlv(type, reinterpret_cast<const uint8_t*>(work), n);
}
std::optional<TlvObject> inventory_tlv(uint8_t subtype, int (*get)(char*), char* work) {
  if (!get(work)) return std::nullopt;
  uint8_t buf[kTlvMaxLength];
  bytes::Writer w(buf, sizeof buf);
  // OUI and subtype take 4 of the 511 bytes, so the text is cut to 507 and the write stays within
  // buf.
  w.put(kOuiTia, 3).u8(subtype).put(work, std::min<size_t>(std::strlen(work), sizeof buf - 4));
  return from_writer(kTlvOrg, buf, w);
}

// The format must take exactly one int. Returning the failure code from here lets the validators
// log and fail in one expression.
uint8_t invalid(const char* fmt, int length) {
  debug_lldp_printf(DEBUG_ALWAYS, fmt, length);
  return 255;
}
// Both bounds are inclusive. The check reads the length field alone, not the value's bytes or the
// vector's size.
uint8_t length_between(const TlvObject& t, int lo, int hi, const char* fmt) {
  return (t.length < lo || t.length > hi) ? invalid(fmt, t.length) : 0;
}
// The end marker carries no value, so any length other than 0 is refused.
uint8_t validate_end_of_lldpagentu_tlv(const TlvObject& t) {
  return t.length != 0
             ? invalid("[ERROR] TLV type is 'End of LLDPDU' (0), but TLV length is %d when it should be 0!\n",
                       t.length)
             : 0;
}
uint8_t validate_length_max_256(const TlvObject& t) {
  return length_between(t, 2, 256, "[ERROR] TLV has invalid length '%d'.\n\tIt should be between 2 and 256 inclusive!\n");
}
uint8_t validate_length_max_255(const TlvObject& t) {
  return length_between(t, 0, 255, "[ERROR] TLV has invalid length '%d'.\n\tIt should be between 0 and 255 inclusive!\n");
}
uint8_t validate_chassis_id_tlv(const TlvObject& t) { return validate_length_max_256(t); }
uint8_t validate_port_id_tlv(const TlvObject& t) { return validate_length_max_256(t); }
uint8_t validate_port_description_tlv(const TlvObject& t) { return validate_length_max_255(t); }
uint8_t validate_system_name_tlv(const TlvObject& t) { return validate_length_max_255(t); }
uint8_t validate_system_description_tlv(const TlvObject& t) { return validate_length_max_255(t); }
uint8_t validate_ttl_tlv(const TlvObject& t) {
  return length_between(t, 2, 2, "[ERROR] TLV has invalid length '%d'.\n\tLength should be '2'.\n");
}
uint8_t validate_system_capabilities_tlv(const TlvObject& t) {
  return length_between(t, 4, 4, "[ERROR] TLV has invalid length '%d'.\n\tLength should be '4'.\n");
}
uint8_t validate_management_address_tlv(const TlvObject& t) {
  return length_between(t, 9, 167, "[ERROR] TLV has invalid length '%d'.\n\tIt should be between 9 and 167 inclusive!\n");
}
uint8_t validate_organizationally_specific_tlv(const TlvObject& t) {
  return length_between(t, 4, 511, "[ERROR] TLV has invalid length '%d'.\n\tIt should be between 4 and 511 inclusive!\n");
}

}  // namespace

uint8_t validate_tia_media_capabilities(const TlvObject& t) {
  return length_between(t, 7, 7, "[ERROR] TLV has invalid length '%d'.\n\tLength should be '7'.\n");
}

// Has no place in the table and serves as a fallback for types whose entry is null. A TLV from
// make_tlv passes, because its length is already at most 511.
uint8_t validate_generic_tlv(const TlvObject& t) {
  debug_lldp_printf(DEBUG_TLV, "Generic TLV Validation for TLV type: %d.\n", t.type);
  debug_lldp_printf(DEBUG_TLV, "TLV Info String Length: %d\n", t.length);
  debug_lldp_printf(DEBUG_TLV, "TLV Info String: ");
  debug_hex_dump(DEBUG_TLV, t.value.data(), t.value.size());
  return length_between(t, 0, 511, "[ERROR] TLV has invalid length '%d'.\n\tIt should be between 0 and 511 inclusive!\n");
}

namespace {
// Types 0-8 have validators of their own; the rest wait for
// initializeTLVFunctionValidators.
constexpr std::array<TlvValidator, 128> validators_at_load() {
  // The position in this list is the TLV type, so the order must not change: TTL (3) stands before
  // port description (4). The entries from 9 to 127 are not listed and are therefore null.
  return {
      validate_end_of_lldpagentu_tlv,   validate_chassis_id_tlv,
      validate_port_id_tlv,             validate_ttl_tlv,
      validate_port_description_tlv,    validate_system_name_tlv,
      validate_system_description_tlv,  validate_system_capabilities_tlv,
      validate_management_address_tlv,  // 8
  };
}
}  // namespace

std::array<TlvValidator, 128> validate_tlv = validators_at_load();

// Puts type 127 back to null as well, so its length check is absent until
// initializeTLVFunctionValidators runs again.
void tlvResetLLDP() {
  validate_tlv = validators_at_load();
  lci = LldpLci{};
  lldp_clear_work_buffers();
}

int initializeTLVFunctionValidators() {
  // Null marks a type without a validator of its own; calling such an entry directly would crash.
  for (int i = 9; i <= 125; i++) validate_tlv[i] = nullptr;
  debug_lldp_printf(DEBUG_EXCESSIVE,
                    "Setting TLV Validator '%d' - it's the organizational specific TLV validator...\n", 127);
  validate_tlv[127] = validate_organizationally_specific_tlv;
  return 0;
}

int tlvInitializeLLDP(lldp_port*) { return 0; }
int tlvCleanupLLDP(lldp_port*) { return 0; }

std::optional<TlvObject> create_end_of_lldpagentu_tlv() { return make_tlv(kTlvEnd, nullptr, 0); }

// Identifies the chassis by its IPv4 address: subtype 5 (network address), address family 1 (IPv4)
// and the four address bytes make a value of 6 bytes.
std::optional<TlvObject> create_chassis_id_tlv(const lldp_port* port) {
  IfData d = if_data(port);
  uint8_t v[6] = {5, 1, d.ip[0], d.ip[1], d.ip[2], d.ip[3]};
  return make_tlv(kTlvChassisId, v, sizeof v);
}

// Subtype 4 and the six MAC bytes give length 7, which lies within the 2 to 256 that
// validate_chassis_id_tlv accepts.
std::optional<TlvObject> create_chassis_id_tlv_invalid_length(const lldp_port* port) {
  IfData d = if_data(port);
  uint8_t v[7] = {4};
  std::memcpy(v + 1, d.mac, 6);
  return make_tlv(kTlvChassisId, v, sizeof v);
}

// Subtype 3 marks the six bytes behind it as a MAC address.
std::optional<TlvObject> create_port_id_tlv(const lldp_port* port) {
  IfData d = if_data(port);
  uint8_t v[7] = {3};
  std::memcpy(v + 1, d.mac, 6);
  return make_tlv(kTlvPortId, v, sizeof v);
}

std::optional<TlvObject> create_ttl_tlv(const lldp_port* port) {
  uint16_t ttl = if_data(port).ttl;
  // High byte first, as the wire wants it: a TTL of 300 (0x012C) becomes 01 2c.
  uint8_t v[2] = {static_cast<uint8_t>(ttl >> 8), static_cast<uint8_t>(ttl)};
  return make_tlv(kTlvTtl, v, sizeof v);
}

// strnlen stops at the end of the array, so a name that fills if_name without a terminator is not
// read beyond it.
std::optional<TlvObject> create_port_description_tlv(const lldp_port* port) {
  return make_tlv(kTlvPortDesc, reinterpret_cast<const uint8_t*>(port->if_name),
                  strnlen(port->if_name, sizeof port->if_name));
}

std::optional<TlvObject> create_system_name_tlv() {
  return text_tlv(kTlvSysName, get_lldp_system_name, lldp_systemname);
}
std::optional<TlvObject> create_system_description_tlv() {
  return text_tlv(kTlvSysDesc, get_lldp_system_desc, lldp_systemdesc);
}

std::optional<TlvObject> create_system_capabilities_tlv(const lldp_port*) {
  uint16_t c = get_lldp_capabilities();
  // The same word is sent twice, as the supported and as the enabled capabilities, so the two are
  // always equal.
  uint8_t v[4] = {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                  static_cast<uint8_t>(c)};
  return make_tlv(kTlvSysCap, v, sizeof v);
}

std::optional<TlvObject> create_management_address_tlv(const lldp_port* port) {
  IfData d = if_data(port);
  uint8_t buf[12];
  bytes::Writer w(buf, sizeof buf);
  debug_lldp_printf(DEBUG_TLV, "Would stuff interface #: %d\n", static_cast<int>(port->if_index));
  // The leading 5 counts the address family byte and the four IP bytes. Then come the interface
  // numbering subtype, the 32-bit index and a zero OID length. The total is 1 + 1 + 4 + 1 + 4 + 1
  // = 12, exactly the size of buf, so another field needs a larger buffer.
  w.u8(5).u8(1).put(d.ip, 4).u8(3).be32(port->if_index).u8(0);
  return from_writer(kTlvMgmtAddr, buf, w);
}

// The value is constant; the port's actual link state is not consulted.
std::optional<TlvObject> create_ieee_mac_phy_config() {
  const uint8_t v[9] = {0x00, 0x12, 0x0F, 0x01, 0x03, 0x24, 0x00, 0x00, 0x10};
  return make_tlv(kTlvOrg, v, sizeof v);
}

// The seven bytes match the one length that validate_tia_media_capabilities accepts.
std::optional<TlvObject> create_tia_media_capabilities() {
  const uint8_t v[7] = {0x00, 0x12, 0xBB, kMedCapabilities, 0x00, 0x23, 0x02};
  return make_tlv(kTlvOrg, v, sizeof v);
}

std::optional<TlvObject> create_tia_location_identification() {
  // Seven bytes are given and the language zeroes the other 39, which makes up the 46.
  uint8_t v[46] = {0x00, 0x12, 0xBB, kMedLocation, 0x00, 0x0F, 0x04};
  return make_tlv(kTlvOrg, v, sizeof v);
}

std::optional<TlvObject> create_tia_extended_power_via_mdi() {
  const uint8_t v[7] = {0x00, 0x12, 0xBB, kMedExtendedPower, 0x03, 0x00, 0x41};
  return make_tlv(kTlvOrg, v, sizeof v);
}

std::optional<TlvObject> create_tia_network_policy(const lldp_port*) {
  uint8_t v[8] = {0x00, 0x12, 0xBB, kMedNetworkPolicy, kMedAppVoice};
  // Three bytes remain behind OUI, subtype and application type, so the getter must not write more
  // than that.
  get_lldp_network_policy(v + 5);
  return make_tlv(kTlvOrg, v, sizeof v);
}

std::optional<TlvObject> create_tia_inventory_hardware_revision() {
  return inventory_tlv(5, get_lldp_hardware_revision, lldp_hw_rev);
}
std::optional<TlvObject> create_tia_inventory_firmware_revision() {
  return inventory_tlv(6, get_lldp_firmware_revision, lldp_fw_rev);
}
std::optional<TlvObject> create_tia_inventory_software_revision() {
  return inventory_tlv(7, get_lldp_software_revision, lldp_sw_rev);
}
std::optional<TlvObject> create_tia_inventory_serial_number() {
  return inventory_tlv(8, get_lldp_serial_number, lldp_sn_num);
}
std::optional<TlvObject> create_tia_inventory_manufacture_name() {
  return inventory_tlv(9, get_lldp_manufacturer_name, lldp_mn_name);
}
std::optional<TlvObject> create_tia_inventory_model_name() {
  return inventory_tlv(10, get_lldp_model_name, lldp_mo_name);
}
std::optional<TlvObject> create_tia_inventory_asset_id() { return inventory_tlv(11, get_lldp_asset_id, lldp_as_id); }

// Writes OUI and subtype, then the part for the format chosen in lci. An unknown format, including
// the default 0, is logged and yields no TLV.
std::optional<TlvObject> create_lldpmed_location_identification_tlv(const lldp_port*) {
  uint8_t buf[kTlvMaxLength];
  bytes::Writer w(buf, sizeof buf);
  w.put(kOuiTia, 3).u8(kMedLocation);
  switch (lci.location_data_format) {
    case 2: {  // civic address
      // Counts what the loop below will write: a type byte, a length byte and the text for each
      // entry present. The two loops must skip and cut alike, or the length byte would be wrong.
      size_t sum = 0;
      for (const std::string& ca : lci.civic_ca)
        if (!ca.empty()) sum += std::min<size_t>(ca.size(), 255) + 2;
      // The LCI length is one byte.
      if (sum + 3 > 255) {
        debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] in config file: civic address too long (%d)\n",
                          static_cast<int>(sum));
        return std::nullopt;
      }
      debug_lldp_printf(DEBUG_TLV, "create civic location identification TLV\n");
      // Missing letters become spaces, so the country code always fills two bytes and the entries
      // behind it keep their place.
      char cc[2] = {lci.country_code.size() > 0 ? lci.country_code[0] : ' ',
                    lci.country_code.size() > 1 ? lci.country_code[1] : ' '};
      w.u8(2).u8(static_cast<uint8_t>(sum + 3)).u8(lci.location_data_what).put(cc, 2);
      // The index in civic_ca is itself the type byte on the wire, so the bound must match the
      // array's 33 entries.
      for (int type = 0; type < 33; type++) {
        const std::string& ca = lci.civic_ca[type];
        if (ca.empty()) continue;
        size_t n = std::min<size_t>(ca.size(), 255);
        debug_lldp_printf(DEBUG_TLV, "CA Type %i with len %i contains %s \n", type, static_cast<int>(n),
                          ca.c_str());
        w.u8(static_cast<uint8_t>(type)).u8(static_cast<uint8_t>(n)).put(ca.data(), n);
      }
      break;
    }
    case 1: {  // coordinate-based: 16 bytes from 32 hex digits
      const std::string& c = lci.coordinate_based_lci;
      // 32 plain digits give 16; with 15 colons between the pairs the text has 47 characters, and
      // 47 / 2 gives 23. Any other result is logged but does not stop the build.
      size_t half = c.size() / 2;
      if (half == 23) debug_lldp_printf(DEBUG_TLV, "Coordinate based LCI contains colons\n");
      if (half != 16 && half != 23)
        debug_lldp_printf(DEBUG_TLV, "coordinate_based_lci has wrong length '%d' \n", static_cast<int>(half));
      debug_lldp_printf(DEBUG_TLV, "coordinate_based_lci: %s\n", c.c_str());
      std::string digits;
      for (char ch : c)
        if (ch != ':') digits += ch;
      debug_lldp_printf(DEBUG_TLV, "coordinate_based without colons: %s \n", digits.c_str());
      uint8_t out[16] = {};
      // Stops at 16 bytes or at the last whole pair. A short text leaves zero bytes at the end,
      // and surplus digits are ignored.
      for (size_t i = 0; i < 16 && 2 * i + 1 < digits.size(); i++) {
        // A negative result from hex_digit counts as 0, so it cannot spill into the other half of
        // the byte.
        auto hv = [](char h) { return std::max(text::hex_digit(h), 0); };
        out[i] = static_cast<uint8_t>(hv(digits[2 * i]) << 4 | hv(digits[2 * i + 1]));
      }
      debug_lldp_printf(DEBUG_TLV, "out: ");
      debug_hex_printf(DEBUG_TLV, out, sizeof out);
      w.u8(1).put(out, sizeof out);
      break;
    }
    case 3:  // ELIN
      // OUI, subtype and format take 5 bytes, which leaves 506 for the number. No length byte is
      // written; the TLV's own length bounds it.
      w.u8(3).put(lci.elin.data(), std::min<size_t>(lci.elin.size(), sizeof buf - 5));
      break;
    default:
      debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] in config file: invalid location_data_format '%d' \n",
                        lci.location_data_format);
      return std::nullopt;
  }
  return from_writer(kTlvOrg, buf, w);
}
