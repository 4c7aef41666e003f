// Print and input channels: the cut rule of a full channel, held output
// during a login, redirection and its recovery, input channel rules, and the
// pump steps carrying texts and keys between channels and the serial line.
#include <sys/msg.h>

#include "console/testing/console_fixture.h"
#include "console/io/mt_print.h"

namespace {

using console_testing::ConsoleTest;

std::string take(int ch) {
  char buf[kPrnMsgMax];
  int n = LI_GetStringPrn(ch, buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void pump(int rounds = 20) {
  for (int i = 0; i < rounds; i++) {
    LI_PrintAll(0);
    LI_PutCharAll(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(ConsoleTest, FullChannelCutsOrDropsAText) {
  const std::string text = "0123456789abcdefghij";  // 20 bytes
  struct Case {
    int room;
    int queued;
    std::string shown;
  } cases[] = {
      {21, 20, text},
      {20, 20, text},
      {19, 19, "0123456789abcdef~\n\r"},
      {4, 4, "0~\n\r"},
      {3, 3, "~\n\r"},
      {2, 0, ""},
      {0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    LI_ClosePrint(3);
    ASSERT_EQ(LI_OpenPrint(3, 0, 100, 1), 0);
    const std::string filler(static_cast<size_t>(100 - c.room), 'f');
    if (!filler.empty()) {
      ASSERT_EQ(LI_PutStringPrn(3, filler.data(), static_cast<int>(filler.size())), 100 - c.room);
    }
    EXPECT_EQ(LI_PutStringPrn(3, text.data(), 20), c.queued);
    if (!filler.empty()) {
      EXPECT_EQ(take(3), filler);
    }
    EXPECT_EQ(take(3), c.shown);
  }
}

TEST_F(ConsoleTest, TextLongerThanAMessageIsCut) {
  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 1), 0);
  std::string big(3000, 'x');
  EXPECT_EQ(LI_PutStringPrn(0, big.data(), 3000), kPrnMsgMax);
  std::string got = take(0);
  ASSERT_EQ(got.size(), static_cast<size_t>(kPrnMsgMax));
  EXPECT_EQ(got.substr(kPrnMsgMax - 3), "~\n\r");
  // mt_printf's own buffer: a longer formatted text is cut there, whole.
  EXPECT_EQ(mt_printf("%s", big.c_str()), kPrnMsgMax - 1);
  EXPECT_EQ(take(0), std::string(kPrnMsgMax - 1, 'x'));
}

TEST_F(ConsoleTest, MtPrintfBeforeTheConsoleIsDropped) {
  console_testing::unopened_to_stdout(false);
  EXPECT_EQ(mt_printf("early %d\n\r", 1), 0);
  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 1), 0);
  EXPECT_EQ(mt_printf("late %d\n\r", 2), 8);
  pump();
  EXPECT_EQ(term_.wait_bytes(9), "late 2\r\n\r");
  console_testing::unopened_to_stdout(true);
}

TEST_F(ConsoleTest, HeldChannelKeepsItsTextsUntilReleased) {
  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 1), 0);
  ASSERT_EQ(LI_OpenPrint(1, 0, 32768, 1), 0);
  LI_DisablePrintLine(0, 0);  // a login holds the other channels of the line
  EXPECT_EQ(LI_PutStringPrn(1, "later", 5), 5);
  EXPECT_EQ(mt_printf("now"), 3);
  pump();
  EXPECT_EQ(term_.wait_bytes(3, 200), "now");
  LI_EnablePrintLine(0, 0);
  pump();
  EXPECT_EQ(term_.wait_bytes(8), "nowlater");
}

TEST_F(ConsoleTest, RedirectionAndRecovery) {
  for (int ch : {0, 1, 2, 3}) ASSERT_EQ(LI_OpenPrint(ch, 0, 1024, 1), 0);
  EXPECT_EQ(LI_ChangePrintLine(7, 3), -1);
  LI_ChangeAllPrintLine(4);
  for (int ch : {0, 1, 2, 3}) EXPECT_EQ(LI_GetPrintLine(ch), 4);
  EXPECT_EQ(LI_GetPrintLine(5), kPrnClosed);
  LI_RecoverBackupPrintLine();
  for (int ch : {0, 1, 2, 3}) {
    EXPECT_EQ(LI_GetPrintLine(ch), 0);
    EXPECT_EQ(g_PrnDrv[ch].backup.load(), kPrnClosed);
  }
  // Flag operations: 0 ORs, 1 ANDs, anything else leaves them.
  EXPECT_EQ(LI_ChangePrintState(2, 0, 0, 0, 1), 0);
  EXPECT_EQ(g_PrnDrv[2].enabled.load(), 0);
  EXPECT_EQ(LI_PutStringPrn(2, "x", 1), 0);
  EXPECT_EQ(LI_PutCharPrn(2, 'x'), 0);
  LI_ChangePrintState(2, 1, 1, 0, 7);
  EXPECT_EQ(g_PrnDrv[2].enabled.load(), 0);
  LI_ChangePrintState(2, 0, 1, 0, 0);
  EXPECT_EQ(LI_PutStringPrn(2, "x", 1), 1);
  EXPECT_EQ(LI_PutCharPrn(9, 'x'), -1);
}

TEST_F(ConsoleTest, InputChannelRules) {
  ASSERT_EQ(LI_OpenInput(0, 0, 1024, 1), 0);
  // A second enabled channel on the same line is refused.
  EXPECT_EQ(LI_OpenInput(1, 0, 1024, 1), -1);
  ASSERT_EQ(LI_OpenInput(1, 2, 1024, 1), 0);
  EXPECT_EQ(LI_ChangeIputLine(1, 0), -1);
  EXPECT_EQ(LI_LockInputLine(0), 0);
  EXPECT_EQ(LI_LockInputLine(0), 0);  // no conflict with itself
  LI_ChangeInputState(0, 1, 0, 1, 1);  // channel 0 stops taking keys
  EXPECT_EQ(LI_ChangeIputLine(1, 0), 2);
  EXPECT_EQ(LI_LockInputLine(1), -1);
  EXPECT_EQ(LI_UnlockInputLine(0), 0);
  EXPECT_EQ(LI_LockInputLine(1), 0);
  EXPECT_EQ(LI_GetInputMode(1), 1);
  EXPECT_EQ(LI_GetInputMode(5), -1);
  uint8_t c;
  EXPECT_EQ(LI_GetCharInput(5, &c), -2);
  EXPECT_EQ(LI_GetCharInput(11, &c), -1);
}

TEST_F(ConsoleTest, KeysReachTheInputChannelInOrder) {
  ASSERT_EQ(LI_OpenInput(0, 0, 1024, 1), 0);
  term_.type("ab\rc");
  pump(40);
  std::string got;
  uint8_t c;
  while (mt_getchar(&c) == 0) got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, "ab\nc");
  // A disabled channel reads and discards; a channel closed to readers
  // keeps its keys.
  LI_ChangeInputState(0, 1, 0, 1, 1);
  term_.type("lost");
  pump(40);
  EXPECT_EQ(mt_getchar(&c), -1);
  LI_ChangeInputState(0, 0, 1, 0, 0);
  LI_ChangeInputState(0, 0, 1, 1, 1);
  term_.type("kept");
  pump(40);
  EXPECT_EQ(mt_getchar(&c), -1);
  LI_ChangeInputState(0, 1, 0, 0, 0);
  EXPECT_EQ(mt_getchar(&c), 0);
  EXPECT_EQ(c, 'k');
  mt_flush();
  EXPECT_EQ(mt_getchar(&c), -1);
}

