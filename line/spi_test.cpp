// SLX transfer frames on the line-chip device: byte pairs swapped behind
// the chip byte, the lengths handed to write and read, the answer taken
// from frame byte 2, and the driver delay request. The LCF codec model
// records every frame it is handed, so it serves as the device here.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "board/abi/devspi.h"
#include "board/sim/lcf.h"
#include "board/testing/test_board.h"
#include "line/spi.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Spi : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    SLTG_InitDevSPI();
    testing::internal::GetCapturedStdout();
    ASSERT_GE(devspi, 0);
  }
  testing_board::BoardRoot board_{{{"cpu_type", "15"}}};
};

TEST_F(Spi, WriteSwapsPairs) {
  struct Case {
    Bytes req;
    int len;
    Bytes frame;
  } cases[] = {
      {{0x7E, 0x15, 0x12, 0x34}, 4, {3, 0x15, 0x7E, 0x34, 0x12}},
      // An odd length takes its pair whole: one byte beyond the length.
      {{0xBE, 0x20, 0x55, 0x66}, 3, {3, 0x20, 0xBE, 0x66}},
  };
  for (auto& c : cases) {
    sim::lcf_clear_log();
    EXPECT_EQ(SPI_Send(3, c.req.data(), c.len, nullptr, 0), 0);
    auto f = sim::lcf_frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].dir, 'W');
    EXPECT_EQ(f[0].len, c.len + 1);
    EXPECT_EQ(Bytes(f[0].data.begin(), f[0].data.begin() + std::min<size_t>(f[0].data.size(), 5)),
              c.frame);
  }
}

// A read of n answer bytes reads n + 1 and takes frame bytes 2..n + 1;
// the last of them lies past the read and keeps the zeroed frame's byte.
TEST_F(Spi, ReadTakesTheAnswerFromByteTwo) {
  sim::lcf_clear_log();
  const uint8_t req[2] = {0x18, 0xBE};
  uint8_t ans[10];
  std::memset(ans, 0xEE, sizeof ans);
  EXPECT_EQ(SPI_Send(5, req, 2, ans, 10), 0);
  auto f = sim::lcf_frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].dir, 'R');
  EXPECT_EQ(f[0].len, 11);
  ASSERT_EQ(f[0].data.size(), 11u);
  EXPECT_EQ(Bytes(ans, ans + 9), Bytes(f[0].data.begin() + 2, f[0].data.end()));
  EXPECT_EQ(ans[9], 0);
  EXPECT_EQ(f[0].data[1], 0xBE);
  EXPECT_EQ(f[0].data[2], 0x18);
}

TEST_F(Spi, DelayRequest) {
  sim::lcf_clear_log();
  EXPECT_EQ(Usleep(250), 0);
  auto f = sim::lcf_frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].dir, 'I');
  EXPECT_EQ(f[0].len, static_cast<int>(SPI_IOC_USLEEP));
  EXPECT_TRUE(f[0].ok);
  EXPECT_EQ(f[0].data[0] | f[0].data[1] << 8, 250);
}

}  // namespace
