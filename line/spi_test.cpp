// SLX transfers on /dev/ekora_spi against the simulated SLX chips: the
// request's byte pairs reach the chip as the words it decodes, a register
// written reads back through the answer bytes, and the driver delay.
#include <gtest/gtest.h>

#include "board/sim/slx_chip.h"
#include "board/testing/test_board.h"
#include "line/spi.h"

namespace {

class Spi : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    SLTG_InitDevSPI_SLX();
    testing::internal::GetCapturedStdout();
    ASSERT_GE(devspi, 0);
  }
  testing_board::BoardRoot board_{{{"board_type", "SLX"}, {"cpu_type", "12"}}};
};

// Request bytes most significant first, in pairs: header 0x7E15 (write,
// register 0x14 burst), one data word 0x1234.
TEST_F(Spi, WriteFrameReachesTheChipAsWords) {
  sim::slx::clear_log(3);
  const uint8_t req[4] = {0x7E, 0x15, 0x12, 0x34};
  EXPECT_EQ(SPI_Send(3, req, 4, nullptr, 0), 0);
  auto f = sim::slx::frames(3);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].write);
  EXPECT_TRUE(f[0].header);
  EXPECT_EQ(f[0].hdr, 0x7E15);
  EXPECT_EQ(f[0].words, (std::vector<uint16_t>{0x1234}));
}

// A read of n answer bytes takes them from frame byte 2 on.
TEST_F(Spi, RegisterReadsBack) {
  const uint8_t wr[4] = {0x7E, 0x28, 0xAB, 0xCD};
  SPI_Send(1, wr, 4, nullptr, 0);
  sim::slx::clear_log(1);
  const uint8_t rd[2] = {0xBE, 0x28};
  uint8_t ans[2] = {};
  EXPECT_EQ(SPI_Send(1, rd, 2, ans, 2), 0);
  auto f = sim::slx::frames(1);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_FALSE(f[0].write);
  EXPECT_EQ(f[0].hdr, 0xBE28);
  ASSERT_EQ(f[0].words.size(), 1u);
  EXPECT_EQ(ans[0] | ans[1] << 8, f[0].words[0]);
  EXPECT_EQ(f[0].words[0], 0xABCD);
}

TEST_F(Spi, DelayRequest) { EXPECT_EQ(Usleep(250), 0); }

}  // namespace
