// The command table: every row of the linked program in its listing order
// (a static-library build that dropped a row, or padding between rows,
// shows here), lookup by name and prefix, ";" lists with quotes and
// escapes, the limits of a line, CTRL-C between commands, completion and
// the columned list printer.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/msg.h>
#include <vector>

#include "console/cmd_table.h"
#include "console/testing/console_fixture.h"

namespace {

TEST(CmdTable, EveryRowIsLinkedInItsOrder) {
  cmd_table_sort();
  std::vector<std::string> names;
  for (MaintCmd* c = __start_cmd_maint; c < __stop_cmd_maint; c++) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"ver", "bdissue", "nr", "tr", "httpport", "maintport", "log", "ts",
                                              "ping", "clearpw", "reset", "history", "sys", "help", "srtp", "exit",
                                              "arping"}));
  for (MaintCmd* c = __start_cmd_maint; c < __stop_cmd_maint; c++) {
    EXPECT_NE(c->handler, nullptr) << c->name;
    EXPECT_EQ(c->maxargs, -1);
    EXPECT_EQ(c->complete, nullptr);
  }
}

TEST(CmdTable, FindByNameOrUniquePrefix) {
  cmd_table_sort();
  ParConsole ctx{};
  struct Case {
    const char* word;
    const char* found;  // nullptr: none
  } cases[] = {
      {"r", "reset"},  {"l", "log"},       {"h", nullptr},  {"s", nullptr},  {"t", nullptr},
      {"ver.x", "ver"}, {"ex", "exit"},    {"help", "help"}, {"hi", "history"}, {"tr", "tr"},
      {"ts.9", "ts"},  {"", nullptr},       {"versions", nullptr}, {"maint", "maintport"}, {"arp", "arping"},
  };
  for (const auto& c : cases) {
    MaintCmd* got = find_cmd(&ctx, c.word);
    EXPECT_STREQ(got ? got->name : nullptr, c.found) << c.word;
  }
}

// A table of its own whose handlers record the words they were given.
std::vector<std::string> g_ran;
void record(ParArgs* a) {
  std::string s;
  for (int i = 0; i < a->count; i++) s += (i ? "|" : "") + std::string(a->words[i]);
  g_ran.push_back(s);
}
// Types a CTRL-C on the console while it runs.
void interrupted(ParArgs* a) {
  record(a);
  struct {
    long t;
    char c;
  } m{g_InpDrv[0].mtype, 3};
  msgsnd(g_InpDrv[0].qid, &m, 1, IPC_NOWAIT);
}
MaintCmd g_rows[] = {
    {"alpha", -1, -1, record, "", "", nullptr, 1},
    {"beta", -1, -1, record, "", "", nullptr, 2},
    {"bang", -1, -1, interrupted, "", "", nullptr, 3},
};

class CmdRun : public console_testing::ShellChannels {
 protected:
  void SetUp() override {
    ShellChannels::SetUp();
    if (IsSkipped()) return;
    ctx_.out_ch = 0;
    ctx_.in_ch = 0;
    ctx_.cmd_start = g_rows;
    ctx_.cmd_end = g_rows + 3;
    g_ran.clear();
  }
  int run(const std::string& line) {
    std::snprintf(a_.line, sizeof a_.line, "%s", line.c_str());
    par_parse(&a_);
    return run_command(&ctx_, &a_);
  }
  ParConsole ctx_{};
  ParArgs a_{};
};

TEST_F(CmdRun, ListsQuotesAndResults) {
  struct Case {
    std::string line;
    int result;
    std::vector<std::string> ran;
  } cases[] = {
      {"alpha", 1, {"alpha"}},
      {"alpha x y", 1, {"alpha|x|y"}},
      {"alpha;beta", 2, {"alpha", "beta"}},
      {"al; be ;alpha", 3, {"al", "be", "alpha"}},
      {"alpha;zz", -1, {"alpha"}},
      {"zz;alpha", 0, {"alpha"}},
      {"zz;zz;alpha;beta", 1, {"alpha", "beta"}},
      {"alpha 'x;y'", 1, {"alpha|'x;y'"}},
      {"alpha x\\;y", 1, {"alpha|x\\;y"}},
      {"alpha 'x;y' ; beta", 2, {"alpha|'x;y'", "beta"}},
      {";alpha", -1, {}},
      {"b", -1, {}},  // beta and bang: no unique prefix
      {"", -1, {}},
      {"alpha;", 1, {"alpha"}},
  };
  for (const auto& c : cases) {
    g_ran.clear();
    EXPECT_EQ(run(c.line), c.result) << c.line;
    EXPECT_EQ(g_ran, c.ran) << c.line;
  }
}

