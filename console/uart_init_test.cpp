// The other start routine, Application_Initialize: the platform check, and,
// in a child process (the console it builds runs for good), its banner on
// standard output, Init_Task built and asked to end by byte 254, other
// bytes ignored, and byte 3 ending the routine.
#include <fcntl.h>
#include <sched.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "console/io/chan.h"
#include "console/testing/console_fixture.h"
#include "console/uart_init.h"

namespace {

TEST(AppPlatform, OnlyTwelveAndFifteen) {
  struct Case {
    int id;
    bool ok;
    std::string shown;
  } cases[] = {
      {12, true, ""},
      {15, true, ""},
      {13, false, "**** Invalid h/w platform, id -> 13 ****\n"},
      {0, false, "**** Invalid h/w platform, id -> 0 ****\n"},
      {-1, false, "**** Invalid h/w platform, id -> -1 ****\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(app_platform_ok(c.id), c.ok) << c.id;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << c.id;
  }
  EXPECT_TRUE(app_platform_ok(kAppPlatformId));
}

class AppInit : public console_testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "fast");  // the child uses this board root and namespace
  }
};

bool send_byte(int q, uint8_t b) {
  struct {
    long mtype;
    char byte;
  } m{1, static_cast<char>(b)};
  return ::msgsnd(q, &m, 1, 0) == 0;
}

// The lines of the routine in what the child wrote on standard output
// (other lines, such as the pump's port line, left out).
std::string routine_lines(const std::string& path) {
  std::ifstream f(path);
  std::string line, out;
  while (std::getline(f, line))
    if (line.rfind("#", 0) == 0 || line.rfind("****", 0) == 0) out += line + "\n";
  return out;
}

TEST_F(AppInit, BannerControlBytesAndCtrlC) {
  const std::string out_path = board_.host("/app_stdout");
  EXPECT_EXIT(
      {
        alarm(120);
        ::unshare(CLONE_NEWNET);  // the pump's listener in a network of its own, where one can be made
        int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        std::atomic<int> r{1};
        std::thread t([&] { r = Application_Initialize(); });
        while (g_AppCtrlQueue.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int q = g_AppCtrlQueue.load();
        // The console is built once print channel 0 is open.
        while (LI_GetPrintLine(0) == kPrnClosed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        send_byte(q, 'x');
        send_byte(q, 254);
        send_byte(q, 3);
        t.join();
        std::fflush(stdout);
        const std::string rule(75, '#');
        const std::string want = rule + "\n### ==================== eKORA, DAXL8 Board  ========================== ###\n" +
                                 rule + "\n**** Canceling terminated init_task... ****\n" +
                                 "**** CTRL-C key pressed! Cancel application... ****\n";
        const std::string got = routine_lines(out_path);
        if (got != want || r.load() != 0 || g_AppCtrlQueue.load() != -1) {
          std::fprintf(stderr, "result %d, queue %d, lines:\n%s", r.load(), g_AppCtrlQueue.load(), got.c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
