// TLV flattening, the validators' length rules, the location TLV of each
// format, and the debug log's gate and hex dump.
#include <gtest/gtest.h>

#include "lldp/lldp_debug.h"
#include "lldp/testing/lldp_fixture.h"

namespace {

using namespace lldp_testing;

// Checks TLV bytes against hand-written hex, the validators at the edges of their length ranges,
// and the debug log by capturing stdout. The tests change process-wide state (lci, lldptrace and
// the debug mask), so several of them set it back before they end. Log tests start the capture
// before raising lldptrace, and lower it again before they read the output.
class LldpTlv : public LldpTest {};

TEST_F(LldpTlv, Flattening) {
  // The temporary behind data() lives until the end of this statement, which is enough because
  // make_tlv copies the bytes.
  FlatTlv f = flatten_tlv(make_tlv(127, hex("0012bb0201000004").data(), 8));
  EXPECT_EQ(f.size, 10);
  EXPECT_EQ(Bytes(f.bytes.begin(), f.bytes.begin() + 2), hex("fe08"));
  EXPECT_EQ(flatten_tlv(*create_end_of_lldpagentu_tlv()).bytes, hex("0000"));
  // A length of 300 is 0x12C, so its ninth bit lands in the first byte: 4 << 1 | 1 = 0x09.
  EXPECT_EQ(flatten_tlv(make_tlv(4, Bytes(300, 'x').data(), 300)).bytes[0], 0x09);
}

TEST_F(LldpTlv, ExplodeIsTheReverseOfFlatten) {
  // The samples cover an empty value, both sides of the 255-byte mark and the largest length, 511,
  // where all nine length bits are set.
  for (const TlvObject& t : {make_tlv(0, nullptr, 0), make_tlv(1, hex("0501c6120002").data(), 6),
                             make_tlv(127, hex("0012bb0201000004").data(), 8),
                             make_tlv(4, Bytes(300, 'x').data(), 300), make_tlv(9, Bytes(511, 7).data(), 511)}) {
    auto back = explode_tlv(flatten_tlv(t));
    ASSERT_TRUE(back) << int(t.type);
    EXPECT_EQ(back->type, t.type);
    EXPECT_EQ(back->length, t.length);
    EXPECT_EQ(back->value, t.value);
  }
  FlatTlv cut = flatten_tlv(make_tlv(5, hex("444158").data(), 3));
  // The vector still holds all five bytes, so this proves that size limits the walk too.
  cut.size = 4;  // header and two of the three value bytes
  EXPECT_FALSE(explode_tlv(cut));
  EXPECT_FALSE(explode_tlv(FlatTlv{}));
  FlatTlv one = {1, hex("0a")};
  EXPECT_FALSE(explode_tlv(one)) << "half a header";
  // The header 0a03 means type 5 and length 3, so the value ends before ff although size covers
  // it.
  FlatTlv longer = {6, hex("0a03 444158 ff")};
  ASSERT_TRUE(explode_tlv(longer));
  EXPECT_EQ(explode_tlv(longer)->value, hex("444158")) << "bytes behind the TLV are not its";
}

TEST_F(LldpTlv, InfoStringAndListDestruction) {
  TlvObject name = make_tlv(5, reinterpret_cast<const uint8_t*>("DAXL8"), 5);
  EXPECT_EQ(tlv_info_string_to_cstr(&name), "DAXL8");
  TlvObject empty = make_tlv(5, nullptr, 0);
  EXPECT_FALSE(tlv_info_string_to_cstr(&empty));
  EXPECT_FALSE(tlv_info_string_to_cstr(nullptr));

  TlvList list;
  // Passing a named TlvObject copies it into the optional. Both calls come before the capture
  // because add_tlv writes a log line of its own, which the expected text does not contain.
  add_tlv(name, &list);
  add_tlv(empty, &list);
  testing::internal::CaptureStdout();
  lldptrace = 1;
  debug_set_flags(255);
  destroy_tlv_list(&list);
  EXPECT_TRUE(list.empty());
  destroy_tlv_list(&list);
  lldptrace = 0;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[TLV] Destroy TLV List\n[TLV] [WARNING] Asked to delete empty list!\n");
}

TEST_F(LldpTlv, BuildersOfTlvsNeverSent) {
  TestPort port;
  struct {
    const char* name;
    std::optional<TlvObject> tlv;
    // The headers follow from type << 9 | length: type 1 with 7 bytes is 0207, and type 127 with
    // 46 bytes is fe2e, the 46 being 7 given bytes and 39 zeros.
    Bytes wire;
  } cases[] = {
      {"chassis ID of a MAC", create_chassis_id_tlv_invalid_length(port.get()), hex("0207 04 02da00000002")},
      {"location", create_tia_location_identification(), cat({hex("fe2e 0012bb03000f04"), Bytes(39, 0)})},
      {"extended power via MDI", create_tia_extended_power_via_mdi(), hex("fe07 0012bb04030041")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.tlv) << c.name;
    EXPECT_EQ(hexs(flatten_tlv(*c.tlv).bytes), hexs(c.wire)) << c.name;
  }
}

TEST_F(LldpTlv, MediaCapabilitiesValidator) {
  EXPECT_EQ(validate_tia_media_capabilities(*create_tia_media_capabilities()), 0);
  testing::internal::CaptureStdout();
  lldptrace = 1;
  // One below, one above and zero: each must fail and log its own length.
  for (size_t n : {6, 8, 0}) EXPECT_EQ(validate_tia_media_capabilities(make_tlv(127, Bytes(n, 0).data(), n)), 255);
  lldptrace = 0;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] TLV has invalid length '6'.\n\tLength should be '7'.\n"
            "[ERROR] TLV has invalid length '8'.\n\tLength should be '7'.\n"
            "[ERROR] TLV has invalid length '0'.\n\tLength should be '7'.\n");
  // Guards the rule that this validator is called by name and never through the table.
  for (int t = 0; t < 128; t++) EXPECT_NE(validate_tlv[t], validate_tia_media_capabilities) << t;
}

