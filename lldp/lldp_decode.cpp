// Text decoders of received TLVs (IEEE 802.1AB), used by the neighbour
// report.
#include "lldp/lldp_decode.h"

#include <cstdio>

#include "lldp/lldp_debug.h"
#include "base/bytes.h"

namespace {

// Turns a received TLV into readable text for the neighbour report. decode_tlv_subtype picks the
// decoder by TLV type and puts a tab before most results; the IDs and management addresses share
// decode_network_address. A value that does not have the form its type needs falls through to a
// hex line, so its bytes still show. Plain texts are cut at their first zero byte. The decoders
// keep no state between calls.
std::string text_of(const uint8_t* b, size_t n) {
  if (n == 0) return "";
  std::string s(reinterpret_cast<const char*>(b), n);
  return s.substr(0, s.find('\0'));
}

const char* chassis_subtype_name(uint8_t subtype) {
  switch (subtype) {
    case 1: return "Chassis component";
    case 2: return "Interface alias";
    case 3: return "Port component";
    case 4: return "MAC address";
    case 5: return "Network address";
    case 6: return "Interface name";
    case 7: return "Locally assigned";
    default: return "Reserved";
  }
}

const char* port_subtype_name(uint8_t subtype) {
  switch (subtype) {
    case 1: return "Interface alias";
    case 2: return "Port component";
    case 3: return "MAC address";
    case 4: return "Network address";
    case 5: return "Interface name";
    case 6: return "Agent circuit ID";
    case 7: return "Locally assigned";
    default: return "Reserved";
  }
}

// Chassis or port ID: "\t<subtype>: <id>", the ID as text, address or hex.
std::string decode_id(const TlvObject& t) {
  // Without even a subtype byte there is nothing to name, and the length - 1 below would wrap
  // around.
  if (t.length == 0) return "\t";
  const uint8_t sub = t.value[0];
  const uint8_t* id = t.value.data() + 1;
  const size_t n = t.length - 1u;
  const bool chassis = t.type == kTlvChassisId;
  // The two ID types number their subtypes differently: a MAC address is 4 in a chassis ID but 3
  // in a port ID, and a network address is 5 or 4.
  const uint8_t mac = chassis ? 4 : 3, net = chassis ? 5 : 4;
  std::string shown;
  // Binary IDs, reserved subtypes and a port's circuit ID (6) go to hex, as they need not be
  // printable. A chassis ID with subtype 6 is an interface name and stays text.
  if (sub == mac || sub == 0 || sub > 7 || (!chassis && sub == 6))
    shown = debug_hex_text(id, n);
  else if (sub == net)
    shown = decode_network_address(id, n);
  else
    shown = text_of(id, n);
  return std::string("\t") + (chassis ? chassis_subtype_name(sub) : port_subtype_name(sub)) + ": " + shown;
}

}  // namespace

const char* decode_iana_address_family(uint8_t family) {
  // The position in the table is the family number, so the order must stay and a new entry can
  // only go at the end.
  static const char* const kFamilies[] = {
      "Reserved",
      "IP (IP version 4)",
      "IP6 (IP version 6)",
      "NSAP",
      "HDLC (8-bit multidrop)",
      "BBN 1822",
      "802 (includes all 802 media plus Ethernet \"canonical format\")",
      "E.163",
      "E.164 (SMDS, Frame Relay, ATM)",
      "F.69 (Telex)",
      "X.121 (X.25, Frame Relay)",
      "IPX",
      "Appletalk",
      "Decnet IV",
      "Banyan Vines",
      "E.164 with NSAP format subaddress",
      "DNS (Domain Name System)",
      "Distinguished Name",
      "AS Number",
      "XTP over IP version 4",
      "XTP over IP version 6",
      "XTP native mode XTP",
      "Fibre Channel World-Wide Port Name",
      "Fibre Channel World-Wide Node Name",
      "GWID",
      "AFI for L2VPN information",
  };
  return family < sizeof kFamilies / sizeof kFamilies[0] ? kFamilies[family] : "Unassigned";
}

std::string decode_network_address(const uint8_t* addr, size_t len) {
  if (!addr || len == 0) {
    debug_lldp_printf(DEBUG_ALWAYS, "NULL Address Family in %s\n", __func__);
    return "";
  }
  std::string family = decode_iana_address_family(addr[0]);
  if (addr[0] == 1) {
    if (len == 5) {
      char ip[16];
      std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", addr[1], addr[2], addr[3], addr[4]);
      return family + " " + ip;
    }
    debug_lldp_printf(DEBUG_ALWAYS, "Invalid IPv4 address length: %d\n", static_cast<int>(len));
  }
  return family + " " + debug_hex_text(addr + 1, len - 1);
}

