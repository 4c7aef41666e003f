// Tests: the log gate, length limit and error log.
#include "platform/log.h"

#include <string>

#include <gtest/gtest.h>


namespace {

// Checks which texts pass the gate and the length limit by capturing standard output. These tests
// register no console printer, so console_text falls back to the stream being captured. The
// thresholds are global, so the fixture sets them to 6 before and after each test to keep one test
// from affecting the next.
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
  // A line passes when its threshold is at most its level: threshold 1 lets level 4 through,
  // threshold 3 stops level 2.
  struct Case {
    uint8_t module, threshold, level;
    bool shown;
  } cases[] = {
      {5, 6, 6, true},  {5, 6, 1, false}, {5, 1, 1, true}, {5, 3, 2, false},
      {0, 6, 6, true},  {0, 1, 4, true},  {2, 4, 3, false}, {4, 4, 4, true},
  };
  for (const auto& c : cases) {
    // Clears the threshold set by the case before.
    reset_thresholds();
    aucSeverity_g[c.module] = c.threshold;
    EXPECT_EQ(gated(c.module, c.level, "x") == "x", c.shown)
        << "module " << int(c.module) << " threshold " << int(c.threshold) << " level " << int(c.level);
  }
}

TEST_F(LogTest, ClosedGateDoesNotEvaluateArguments) {
  int evaluated = 0;
  // Counts its own calls; with threshold 6 and level 1 the macro's if skips the whole call,
  // arguments included.
  auto arg = [&] { return ++evaluated; };
  testing::internal::CaptureStdout();
  VLOG(LOG_MOD_GW, 1, "%d", arg());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(evaluated, 0);
}

TEST_F(LogTest, LengthLimitAndLiteralPercent) {
  // 151 is the telling case: it fits the buffer with its terminator but is over the limit of 150.
  struct Case {
    size_t len;
    bool shown;
  } cases[] = {{0, true}, {1, true}, {150, true}, {151, false}, {152, false}, {400, false}};
  for (const auto& c : cases) {
    std::string text(c.len, 'a');
    testing::internal::CaptureStdout();
    // Called without the macro, so only the length decides.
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
  // Formatting the result a second time would read a missing argument for %d and shrink %% to one
  // sign.
  UT_VxLog(LOG_MOD_GW, 6, "%s", "rate %d%%");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "rate %d%%");
}

TEST_F(LogTest, ErrorLogIgnoresThresholds) {
  testing::internal::CaptureStdout();
  UT_ErrorLog(LOG_MOD_VMP, "err %d\n", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "err 7\n");
}

}  // namespace