// The type 127 rows need initializeTLVFunctionValidators to have run: with a null entry the
// generic check would accept length 3, which must fail here.
TEST_F(LldpTlv, ValidatorLengths) {
  struct Case {
    uint8_t type;
    size_t length;
    bool valid;
  } cases[] = {
      {0, 0, true},   {0, 1, false},   {1, 1, false},   {1, 2, true},    {2, 256, true},  {2, 257, false},
      {3, 2, true},   {3, 1, false},   {4, 0, true},    {4, 256, false}, {5, 255, true},  {5, 256, false},
      {6, 255, true},  {6, 256, false}, {7, 4, true},
      {7, 5, false},  {8, 8, false},   {8, 9, true},    {8, 167, true},  {8, 168, false}, {127, 3, false},
      {127, 4, true}, {127, 511, true}, {9, 511, true}, {126, 0, true},
  };
  for (const Case& c : cases) {
    Bytes v(c.length, 0);
    TlvObject t = make_tlv(c.type, v.data(), v.size());
    // Types 9 and 126 have null entries and so reach the generic validator.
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
  // The length byte 0e is 14: one byte for location_data_what, two for the country, 7 for "Seoul"
  // and 4 for "7F". Index 22 appears as type 16 in hex, and the empty entry 3 leaves no trace.
  EXPECT_EQ(civic->value, cat({hex("0012bb03 02 0e 01"), Bytes{'K', 'R'}, hex("0105"), Bytes{'S', 'e', 'o', 'u', 'l'},
                               hex("1602"), Bytes{'7', 'F'}}));

  // The civic fields stay filled, which does no harm because the builder reads just the fields of
  // the chosen format.
  lci.location_data_format = 1;
  lci.coordinate_based_lci = "01:23:45:67:89:ab:cd:ef:fe:dc:ba:98:76:54:32:10";
  auto coord = create_lldpmed_location_identification_tlv(port.get());
  ASSERT_TRUE(coord);
  // Four bytes of OUI and subtype, one format byte and 16 coordinate bytes.
  EXPECT_EQ(coord->length, 21);
  EXPECT_EQ(coord->value, cat({hex("0012bb0301"), hex("0123456789abcdeffedcba9876543210")}));

  lci.location_data_format = 3;
  lci.elin = "0123456789";
  auto elin = create_lldpmed_location_identification_tlv(port.get());
  ASSERT_TRUE(elin);
  // Five leading bytes and ten digits.
  EXPECT_EQ(elin->length, 15);
  // The record is global, so it is emptied for the tests that follow.
  lci = LldpLci{};
}

TEST_F(LldpTlv, DebugLogGateAndDump) {
  debug_set_flags(255);
  EXPECT_EQ(debug_level.load(), 0xFF);
  testing::internal::CaptureStdout();
  // With lldptrace at 0 even DEBUG_ALWAYS prints nothing, so the category mask matters only once
  // tracing is on.
  lldptrace = 0;
  debug_lldp_printf(DEBUG_ALWAYS, "hidden\n");
  debug_lldp_printf(DEBUG_TLV, "hidden\n");
  lldptrace = 1;
  debug_lldp_printf(DEBUG_ALWAYS, "always\n");
  debug_lldp_printf(DEBUG_MSAP, "msap\n");
  debug_lldp_printf(DEBUG_SNMP, "snmp\n");
  Bytes twenty;
  for (int i = 0; i < 20; i++) twenty.push_back(static_cast<uint8_t>('A' + i));
  // An unprintable byte in the first row shows that the text column puts a dot in its place.
  twenty[1] = 0x01;
  debug_hex_dump(DEBUG_INT, twenty.data(), twenty.size());
  lldptrace = 0;
  std::string out = testing::internal::GetCapturedStdout();
  // The piece between "():" and " >>>" is cut from the output itself, so its content is not
  // checked. Twenty bytes make one full row and a padded row of four, whose offset 010 is
  // hexadecimal.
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
  // The expected mask is the top bit alone; clearing the bits of 7 from 0xFF would have left 0xF8
  // instead.
  EXPECT_EQ(debug_level.load(), 0x80);
  debug_set_flags(255);
}

// Each lower-case letter stands for one bit and the bits are ORed: "tmx" is 4 + 8 + 128 = 140, and
// "ii" stays 16. Unknown letters and a capital C add nothing, while A sets all bits wherever it
// stands.
TEST_F(LldpTlv, DebugFlagsFromLetters) {
  struct {
    const char* letters;
    uint8_t mask;
  } cases[] = {
      {"A", 0xFF}, {"c", 1},  {"s", 2},    {"t", 4},   {"m", 8},      {"i", 16},  {"n", 32},
      {"e", 64},   {"x", 128}, {"cs", 3},  {"tmx", 140}, {"", 0},     {"zq?", 0}, {"C", 0},
      {"iA", 0xFF}, {"Ac", 0xFF}, {"ii", 16},
  };
  for (const auto& c : cases) {
    // Starting from a mask that is neither empty nor full exposes leftovers: the empty string has
    // to turn 0x55 into 0.
    debug_level = 0x55;  // the letters set the mask, they do not add to it
    debug_alpha_set_flags(c.letters);
    EXPECT_EQ(debug_level.load(), c.mask) << c.letters;
  }
  // A null pointer acts like an empty string and clears the mask.
  debug_alpha_set_flags(nullptr);
  EXPECT_EQ(debug_level.load(), 0);
  debug_set_flags(255);
}

}  // namespace
