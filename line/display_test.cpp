// The line-state displays and the ring-load trace, as the console shows
// them.
#include <gtest/gtest.h>

#include "core/base/gw_tick.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "line/ring.h"
#include "line/testing/line_fixture.h"

namespace {

using line_test::Lines;
using line_test::model_conf;

// Runs one display function with standard output captured and returns its text, so the tests
// compare complete console output. Each test builds a Lines fixture first, then sets the globals
// that the display reads.
std::string shown(void (*f)(int), int arg) {
  testing::internal::CaptureStdout();
  f(arg);
  return testing::internal::GetCapturedStdout();
}

TEST(Display, LineStateTable) {
  // A 32-port model gives four rows of eight. Port 9 is row 1, column 1 (9 = 8 + 1), hence the 02
  // in the second row.
  Lines l(model_conf("DAXL32"));
  pxHandset[9].oLineState = OFFHOOK_STATE;
  std::string out = shown([](int) { DisplayLineState(); }, 0);
  std::string row = "00 00 00 00 00 00 00 00 ";
  EXPECT_EQ(out, "\r\noLineState ::" + row + "\r\n00 02 00 00 00 00 00 00 \r\n" + row + "\r\n" + row + "\r\n");
}

TEST(Display, PrivateLineStateOfAPortOutOfRange) {
  Lines l(model_conf("DAXL8"));
  // With eight ports the last valid index is 7, so 8 is the first one refused; the header still
  // comes out before the error.
  std::string out = shown(DisplayPrivateLineState, 8);
  EXPECT_NE(out.find("oLineState ::"), std::string::npos);
  EXPECT_NE(out.find("\r\n Port(8) error!!!\r\n\r\n"), std::string::npos) << out;
  out = shown(DisplayPrivateLineState, 3);
  EXPECT_NE(out.find("Information of HANDSET(3)\r\n"), std::string::npos);
  EXPECT_NE(out.find("RingRelayState    : 0\r\n"), std::string::npos) << out;
}

TEST(Display, RingLoadTrace) {
  Lines l(model_conf("DAXL8"));
  // Puts one port in ringing, the source of the 01 counts below.
  SLTG_RingCommand(0, 0, 1);
  g_blRingCountFlag = 0;
  TimeCountInterval = 100;
  EXPECT_EQ(shown(CountRingMsg, 1), "") << "switch off";
  g_blRingCountFlag = 1;
  EXPECT_EQ(shown(CountRingMsg, 1), "(01) nMsg = 00, nRing = 01, nRingOn = 01 \r\n");
  TimeCountInterval = 101;
  EXPECT_EQ(shown(CountRingMsg, 1), "") << "only every 100 ticks";
  EXPECT_EQ(shown(CountRingMsg, 2), "(01) nMsg = 00, nRing = 01, nRingOn = 01 \r\n") << "the console's count";
  // The switch is global and would otherwise stay on for later tests.
  g_blRingCountFlag = 0;
}

}  // namespace