TEST_F(CmdRun, LineLimits) {
  std::string words = "alpha";
  for (int i = 2; i <= 25; i++) words += " w" + std::to_string(i);
  EXPECT_EQ(run(words), 1);
  ASSERT_EQ(g_ran.size(), 1u);
  EXPECT_EQ(g_ran[0].substr(g_ran[0].rfind('|') + 1), "w20");
  EXPECT_EQ(printed(), "** Too many args (max. 20) **\n\r");
  // Twenty words and a blank behind them count as too many as well.
  g_ran.clear();
  std::string twenty = "alpha";
  for (int i = 2; i <= 20; i++) twenty += " w" + std::to_string(i);
  EXPECT_EQ(run(twenty), 1);
  EXPECT_EQ(printed(), "");
  std::strcpy(a_.raw, (twenty + " ").c_str());
  EXPECT_EQ(run_command(&ctx_, &a_), 1);
  EXPECT_EQ(printed(), "** Too many args (max. 20) **\n\r");
  std::string longest(1599, 'a');
  std::strcpy(a_.raw, ("alpha " + longest).c_str());
  EXPECT_EQ(run_command(&ctx_, &a_), -1);
  EXPECT_EQ(printed(), "## Command too long!\n\r");
}

TEST_F(CmdRun, CtrlCStopsAListAfterTheRunningCommand) {
  EXPECT_EQ(run("alpha;bang;alpha;beta"), 2);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"alpha", "bang"}));
}

TEST_F(CmdRun, CompletionProposals) {
  char* list[8];
  char* none[] = {nullptr};
  EXPECT_EQ(complete_cmdv(&ctx_, 0, none, '\0', 1, list), -2);
  // Every name on an empty line; past capacity - 2 names, "...".
  EXPECT_EQ(complete_cmdv(&ctx_, 0, none, '\0', 8, list), 3);
  EXPECT_EQ(complete_cmdv(&ctx_, 0, none, '\0', 4, list), 3);
  EXPECT_STREQ(list[2], "...");
  char b[] = "b";
  char* argv[] = {b, nullptr};
  EXPECT_EQ(complete_cmdv(&ctx_, 1, argv, 'b', 8, list), 2);
  EXPECT_EQ(find_common_prefix(list), 1);
  EXPECT_EQ(complete_cmdv(&ctx_, 1, argv, ' ', 8, list), 0);  // the word is done; no completer
  char ba[] = "ba.x";
  argv[0] = ba;
  EXPECT_EQ(complete_cmdv(&ctx_, 1, argv, 'x', 8, list), 1);
  EXPECT_STREQ(list[0], "bang");
  EXPECT_EQ(find_common_prefix(none), 0);
}

TEST_F(CmdRun, TabCompletesTheTypedWord) {
  struct Case {
    const char* typed;
    const char* line;  // after the Tab
  } cases[] = {
      {"al", "alpha "},
      {"", ""},                                // every name listed, nothing added
      {"b", "b"},                              // beta and bang: no longer common prefix
      {"alpha.toolong", "alpha.toolong "},     // the one proposal is shorter than the word
      {"alpha.x beta", "alpha.x beta"},        // a later word: no completer, nothing happens
  };
  for (const auto& c : cases) {
    char buf[kParLineMax + 1];
    std::snprintf(buf, sizeof buf, "%s", c.typed);
    int np = static_cast<int>(std::strlen(buf)), col = np;
    cmd_auto_complete(&ctx_, buf, &np, &col);
    EXPECT_STREQ(buf, c.line) << c.typed;
    EXPECT_EQ(np, static_cast<int>(std::strlen(c.line))) << c.typed;
  }
}

TEST_F(CmdRun, ColumnedListPrinter) {
  struct Case {
    std::vector<const char*> names;
    const char *leader, *sep;
    int linemax;
    std::string shown;
  } cases[] = {
      {{"ver", "help"}, "  ", " ", 78, "\n\r  ver help\n\r"},
      {{"aaaa", "bbbb", "cccc", "dddd"}, "  ", " ", 20, "\n\r  aaaa bbbb cccc\n\r  dddd\n\r"},
      {{"aaaa", "bbbb", "cccc"}, "  ", " ", 16, "\n\r  aaaa bbbb\n\r  cccc\n\r"},  // would reach column 16
      {{"aaaa", "bbbb", "ccc"}, "  ", " ", 16, "\n\r  aaaa bbbb ccc\n\r"},
      {{"a", "b", "c", "d"}, "> ", ", ", 10, "\n\r> a, b, c\n\r> d\n\r"},
      {{"abcdefghijkl"}, "  ", " ", 8, "\n\r  abcdefghijkl\n\r"},  // longer than a line: alone on it
      {{"x", "y"}, nullptr, nullptr, 78, "\n\rxy\n\r"},
      {{}, "  ", " ", 78, "\n\r"},
  };
  for (auto& c : cases) {
    std::vector<char*> argv;
    for (const char* n : c.names) argv.push_back(const_cast<char*>(n));
    argv.push_back(nullptr);
    printed();
    print_argv(&ctx_, c.leader, c.sep, c.linemax, argv.data());
    EXPECT_EQ(printed(), c.shown) << c.shown;
  }
}

}  // namespace
