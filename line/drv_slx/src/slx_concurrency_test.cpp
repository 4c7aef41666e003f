// Mailbox exchanges from two threads (the main loop and the console) on the
// same chip never interleave: every reply belongs to its request.
#include <atomic>
#include <thread>

#include "line/drv_slx/testing/slx_fixture.h"

namespace {

using slx_test::SlxDriverTest;

class SlxSpiConcurrency : public SlxDriverTest {};

TEST_F(SlxSpiConcurrency, ExchangesOfTwoThreadsKeepTheirReplies) {
  SLX_DEVICE* d = prepare(0);
  constexpr int kRounds = 2000;
  std::atomic<int> bad{0};
  std::atomic<bool> go{false};
  std::thread console([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; i++) {
      uint16_t cmd[2 + 3];
      SLX_CmdHdrSet(cmd, 0, 1, 0, 6);
      if (SLX_CmdRead(d, cmd, cmd) != 0 || cmd[3] != 3203) bad++;
    }
  });
  go = true;
  for (int i = 0; i < kRounds; i++) {
    uint16_t cmd[2 + 9];
    SLX_CmdHdrSet(cmd, 1, 1, 5, 18);
    for (int k = 0; k < 9; k++) cmd[2 + k] = static_cast<uint16_t>(i * 16 + k);
    if (SLX_CmdWrite(d, cmd) != 0) bad++;
    uint16_t back[2 + 9] = {};
    SLX_CmdHdrSet(cmd, 1, 1, 5, 18);
    if (SLX_CmdRead(d, cmd, back) != 0 || back[2] != i * 16 || back[10] != i * 16 + 8) bad++;
  }
  console.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(sim::slx::chip(0).stray_frames, 0u);
}

}  // namespace
