// The shell's recall by number: a recalled line that is itself a recall
// line is not taken for one, so a history that holds such lines (the line
// editor keeps none; these stand for any way one might get in) never keeps
// the shell from reading the next line. A shell that loops ends its child
// by the alarm.
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "console/cmd_table.h"
#include "console/cread.h"
#include "console/io/mt_print.h"
#include "console/maint.h"
#include "console/testing/console_fixture.h"

namespace {

class Shell : public console_testing::ShellChannels {
 protected:
  void SetUp() override {
    ShellChannels::SetUp();
    if (IsSkipped()) return;
    GTEST_FLAG_SET(death_test_style, "fast");  // the child reads this process's queues
    ASSERT_EQ(par_init(&k_stack, szPromptMain, 10, __start_cmd_maint, __stop_cmd_maint), 0);
    hist_init(&k_stack);
    k_stack.hist_setup = 1;
  }
};

TEST_F(Shell, ARecalledLineNeverRecallsAnother) {
  struct Case {
    const char* what;
    std::vector<const char*> history;
    const char* typed;
  } cases[] = {
      {"a line that recalls itself", {" !1"}, "!1\rexit\r"},
      {"two lines that recall each other", {" !2", " !1"}, "!1\rexit\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hist_init(&k_stack);
    for (const char* l : c.history) cread_add_to_hist(&k_stack, l);
    k_stack.hist_cur = k_stack.hist_add;
    mt_flush();
    keys(c.typed);
    EXPECT_EXIT(
        {
          alarm(60);
          ParArgs a{};
          std::_Exit(MNT_Main(&a) == 3 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace

namespace {

TEST(MacText, TwelveHexadecimalCharactersOrNothing) {
  struct Case {
    const char* text;
    int ok;
    std::vector<uint8_t> mac;  // when ok
  } cases[] = {
      {"001a1b1c1d1e", 1, {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e}},
      {"A0B1C2D3E4F5", 1, {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}},
      {"001a1b1c1d1", 0, {}},    // 11 characters
      {"001a1b1c1d1e0", 0, {}},  // 13
      {"001a1b1c1d1g", 0, {}},   // a last digit that is none
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> mac(6, 0xEE);
    EXPECT_EQ(mnt_ConvertMacAddress(c.text, mac.data()), c.ok);
    EXPECT_EQ(mac, c.ok ? c.mac : std::vector<uint8_t>(6, 0xEE)) << "a refused text leaves the bytes alone";
  }
}

}  // namespace
