// Tests: operator patches of the pass-through templates.
#include "core/gw_operator.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dsp/vmp_country.h"
#include "voice/passthru_table.h"

namespace {

std::string printed(void (*f)()) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The patches change the process's tables: each case starts from them as loaded.
class OperatorPatches : public testing::Test {
 protected:
  void TearDown() override {
    g_stPassThruCmds[CND_CLI_SET_PARAM] = row_;
    astCountryInfoList_g[1].stCallerIdParams.stOnhookParam.usMarkBits = marks_;
  }
  const PassThruCmd row_ = g_stPassThruCmds[CND_CLI_SET_PARAM];
  const uint16_t marks_ = astCountryInfoList_g[1].stCallerIdParams.stOnhookParam.usMarkBits;
};

// Both patches set 96 mark bits; a second registration shows the patched
// values as the old ones. Nothing else in the templates or the table moves.
TEST_F(OperatorPatches, MarkBitsTwice) {
  const PassThruCmd row = g_stPassThruCmds[CND_CLI_SET_PARAM];
  EXPECT_EQ(row.ausFifo[0], 18);
  EXPECT_EQ(row.ausFifo[2], 0x803A);
  EXPECT_EQ(row.ausFifo[8], 0xB400);
  EXPECT_EQ(astCountryInfoList_g[1].stCallerIdParams.stOnhookParam.usMarkBits, 180);

  struct Step {
    const char* pass_thru;
    const char* country;
  } steps[] = {
      {"g_stPassThruCmds[CND_CLI_SET_PARAM].ausFifo[8] = 0xb400 => 0x6000\n\r",
       "astCountryInfoList_g[1].stCallerIdParams.stOnhookParam.usMarkBits = 0x00b4 =>0x0060\n\r"},
      {"g_stPassThruCmds[CND_CLI_SET_PARAM].ausFifo[8] = 0x6000 => 0x6000\n\r",
       "astCountryInfoList_g[1].stCallerIdParams.stOnhookParam.usMarkBits = 0x0060 =>0x0060\n\r"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(printed(YB_PassThruCmds), s.pass_thru);
    EXPECT_EQ(printed(YB_CountryInfo), s.country);
  }
  PassThruCmd want = row;
  want.ausFifo[8] = 0x6000;
  EXPECT_EQ(std::memcmp(&g_stPassThruCmds[CND_CLI_SET_PARAM], &want, sizeof want), 0);
  EXPECT_EQ(astCountryInfoList_g[0].stCallerIdParams.stOnhookParam.usMarkBits, 180);
  EXPECT_EQ(astCountryInfoList_g[1].stCallerIdParams.stOnhookParam.usMarkBits, 96);
}

}  // namespace
