// The TLV decoders of the neighbour report: every chassis and port ID
// subtype, address family, interface numbering and capability bit, the
// unknown cases, and values too short for their form.
#include "lldp/lldp_decode.h"

#include <gtest/gtest.h>

#include "lldp/lldp_debug.h"
#include "lldp/testing/lldp_fixture.h"

namespace {

using namespace lldp_testing;

// Hand-made TLV values go through the decoders, and the returned text is compared character by
// character with literals, trailing blanks included. The helpers build the TLV from a type and
// bytes, and collect what a decoder prints while tracing is on, so a test can check the text and
// its log line together. The name tables and the decoders of single values are tested first; the
// last test sends the same kinds of value through decode_tlv_subtype, which picks the decoder by
// type and falls back to hex.
TlvObject tlv_of(uint8_t type, const Bytes& v) { return make_tlv(type, v.data(), v.size()); }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The debug log of f, with lldptrace on.
template <typename F>
std::string logged(F f) {
  // The capture starts before f runs and ends in the return statement. Googletest allows one
  // stdout capture at a time, so f must not start its own.
  testing::internal::CaptureStdout();
  lldptrace = 1;
  // The trace switch goes back to 0 after f, while the flags stay at 255 when this helper returns.
  debug_set_flags(255);
  f();
  lldptrace = 0;
  return testing::internal::GetCapturedStdout();
}

TEST(LldpDecode, AddressFamilies) {
  const char* const names[] = {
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
  // The index in names is the family number, so an entry put in the middle shifts all later ones.
  // The bound 26 is the length of the list and has to grow with it.
  for (int f = 0; f < 26; f++) EXPECT_STREQ(decode_iana_address_family(static_cast<uint8_t>(f)), names[f]) << f;
  // 26 is the first number behind the list and 255 the largest a byte holds.
  for (int f : {26, 100, 255}) EXPECT_STREQ(decode_iana_address_family(static_cast<uint8_t>(f)), "Unassigned") << f;
}

// The first byte is the family, the rest the address. Only an IPv4 address of exactly four bytes
// is shown dotted; other lengths and families come out as hex with a blank after each byte. The
// logged length counts the family byte too: 01 c61200 has three address bytes and logs 4.
TEST(LldpDecode, NetworkAddresses) {
  struct Case {
    Bytes addr;
    const char* text;
    const char* log;
  } cases[] = {
      {hex("01 c6120002"), "IP (IP version 4) 198.18.0.2", ""},
      {hex("01 c61200"), "IP (IP version 4) c6 12 00 ", "Invalid IPv4 address length: 4\n"},
      {hex("01 c612000201"), "IP (IP version 4) c6 12 00 02 01 ", "Invalid IPv4 address length: 6\n"},
      {hex("02 20010db8000000000000000000000001"),
       "IP6 (IP version 6) 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 ", ""},
      {hex("06 02aa00000001"), "802 (includes all 802 media plus Ethernet \"canonical format\") 02 aa 00 00 00 01 ", ""},
      {hex("1e 0102"), "Unassigned 01 02 ", ""},
      {hex("01"), "IP (IP version 4) ", "Invalid IPv4 address length: 1\n"},
      {{}, "", "NULL Address Family in decode_network_address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexs(c.addr));
    std::string got;
    // data() of an empty vector need not be null, so the null case is passed explicitly. The
    // lambda stores the text in got, which leaves the return value of logged for the log.
    EXPECT_EQ(logged([&] { got = decode_network_address(c.addr.empty() ? nullptr : c.addr.data(), c.addr.size()); }),
              c.log);
    EXPECT_EQ(got, c.text);
  }
}

TEST(LldpDecode, InterfaceNumberingAndCapabilityNames) {
  const char* const subtypes[] = {"Invalid Subtype", "Unknown", "ifIndex", "System Port Number", "Invalid Subtype"};
  // 0 and 4 lie on either side of the three named subtypes.
  for (int s = 0; s < 5; s++) EXPECT_STREQ(interface_subtype_name(static_cast<uint8_t>(s)), subtypes[s]) << s;
  EXPECT_STREQ(interface_subtype_name(255), "Invalid Subtype");

  struct {
    uint16_t bit;
    const char* name;
  } caps[] = {{1, "Other"},   {2, "Repeater/Hub"},        {4, "Bridge/Switch"}, {8, "Wireless LAN"},
              {16, "Router"}, {32, "Telephone"},          {64, "DOCSIS/Cable Modem"}, {128, "Station"},
              {0, "Unknown"}, {256, "Unknown"},           {3, "Unknown"},       {0x8000, "Unknown"}};
  // The function names one single bit. The value 3 is two known bits together and therefore
  // "Unknown", as are 0 and bits from 256 up.
  for (const auto& c : caps) EXPECT_STREQ(capability_name(c.bit), c.name) << c.bit;
}

// The value is two 16-bit words, the capabilities and then the enabled bits. With 0014 0004 the
// first word holds 16 and 4 and the second only 4, so the bridge is enabled and the router
// disabled, listed from the lowest bit up. A value of three or five bytes gives an empty text.
TEST(LldpDecode, SystemCapabilities) {
  struct Case {
    Bytes value;
    const char* text;
  } cases[] = {
      {hex("0020 0020"), "\n\t\t\t\tTelephone (enabled)"},
      {hex("0014 0004"), "\n\t\t\t\tBridge/Switch (enabled)\n\t\t\t\tRouter (disabled)"},
      {hex("00ff 00aa"),
       "\n\t\t\t\tOther (disabled)\n\t\t\t\tRepeater/Hub (enabled)\n\t\t\t\tBridge/Switch (disabled)"
       "\n\t\t\t\tWireless LAN (enabled)\n\t\t\t\tRouter (disabled)\n\t\t\t\tTelephone (enabled)"
       "\n\t\t\t\tDOCSIS/Cable Modem (disabled)\n\t\t\t\tStation (enabled)"},
      {hex("0100 0100"), "\n\t\t\t\tUnknown (enabled)"},
      {hex("0000 00ff"), ""},  // enabled bits without the capability show nothing
      {hex("0020 00"), ""},
      {hex("0020 0020 00"), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_tlv_system_capabilities(tlv_of(kTlvSysCap, c.value)), c.text) << hexs(c.value);
}

// Gives an empty text for n of zero or less.
std::string repeat(const std::string& s, int n) {
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

// The first byte counts the family byte and the address, so 05 stands before an IPv4 address.
// Behind these come the numbering subtype, four bytes of interface number, the OID length and the
// OID. Only the OID length decides between "Standard" (0) and "Proprietary". A hex address ends in
// a blank of its own, hence two blanks before the bracket. In the long case a0 is 160: the family
// byte and 159 address bytes.
TEST(LldpDecode, ManagementAddresses) {
  struct Case {
    Bytes value;
    std::string text;
  } cases[] = {
      // The gateway's own: IPv4, system port number 5, no OID.
      {hex("05 01c6120002 03 00000005 00"),
       "IP (IP version 4) 198.18.0.2 (System Port Number - 5) (OID: Standard LLDP MIB)"},
      {hex("05 01c6120002 02 0000000c 03 2b0601"), "IP (IP version 4) 198.18.0.2 (ifIndex - 12) (OID: Proprietary MIB)"},
      {hex("07 0602aa00000001 01 00000000 00"),
       "802 (includes all 802 media plus Ethernet \"canonical format\") 02 aa 00 00 00 01  (Unknown - 0) (OID: "
       "Standard LLDP MIB)"},
      {hex("05 01c6120002 09 00000001 00"), "IP (IP version 4) 198.18.0.2 (Invalid Subtype - 1) (OID: Standard LLDP MIB)"},
      // A long address is shown whole.
      {cat({hex("a0 06"), Bytes(159, 0xab), hex("03 00000001 00")}),
       "802 (includes all 802 media plus Ethernet \"canonical format\") " + repeat("ab ", 159) +
           " (System Port Number - 1) (OID: Standard LLDP MIB)"},
      {hex("05 01c6120002 03 000000"), ""},         // interface number cut
      {hex("05 01c6120002 03 00000005 04 2b06"), ""},  // OID past the value
      {hex("20 01c6120002 03 00000005 00"), ""},    // address past the value
      {{}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_management_address(tlv_of(kTlvMgmtAddr, c.value)), c.text) << hexs(c.value);
}

// The decoder's text follows a tab. Chassis and port IDs number their subtypes differently: 4 is a
// MAC address for a chassis but a network address for a port. Where a value does not fit its form,
// as with a TTL of three bytes or a capability value of two, the whole value is shown in hex
// instead. A zero byte ends a text, so "ab", 00, "cd" shows as "ab".
TEST(LldpDecode, EveryTypeAndSubtype) {
  struct Case {
    uint8_t type;
    Bytes value;
    const char* text;
  } cases[] = {
      {kTlvChassisId, cat({hex("01"), text("chassis 1")}), "\tChassis component: chassis 1"},
      {kTlvChassisId, cat({hex("02"), text("uplink")}), "\tInterface alias: uplink"},
      {kTlvChassisId, cat({hex("03"), text("slot 2")}), "\tPort component: slot 2"},
      {kTlvChassisId, hex("04 02aa00000001"), "\tMAC address: 02 aa 00 00 00 01 "},
      {kTlvChassisId, hex("05 01c6120002"), "\tNetwork address: IP (IP version 4) 198.18.0.2"},
      {kTlvChassisId, cat({hex("06"), text("eth0")}), "\tInterface name: eth0"},
      {kTlvChassisId, cat({hex("07"), text("sw-3")}), "\tLocally assigned: sw-3"},
      {kTlvChassisId, hex("00 0102"), "\tReserved: 01 02 "},
      {kTlvChassisId, hex("08 0102"), "\tReserved: 01 02 "},
      {kTlvChassisId, {}, "\t"},
      {kTlvPortId, cat({hex("01"), text("to phone")}), "\tInterface alias: to phone"},
      {kTlvPortId, cat({hex("02"), text("port 7")}), "\tPort component: port 7"},
      {kTlvPortId, hex("03 02da00000002"), "\tMAC address: 02 da 00 00 00 02 "},
      {kTlvPortId, hex("04 01c0a80001"), "\tNetwork address: IP (IP version 4) 192.168.0.1"},
      {kTlvPortId, cat({hex("05"), text("gi1/0/1")}), "\tInterface name: gi1/0/1"},
      {kTlvPortId, hex("06 0a0b"), "\tAgent circuit ID: 0a 0b "},
      {kTlvPortId, cat({hex("07"), text("p1")}), "\tLocally assigned: p1"},
      {kTlvPortId, hex("00 01"), "\tReserved: 01 "},
      {kTlvPortId, hex("09 01"), "\tReserved: 01 "},
      {kTlvTtl, hex("0078"), "\t120 seconds"},
      {kTlvTtl, hex("ffff"), "\t65535 seconds"},
      {kTlvTtl, hex("000078"), "\t00 00 78 "},
      {kTlvPortDesc, text("eth0"), "\teth0"},
      {kTlvSysName, text("DAXL8"), "\tDAXL8"},
      {kTlvSysDesc, text("eKORA DAXL8-6.1Ga, 26 Jan 2016"), "\teKORA DAXL8-6.1Ga, 26 Jan 2016"},
      {kTlvSysDesc, cat({text("ab"), hex("00"), text("cd")}), "\tab"},
      {kTlvSysName, {}, "\t"},
      {kTlvSysCap, hex("0020 0020"), "\n\t\t\t\tTelephone (enabled)"},
      {kTlvSysCap, hex("0020"), "\t00 20 "},
      {kTlvMgmtAddr, hex("05 01c6120002 03 00000005 00"),
       "\tIP (IP version 4) 198.18.0.2 (System Port Number - 5) (OID: Standard LLDP MIB)"},
      {kTlvMgmtAddr, hex("05 01c61200"), "\t05 01 c6 12 00 "},
      {kTlvEnd, {}, "\t"},
      {kTlvOrg, hex("0012bb0201"), "\t00 12 bb 02 01 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(tlv_typetoname(c.type)) + " " + hexs(c.value));
    std::string got;
    // An empty log proves that each of these types has its own branch, even where the result is
    // plain hex.
    EXPECT_EQ(logged([&] { got = decode_tlv_subtype(tlv_of(c.type, c.value)); }), "");
    EXPECT_EQ(got, c.text);
  }
  // The decoder reports false for this value, and the table above expects the same bytes as hex.
  EXPECT_FALSE(decode_organizationally_specific_tlv(tlv_of(kTlvOrg, hex("0012bb0201"))));

  // Types without a decoder: logged and shown in hex.
  for (uint8_t type : {9, 64, 126}) {
    // 9 and 126 are the ends of the range the standard reserves between the basic types and the
    // organizationally specific one. The log line comes on top of the hex text and does not
    // replace it.
    std::string got;
    EXPECT_EQ(logged([&] { got = decode_tlv_subtype(tlv_of(type, hex("c0ff"))); }),
              "Hit default case\nGot unrecognized type '" + std::to_string(type) + "'\n");
    EXPECT_EQ(got, "\tc0 ff ");
  }
}

}  // namespace
