#include "platform/log.h"

#include <string>

#include <gtest/gtest.h>

#include "dsp/ut_osw.h"

namespace {

void reset_thresholds() {
  for (auto& t : aucSeverity_g) t = 6;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_thresholds(); }
  void TearDown() override { reset_thresholds(); }
};

std::string gated(uint8_t module, uint8_t level, const char* text) {
  testing::internal::CaptureStdout();
  VLOG(module, level, "%s", text);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST_F(LogTest, GateByModuleThresholdAndLevel) {
  struct Case {
    uint8_t module, threshold, level;
    bool shown;
  } cases[] = {
      {5, 6, 6, true},  {5, 6, 1, false}, {5, 1, 1, true}, {5, 3, 2, false},
      {0, 6, 6, true},  {0, 1, 4, true},  {2, 4, 3, false}, {4, 4, 4, true},
  };
  for (const auto& c : cases) {
    reset_thresholds();
    aucSeverity_g[c.module] = c.threshold;
    EXPECT_EQ(gated(c.module, c.level, "x") == "x", c.shown)
        << "module " << int(c.module) << " threshold " << int(c.threshold) << " level " << int(c.level);
  }
}

TEST_F(LogTest, ClosedGateDoesNotEvaluateArguments) {
  int evaluated = 0;
  auto arg = [&] { return ++evaluated; };
  testing::internal::CaptureStdout();
  VLOG(LOG_MOD_GW, 1, "%d", arg());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(evaluated, 0);
}

TEST_F(LogTest, LengthLimitAndLiteralPercent) {
  struct Case {
    size_t len;
    bool shown;
  } cases[] = {{0, true}, {1, true}, {150, true}, {151, false}, {152, false}, {400, false}};
  for (const auto& c : cases) {
    std::string text(c.len, 'a');
    testing::internal::CaptureStdout();
    UT_VxLog(LOG_MOD_GW, 6, "%s", text.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.shown ? text : "") << "length " << c.len;

    testing::internal::CaptureStdout();
    UT_ErrorLog(LOG_MOD_GW, "%s", text.c_str());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.shown ? text : "") << "error log, length " << c.len;
  }
  // A formatted text holding "%d" is printed as it stands.
  testing::internal::CaptureStdout();
  UT_VxLog(LOG_MOD_GW, 6, "%s", "rate %d%%");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "rate %d%%");
}

TEST_F(LogTest, ErrorLogIgnoresThresholds) {
  testing::internal::CaptureStdout();
  UT_ErrorLog(LOG_MOD_VMP, "err %d\n", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "err 7\n");
}

TEST_F(LogTest, SetDebugLevelPresets) {
  struct Case {
    uint8_t type, level;
    uint8_t expect[6];
    const char* printed;
  } cases[] = {
      {0, 6, {6, 6, 6, 6, 6, 9}, ""},   {1, 3, {1, 6, 6, 6, 3, 9}, ""},
      {2, 4, {1, 3, 6, 6, 4, 9}, ""},   {3, 2, {1, 1, 6, 6, 2, 9}, ""},
      {4, 1, {1, 1, 1, 6, 1, 9}, ""},   {5, 6, {1, 6, 6, 1, 6, 9}, ""},
      {6, 1, {1, 1, 1, 1, 1, 9}, ""},   {7, 1, {8, 8, 8, 8, 8, 1}, " [TRUE]"},
      {7, 6, {8, 8, 8, 8, 8, 6}, " [FALSE]"}, {7, 3, {8, 8, 8, 8, 8, 9}, ""},
      {9, 1, {8, 8, 8, 8, 8, 9}, ""},   {255, 1, {8, 8, 8, 8, 8, 9}, ""},
  };
  for (bool with_sem : {false, true}) {
    if (with_sem) UT_InitLog();
    for (const auto& c : cases) {
      // 8 and 9 mark "unchanged" so a preset touching the wrong module shows.
      for (int m = 0; m < 5; m++) aucSeverity_g[m] = 8;
      aucSeverity_g[5] = 9;
      testing::internal::CaptureStdout();
      UT_SetDebugLevel(c.type, c.level);
      std::fflush(stdout);
      std::string out = testing::internal::GetCapturedStdout();
      for (int m = 0; m < 6; m++)
        EXPECT_EQ(aucSeverity_g[m], c.expect[m]) << "type " << int(c.type) << " module " << m;
      // Without the semaphore the release reports it on standard output.
      std::string expected = c.printed;
      if (!with_sem) expected += "UT_SemPost:SSem pointer is NULL\n";
      EXPECT_EQ(out, expected) << "type " << int(c.type);
    }
    if (with_sem) UT_CloseLog();
  }
}

}  // namespace