const char* interface_subtype_name(uint8_t subtype) {
  switch (subtype) {
    case 1: return "Unknown";
    case 2: return "ifIndex";
    case 3: return "System Port Number";
    default: return "Invalid Subtype";
  }
}

std::string decode_management_address(const TlvObject& t) {
  // Address string length, address (family and bytes), interface numbering
  // subtype, interface number, OID string length, OID.
  bytes::Reader r(t.value.data(), t.value.size());
  // This length includes the family byte, in the form decode_network_address expects.
  uint8_t addr_len = r.u8();
  const uint8_t* addr = r.here();
  r.skip(addr_len);
  uint8_t if_subtype = r.u8();
  uint32_t if_number = r.be32();
  uint8_t oid_len = r.u8();
  r.skip(oid_len);
  // One check covers all the reads above, and it must come before addr is used. The empty result
  // tells decode_tlv_subtype to show hex instead.
  if (!r.ok()) return "";
  // "%s (%s - %d) (OID: %s)"; the address may be long.
  char rest[96];
  // Only the part of bounded length goes through the fixed buffer; the address is joined as a
  // string. Interface subtype 2, number 3 and no OID give " (ifIndex - 3) (OID: Standard LLDP
  // MIB)".
  std::snprintf(rest, sizeof rest, " (%s - %d) (OID: %s)", interface_subtype_name(if_subtype),
                static_cast<int>(if_number), oid_len == 0 ? "Standard LLDP MIB" : "Proprietary MIB");
  return decode_network_address(addr, addr_len) + rest;
}

const char* capability_name(uint16_t bit) {
  switch (bit) {
    case 1: return "Other";
    case 2: return "Repeater/Hub";
    case 4: return "Bridge/Switch";
    case 8: return "Wireless LAN";
    case 16: return "Router";
    case 32: return "Telephone";
    case 64: return "DOCSIS/Cable Modem";
    case 128: return "Station";
    default: return "Unknown";
  }
}

std::string decode_tlv_system_capabilities(const TlvObject& t) {
  if (t.length != 4) return "";
  bytes::Reader r(t.value.data(), t.value.size());
  uint16_t system = r.be16(), enabled = r.be16();
  std::string out;
  for (int b = 0; b < 16; b++) {
    uint16_t bit = static_cast<uint16_t>(1u << b);
    // Only capabilities the system has are listed, so a bit set in enabled alone is left out.
    // System 0x0014 with enabled 0x0004 gives Bridge/Switch as enabled and Router as disabled.
    if (!(system & bit)) continue;
    out += "\n\t\t\t\t";
    out += capability_name(bit);
    out += (enabled & bit) ? " (enabled)" : " (disabled)";
  }
  return out;
}

std::optional<std::string> decode_organizationally_specific_tlv(const TlvObject&) { return std::nullopt; }

std::string decode_tlv_subtype(const TlvObject& t) {
  const uint8_t* v = t.value.data();
  switch (t.type) {
    case kTlvChassisId:
    case kTlvPortId: return decode_id(t);
    case kTlvTtl:
      if (t.length == 2) {
        char buf[24];
        // The value is big-endian: 00 78 gives 120 seconds.
        std::snprintf(buf, sizeof buf, "\t%d seconds", v[0] << 8 | v[1]);
        return buf;
      }
      break;
    case kTlvPortDesc:
    case kTlvSysName:
    case kTlvSysDesc: return "\t" + text_of(v, t.length);
    case kTlvSysCap:
      // The length is tested here, not the result for emptiness, because a valid TLV with no
      // capability bits also gives an empty text and must not turn into hex.
      if (t.length == 4) return decode_tlv_system_capabilities(t);
      break;
    case kTlvMgmtAddr:
      // The decoder reports fields that do not fit by an empty text, which leads to the hex line
      // at the end.
      if (std::string m = decode_management_address(t); !m.empty()) return "\t" + m;
      break;
    // Has its own case so that the end marker is not logged as an unrecognized type.
    case kTlvEnd: break;
    case kTlvOrg:
      // Without a decoded text, the value goes on to the hex line.
      if (auto o = decode_organizationally_specific_tlv(t)) return "\t" + *o;
      break;
    default:
      debug_lldp_printf(DEBUG_ALWAYS, "Hit default case\n");
      debug_lldp_printf(DEBUG_ALWAYS, "Got unrecognized type '%d'\n", t.type);
  }
  // Anything else, or a value that does not have its type's form: hex.
  return "\t" + debug_hex_text(v, t.length);
}
