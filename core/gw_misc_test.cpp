// Shared routines: peer time, converters, template names, peer MAC lookup.
#include "core/base/gw_misc.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "core/base/gw_peerid.h"
#include "platform/busreg.h"

namespace {

// The clock offset the board kernel was given (last request).
long offset_given() {
  long v = 0;
  bool found = false;
  // The loop runs on after a match, so with several requests on record the last one wins.
  for (auto& r : sim::records())
    if (r.rfind("kpriv clock offset ", 0) == 0) {
      // The prefix "kpriv clock offset " is 19 characters long, so the number starts at index 19.
      v = std::stol(r.substr(19));
      found = true;
    }
  // An EXPECT is used because an ASSERT cannot stand in a function that returns a value; with no
  // request on record the test fails and 0 is returned.
  EXPECT_TRUE(found);
  return v;
}

class PeerTimeTest : public testing_board::BoardTest {};

TEST_F(PeerTimeTest, ClockOffsetAndStartText) {
  // The instants and texts below are written in UTC, and tzset makes the C library take up the new
  // zone.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    PeerTime t;
    time_t when;  // the same instant, UTC
    const char* text;
  } cases[] = {
      {{21, 12, 16, 2, 9, 5, 7}, 1482311107, "09:05:07, 21(Wed) Dec 2016"},
      {{3, 1, 95, 1, 23, 59, 58}, 789177598, "23:59:58, 3(Tue) Jan 1995"},
  };
  // The fourth PeerTime field is the weekday counted from Monday as 0: 2 gives Wed and 1 gives
  // Tue.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptying the text lets set_systemUptime write it again for this case, since a text that is
    // already set stays.
    sysupstring[0] = 0;
    time_t before = time(nullptr);
    setSystemTime(c.t);
    time_t after = time(nullptr);
    long off = offset_given();
    // The offset is the target less a clock reading taken between before and after. So before +
    // off is at most the target and after + off at least the target; the second of slack covers a
    // clock that moves on during the call.
    EXPECT_GE(before + off, c.when - 1);
    EXPECT_LE(after + off, c.when + 1);
    // The first text has 26 characters, so the pointer lands on "2016". The second has a one-digit
    // day and 25 characters, so "995" is searched for, which "1995" contains.
    EXPECT_NE(std::strstr(g_oStartTime, c.text + 26 - 4), nullptr);  // ctime text ends in the year
    set_systemUptime(c.t);
    EXPECT_STREQ(sysupstring, c.text);
  }
  // Set once: a later time leaves the start text.
  set_systemUptime(cases[0].t);
  EXPECT_STREQ(sysupstring, cases[1].text);
}

TEST(Converters, AsciiToHex) {
  struct {
    const char* text;
    int len;
    int n;
    uint8_t b0, b1;
  } cases[] = {{"abc", 3, 2, 0x0A, 0xBC}, {"12x4", 4, 1, 0x12, 0}, {"x1", 2, 0, 0, 0},
               {"g", 1, 0, 0, 0},         {"A0fF", 4, 2, 0xA0, 0xFF}};
  // Conversion stops at the first character that is no hex digit: "12x4" gives one byte. With an
  // odd number of digits the first stands alone, so "abc" becomes 0A BC.
  for (auto& c : cases) {
    uint8_t out[4] = {};
    EXPECT_EQ(mnt_ConvertAsciiToHex(c.text, out, c.len), c.n) << c.text;
    EXPECT_EQ(out[0], c.b0) << c.text;
    EXPECT_EQ(out[1], c.b1) << c.text;
  }
  uint8_t mac[6];
  MacStrtoHex(mac, "00a0B1c2d3e4");
  const uint8_t want[6] = {0x00, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4};
  EXPECT_EQ(std::memcmp(mac, want, 6), 0);
  // The buffer still holds the previous address, so a zero in the last byte, E4 before, shows that
  // the unused bytes are cleared.
  MacStrtoHex(mac, "0a");  // a short text reads nothing past its end
  EXPECT_EQ(mac[0], 0x0A);
  EXPECT_EQ(mac[5], 0);
  // Unlike mnt_ConvertAsciiToHex, digits are paired from the left here: "0a1" gives 0A 10, not 00
  // A1.
  MacStrtoHex(mac, "0a1");  // a lone high digit stays, the rest is zero
  const uint8_t lone[6] = {0x0A, 0x10, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(mac, lone, 6), 0);
}

TEST(Converters, PassThruNames) {
  EXPECT_STREQ(Get_PassThru_Name(0), "UD_TDM_TX_ENABLE");
  EXPECT_STREQ(Get_PassThru_Name(76), "VOIP_JB_OPT");
  EXPECT_STREQ(Get_PassThru_Name(103), "CND_OFFHOOK_CLI_SET_PARAM");
  // Row 104 of the table is its end mark, so the last index with a name is 103.
  EXPECT_STREQ(Get_PassThru_Name(104), "UNKNOWN");
  EXPECT_STREQ(Get_PassThru_Name(-1), "UNKNOWN");
  EXPECT_STREQ(str_Passthru[104], "END_OF_STR_PASSTHRU");
}

