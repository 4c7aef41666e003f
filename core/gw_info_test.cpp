// Tests: nation code, time stamps and uptime texts.
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/gw_info.h"
#include "line/line_tick.h"

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/gw_polling.h"
#include "platform/log.h"

namespace {

// Checks the nation code test and the console texts by setting the globals the code reads, running
// it with stdout captured, and comparing the result. The printed helper does the capturing: it
// flushes before, so that earlier buffered output stays out, and after, so that the whole text is
// in. Values that change from run to run, such as the clock and the uptime, are matched by form,
// the rest exactly. The globals are shared by the tests, so a test that leaves a switch on changes
// what later ones print.
template <typename F>
std::string printed(F f) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(NationCode, EuropeanGroup) {
  // 0x351F and 0x354F share their upper byte but give different results, so a check of that byte
  // alone would fail here.
  struct Case {
    uint16_t code;
    int europe;
  } cases[] = {{0x82FF, 0}, {0x44FF, 1}, {0x351F, 1}, {0xB39F, 1}, {0x354F, 0}, {0x30FF, 1},
               {0x90FF, 1}, {0x61FF, 0}, {0x377F, 1}, {0x1FFF, 0}, {0x0000, 0}, {0x49FF, 1}};
  for (const Case& c : cases) EXPECT_EQ(CheckNationCodeEurope(c.code), c.europe) << std::hex << c.code;
}

TEST(Uptime, Texts) {
  // Covers both day forms, the singular and plural, and both hour forms. Loads are cut, not
  // rounded: 13107 * 100 / 65536 is just under 20, so 0.19 is expected.
  struct Case {
    long uptime;
    unsigned long loads[3];
    const char* want;
  } cases[] = {
      {59, {0, 0, 0}, "\r\n  0 day, 00:00.59 min.sec, load average: 0.00, 0.00, 0.00\n"},
      {90061, {98304, 65535, 6553600}, "\r\n 1 day,  1:01.01, load average: 1.50, 0.99, 100.00\n"},
      {2 * 86400 + 23 * 3600 + 59 * 60 + 7, {655, 0, 1},
       "\r\n 2 days, 23:59.07, load average: 0.00, 0.00, 0.00\n"},
      {3600 * 10 + 5, {6554, 13107, 32768}, "\r\n  0 day, 10:00.05, load average: 0.10, 0.19, 0.50\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(printed([&] { UptimeLine(c.uptime, c.loads); }), c.want) << c.uptime;
  // The real uptime is unknown, so only the start is compared; both day forms begin with this
  // text. Searching backwards from position 0 can match only at the very beginning.
  EXPECT_EQ(printed([] { EXPECT_EQ(uptime_main(), 0); }).rfind("\r\n ", 0), 0u);
}

TEST(TimeStamp, OnlyWhenSwitchedOn) {
  g_printTimeStamp = 0;
  EXPECT_EQ(printed([] { print_timestamp(); }), "");
  g_printTimeStamp = 1;
  std::string line = printed([] { print_timestamp(); });
  // Switched off before the check, so that later output carries no time stamp.
  g_printTimeStamp = 0;
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[TIME\] \d{1,2}\.\d{3}m >>> \[T:\d+\] \r\n)"))) << line;
}

// The screen as the console shows it; the current time and the uptime are
// checked by form.
TEST(LocalInfo, Screen) {
  // A start text brings its own newline, as ctime texts do; an empty one means the row must be
  // missing.
  struct Case {
    const char* what;
    uint8_t devid, daxl4, cpu;
    const char* start;
    const char* cpu_line;
    int ids;
  } cases[] = {
      {"DAXL8", 2, 0, 5, "", "\r\n |   CPU Type     : MP805(DAXL8)                |", 8},
      {"DAXL4 MP805", 2, 1, 5, "Mon Dec 21 10:00:00 2026\n", "\r\n |   CPU Type     : MP805(DAXL4)                |", 4},
      {"DAXL4 MP801", 2, 1, 1, "", "\r\n |   CPU Type     : MP801(DAXL4)                |", 4},
      {"DAXL32", 4, 0, 0, "", "\r\n |   CPU Type     : MP820(DAXL32)              |", 32},
  };
  for (int i = 0; i < 32; i++) {
    // The bytes are laid down in memory order, so entry 10 must appear as c000010a on the screen.
    // All 32 entries are filled, though the smaller boards show only the first 4 or 8.
    uint8_t b[4] = {0xC0, 0x00, 0x01, static_cast<uint8_t>(i)};
    std::memcpy(&g_dwCallID[i], b, 4);
  }
  g_oBoardIssue = 3;
  g_wHUBPPolling = 1234;
  g_usNationCode = 0x44FF;
  g_T38Enable = 1;
  g_DualFilterEnabled = 1;
  const uint8_t slt[4] = {0xF, 0xE, 0x0, 0xA};
  std::memcpy(SltType, slt, 4);
  tmOffHookBnc = 10, tmOnHookBnc = 30, tmFlashBnc = 50, tmMsgWaitFlash = 70, g_wFlashBounceTime = 50;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_cDevID = c.devid;
    g_bDaxl4 = c.daxl4;
    g_oCpuType = c.cpu;
    std::snprintf(g_oStartTime, sizeof g_oStartTime, "%s", c.start);
    int rc = 0;
    std::string out = printed([&] { rc = mnt_display_local_info(); });
    EXPECT_EQ(rc, 1);

    std::string head = std::string("\r\n\r\n         _\\|/_\r\n         (o o)") +
                       "\r\n +----oOO-{_}-OOo-------------------------------+" +
                       "\r\n |                                              |" + c.cpu_line +
                       "\r\n |   Updated Time : 10:20:05                    |" +
                       "\r\n |   Updated Date : Jan 26 2016                 |";
    if (c.start[0]) head += std::string("\r\n |   Start   Time : ") + c.start;
    head += "\r |   Current Time : ";
    // Must stop on a mismatch: with output shorter than the head, the substr below would throw.
    ASSERT_EQ(out.substr(0, head.size()), head);
    // Kept in a named string because the match result points into it until the suffix is read.
    std::string rest = out.substr(head.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        rest, m,
        std::regex("^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
                   "\r \\|                                              \\|"
                   "\r\n \\+----------------------------------------------\\+"
                   "\r\n ( 0 day|\\d+ days?), (00:\\d\\d\\.\\d\\d min\\.sec|[ \\d]\\d:\\d\\d\\.\\d\\d), "
                   "load average: \\d+\\.\\d\\d, \\d+\\.\\d\\d, \\d+\\.\\d\\d\n")))
        << rest;
    std::string tail = " CID : ";
    for (int i = 0; i < c.ids; i++) {
      // Same break rule as the screen: 32 entries break before 8, 16 and 24, while 4 or 8 stay on
      // one row.
      if (i > 0 && i % 8 == 0) tail += "\r\n       ";
      char id[16];
      std::snprintf(id, sizeof id, "c00001%02x ", i);
      tail += id;
    }
    tail += "\r\n Board Issue : 3\r\n HUBM POLLING : 1234\r\n NationCode   : 44ff"
            "\r\n T38 info    : 1\r\n Dualfilter    : 1\r\n SLT Type  :fe0a"
            "\r\n tmOffHookBnc   :10\r\n tmOnHookBnc    :30\r\n tmFlashBnc     :50"
            "\r\n tmMsgWaitFlash :70\r\n g_wFlashBounceTime     :50\r\n\r\n";
    // Whatever follows the load line is compared in full, so an extra or missing row at the end
    // fails too.
    EXPECT_EQ(m.suffix().str(), tail);
  }
  // Puts back the DAXL8 board with an empty start time, since the last case leaves the DAXL32
  // settings behind.
  g_cDevID = 2, g_bDaxl4 = 0, g_oCpuType = 5, g_oStartTime[0] = 0;
}

}  // namespace
