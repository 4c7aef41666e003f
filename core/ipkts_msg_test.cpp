// Tests: the peer-message header, the IE search and the traces.
#include "core/base/ipkts_msg.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The good message is 12 bytes, a 9-byte header and an IE area of 3, so it passes at n = 12 and
// fails at n = 11 because 9 + 3 no longer fits.
TEST(IpktsHeader, ShortOrOverlongMessagesAreRefused) {
  IpktsMsgHeader h;
  Bytes ok = {1, 2, 3, 4, 5, 2, 29, 0, 3, 0xAA, 1, 1};
  ASSERT_TRUE(IpktsReadHeader(ok.data(), 12, &h));
  EXPECT_EQ(h.code, 29);
  EXPECT_EQ(h.slot, 5);
  EXPECT_EQ(h.len, 3);
  EXPECT_EQ(h.callid[3], 4);
  EXPECT_FALSE(IpktsReadHeader(ok.data(), 8, &h)) << "shorter than the header";
  EXPECT_FALSE(IpktsReadHeader(ok.data(), 11, &h)) << "IE area longer than the bytes";
  // The length bytes 01 00 are 256, high byte first, and nine bytes leave no room for any IE area.
  Bytes big = {1, 2, 3, 4, 0, 2, 0, 0x01, 0x00};
  EXPECT_FALSE(IpktsReadHeader(big.data(), 9, &h));

  uint8_t out[9];
  uint32_t word;
  const uint8_t id[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  // The call ID travels as a word holding its bytes in memory order. Copying it in with memcpy
  // keeps AA BB CC DD in that order on any host, while the length 0x0123 must go out high byte
  // first.
  std::memcpy(&word, id, 4);
  IpktsWriteHeader(out, word, 7, 31, 0x0123);
  EXPECT_EQ(Bytes(out, out + 9), (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 7, 2, 31, 0x01, 0x23}));
}

// Rows 1 to 127 begin with their id as two hex digits and a space. The digits are upper case below
// 16 (10 gives "0A") and lower case from 16 on (26 gives "1a"). Row 0 has no such prefix, so the
// loop starts at 1.
TEST(IpktsNames, RowsCarryIdAndName) {
  EXPECT_STREQ(str_IE[0], "EXPAND_00");
  EXPECT_STREQ(str_IE[1], "01 MAC_ADDR");
  EXPECT_STREQ(str_IE[10], "0A DETECT_DTMF");
  EXPECT_STREQ(str_IE[26], "1a RTP_PORT_IDX");
  EXPECT_STREQ(str_IE[30], "1e SETUP_MODE");
  EXPECT_STREQ(str_IE[95], "5f DATA_CHAT_DATb");
  EXPECT_STREQ(str_IE[127], "7f SUB_IE");
  EXPECT_STREQ(str_IE[128], "IPS_SYS_IE_END");
  for (int i = 1; i < 128; i++) {
    char hex[3];
    std::snprintf(hex, sizeof hex, i < 16 ? "%02X" : "%02x", i);
    EXPECT_EQ(std::string(str_IE[i]).substr(0, 3), std::string(hex) + " ") << i;
  }
}

// Tries every byte value, so a code wrongly gated fails as surely as one left out. Register (31),
// status (0) and polling (29) must stay open, or a peer could not get as far as registering.
TEST(IpktsGate, GatedCodesAreExactlyTheListedOnes) {
  const int gated[] = {2, 3, 4, 10, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 77, 86, 96, 144, 145, 160, 161, 162, 227};
  int n = 0;
  for (int c = 0; c < 256; c++) {
    bool want = false;
    for (int g : gated) want |= g == c;
    EXPECT_EQ(IpktsCodeGated(static_cast<uint8_t>(c)), want) << c;
    n += want;
  }
  EXPECT_EQ(n, 25);
}

// The log threshold is a global shared by the tests of the process. The dump prints only at 1, so
// each test starts there and TearDown sets 6 again.
class IpktsTrace : public ::testing::Test {
 protected:
  void SetUp() override { aucSeverity_g[LOG_MOD_GW] = 1; }
  void TearDown() override { aucSeverity_g[LOG_MOD_GW] = 6; }
};

// The length byte is printed before the value, and a value line holds 16 bytes: the 20 bytes of IE
// 3 split into 16 and an indented line of 4.
TEST_F(IpktsTrace, DumpNamesEachIEAndWrapsLongValues) {
  Bytes area = {0x12, 2, 0x82, 0xFF, 0x03, 20};
  for (int i = 0; i < 20; i++) area.push_back(static_cast<uint8_t>(i));
  testing::internal::CaptureStdout();
  dispIpktsBuf(area.data(), static_cast<int>(area.size()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ 12 NATION_CODE ] 02 82 ff \r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[ 03 CALL_ID ] 14 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \r\n      10 11 12 13 \r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string(57, '-') + "\r\n"), std::string::npos);
}