TEST(PeerMac, OnlyForThePeerWhileSendingDirectly) {
  std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
  const uint8_t peer[6] = {2, 0xda, 0, 0, 0, 1};
  std::memcpy(g_oHUBPMacAddr, peer, 6);
  // The globals are written directly above, so they have to be published before a reader such as
  // the MAC lookup can count on them.
  PeerIdentityPublish();
  // The lookup takes the address in host byte order, which also makes to_peer + 1 the next
  // address.
  uint32_t to_peer = ntohl(inet_addr("198.18.0.1")), other = to_peer + 1;
  uint8_t mac[6] = {};
  g_bDirectSend = 0;
  EXPECT_EQ(GetHubm_MacSearch(&to_peer, mac), 0);
  g_bDirectSend = 1;
  EXPECT_EQ(GetHubm_MacSearch(&other, mac), 0);
  EXPECT_EQ(GetHubm_MacSearch(nullptr, mac), 0);
  EXPECT_EQ(GetHubm_MacSearch(&to_peer, mac), 1);
  EXPECT_EQ(std::memcmp(mac, peer, 6), 0);
}

}  // namespace

namespace {

class MemoryDump : public testing_board::BoardTest {};

// The first argument is the command word, whose suffix picks the width; the address and an
// optional count follow.
std::string dump(std::vector<const char*> args) {
  testing::internal::CaptureStdout();
  mnt_MemoryDump(static_cast<int>(args.size()), args.data());
  return testing::internal::GetCapturedStdout();
}

TEST_F(MemoryDump, WidthsAddressesAndCounts) {
  buls_write32_ipb(0x10000000, 0x41424344);  // bytes 44 43 42 41 in memory
  buls_write32_ipb(0x10000004, 0x0000217e);
  // This is the last word of the window, as 0x10200000 is already refused.
  buls_write32_ipb(0x101FFFFC, 0x30313233);
  // The text column follows the values as printed, high byte first: the word 41424344 reads ABCD,
  // while the same memory as bytes 44 43 42 41 reads DCBA. A line holds 16 bytes, so 256 bytes
  // take 16 lines and a count of 0x20 takes 2.
  const struct {
    const char* name;
    std::vector<const char*> args;
    std::vector<std::string> want;  // pieces of the output, in order
    int lines;                      // dump lines
  } cases[] = {
      {"words", {"mr", "0x10000000", "8"}, {"\n\r 10000000 41424344 0000217e ABCD..!~"}, 1},
      {"bytes", {"mr.1", "10000000", "6"}, {"\n\r 10000000 44 43 42 41 7e 21 DCBA~!"}, 1},
      {"halves, the address rounded down", {"mr.2", "10000003", "4"}, {"\n\r 10000002 4142 217e AB!~"}, 1},
      {"256 bytes unless counted", {"mr", "0x10000000"}, {"\n\r 10000000 ", "\n\r 100000F0 "}, 16},
      {"hex count", {"mr", "0x10000000", "0x20"}, {"\n\r 10000010 "}, 2},
      {"ends with the window", {"mr", "0x101FFFF0"}, {"\n\r 101FFFF0 00000000 00000000 00000000 30313233"}, 1},
      {"width 3", {"mr.3", "0x10000000"}, {"\r\n\r read align error! valid - 1, 2, or 4"}, 0},
      {"width 8", {"mr.8", "0x10000000"}, {"\r\n\r read align error! valid - 1, 2, or 4"}, 0},
      {"below the window", {"mr", "0x0FFFFFFC"}, {"\r\n\r invalid hex-addr input!"}, 0},
      {"past the window", {"mr", "0x10200000"}, {"\r\n\r invalid hex-addr input!"}, 0},
      {"more than 4 bytes", {"mr", "110000000"}, {"\r\n\r invalid hex-addr input!"}, 0},
      {"not hex", {"mr", "0x1000zz00"}, {"\r\n\r invalid hex-addr input!"}, 0},
      {"no address", {"mr"}, {"\r\n\r invalid hex-addr input!"}, 0},
  };
  for (const auto& c : cases) {
    std::string out = dump(c.args);
    // Each search starts behind the previous match, so the pieces must appear in the listed order.
    size_t at = 0;
    for (const auto& piece : c.want) {
      size_t found = out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << piece << " in " << out;
      if (found != std::string::npos) at = found + piece.size();
    }
    int lines = 0;
    // Addresses in the window start with 1, so this pattern counts dump lines and passes over the
    // error texts, where a letter follows the blank.
    for (size_t p = out.find("\n\r 1"); p != std::string::npos; p = out.find("\n\r 1", p + 1)) lines++;
    EXPECT_EQ(lines, c.lines) << c.name << ": " << out;
  }
}

TEST(TimeOfDay, TickCountMillisecondsAndTime) {
  for (uint32_t tick : {0u, 12345u}) {
    TimeCountInterval = tick;
    testing::internal::CaptureStdout();
    print_gettimeofday();
    std::string out = testing::internal::GetCapturedStdout();
    char head[40];
    std::snprintf(head, sizeof head, "count : %u, usecs : ", tick);
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    // atoi stops at the comma after the number, so just the value behind the head is read.
    int ms = std::atoi(out.c_str() + std::strlen(head));
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 1000);
    time_t now = time(nullptr);
    char year[8];
    std::strftime(year, sizeof year, "%Y", localtime(&now));
    EXPECT_NE(out.find(std::string(", time : ")), std::string::npos) << out;
    EXPECT_NE(out.find(year), std::string::npos) << out;
  }
  // There is no fixture here to restore the tick counter for later tests.
  TimeCountInterval = 0;
}

}  // namespace
