// Test fixture of the SLX driver: a simulated SLX board, the driver linked
// to its /dev/ekora_spi, prepared device records and the driver's printed
// text captured.
#pragma once

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/sim/slx_chip.h"
#include "board/testing/test_board.h"
#include "line/drv_slx/src/slx_alm.h"
#include "line/drv_slx/src/slx_api.h"
#include "line/drv_slx/src/slx_dwld.h"
#include "line/drv_slx/src/slx_evt.h"
#include "line/drv_slx/src/slx_gpio.h"
#include "line/drv_slx/src/slx_pcm.h"
#include "line/drv_slx/testing/slx_link.h"
#include "line/drv_slx/testing/slx_records.h"
#include "line/slx_tables.h"

namespace slx_test {

inline std::string& out() {
  static std::string s;
  return s;
}

inline int capture(const char* fmt, ...) {
  char b[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  out() += b;
  return n;
}

class SlxDriverTest : public ::testing::Test {
 protected:
  explicit SlxDriverTest(std::map<std::string, std::string> conf = {{"board_type", "SLX"}, {"ports", "8"}})
      : board_(conf) {}

  void SetUp() override {
    ASSERT_TRUE(slx_link::open());
    SLXOS_PrintDbgFctSet(capture);
    out().clear();
    SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;
    g_firstBBDDwld = 0;
    nAllowedDcDcType = 3;
  }
  void TearDown() override {
    for (auto& d : SlxDevices) free_device(&d);
    slx_link::close();
    SLXOS_PrintDbgFctSet(nullptr);
    SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;
    sim::clock_drive(false);
  }

  // A device record as the board glue builds it.
  SLX_DEVICE* prepare(unsigned n) { return prepare_device(n); }

  // A chip with its firmware downloaded and running, line blocks built and
  // a coefficient table loaded to both lines (the 4- and 8-line Korean
  // table unless said); the chip's logs cleared.
  SLX_DEVICE* up(unsigned n, const uint8_t* bbd = slx_bbd_data_8_KOR.data(), uint32_t size = 402) {
    SLX_DEVICE* d = prepare(n);
    SLX_FW_DESC fw{0, slx_fw_V5_2513_V14.data(), static_cast<uint32_t>(slx_fw_V5_2513_V14.size())};
    EXPECT_EQ(SLX_DwldAndStartFW(d, &fw), 0);
    EXPECT_EQ(SLX_TEL_LL_FW_Init(d, nullptr), 0);
    SLX_BBD_DESC desc{bbd, size};
    EXPECT_EQ(SLX_BBD_Download(d, &desc, BBD_SLX_ALL), 0);
    sim::slx::clear_log(n);
    out().clear();
    return d;
  }

  bool printed(const std::string& s) const { return out().find(s) != std::string::npos; }

  testing_board::BoardRoot board_;
};

}  // namespace slx_test
