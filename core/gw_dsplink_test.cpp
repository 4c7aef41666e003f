// The media processor's link state reaches the gateway core through the
// hook the start-up connects: link events of the simulated media processor
// end in Check_Link_Staus.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "core/base/gw_tick.h"
#include "core/daxl.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_api.h"

namespace {

bool wait_link(int want) {
  for (int i = 0; i < 300; i++) {
    if (g_LinkStatus.load() == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class DspLinkConcurrency : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    sim::mp_reset();
    g_oMainExit = 1;  // start-up: the link change is noted, nothing is sent
    GW_ConnectDspHooks();
    ASSERT_EQ(VMP_Init(), 0);
    ASSERT_EQ(VMP_OpenDevice(0, nullptr), 0);
  }
  void TearDown() override {
    if (bVmpInitialized_g) VMP_Close();
    VMC_SetLinkHook(nullptr);
    g_oMainExit = 0;
    sim::mp_reset();
  }
};

TEST_F(DspLinkConcurrency, LinkDownAndUpReachTheCore) {
  g_LinkStatus = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(sim::mp_link(false), 0);
  ASSERT_TRUE(wait_link(0));
  ASSERT_EQ(sim::mp_link(true), 0);
  ASSERT_TRUE(wait_link(1));
  VMP_Close();  // the receive thread has finished with the event
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("LinkStatus = 0\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("LinkStatus = 1\r\n"), std::string::npos) << out;
}

}  // namespace
