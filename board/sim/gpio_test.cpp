// The simulated GPIO driver's answers that the line control relies on.
#include "board/sim/gpio.h"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board/abi/devgpio.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"

namespace {

// The tests boot a board from a few board.conf keys, drive the GPIO driver through the bsp device
// calls, and judge it by return values, errno, the control command's text and the call record. The
// two watchdog tests turn watchdog_reset off, since a starved watchdog would otherwise end the
// test process. They look for starvation in the call record, because asking for the watchdog's
// state runs a check of its own and would hide a monitor that never looked.
TEST(GpioModel, SwitchLedsRingPowerAndUnknownRequests) {
  testing_board::BoardRoot board({{"service_switch", "1"}, {"board_type", "SLX"}});
  int fd = bsp::dev_open("/dev/devgpio", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(bsp::dev_ioctl_val(fd, 96, 0) & 0xFF, 1) << "service switch from board.conf";
  EXPECT_EQ(sim::run_ctl("gpio switch 0"), "ok\n");
  EXPECT_EQ(bsp::dev_ioctl_val(fd, 96, 0) & 0xFF, 0);
  EXPECT_EQ(bsp::dev_ioctl_val(fd, 87, 0xA5A5F00Fu), 0);
  EXPECT_EQ(bsp::dev_ioctl_val(fd, 82, 0), 0);
  std::string st = sim::run_ctl("gpio");
  EXPECT_NE(st.find("board SLX"), std::string::npos) << st;
  EXPECT_NE(st.find("leds 0xa5a5f00f ring 82 service_switch 0"), std::string::npos) << st;
  EXPECT_NE(st.find("watchdog stopped"), std::string::npos) << st;
  EXPECT_EQ(bsp::dev_ioctl_val(fd, 1234, 0), -1);
  EXPECT_EQ(errno, ENOTTY);
  auto log = sim::gpio_log();
  // Only driver requests are logged, not control commands: two switch reads, the LEDs, the ring
  // and the refused 1234, so index 2 is the LED request and index 4 the refusal.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2].req, 87u);
  EXPECT_EQ(log[2].arg, 0xA5A5F00Fu);
  EXPECT_EQ(log[4].result, -1);
  bsp::dev_close(fd);
}

// The monitor thread finds a starved watchdog by itself, at its time-out
// after the last pulse, and never while pulses keep coming.
TEST(GpioModel, WatchdogMonitorReportsStarvationByItself) {
  testing_board::BoardRoot board({{"watchdog_reset", "0"}, {"watchdog_timeout_ms", "300"}});
  int fd = bsp::dev_open("/dev/devgpio", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  auto starved = [] {
    for (const std::string& r : sim::records())
      if (r.rfind("watchdog starved: no pulse for ", 0) == 0) return r;
    return std::string();
  };
  ASSERT_EQ(bsp::dev_ioctl_val(fd, GPIO_WDT_ON, 0), 0);
  for (int i = 0; i < 8; i++) {  // 800 ms of pulses, past the monitor's first deadline
    bsp::sleep_ms(100);
    // Either level counts as a pulse. A pulse checks for starvation before it moves the deadline,
    // so one that came too late would leave a record as well.
    ASSERT_EQ(bsp::dev_ioctl_val(fd, i % 2 ? GPIO_WDT_LEVEL1 : GPIO_WDT_LEVEL0, 0), 0);
  }
  EXPECT_EQ(starved(), "") << "fed within its time-out";
  std::string r;
  for (int i = 0; i < 300 && (r = starved()).empty(); i++) bsp::sleep_ms(10);
  ASSERT_NE(r, "") << "the monitor never looked";
  // atoi stops at the blank, so "301 ms" gives 301.
  int ms = std::atoi(r.c_str() + std::strlen("watchdog starved: no pulse for "));
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 1000) << r;
  bsp::dev_close(fd);
}

// Context switches of this process's threads of a name: their wake-ups.
long wakes_of(const std::string& name) {
  long n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string base = e.path().string() + "/";
    std::string comm = testing_board::slurp(base + "comm");
    if (comm != name + "\n") continue;
    std::string st = testing_board::slurp(base + "status");
    // The leading newline ties the key to the start of a line; without it the voluntary key would
    // also match inside the nonvoluntary one.
    for (const char* key : {"\nvoluntary_ctxt_switches:", "\nnonvoluntary_ctxt_switches:"}) {
      size_t at = st.find(key);
      if (at != std::string::npos) n += std::atol(st.c_str() + at + std::strlen(key));
    }
  }
  return n;
}

// Gives the clock back on every way out of the test, a failed ASSERT included.
struct UndriveClock {
  ~UndriveClock() { sim::clock_drive(false); }
};

// With no deadline to wait for (stopped, or on a driven clock) the monitor
// sleeps until a start or a clock step; a step past the time-out is seen at
// once.
TEST(GpioModel, WatchdogMonitorWaitsForAStartOrAClockStep) {
  testing_board::BoardRoot board({{"watchdog_reset", "0"}, {"watchdog_timeout_ms", "100"}});
  UndriveClock undrive;
  int fd = bsp::dev_open("/dev/devgpio", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bsp::dev_ioctl_val(fd, GPIO_WDT_ON, 0), 0);
  ASSERT_EQ(bsp::dev_ioctl_val(fd, GPIO_WDT_OFF, 0), 0);
  bsp::sleep_ms(150);  // the look at the first deadline finds it stopped
  long w0 = wakes_of("sim-watchdog");
  bsp::sleep_ms(300);
  EXPECT_LE(wakes_of("sim-watchdog") - w0, 1) << "stopped: nothing to look at";
  EXPECT_FALSE(sim::watchdog_state().starved);

  sim::clock_drive(true);
  ASSERT_EQ(bsp::dev_ioctl_val(fd, GPIO_WDT_ON, 0), 0);
  long w1 = wakes_of("sim-watchdog");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The start rings the monitor, and that wake-up may fall after w1 was taken, hence the
  // allowance.
  EXPECT_LE(wakes_of("sim-watchdog") - w1, 2) << "driven: only a step moves the clock";
  sim::clock_advance_ns(50000000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(bsp::dev_ioctl_val(fd, GPIO_WDT_LEVEL0, 0), 0);
  // The pulse at 50 ms moved the deadline to 150 ms. This step brings the clock to 151 ms, which
  // is 101 ms after the pulse; had the pulse been lost, the record would say 151 ms.
  sim::clock_advance_ns(101000000);
  bool starved = false;
  for (int i = 0; i < 200 && !starved; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const std::string& r : sim::records()) starved = starved || r.rfind("watchdog starved: no pulse for 101 ms", 0) == 0;
  }
  EXPECT_TRUE(starved) << "the monitor missed the step past the time-out";
  bsp::dev_close(fd);
}

TEST(GpioModel, AbsentDevice) {
  testing_board::BoardRoot board(std::map<std::string, std::string>{{"absent", "/dev/bootenv,/dev/devgpio"}});
  EXPECT_EQ(bsp::dev_open("/dev/devgpio", O_RDWR), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(bsp::dev_open("/dev/bootenv", O_RDWR), -1);
  EXPECT_GE(bsp::dev_open("/dev/devmisc", O_RDWR), 0);
  // Without the device the command still answers, with an error text.
  EXPECT_EQ(sim::run_ctl("gpio").rfind("error:", 0), 0u);
}

}  // namespace
