// Text decoders of received TLVs, for the neighbour report: chassis and
// port IDs by subtype, network and management addresses, capabilities.
// A decoder never reads past a TLV's value; what it cannot decode it shows
// in hex (debug_hex_strcat's form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "lldp/lldp_tlv.h"

// The value of a TLV as text, by type: one line that starts with a tab, or
// for the capabilities one line per capability. An unknown type is logged
// and shown in hex.
std::string decode_tlv_subtype(const TlvObject& tlv);
// A network address (IANA family byte, then the address): the family's
// name and "%d.%d.%d.%d" for IPv4, else the address in hex. Empty for no
// bytes at all (logged).
std::string decode_network_address(const uint8_t* addr, size_t len);
// The name of an IANA address family number (0-25; "Unassigned" beyond).
const char* decode_iana_address_family(uint8_t family);
// "%s (%s - %d) (OID: %s)": address, interface numbering, interface number
// and the MIB; empty for a TLV whose fields do not fit its length.
std::string decode_management_address(const TlvObject& tlv);
// Interface numbering subtype of a management address.
const char* interface_subtype_name(uint8_t subtype);
// One "\n\t\t\t\t%s (enabled)" or "(disabled)" per system capability;
// empty unless the TLV has its 4 bytes.
std::string decode_tlv_system_capabilities(const TlvObject& tlv);
// The name of one capability bit.
const char* capability_name(uint16_t bit);
// Organizationally specific TLVs have no decoder: nothing.
std::optional<std::string> decode_organizationally_specific_tlv(const TlvObject& tlv);
