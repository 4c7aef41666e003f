// The input editor without the line editor: splitting a line into words,
// the login prompt's masked, lower-cased line, the 1600-character end, the
// ring of answers recalled with ESC [ A / B, and the IP dialog's checks.
#include <sys/msg.h>

#include <algorithm>
#include <string>

#include "console/testing/console_fixture.h"
#include "console/uart_ipcfg.h"

namespace {

TEST(ParParse, WordsAndSeparators) {
  ParArgs a{};
  std::string line;
  for (int i = 1; i <= 25; i++) line += "w" + std::to_string(i) + " ";
  std::snprintf(a.line, sizeof a.line, "%s", line.c_str());
  EXPECT_EQ(par_parse(&a), 20);
  EXPECT_STREQ(a.words[19], "w20");
  std::snprintf(a.line, sizeof a.line, " a\tb\vc\fd\re\nf ");
  EXPECT_EQ(par_parse(&a), 6);
  EXPECT_STREQ(a.raw, " a\tb\vc\fd\re\nf ");
  std::snprintf(a.line, sizeof a.line, "x y z");
  EXPECT_EQ(par_parse(&a), 3);
  for (int i = 3; i < kParMaxArgs; i++) EXPECT_STREQ(a.words[i], "") << i;
}

TEST(IpcfgChecks, AddressesAndTags) {
  struct Case {
    int (*check)(const char*);
    const char* text;
    int result;
  } cases[] = {
      {uart_check_ipaddr, "10.0.0.1", 1},    {uart_check_ipaddr, "255.255.255.255", 0},
      {uart_check_ipaddr, "10.0.0", 0},      {uart_check_ipaddr, "1.2.3.256", 0},
      {uart_check_ipaddr, "", 0},            {uart_check_ipaddr, "0.0.0.0", 1},
      {uart_check_vlanid, "del", 1},         {uart_check_vlanid, "DeL", 1},
      {uart_check_vlanid, "dell", 0},        {uart_check_vlanid, "4094", 2},
      {uart_check_vlanid, "0", 2},           {uart_check_vlanid, "4095", 0},
      {uart_check_vlanid, "12e", 0},         {uart_check_vlanid, "e", 0},
      {uart_check_vlanid, "", 0},            {uart_check_vlanid, "000000000004", 0},
      {uart_check_ptag, "7", 2},             {uart_check_ptag, "8", 0},
      {uart_check_ptag, "del", 1},           {uart_check_ptag, "d", 0},
      {uart_check_ptag, "0", 2},             {uart_check_ptag, "65543", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.result) << c.text;
}

class SimpleEditor : public console_testing::ShellChannels {
 protected:
  std::string echo() { return printed(); }
  ParArgs a_{};
};

TEST_F(SimpleEditor, LoginPromptMasksAndLowerCases) {
  keys("Ab c\x08" "D\r");
  EXPECT_EQ(PAR_GetArguments(0, 0, 1, 1, &a_, -1, nullptr), 0);
  EXPECT_EQ(echo(), "** *\b \b*\n\r");
  ASSERT_EQ(a_.count, 2);
  EXPECT_STREQ(a_.words[0], "ab");
  EXPECT_STREQ(a_.words[1], "d");
  // Without a context ESC and "[" are characters; Tab is ignored.
  keys("\x1b[\tA\r");
  EXPECT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, nullptr), 0);
  EXPECT_STREQ(a_.words[0], "\x1b[A");
  EXPECT_EQ(PAR_GetArguments(0, 0, 0, 0, nullptr, -1, nullptr), -1);
}

TEST_F(SimpleEditor, TheSixteenHundredthCharacterEndsTheLine) {
  keys(std::string(1600, 'x'));
  echo();
  EXPECT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, nullptr), 0);
  EXPECT_EQ(std::string(a_.words[0]), std::string(1600, 'x'));
  EXPECT_EQ(echo(), std::string(1600, 'x'));
}