TEST_F(IpktsTrace, DumpShowsOneByteIEsAndWhatThereIsOfACutOne) {
  // 85 stands alone, so 1b 01 09 is IE 27; IE 36's length runs past the area.
  Bytes area = {0x85, 0x1b, 0x01, 0x09, 0x24, 0x04, 0x0a, 0x00};
  testing::internal::CaptureStdout();
  dispIpktsBuf(area.data(), static_cast<int>(area.size()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ 85 ] \r\n[ 1b RTP_CODEC_TYPE ] 01 09 \r\n[ 24 HUBP_IP_ADDR ] 04 0a 00 \r\n"),
            std::string::npos)
      << out;
}

TEST_F(IpktsTrace, DumpIsSilentUnlessTraceIsOn) {
  aucSeverity_g[LOG_MOD_GW] = 2;
  Bytes area = {0x12, 2, 0x82, 0xFF};
  testing::internal::CaptureStdout();
  dispIpktsBuf(area.data(), 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The IE area is 8 + 6 + 4 = 18 bytes. Id and length of a key IE stay readable and each value byte
// becomes two asterisks, so the six bytes of IE 85 give twelve.
TEST_F(IpktsTrace, KeyValuesAreNeverPrinted) {
  // IE 85 (shared key) and IE 86 (IPsec parameters) beside a plain IE.
  Bytes m = {1, 2, 3, 4, 0, 2, 66, 0, 18, 0x55, 6, 0xDE, 0xAD, 0xBE, 0xEF, 0x13, 0x37,
             0x56, 4, 0xCA, 0xFE, 0xBA, 0xBE, 0x1b, 2, 0x11, 0x22};
  testing::internal::CaptureStdout();
  IpktsTraceMsg("C>", 3, m.data(), static_cast<int>(m.size()), 80);
  std::string out = testing::internal::GetCapturedStdout();
  // The trace writes hex in lower case and the IE names are upper case, so a hit on one of these
  // strings can only come from a value byte.
  for (const char* secret : {"de", "ad", "be", "ef", "1337", "ca", "fe", "ba"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in " << out;
  EXPECT_NE(out.find("[P:03] C> 010203040002 42 0012 5506************"), std::string::npos) << out;
  EXPECT_NE(out.find("[ 55 SHARED_KEY ] 06 (not shown)"), std::string::npos) << out;
  EXPECT_NE(out.find("[ 56 IPSEC_PARA ] 04 (not shown)"), std::string::npos) << out;
  EXPECT_NE(out.find("[ 1b RTP_CODEC_TYPE ] 02 11 22"), std::string::npos) << out;

  // A key IE cut short by the end of the message: none of its bytes either.
  Bytes cut = {1, 2, 3, 4, 0, 2, 66, 0, 5, 0x85, 0x55, 9, 0xDE, 0xAD};
  testing::internal::CaptureStdout();
  // IE 85 claims 9 bytes but only two follow, so the mask has to cover what is there, four
  // asterisks, instead of waiting for a complete IE.
  IpktsTraceMsg("C>", 3, cut.data(), static_cast<int>(cut.size()), 80);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("de"), std::string::npos) << out;
  EXPECT_NE(out.find("855509****"), std::string::npos) << out;
}

TEST_F(IpktsTrace, HexLineBreaksAtTheWrapOffset) {
  // 49 bytes in all: the header, then an IE area of 40 made of id, length and 38 value bytes. A
  // wrap of 40 therefore breaks the line inside the value.
  Bytes m = {1, 2, 3, 4, 0, 2, 31, 0, 40};
  for (int i = 0; i < 40; i++) m.push_back(0x77);
  m[9] = 0x0b;  // IE 11 of length 38
  m[10] = 38;
  testing::internal::CaptureStdout();
  IpktsTraceMsg("E>", 0, m.data(), static_cast<int>(m.size()), 40);
  std::string out = testing::internal::GetCapturedStdout();
  // Offsets 9-39 on the first line, 40-48 after the break.
  std::string first = "0b26" + std::string(29 * 2, '7');
  EXPECT_NE(out.find(first + "\r\n" + std::string(9 * 2, '7') + "\r\n"), std::string::npos) << out;
}

}  // namespace