TEST_F(ConsoleTest, FullInputChannelHoldsTheKeyWithoutBlockingThePump) {
  ASSERT_EQ(LI_OpenInput(0, 0, 8, 1), 0);  // room for 8 keys
  ASSERT_EQ(LI_OpenPrint(0, 0, 1024, 1), 0);
  term_.type("0123456789");
  auto t0 = std::chrono::steady_clock::now();
  pump(40);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // The pump kept moving output meanwhile.
  mt_printf("out");
  pump(5);
  EXPECT_EQ(term_.wait_bytes(3), "out");
  std::string got;
  uint8_t c;
  for (int i = 0; i < 200 && got.size() < 10; i++) {
    if (mt_getchar(&c) == 0)
      got.push_back(static_cast<char>(c));
    else
      pump(1);
  }
  EXPECT_EQ(got, "0123456789");
}

TEST_F(ConsoleTest, QueuesArePrivateAndStartEmpty) {
  // A queue left by an earlier run with a key of the console and texts in it.
  int old = msgget(static_cast<key_t>(kConsoleKeyBase + 1), IPC_CREAT | 0666);
  ASSERT_GE(old, 0);
  struct {
    long t;
    char c[4];
  } m{1, "old"};
  ASSERT_EQ(msgsnd(old, &m, 3, IPC_NOWAIT), 0);
  seed_reset();
  int q = li_CreateQueue(160);
  ASSERT_GE(q, 0);
  msqid_ds st{};
  ASSERT_EQ(msgctl(q, IPC_STAT, &st), 0);
  EXPECT_EQ(st.msg_perm.mode & 0777, 0600u);
  EXPECT_EQ(st.msg_qnum, 0u);
  EXPECT_EQ(st.msg_qbytes, 160u);
}

}  // namespace
