// The seam's sleep, MDIO bus and reboot on the simulated board.
#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>
#include <sys/reboot.h>

#include <gtest/gtest.h>

#include "board/abi/mdio.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/sim/phy.h"
#include "board/testing/test_board.h"

namespace {

void on_alarm(int) {}

// Board time slept, in ms, with time_scale 20; a timer signal without
// SA_RESTART arrives during every sleep.
TEST(SeamSleep, AnyLengthInBoardTimeThroughSignals) {
  testing_board::BoardRoot board{{{"time_scale", "20"}}};
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);
  for (uint32_t ms : {0u, 1u, 999u, 1000u, 1500u, 4000u}) {
    SCOPED_TRACE(ms);
    itimerval it{};
    it.it_value.tv_usec = 2000;  // 2 ms of host time, then every 2 ms
    it.it_interval.tv_usec = 2000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &it, nullptr), 0);
    uint64_t t0 = bsp::mono_ns();
    bsp::sleep_ms(ms);
    uint64_t slept = bsp::mono_ns() - t0;
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_GE(slept, uint64_t{ms} * 1000000u);
  }
  signal(SIGALRM, SIG_DFL);
}

// Each board root's time_scale holds from its start, in one process as in a
// process of its own, and board time never goes back when it changes.
TEST(SeamSleep, EachBoardRootsScaleHoldsAndTimeNeverGoesBack) {
  struct Case {
    const char* scale;
    uint32_t board_ms;
    uint64_t host_ms_at_most;
  } cases[] = {{"1", 20, 1000}, {"1000", 2000, 500}, {"20", 400, 500}, {"1000", 2000, 500}};
  uint64_t last = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    testing_board::BoardRoot board{{{"time_scale", c.scale}}};
    uint64_t t0 = bsp::mono_ns();
    EXPECT_GE(t0, last);
    auto h0 = std::chrono::steady_clock::now();
    bsp::sleep_ms(c.board_ms);
    auto host_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - h0);
    last = bsp::mono_ns();
    EXPECT_GE(last - t0, uint64_t{c.board_ms} * 1000000u);
    EXPECT_LE(static_cast<uint64_t>(host_ms.count()), c.host_ms_at_most);
  }
}

TEST(SeamMdio, PhyModelsAnswerUntilAnotherBusTakesOver) {
  testing_board::BoardRoot board;
  sim::phy_reset_all();
  EXPECT_EQ(bsp::mdio_read(MDIO_PHY_LAN1, MII_ADV), sim::phy_peek(MDIO_PHY_LAN1, MII_ADV));
  EXPECT_EQ(bsp::mdio_read(7, MII_CTL), MDIO_NO_PHY);
  EXPECT_EQ(bsp::mdio_write(MDIO_PHY_LAN1, MII_ADV, 0x0021), 0);
  EXPECT_EQ(sim::phy_peek(MDIO_PHY_LAN1, MII_ADV), 0x0021);

  // A media-processor model that serves MDIO itself.
  int writes = 0;
  sim::register_mdio([](int phy, int reg) { return static_cast<uint16_t>(phy << 8 | reg); },
                     [&writes](int, int, uint16_t) { return ++writes, 0; });
  EXPECT_EQ(bsp::mdio_read(2, 5), 0x0205);
  EXPECT_EQ(bsp::mdio_write(MDIO_PHY_LAN1, MII_ADV, 0x01E1), 0);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(sim::phy_peek(MDIO_PHY_LAN1, MII_ADV), 0x0021) << "the PHY model no longer on the bus";

  sim::register_mdio(nullptr, nullptr);
  EXPECT_EQ(bsp::mdio_read(MDIO_PHY_LAN1, MII_CTL), MDIO_SILENT);
  EXPECT_EQ(bsp::mdio_write(MDIO_PHY_LAN1, MII_CTL, 0), MDIO_WRITE_SILENT);
  sim::register_mdio(sim::phy_mdio_read, sim::phy_mdio_write);
}

}  // namespace

