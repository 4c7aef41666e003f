// Threshold presets, with and without the semaphore.
#include "dsp/ut_log.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/log.h"

namespace {

// Each case runs against marked thresholds. For type 1 with level 3, modules 0 to 3 take 1, 6, 6,
// 6, module 4 takes the level 3, and module 5 keeps its mark 9.
TEST(UtLog, SetDebugLevelPresets) {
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
  // The run without the semaphore comes first and relies on no earlier UT_InitLog being still in
  // force.
  for (bool with_sem : {false, true}) {
    if (with_sem) UT_InitLog();
    for (const auto& c : cases) {
      // 8 and 9 mark "unchanged" so a preset touching the wrong module shows.
      for (int m = 0; m < 5; m++) aucSeverity_g[m] = 8;
      aucSeverity_g[5] = 9;
      testing::internal::CaptureStdout();
      UT_SetDebugLevel(c.type, c.level);
      // Text from printf may still sit in the stdio buffer, so it is pushed out before the capture
      // is read.
      std::fflush(stdout);
      std::string out = testing::internal::GetCapturedStdout();
      for (int m = 0; m < 6; m++)
        EXPECT_EQ(aucSeverity_g[m], c.expect[m]) << "type " << int(c.type) << " module " << m;
      // Without the semaphore the release reports it on standard output.
      std::string expected = c.printed;
      // The release is the last step of the call, so its message follows any [TRUE] or [FALSE].
      if (!with_sem) expected += "UT_SemPost:SSem pointer is NULL\n";
      EXPECT_EQ(out, expected) << "type " << int(c.type);
    }
    if (with_sem) UT_CloseLog();
  }
  // The thresholds are global, so the marks must not stay behind for later tests.
  for (auto& t : aucSeverity_g) t = 6;
}

}  // namespace
