// The simulated LCF codecs on their own: frame checks, chips per board,
// broadcast, hook scripts per tick through the control socket's commands,
// injected read failures and the step mode that holds the reader.
#include "board/sim/lcf.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board/abi/devspi.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Dev {
  int fd = bsp::dev_open(kDevSpiPath, O_RDWR);
  ~Dev() { bsp::dev_close(fd); }
  ssize_t write(Bytes f) { return bsp::dev_write(fd, f.data(), f.size()); }
  // Hook byte of a chip, or -1 when the read fails.
  int hook(int chip) {
    uint8_t b[3] = {static_cast<uint8_t>(chip), LCF_CMD_HOOK_RD, 0};
    return bsp::dev_read(fd, b, 3) == 3 ? b[2] : -1;
  }
};

TEST(LcfModel, FramesAndChips) {
  testing_board::BoardRoot board({{"cpu_type", "12"}, {"ports", "4"}});
  Dev d;
  ASSERT_GE(d.fd, 0);
  EXPECT_EQ(d.hook(1), -1) << "the 4-line board has chip 2 only";
  EXPECT_EQ(d.hook(2), 0xFF) << "all on-hook, odd bits high";
  struct Case {
    Bytes frame;
    bool ok;
  } cases[] = {
      {{15, 0x98}, true},
      {{2, 0x1B, 0x0F, 0xFF, 0x01, 0x04}, true},
      {{2, 0x1B, 0x0F, 0xFF, 0x01}, false},           // short I/O frame
      {{2, 0x46, 1, 2, 3, 4, 5, 6, 7, 8}, true},      // FRX of channel 1
      {{2, 0x48, 1, 2, 3, 4, 5, 6, 7, 8}, false},     // AX takes 4 bytes
      {{2, 0x03, 1, 2, 3, 4, 5, 6, 7, 8}, false},     // no block 3
      {{1, 0x1E, 1, 0x42, 0, 0xFF, 0xFF, 0, 0}, false},  // absent chip
      {{15, 0x1E, 1, 0x42, 0, 0xFF, 0xFF, 0, 0xAA}, true},
  };
  for (auto& c : cases) EXPECT_EQ(d.write(c.frame) > 0, c.ok) << int(c.frame[1]);
  // The control socket's frame log: direction, length, result, the bytes.
  std::string log = sim::run_ctl("lcf frames " + std::to_string(std::size(cases)));
  std::string want;
  for (auto& c : cases) {
    want += "W " + std::to_string(c.frame.size()) + (c.ok ? " ok " : " fail ");
    char hex[3];
    for (uint8_t x : c.frame) {
      std::snprintf(hex, sizeof hex, "%02x", x);
      want += hex;
    }
    want += "\n";
  }
  EXPECT_EQ(log, want);
  auto r = sim::lcf_chip(2);
  EXPECT_EQ(r.resets, 1u);
  EXPECT_EQ(r.ch[1].block[6][7], 8);
  EXPECT_EQ(r.xop[6], 0xAA);
  auto o = sim::lcf_port_out(4);
  EXPECT_TRUE(o.lamp);
  EXPECT_FALSE(o.ring);
  EXPECT_TRUE(sim::lcf_port_out(5).ring);
  EXPECT_TRUE(sim::lcf_port_out(4).led_on);
  // Register reads answer from byte 2.
  uint8_t b[10] = {2, 0x46 | LCF_READ_BIT};
  ASSERT_EQ(bsp::dev_read(d.fd, b, 10), 10);
  EXPECT_EQ(Bytes(b + 2, b + 10), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// One script step per hook read of the chip; the commands of the control
// socket build the scripts.
TEST(LcfModel, ScriptsAdvancePerTick) {
  testing_board::BoardRoot board(std::map<std::string, std::string>{{"cpu_type", "15"}});
  Dev d;
  EXPECT_EQ(sim::run_ctl("lcf seq 9 off:2 on:1 off:1"), "ok\n");
  EXPECT_EQ(sim::run_ctl("lcf dial 10 2 3 2 4"), "ok\n");
  EXPECT_EQ(sim::run_ctl("lcf flash 11 2"), "ok\n");
  EXPECT_EQ(sim::run_ctl("lcf seq 9 up:3").rfind("error", 0), 0u);
  EXPECT_EQ(sim::run_ctl("lcf hook 40 off").rfind("error", 0), 0u);
  // Channel c of chip 3 is bit 2c: ports 9, 10, 11 = bits 2, 4, 6.
  std::string got;
  for (int t = 0; t < 10; t++) {
    int h = d.hook(3);
    for (int port : {9, 10, 11}) got += (h >> (2 * (port - 8)) & 1) ? '1' : '0';
    got += ' ';
  }
  // port 9: 0 0 1 0 0..; port 10: 1 1 1 0 0 1 1 1 0 0..; port 11: 1 1 0..
  EXPECT_EQ(got, "011 011 110 000 000 010 010 010 000 000 ");
  auto h = sim::lcf_history(3);
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h[9].tick, 10u);
}

TEST(LcfModel, InjectedReadFailures) {
  testing_board::BoardRoot board;
  Dev d;
  sim::lcf_fail_reads(1, 2);
  EXPECT_EQ(d.hook(1), -1);
  EXPECT_EQ(d.hook(1), -1);
  EXPECT_EQ(d.hook(1), 0xFF);
  auto h = sim::lcf_history(1);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_FALSE(h[0].read_ok);
  EXPECT_TRUE(h[2].read_ok);
  EXPECT_EQ(d.hook(2), 0xFF) << "the other chip reads";
}

// Step mode: the lead chip's hook read waits for a granted tick; "step N"
// returns once the reader waits again, with the ticks done.
TEST(LcfModel, StepModeHoldsTheReader) {
  testing_board::BoardRoot board;
  Dev d;
  EXPECT_EQ(sim::run_ctl("lcf step on"), "ok\n");
  std::atomic<int> reads{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      d.hook(1);
      d.hook(2);
      reads++;
    }
  });
  EXPECT_EQ(sim::run_ctl("lcf step wait"), "ok tick 0\n");
  EXPECT_EQ(reads.load(), 0);
  EXPECT_EQ(sim::run_ctl("lcf step 3"), "ok tick 3\n");
  EXPECT_EQ(reads.load(), 3);
  EXPECT_EQ(sim::run_ctl("lcf step 1"), "ok tick 4\n");
  stop = true;
  EXPECT_EQ(sim::run_ctl("lcf step off"), "ok\n");
  reader.join();
}

TEST(LcfModel, NoCodecsOnTheSlxBoard) {
  testing_board::BoardRoot board(std::map<std::string, std::string>{{"board_type", "SLX"}});
  Dev d;
  EXPECT_EQ(d.hook(1), -1);
  EXPECT_EQ(d.write({15, 0x98}), -1);
}

}  // namespace
