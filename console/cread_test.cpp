// The line editor and its history, fed through the console's input channel
// and read back from its print channel: the key table (VT100 keys, insert
// and overwrite), the line limit, recall and its ends, the listing and the
// recall by number after the ring wrapped, the idle time-out on the driven
// clock, and a console that moved to another terminal.
#include <cstdlib>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/sim/board.h"
#include "console/io/mt_print.h"
#include "console/cread.h"
#include "console/diag.h"
#include "console/io/maint_state.h"
#include "console/maint.h"
#include "console/testing/console_fixture.h"

namespace {

class Cread : public console_testing::ShellChannels {
 protected:
  void SetUp() override {
    ShellChannels::SetUp();
    if (IsSkipped()) return;
    ctx_ = new ParConsole{};
    ASSERT_EQ(par_init(ctx_, "\n\rmain> ", 10, nullptr, nullptr), 0);
    ctx_->out_ch = 0;
    ctx_->in_ch = 0;
    ctx_->idle_timeout = -1;
  }
  void TearDown() override {
    if (ctx_) {
      std::free(ctx_->prompt);
      std::free(ctx_->ring);
    }
    delete ctx_;
  }
  // Reads one line; its text (or the error as "<n>").
  std::string line(const std::string& typed) {
    keys(typed);
    char buf[kParLineMax + 1];
    int n = readline(ctx_, buf);
    return n < 0 ? "<" + std::to_string(n) + ">" : std::string(buf, static_cast<size_t>(n));
  }
  std::string echo() { return printed(); }
  ParConsole* ctx_ = nullptr;
};

TEST_F(Cread, KeyTable) {
  struct Case {
    const char* name;
    std::string typed, line;
  } cases[] = {
      {"insert at the start", "ab\x01x\r", "xab"},
      {"overwrite", "ab\x01\x0fx\r", "xb"},
      {"left and insert", "ac\x02" "b\r", "abc"},
      {"ESC [ D left, ESC [ C right", "ac\x1b[Db\x1b[Cd\r", "abcd"},
      {"ESC O D left", "ac\x1bODb\r", "abc"},
      {"ESC [ H home, ESC [ F end", "bc\x1b[Ha\x1b[Fd\r", "abcd"},
      {"CTRL-D under the cursor", "abxc\x02\x02\x04\r", "abc"},
      {"ESC [ 3 ~ under the cursor", "abxc\x1b[D\x1b[D\x1b[3~\r", "abc"},
      {"ESC [ 2 ~ nothing", "abc\x1b[2~\r", "abc"},
      {"ESC x: the ESC stays, x dropped", "ab\x1bxc\r", "ab\x1b" "c"},
      {"BS, DEL, 0xFF", "abxy\x08\x7f" "c\r", "abc"},
      {"BS at the start", "\x08\x08" "abc\r", "abc"},
      {"CTRL-K to the end", "abcxyz\x02\x02\x02\x0b\r", "abc"},
      {"CTRL-U, CTRL-X", "zz\x15yy\x18" "abc\r", "abc"},
      {"CTRL-E", "bc\x01" "a\x05" "d\r", "abcd"},
      {"CTRL-F past the end", "ab\x01\x06\x06\x06" "c\r", "abc"},
      {"Tab inside the line rings", "ab\x02\t\r", "ab"},
      {"unknown sequence keeps going", "ab\x1b[12;5x\r", "ab"},
      {"LF ends too", "abc\n", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(line(c.typed), c.line) << c.name;
}

TEST_F(Cread, EchoOfInsertAndOverwrite) {
  echo();
  EXPECT_EQ(line("ab\x01x\r"), "xab");
  EXPECT_EQ(echo(), "ab\b\bxab\b\b\n\r");
  EXPECT_EQ(line("ab\x01\x0fx\r"), "xb");
  EXPECT_EQ(echo(), "ab\b\bx\n\r");
}

TEST_F(Cread, FullLineRingsAndCtrlCAbandons) {
  std::string full(kParLineMax, 'a');
  echo();
  EXPECT_EQ(line(full + "b\r"), full);
  std::string e = echo();
  EXPECT_EQ(e.substr(e.size() - 3), "\a\n\r");
  EXPECT_EQ(line("abc\x03"), "<-1>");
  EXPECT_EQ(line("abc\r"), "abc");
}

TEST_F(Cread, LowerCaseKeepsTheHistoryAsTyped) {
  ctx_->lower = 1;
  EXPECT_EQ(line("VeR\r"), "ver");
  EXPECT_EQ(line("\x10\r"), "ver");
  EXPECT_STREQ(ctx_->hist_list[0], "VeR");
}

TEST_F(Cread, RecallAndItsEnds) {
  for (const char* l : {"one", "two", "three", "four", "five"}) line(std::string(l) + "\r");
  echo();
  // CTRL-C leaves each try out of the history.
  EXPECT_EQ(line("\x10\x10\x10\x10\x10\x03"), "<-1>");
  std::string e = echo();
  EXPECT_EQ(e.find('\a'), std::string::npos);
  EXPECT_EQ(e.substr(e.size() - 3), "one");
  EXPECT_EQ(line("\x10\x10\x10\x10\x10\x10\r"), "one");  // a sixth step back rings
  EXPECT_NE(echo().find('\a'), std::string::npos);
  EXPECT_EQ(line("\x1b[A\x1b[A\x1b[B\r"), "one");  // back: one (just run), five; forward: one
  EXPECT_EQ(line("\x10\x0e\r"), "");                // forward past the newest: an empty line
  EXPECT_EQ(line("\x0e\r"), "");                     // nothing newer: BEL
  EXPECT_NE(echo().find('\a'), std::string::npos);
  // Recall lines (the first word begins with "!", blanks before it or not)
  // and empty lines are not kept.
  uint32_t before = ctx_->hist_num;
  for (const char* l : {"!2\r", " !1\r", "\t !2 reset\r", "\r"}) line(l);
  EXPECT_EQ(ctx_->hist_num, before);
  line("a!1\r");
  EXPECT_EQ(ctx_->hist_num, before + 1);
}

// The listing numbers the lines the recall by number gives, for every
// fill of the ring: all of them up to 30, the last 10 beyond.
TEST_F(Cread, ListingAgreesWithTheRecallByNumber) {
  for (int total : {1, 5, 29, 30, 31, 35, 60}) {
    SCOPED_TRACE(total);
    hist_init(ctx_);
    ctx_->hist_setup = 1;
    for (int i = 1; i <= total; i++) line("cmd" + std::to_string(i) + "\r");
    echo();
    hist_print(ctx_, mt_printf);
    const int shown = total <= 30 ? total : 10;
    std::string want = "hist_printf!! hist_num(" + std::to_string(total) + ")\n";
    char buf[kHistSlot];
    for (int n = 1; n <= shown; n++) {
      const std::string text = "cmd" + std::to_string(total - shown + n);
      char num[8];
      std::snprintf(num, sizeof num, "%-2d", n);
      want += std::string(num) + ": " + text + "\n\r";
      EXPECT_EQ(hist_get(ctx_, n, buf), static_cast<int>(text.size())) << n;
      EXPECT_EQ(std::string(buf), text) << n;
    }
    EXPECT_EQ(echo(), want);
    EXPECT_EQ(hist_get(ctx_, shown + 1, buf), 0);
  }
}

TEST_F(Cread, ListingAndRecallByNumberAfterTheRingWrapped) {
  for (int i = 1; i <= 35; i++) line("cmd" + std::to_string(i) + "\r");
  echo();
  hist_print(ctx_, mt_printf);
  std::string want = "hist_printf!! hist_num(35)\n";
  for (int n = 1; n <= 10; n++) want += (n < 10 ? std::to_string(n) + " " : std::to_string(n)) + ": cmd" + std::to_string(25 + n) + "\n\r";
  EXPECT_EQ(echo(), want);
  char buf[kHistSlot];
  EXPECT_EQ(hist_get(ctx_, 3, buf), 5);
  EXPECT_STREQ(buf, "cmd28");
  EXPECT_EQ(hist_get(ctx_, 11, buf), 0);
  EXPECT_EQ(hist_get(ctx_, 0, buf), 0);
  // 29 earlier lines are reachable; the oldest slot is not.
  int steps = 0;
  while (hist_prev(ctx_)) steps++;
  EXPECT_EQ(steps, 29);
  hist_init(ctx_);
  ctx_->hist_setup = 1;
  hist_print(ctx_, mt_printf);
  EXPECT_EQ(echo(), "hist_printf!! hist_num(0)\n no history!\n\r");
}

TEST_F(Cread, IdleTimeOutAndAMovedConsole) {
  sim::clock_drive(true);
  ctx_->idle_timeout = 360000;  // one hour
  std::atomic<int> r{1};
  char buf[kParLineMax + 1];
  std::thread t([&] { r = readline(ctx_, buf); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  sim::clock_advance_ns(3599ull * 1000000000ull);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(r.load(), 1);
  sim::clock_advance_ns(2ull * 1000000000ull);
  t.join();
  sim::clock_drive(false);
  EXPECT_EQ(r.load(), -5);

  ctx_->idle_timeout = -1;
  mnt_BeginLoginTerminal();
  std::thread t2([&] { r = readline(ctx_, buf); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  LI_ChangeIputLine(0, 3);  // the console moves to a remote line
  t2.join();
  mnt_EndLoginTerminal();
  EXPECT_EQ(r.load(), -4);
}

// A login on the serial line; the console moves to a TCP line whose client
// types at once, the pump runs: nothing the new terminal typed reaches a
// reader of the old login, whether it reads with the line editor, the
// simple editor or waits for one key, and nothing is lost to it either; a
// command that runs until interrupted ends.
TEST_F(Cread, KeysOfTheNewTerminalNeverReachTheOldLogin) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_NE(COMM_Open_Line_IF(3, ETHER_Recv_Char, ETHER_Send_Char, ETHER_Recv_Packet, ETHER_Send_Packet,
                              ETHER_Check_Rx_Bytes, nullptr, &sv[0], sizeof sv[0]),
            nullptr);
  ASSERT_EQ(LI_LockInputLine(0), 0);
  mnt_BeginLoginTerminal();
  keys("ver");  // typed on the serial line, not read yet
  ASSERT_EQ(LI_ChangeIputLine(0, 3), 0);
  const char typed[] = "sys reboot\r";
  ASSERT_EQ(::write(sv[1], typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
  for (int i = 0; i < 40; i++) LI_PutCharAll(0);
  char buf[kParLineMax + 1];
  EXPECT_EQ(readline(ctx_, buf), -4);
  ParArgs a{};
  EXPECT_EQ(PAR_GetArguments(0, 0, 1, 1, &a, -1, nullptr), -4);
  EXPECT_EQ(mnt_WaitKey(), -1);
  EXPECT_TRUE(mnt_Interrupted());  // a ping or a dump of the old login ends
  // The old login ends: the new terminal's keys come, all of them.
  mnt_EndLoginTerminal();
  LI_UnlockInputLine(0);
  std::string got;
  uint8_t c;
  for (int i = 0; i < 200 && got.size() < sizeof typed - 1; i++) {
    LI_PutCharAll(0);
    while (LI_GetCharInput(0, &c) == 0) got.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(got, "sys reboot\r");
  COMM_Close_Line_IF(3);
  ::close(sv[1]);
  ::close(sv[0]);
}

}  // namespace
