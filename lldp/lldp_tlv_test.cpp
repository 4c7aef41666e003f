// TLV flattening, the validators' length rules, the location TLV of each
// format, and the debug log's gate and hex dump.
#include <gtest/gtest.h>

#include "lldp/lldp_debug.h"
#include "lldp/testing/lldp_fixture.h"

namespace {

using namespace lldp_testing;

class LldpTlv : public LldpTest {};

TEST_F(LldpTlv, Flattening) {
  FlatTlv f = flatten_tlv(make_tlv(127, hex("0012bb0201000004").data(), 8));
  EXPECT_EQ(f.size, 10);
  EXPECT_EQ(Bytes(f.bytes.begin(), f.bytes.begin() + 2), hex("fe08"));
  EXPECT_EQ(flatten_tlv(*create_end_of_lldpagentu_tlv()).bytes, hex("0000"));
  EXPECT_EQ(flatten_tlv(make_tlv(4, Bytes(300, 'x').data(), 300)).bytes[0], 0x09);
}

TEST_F(LldpTlv, ValidatorLengths) {
  struct Case {
    uint8_t type;
    size_t length;
    bool valid;
  } cases[] = {
      {0, 0, true},   {0, 1, false},   {1, 1, false},   {1, 2, true},    {2, 256, true},  {2, 257, false},
      {3, 2, true},   {3, 1, false},   {4, 0, true},    {6, 255, true},  {6, 256, false}, {7, 4, true},
      {7, 5, false},  {8, 8, false},   {8, 9, true},    {8, 167, true},  {8, 168, false}, {127, 3, false},
      {127, 4, true}, {127, 511, true}, {9, 511, true}, {126, 0, true},
  };
  for (const Case& c : cases) {
    Bytes v(c.length, 0);
    TlvObject t = make_tlv(c.type, v.data(), v.size());
    TlvValidator f = validate_tlv[c.type] ? validate_tlv[c.type] : validate_generic_tlv;
    EXPECT_EQ(f(t), c.valid ? 0 : 255) << int(c.type) << " length " << c.length;
  }
}

TEST_F(LldpTlv, LocationOfEachFormat) {
  TestPort port;
  lci = LldpLci{};
  EXPECT_FALSE(create_lldpmed_location_identification_tlv(port.get())) << "format 0: nothing";

  lci.location_data_format = 2;
  lci.location_data_what = 1;
  lci.country_code = "KR";
  lci.civic_ca[1] = "Seoul";
  lci.civic_ca[3] = "";  // empty counts as absent
  lci.civic_ca[22] = "7F";
  auto civic = create_lldpmed_location_identification_tlv(port.get());
  ASSERT_TRUE(civic);
  EXPECT_EQ(civic->value, cat({hex("0012bb03 02 0e 01"), Bytes{'K', 'R'}, hex("0105"), Bytes{'S', 'e', 'o', 'u', 'l'},
                               hex("1602"), Bytes{'7', 'F'}}));

  lci.location_data_format = 1;
  lci.coordinate_based_lci = "01:23:45:67:89:ab:cd:ef:fe:dc:ba:98:76:54:32:10";
  auto coord = create_lldpmed_location_identification_tlv(port.get());
  ASSERT_TRUE(coord);
  EXPECT_EQ(coord->length, 21);
  EXPECT_EQ(coord->value, cat({hex("0012bb0301"), hex("0123456789abcdeffedcba9876543210")}));

  lci.location_data_format = 3;
  lci.elin = "0123456789";
  auto elin = create_lldpmed_location_identification_tlv(port.get());
  ASSERT_TRUE(elin);
  EXPECT_EQ(elin->length, 15);
  lci = LldpLci{};
}

TEST_F(LldpTlv, DebugLogGateAndDump) {
  debug_set_flags(255);
  EXPECT_EQ(debug_level.load(), 0xFF);
  testing::internal::CaptureStdout();
  lldptrace = 0;
  debug_lldp_printf(DEBUG_ALWAYS, "hidden\n");
  debug_lldp_printf(DEBUG_TLV, "hidden\n");
  lldptrace = 1;
  debug_lldp_printf(DEBUG_ALWAYS, "always\n");
  debug_lldp_printf(DEBUG_MSAP, "msap\n");
  debug_lldp_printf(DEBUG_SNMP, "snmp\n");
  Bytes twenty;
  for (int i = 0; i < 20; i++) twenty.push_back(static_cast<uint8_t>('A' + i));
  twenty[1] = 0x01;
  debug_hex_dump(DEBUG_INT, twenty.data(), twenty.size());
  lldptrace = 0;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "always\n"
            "[MSAP] msap\n"
            "snmp\n"
            "[NORMAL] debug_hex_dump():" +
                out.substr(out.find("():") + 3, out.find(" >>>") - out.find("():") - 3) +
                " >>> size = 20\n"
                "000 | 41 01 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 | A.CDEFGHIJKLMNOP\n"
                "010 | 51 52 53 54                                     | QRST            \n");
  debug_reset_flags(7);
  EXPECT_EQ(debug_level.load(), 0x80);
  debug_set_flags(255);
}

}  // namespace
