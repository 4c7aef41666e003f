// Library start and stop: the banner, a second start, a start without the
// board's MCE driver, calls before the start, device open and close.
#include "dsp/vmp_api.h"

#include <string>

#include <gtest/gtest.h>

#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/ut_log.h"
#include "dsp/ut_osw.h"
#include "dsp/ut_timer.h"
#include "dsp/vmc_media.h"
#include "platform/log.h"

namespace {

// Runs the library's start and stop and the opening and closing of devices against the simulated
// board, comparing result codes and printed text. The simulation is reset before and after each
// test. TearDown closes a library that is still up before that reset, so a test may end, or fail
// an assertion, with devices open.
class VmpApi : public testing_board::BoardTest {
 protected:
  void SetUp() override { sim::mp_reset(); }
  void TearDown() override {
    if (bVmpInitialized_g) VMP_Close();
    sim::mp_reset();
  }
};

TEST_F(VmpApi, StartPrintsTheBannerAndStopsAgain) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(VMP_Init(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // Must equal the number of stars in kStars. The search also proves that exactly one newline
  // separates the version from the lower row.
  const std::string stars(61, '*');
  EXPECT_NE(out.find("\n" + stars + "\nVMP Library Release 2.3.2, API Version 3.1\n" + stars + "\n"), std::string::npos)
      << out;
  EXPECT_STREQ(VMP_GetVersion(), "VMP Library Release 2.3.2, API Version 3.1");
  EXPECT_NE(pstDebugSem_g, nullptr);  // the log lock came with the OS layer
  EXPECT_NE(pstThread_g, nullptr);    // and the timer thread
  testing::internal::CaptureStdout();
  // The whole output is compared, so a second start that printed a banner or any other line would
  // fail here.
  EXPECT_EQ(VMP_Init(), VMP_ERR_FAILED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "VMP_Init: VMP library already initialized.\n");

  ASSERT_EQ(VMP_OpenDevice(0, nullptr), 0);
  EXPECT_EQ(VMP_OpenDevice(0, nullptr), VMP_ERR_ALREADY_OPEN);
  VmpDevice* d = DMGR_GetDevice(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ulState, uint32_t{VMP_DEV_UP});  // needs no boot
  EXPECT_EQ(d->usMaxChnls, 400);
  EXPECT_EQ(d->usMaxMsgSize, 1360);
  EXPECT_EQ(d->ulMemAreas, 3u);
  EXPECT_EQ(d->stDevChnl.usMspChnl, 0xFFFF);
  EXPECT_EQ(d->stDevChnl.ucSeqIndex, 1);
  // An unknown device fails on opening with the GTL layer's own code, while closing device 5,
  // which was never opened, gives the library's VMP_ERR_INVALID_DEVICE.
  EXPECT_EQ(VMP_OpenDevice(12, nullptr), GTL_ERR_NODEV);
  EXPECT_EQ(VMP_CloseDevice(0, 1), VMP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VMP_CloseDevice(5, 0), VMP_ERR_INVALID_DEVICE);

  testing::internal::CaptureStdout();
  VMP_PrintStatistics();
  // All five counters are still 0 although a device was opened, which shows that opening exchanges
  // no counted frames.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "vmp_frames_completed=0\nvmp_frames_queued=0\napi_frames_received=0\napi_error_frames_received=0\n"
            "api_frames_sent=0\n");
  EXPECT_EQ(VMP_Close(), 0);
  EXPECT_EQ(bVmpInitialized_g, 0);
  EXPECT_EQ(pstDebugSem_g, nullptr);
  EXPECT_EQ(bGtlInit, 0);
  // And once more from the start.
  ASSERT_EQ(VMP_Init(), 0);
  // The first run's open must be forgotten by now, or this would give VMP_ERR_ALREADY_OPEN as
  // above. TearDown does the closing.
  EXPECT_EQ(VMP_OpenDevice(0, nullptr), 0);
}

// Five calls are refused but only four lines are expected, because VMP_MuteParticipant returns
// without printing. Connection 20 need not exist, as the start check comes before the lookup.
TEST_F(VmpApi, CallsBeforeTheStart) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(VMP_OpenDevice(0, nullptr), VMP_ERR_NOT_INITIALIZED);
  EXPECT_EQ(VMP_RegisterEventCallback(0, 1, nullptr), VMP_ERR_NOT_INITIALIZED);
  EXPECT_EQ(VMP_CloseDevice(0, 0), VMP_ERR_NOT_INITIALIZED);
  EXPECT_EQ(VMP_MuteParticipant(20, 1, nullptr), VMP_ERR_NOT_INITIALIZED);  // without a line
  EXPECT_EQ(VMP_Close(), VMP_ERR_NOT_INITIALIZED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "VMP_OpenDevice: VMP library not initialized.\n"
            "VMP_RegisterEventCallback: VMP library not initialized.\n"
            "VMP_CloseDevice: VMP library not initialized.\n"
            "VMP_Close: VMP_Close: VMP library not initialized.\n");
}

TEST_F(VmpApi, ABoardWithoutTheDriverFailsTheStart) {
  // The configuration has to be written before VMP_Init, which is where the missing driver is
  // noticed.
  board_.write_conf({{"model", "DAXL8"}, {"control_socket", "0"}, {"absent", "mce"}});
  testing::internal::CaptureStdout();
  // The code from the lower layer comes through GTL_Init and VMP_Init unchanged.
  EXPECT_EQ(VMP_Init(), TETH_ERR_START);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("TETH_Init : MCE Start failed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to initialize GTL Layer\n"), std::string::npos);
  // As the flag is still 0, TearDown will not call VMP_Close.
  EXPECT_EQ(bVmpInitialized_g, 0);
  // What started before the failure keeps running; stop it here.
  UT_Close();
}

}  // namespace
