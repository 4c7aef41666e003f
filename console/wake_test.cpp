// What wakes the console's threads: every source of pump work rings the
// pump's bell, a reader waiting on an input channel wakes for a key or a
// moved console long before its bound, and the serial line gives the
// descriptor that a key makes readable (or says a key is held already).
#include <poll.h>

#include "console/io/mt_print.h"
#include "console/lmon.h"
#include "console/testing/console_fixture.h"
#include "platform/bell.h"
#include "web/http_ports.h"

namespace {

using console_testing::ConsoleTest;

bool rung(Bell& b) {
  pollfd p{b.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST_F(ConsoleTest, EverySourceOfPumpWorkRingsItsBell) {
  ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 1), 0);
  ASSERT_EQ(LI_OpenPrint(1, 0, 16384, 1), 0);
  g_lmEventQueue = li_CreateQueue(24);
  g_lmEventType = seed_genMsgType();
  struct Case {
    const char* what;
    void (*act)();
    Bell& (*bell)();
  } cases[] = {
      {"string put", [] { LI_PutStringPrn(0, "x", 1); }, LI_PumpBell},
      {"character put", [] { LI_PutCharPrn(0, 'x'); }, LI_PumpBell},
      {"drain on again", [] { LI_EnablePrintLine(0, 0); }, LI_PumpBell},
      {"print state", [] { LI_ChangePrintState(1, 1, 1, 1, 0); }, LI_PumpBell},
      {"serial console back", [] { COMM_Uart_OnOff(0, 1); }, LI_PumpBell},
      {"connection event", [] { lm_SendEvent(7, LM_EVT_PASS_TIMEOUT); }, LI_PumpBell},
      {"maintenance port", [] { WrPsysTcpMaintPort(5010); }, maint_port_bell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LI_DisablePrintLine(0, 0);
    c.bell().reset();
    ASSERT_FALSE(rung(c.bell()));
    c.act();
    EXPECT_TRUE(rung(c.bell()));
  }
  // A put that queued nothing gives the pump no work.
  LI_ClosePrint(2);
  LI_PumpBell().reset();
  EXPECT_EQ(LI_PutStringPrn(2, "x", 1), 0);
  EXPECT_FALSE(rung(LI_PumpBell()));
  ::msgctl(g_lmEventQueue, IPC_RMID, nullptr);
  g_lmEventQueue = -1;
  http_ports_reload();
}

TEST_F(ConsoleTest, SerialLineGivesTheDescriptorAKeyMakesReadable) {
  int fd = COMM_Wait_Fd(0);
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  term_.type("k");
  EXPECT_EQ(::poll(&p, 1, 2000), 1);
  ASSERT_EQ(COMM_Recv_Bytes(0), 1);  // peeked: held, no longer on the device
  EXPECT_EQ(COMM_Wait_Fd(0), kCommReadyNow);
  COMM_Uart_OnOff(0, 0);
  EXPECT_EQ(COMM_Wait_Fd(0), -1);  // switched off: switching on rings the pump
  COMM_Uart_OnOff(0, 1);
  uint8_t c = 0;
  EXPECT_EQ(COMM_Get_Char(0, &c), 1);
  EXPECT_EQ(c, 'k');
  EXPECT_EQ(COMM_Wait_Fd(0), fd);
  EXPECT_EQ(COMM_Wait_Fd(4), -1);  // a free virtual line
}

// The bound is far beyond the test's patience: a missing ring shows as a
// reader that stays asleep.
TEST_F(ConsoleTest, WaitingReaderWakesForAKeyAndForAMovedConsole) {
  ASSERT_EQ(LI_OpenInput(0, 0, 1024, 1), 0);
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    void (*act)(console_testing::Terminal&);
  } cases[] = {
      {"key", [](console_testing::Terminal& t) {
         t.type("a");
         for (int i = 0; i < 200 && LI_PutCharInput(0) != 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
       }},
      {"moved", [](console_testing::Terminal&) { LI_ChangeIputLine(0, 0); }},
      {"read enabled", [](console_testing::Terminal&) { LI_ChangeInputState(0, 1, 1, 1, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> done{false};
    Clock::duration took{};
    std::thread reader([&] {
      auto t0 = Clock::now();
      LI_WaitInput(0, 20000);
      took = Clock::now() - t0;
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.act(term_);
    for (int i = 0; i < 1000 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done) LI_ChangeIputLine(0, 0);  // ends a reader that missed the ring
    reader.join();
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  mt_flush();
}

}  // namespace