TEST_F(SimpleEditor, RingRecallsEarlierAnswers) {
  ParConsole ctx{};
  ASSERT_EQ(par_init(&ctx, "> ", 10, nullptr, nullptr), 0);
  ipcfg_state = 3;  // the dialog's address question: the simple editor with a context
  for (const char* answer : {"10.0.0.1\r", "10.0.0.2\r", "10.0.0.2\r"}) {
    keys(answer);
    ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, &ctx), 0);
  }
  EXPECT_EQ(ctx.ring_used, 2);  // the same answer twice in a row is kept once
  keys("\x1b[A\r");
  ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, &ctx), 0);
  EXPECT_STREQ(a_.words[0], "10.0.0.2");
  keys("\x1b[A\x1b[A\r");
  ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, &ctx), 0);
  EXPECT_STREQ(a_.words[0], "10.0.0.1");
  // The ring now holds .1, .2, .1: back to the older .2, forward to .1.
  EXPECT_EQ(ctx.ring_used, 3);
  keys("\x1b[A\x1b[A\x1b[B\r");
  ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, &ctx), 0);
  EXPECT_STREQ(a_.words[0], "10.0.0.1");
  // Back three, forward one, back one: each step one record on, also after
  // a turn of direction; forward past the newest: the oldest.
  for (const char* answer : {"10.0.0.4\r", "10.0.0.5\r", "10.0.0.6\r"}) {
    keys(answer);
    ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, &ctx), 0);
  }
  struct Walk {
    const char* keys;
    const char* shown;
  } walks[] = {
      {"\x1b[A\x1b[A\x1b[A\x1b[B\x1b[A\r", "10.0.0.4"},
      {"\x1b[A\x1b[A\x1b[B\x1b[B\r", "10.0.0.1"},
  };
  for (const auto& w : walks) {
    keys(w.keys);
    ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, &ctx), 0);
    EXPECT_STREQ(a_.words[0], w.shown) << w.keys;
  }
  // A "[" typed with a context is swallowed.
  keys("10.0[.0.3\r");
  ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, &ctx), 0);
  EXPECT_STREQ(a_.words[0], "10.0.0.3");
  uart_IPCFG_Initialize(0);
  std::free(ctx.prompt);
  std::free(ctx.ring);
}

// The ring's storage: the first answer takes the current record, so a ring
// holding fewer answers than its records recalls only answers; a full ring
// takes each new answer on its oldest record and recalls the newest three
// in order, a full turn giving an empty line. Each walk on a ring filled
// anew (an answer recalled and entered is stored again).
TEST_F(SimpleEditor, RingStorageKeepsTheNewestAnswersInOrder) {
  struct Walk {
    int answers;  // 10.0.0.1 .. 10.0.0.N into a ring of 3
    const char* keys;
    const char* shown;  // "" for an empty line
  } walks[] = {
      {1, "\x1b[A\r", "10.0.0.1"},
      {2, "\x1b[A\x1b[A\r", "10.0.0.1"},
      {2, "\x1b[A\x1b[A\x1b[A\r", ""},
      {5, "\x1b[A\r", "10.0.0.5"},
      {5, "\x1b[A\x1b[A\r", "10.0.0.4"},
      {5, "\x1b[A\x1b[A\x1b[A\r", "10.0.0.3"},
      {5, "\x1b[A\x1b[A\x1b[A\x1b[A\r", ""},
      {5, "\x1b[B\x1b[B\r", "10.0.0.3"},
      {6, "\x1b[A\x1b[A\x1b[A\r", "10.0.0.4"},
  };
  ipcfg_state = 3;  // the dialog's address question: the simple editor with a context
  for (const auto& w : walks) {
    ParConsole ctx{};
    ASSERT_EQ(par_init(&ctx, "> ", 3, nullptr, nullptr), 0);
    for (int i = 1; i <= w.answers; i++) {
      keys("10.0.0." + std::to_string(i) + "\r");
      ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, &ctx), 0);
    }
    EXPECT_EQ(ctx.ring_used, std::min(w.answers, 3));
    keys(w.keys);
    ASSERT_EQ(PAR_GetArguments(0, 0, 0, 0, &a_, -1, &ctx), 0);
    EXPECT_STREQ(a_.count ? a_.words[0] : "", w.shown) << w.answers << " " << w.keys + 1;
    std::free(ctx.prompt);
    std::free(ctx.ring);
  }
  uart_IPCFG_Initialize(0);
}

TEST_F(SimpleEditor, DialogKeyFilter) {
  struct Case {
    int state;
    char key;
    int result;
    int next;
  } cases[] = {
      {1, '4', 0, 1}, {1, 'x', 0, 1}, {1, '2', 2, 2}, {2, 'q', 0, 2}, {2, 'n', 2, 3}, {2, 'Y', 2, 6},
      {3, '7', 1, 3}, {3, '.', 1, 3}, {3, 'a', 0, 3}, {7, 'D', 1, 7}, {7, 'x', 0, 7}, {8, '9', 1, 8},
      {9, 'x', 0, 9}, {9, 'i', 2, 0}, {5, 3, 0, 0},
  };
  for (const auto& c : cases) {
    ipcfg_state = c.state;
    EXPECT_EQ(uart_IPCFG_Check(static_cast<uint8_t>(c.key)), c.result) << c.state << " " << c.key;
    EXPECT_EQ(ipcfg_state.load(), c.next) << c.state << " " << c.key;
  }
  uart_IPCFG_Initialize(0);
}

}  // namespace
