// Console passwords: the default forms and the comparison rule, settings
// that replace them (stored as hashes, never as letters), and the delay
// that grows with each failure.
#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "console/maint_pass.h"
#include "platform/config.h"
#include "platform/config_keys.h"

namespace {

// Exercises the password check, the hash writer and the failure delay against the test board's
// parameter store and clock. Each test starts from a newly initialised store and from zeroed
// counters, since those counters live for the whole process and would carry over from one test to
// the next.
class MaintPassTest : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    config_testing::forget();
    ConfigParamInit();
    maint_pass_reset_failures();
  }
};

// A word longer than the form passes because only the form's length is compared. One letter too
// few fails, and a form of one password does not open another.
TEST_F(MaintPassTest, DefaultFormsAndTheComparisonRule) {
  struct Case {
    MaintPass which;
    const char* word;
    int ok;
  } cases[] = {
      {PASS_TCP, "kvostad", 1},       {PASS_TCP, "farsidvostad", 1}, {PASS_TCP, "kvostadmore", 1},
      {PASS_TCP, "farsidvostadx", 1}, {PASS_TCP, "kvosta", 0},       {PASS_TCP, "", 0},
      {PASS_TCP, "kvostax", 0},       {PASS_TCP, "farsidkvostad", 0}, {PASS_TCP, "kpeel", 0},
      {PASS_SVC, "kpeel", 1},         {PASS_SVC, "farsidpeel", 1},   {PASS_SVC, "kpee", 0},
      {PASS_SVC, "kvostad", 0},       {PASS_CONSOLE, "wubzo", 1},    {PASS_CONSOLE, "wubzoo", 1},
      {PASS_CONSOLE, "wubz", 0},      {PASS_CONSOLE, "kpeel", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(maint_pass_check(c.which, c.word), c.ok) << c.which << " " << c.word;
}

TEST_F(MaintPassTest, StoredSettingReplacesTheDefault) {
  char stored[kMaintPassText];
  ASSERT_EQ(maint_pass_hash("secret", stored, sizeof stored), 0);
  EXPECT_EQ(std::string(stored).find("secret"), std::string::npos);
  ASSERT_EQ(ConfigSetParam(cfg::MAINT_TCP_PASS, stored), 0);
  EXPECT_EQ(maint_pass_check(PASS_TCP, "secret"), 1);
  // The stored form has length 6, so only the first six letters of the longer word count.
  EXPECT_EQ(maint_pass_check(PASS_TCP, "secretive"), 1);
  EXPECT_EQ(maint_pass_check(PASS_TCP, "kvostad"), 0);
  EXPECT_EQ(maint_pass_check(PASS_TCP, "farsidvostad"), 1);  // the long form is its own setting
  // The same letters give another stored text each time (fresh salt).
  char again[kMaintPassText];
  ASSERT_EQ(maint_pass_hash("secret", again, sizeof again), 0);
  EXPECT_STRNE(stored, again);
  // The text for a six-letter word has 59 characters and needs 60 bytes, so 20 are refused.
  EXPECT_EQ(maint_pass_hash("secret", again, 20), -1);
}

TEST_F(MaintPassTest, UnreadableSettingMeansTheDefault) {
  // In order: no stored form at all, a salt that is not hex, zero rounds, and text after a
  // complete hash.
  for (const char* bad : {"kvostax", "$p$4096$7$zz$00", "$p$0$7$d1a0c5e27b3f4a96$e67555efa3eaffcdd1a7610dbf634f4f",
                          "$p$4096$7$d1a0c5e27b3f4a96$e67555efa3eaffcdd1a7610dbf634f4fXX"}) {
    ASSERT_EQ(ConfigSetParam(cfg::MAINT_CON_PASS, bad), 0);
    EXPECT_EQ(maint_pass_check(PASS_CONSOLE, "wubzo"), 1) << bad;
    // The first bad text is itself tried as a word, which shows that an unreadable setting is not
    // compared as plain letters.
    EXPECT_EQ(maint_pass_check(PASS_CONSOLE, "kvostax"), 0) << bad;
  }
}

TEST_F(MaintPassTest, DelayGrowsPerFailureAndResetsOnSuccess) {
  std::vector<unsigned> got;
  for (int i = 0; i < 8; i++) got.push_back(maint_pass_failed(PASS_TCP));
  EXPECT_EQ(got, (std::vector<unsigned>{100, 200, 400, 800, 1600, 3200, 3200, 3200}));
  // Each password counts its own failures.
  EXPECT_EQ(maint_pass_failed(PASS_SVC), 100u);
  maint_pass_succeeded(PASS_TCP);
  EXPECT_EQ(maint_pass_failed(PASS_TCP), 100u);
  EXPECT_EQ(maint_pass_failed(PASS_SVC), 200u);
  // Ten quiet minutes forget the failures.
  sim::clock_drive(true);
  // This third failure also stamps its time from the driven clock, so the 601 seconds added next
  // exceed the 600-second limit without a real wait.
  EXPECT_EQ(maint_pass_failed(PASS_SVC), 400u);
  sim::clock_advance_ns(601ull * 1000000000ull);
  EXPECT_EQ(maint_pass_failed(PASS_SVC), 100u);
  sim::clock_drive(false);
}

}  // namespace