namespace {

struct Rebooted {
  int cmd;
};
void throw_reboot(int cmd) { throw Rebooted{cmd}; }

// A reboot ends the process with its status; with a hook (the fuzzing
// harnesses) the hook runs instead and the process lives on.
TEST(SeamReboot, EndsTheProcessUnlessHooked) {
  testing_board::BoardRoot board;
  EXPECT_EXIT(bsp::reboot(RB_AUTOBOOT), testing::ExitedWithCode(bsp::kExitReboot), "");
  sim::set_reboot_hook(throw_reboot);
  int cmd = 0;
  try {
    bsp::reboot(RB_AUTOBOOT);
  } catch (const Rebooted& r) {
    cmd = r.cmd;
  }
  sim::set_reboot_hook(nullptr);
  EXPECT_EQ(cmd, RB_AUTOBOOT);
  auto calls = sim::records();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "reboot " + std::to_string(RB_AUTOBOOT));
  EXPECT_EXIT(bsp::reboot(RB_AUTOBOOT), testing::ExitedWithCode(bsp::kExitReboot), "") << "the hook removed";
}

}  // namespace

namespace {

std::vector<uint64_t> g_waits;
bool g_answers = false;  // what note_wait returns
bool note_wait(uint64_t ns) {
  g_waits.push_back(ns);
  sim::clock_advance_ns(ns);  // as a harness moves its clock
  return g_answers;
}

// On a driven clock a sleep and a timed wait call the hook first with
// their length in board time (the fuzzing harnesses answer and move the
// clock there); on a free clock, or with no hook, nothing is called.
TEST(SeamWaitHook, SeesEveryBoardTimeWaitOnADrivenClock) {
  testing_board::BoardRoot board{{{"time_scale", "1000"}}};
  g_answers = false;
  sim::set_wait_hook(note_wait);
  bsp::sleep_ms(5);
  EXPECT_TRUE(g_waits.empty()) << "free clock";
  sim::clock_drive(true);
  uint64_t t0 = bsp::mono_ns();
  bsp::sleep_ms(10);
  timespec ts{2, 500000000};
  bsp::scale_timespec(&ts);
  EXPECT_EQ(g_waits, (std::vector<uint64_t>{10000000u, 2500000000u}));
  EXPECT_EQ(bsp::mono_ns() - t0, 2510000000u) << "the hook moved the clock";
  EXPECT_EQ(ts.tv_sec, 0);
  EXPECT_EQ(ts.tv_nsec, 2500000) << "a wait the hook left takes its scaled host time";
  sim::set_wait_hook(nullptr);
  bsp::sleep_ms(10);
  EXPECT_EQ(g_waits.size(), 2u);
  sim::clock_drive(false);
  g_waits.clear();
}

// A hook that answered for the wait (it plays the program's peer) leaves
// it no host time: an hour's span becomes none, an hour's sleep returns.
TEST(SeamWaitHook, AnsweredWaitTakesNoHostTime) {
  testing_board::BoardRoot board{{{"time_scale", "1"}}};
  g_answers = true;
  sim::set_wait_hook(note_wait);
  sim::clock_drive(true);
  timespec ts{3600, 0};
  bsp::scale_timespec(&ts);
  EXPECT_EQ(ts.tv_sec, 0);
  EXPECT_EQ(ts.tv_nsec, 0);
  bsp::sleep_ms(3600 * 1000);
  EXPECT_EQ(g_waits.size(), 2u);
  sim::set_wait_hook(nullptr);
  sim::clock_drive(false);
  g_waits.clear();
  g_answers = false;
}

}  // namespace

namespace {

// A wait for a deadline looks at the clock again after deadline_wait_ms: its
// own length on a free clock; on a driven one (the deadline comes with a
// step) at most 10 ms of board time, but never so short in host time that
// a thread waiting for a far deadline spins (about 200 us at least).
TEST(SeamDeadlineWait, DrivenClockLooksBriefInBoardTimeAndNotTooBriefOnTheHost) {
  struct Case {
    const char* scale;
    int64_t ms;
    bool driven;
    int64_t look;
  } cases[] = {
      {"1", 5000, false, 5000},     {"1", 5000, true, 10},        {"1", 3, true, 3},
      {"100000", 1000, false, 1000}, {"100000", 1000, true, 20000}, {"100000", 2, true, 20000},
      {"1000", 5000, true, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scale) + " " + std::to_string(c.ms) + (c.driven ? " driven" : ""));
    testing_board::BoardRoot board{{{"time_scale", c.scale}}};
    sim::clock_drive(c.driven);
    EXPECT_EQ(bsp::deadline_wait_ms(c.ms), c.look);
    sim::clock_drive(false);
  }
}

}  // namespace
