// Test fixture of the service command interpreter: a board root of its
// own with its GPIO device open, an empty store, an 8-port board without
// DSP channels, templates noted where they are sent, and print channel 0
// closed so that what the commands print
// reaches standard output.
#pragma once

#include <fcntl.h>

#include <cstring>

#include <gtest/gtest.h>

#include "core/base/gw_state.h"
#include "board/abi/devgpio.h"
#include "board/bsp.h"
#include "board/testing/test_board.h"
#include "console/console_if.h"
#include "console/io/chan.h"
#include "console/svc.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "platform/config.h"
#include "voice/passthru.h"
#include "voice/testing/passthru_notes.h"
#include "voice/voice_if.h"

namespace console_testing {

class SvcTest : public testing_board::BoardTest {
 protected:
  // Templates sent are noted in the call record ("sent pass-through ...").
  voice_test::PassThruNotes sent_;
  void SetUp() override {
    LI_ClosePrint(0);
    config_testing::forget();
    ConfigParamInit();
    // The switches the commands set, as at start.
    GW_BaseReset();
    VP_VoiceReset();
    mnt_ConsoleReset();
    g_cMaxChannel = 8;
    g_START_PORT_NO = 0;
    if (devgpio >= 0) bsp::dev_close(devgpio);
    devgpio = bsp::dev_open(kDevGpioPath, O_RDWR | O_NONBLOCK);
  }
  void TearDown() override {
    if (devgpio >= 0) bsp::dev_close(devgpio);
    devgpio = -1;
  }
};

}  // namespace console_testing
