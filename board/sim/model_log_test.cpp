// The device models' logs keep their newest board.conf model_log entries:
// the LCF codecs' frames and history, the GPIO and relay drivers' requests.
#include "board/sim/model_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "board/abi/devgpio.h"
#include "board/abi/devspi.h"
#include "board/abi/netc.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/sim/gpio.h"
#include "board/sim/lcf.h"
#include "board/sim/netc.h"
#include "board/testing/test_board.h"

namespace {

// Each log: one request of the program numbered i, and the numbers the log
// holds, oldest first.
struct Log {
  const char* name;
  const char* path;
  std::function<void(int fd, int i)> request;
  std::function<std::vector<int>()> kept;
};

const Log kLogs[] = {
    {"LCF frames", kDevSpiPath,
     [](int fd, int i) {
       uint8_t f[] = {1, LCF_CMD_IO_WR, static_cast<uint8_t>(i), 0xFF, 0, 0};
       bsp::dev_write(fd, f, sizeof f);
     },
     [] {
       std::vector<int> v;
       for (auto& f : sim::lcf_frames()) v.push_back(f.data.at(2));
       return v;
     }},
    {"LCF history", kDevSpiPath,
     [](int fd, int) {
       uint8_t f[3] = {1, LCF_CMD_HOOK_RD, 0};
       bsp::dev_read(fd, f, sizeof f);
     },
     [] {
       std::vector<int> v;
       for (auto& r : sim::lcf_history(1)) v.push_back(static_cast<int>(r.tick) - 1);
       return v;
     }},
    {"GPIO requests", "/dev/devgpio", [](int fd, int i) { bsp::dev_ioctl_val(fd, 87, static_cast<unsigned long>(i)); },
     [] {
       std::vector<int> v;
       for (auto& e : sim::gpio_log()) v.push_back(static_cast<int>(e.arg));
       return v;
     }},
    {"relay requests", netc::kDevice,
     [](int fd, int i) {
       netc::RelayModeGetArg g{};
       g.sock = 10000 + i;
       bsp::dev_ioctl(fd, netc::IOCTL_GET_RELAY, &g);
     },
     [] {
       std::vector<int> v;
       for (auto& r : sim::netc_log()) {
         netc::RelayModeGetArg g{};
         std::memcpy(&g, r.rec.data(), std::min(sizeof g, r.rec.size()));
         v.push_back(g.sock - 10000);
       }
       return v;
     }},
};

TEST(ModelLog, EachLogKeepsItsNewestEntries) {
  for (const Log& l : kLogs) {
    SCOPED_TRACE(l.name);
    testing_board::BoardRoot board{{{"model_log", "5"}}};
    int fd = bsp::dev_open(l.path, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 3; i++) l.request(fd, i);
    EXPECT_EQ(l.kept(), (std::vector<int>{0, 1, 2}));
    for (int i = 3; i < 8; i++) l.request(fd, i);
    EXPECT_EQ(l.kept(), (std::vector<int>{3, 4, 5, 6, 7}));
    bsp::dev_close(fd);
  }
}

// Without the setting a log holds the default; the board's settings ask
// for longer.
TEST(ModelLog, DefaultAndLongerOnRequest) {
  for (long want : {static_cast<long>(sim::kModelLogDefault), 6000L}) {
    SCOPED_TRACE(want);
    testing_board::BoardRoot board(want == static_cast<long>(sim::kModelLogDefault)
                                       ? std::map<std::string, std::string>{}
                                       : std::map<std::string, std::string>{{"model_log", std::to_string(want)}});
    EXPECT_EQ(sim::model_log_bound(), static_cast<size_t>(want));
    int fd = bsp::dev_open("/dev/devgpio", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    for (long i = 0; i < want + 10; i++) bsp::dev_ioctl_val(fd, 87, static_cast<unsigned long>(i));
    auto log = sim::gpio_log();
    ASSERT_EQ(log.size(), static_cast<size_t>(want));
    EXPECT_EQ(log.front().arg, 10u);
    bsp::dev_close(fd);
  }
}

// A test that noted the next GPIO request's number reads what came after
// it, however many older ones the log has let go.
TEST(ModelLog, GpioRequestsFromANumberOn) {
  testing_board::BoardRoot board{{{"model_log", "4"}}};
  int fd = bsp::dev_open("/dev/devgpio", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  for (unsigned long i = 0; i < 6; i++) bsp::dev_ioctl_val(fd, 87, 100 + i);
  EXPECT_EQ(sim::run_ctl("gpio next"), "6\n");
  auto args = [](const std::string& text) {
    std::vector<unsigned long> v;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      double t;
      unsigned long req, arg;
      long res;
      if (std::sscanf(text.c_str() + at, "%lf %lu %lu %ld", &t, &req, &arg, &res) == 4) v.push_back(arg);
    }
    return v;
  };
  const std::pair<const char*, std::vector<unsigned long>> cases[] = {
      {"gpio since 3", {103, 104, 105}},
      {"gpio since 0", {102, 103, 104, 105}},  // the two oldest are gone
      {"gpio since 6", {}},
      {"gpio since 99", {}},
      {"gpio log 2", {104, 105}},
  };
  for (const auto& [verb, want] : cases) EXPECT_EQ(args(sim::run_ctl(verb)), want) << verb;
  bsp::dev_close(fd);
}

// A history row keeps its number as older rows go: the I/O frame of a tick
// still lands in that tick's row.
TEST(ModelLog, CodecRowsKeepTheirNumbers) {
  testing_board::BoardRoot board{{{"model_log", "3"}}};
  int fd = bsp::dev_open(kDevSpiPath, O_RDWR);
  ASSERT_GE(fd, 0);
  for (int t = 0; t < 7; t++) {
    uint8_t rd[3] = {1, LCF_CMD_HOOK_RD, 0};
    ASSERT_EQ(bsp::dev_read(fd, rd, sizeof rd), 3);
    uint8_t io[] = {1, LCF_CMD_IO_WR, static_cast<uint8_t>(0x10 + t), 0xFF, 0, 0};
    ASSERT_EQ(bsp::dev_write(fd, io, sizeof io), static_cast<ssize_t>(sizeof io));
  }
  auto h = sim::lcf_history(1);
  ASSERT_EQ(h.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(h[i].tick, static_cast<uint32_t>(5 + i));
    EXPECT_EQ(h[i].io_writes, 1);
    EXPECT_EQ(h[i].io[0], 0x14 + i);
  }
  bsp::dev_close(fd);
}

// The relay driver's text log numbers each request from the driver's
// start, and a request answers with its own result however full the log
// (a full log used to answer with the result of the last one it held).
TEST(ModelLog, RelayRequestsKeepTheirNumbersAndResults) {
  testing_board::BoardRoot board{{{"model_log", "4"}}};
  int fd = bsp::dev_open(netc::kDevice, O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  netc::RelayModeGetArg g{};
  g.sock = 12345;
  for (int i = 0; i < 6; i++) {
    errno = 0;
    EXPECT_EQ(bsp::dev_ioctl(fd, netc::IOCTL_GET_RELAY, &g), -1);
    EXPECT_EQ(errno, EBADF);
  }
  auto* tr = new netc::ThreadTraceArg{};
  tr->tid = static_cast<int32_t>(::gettid());
  tr->len = netc::kTraceCapacity;
  EXPECT_EQ(bsp::dev_ioctl(fd, netc::IOCTL_THREAD_TRACE, tr), 0);
  delete tr;
  std::string text = sim::netc_log_text();
  EXPECT_EQ(text.rfind("3 IOCTL_GET_RELAY(7) ", 0), 0u) << text;
  EXPECT_NE(text.find("\n6 IOCTL_THREAD_TRACE("), std::string::npos) << text;
  EXPECT_NE(text.find("-> 0\n"), std::string::npos) << text;
  EXPECT_EQ(sim::netc_log().size(), 4u);
  bsp::dev_close(fd);
}

}  // namespace
