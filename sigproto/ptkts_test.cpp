// Small functions of the stack that need no network.
#include "sigproto/ptkts.h"

#include <gtest/gtest.h>

namespace {

// Each character fills its own nibble, and one that is no hex digit counts as 0: "x5" gives 0x05,
// "5x" 0x50. Only the first two characters count.
TEST(PtKts, ByteFromHexText) {
  struct {
    const char* text;
    uint8_t want;
  } cases[] = {{"a5", 0xA5}, {"A5", 0xA5}, {"x5", 0x05}, {"5x", 0x50}, {"ff00", 0xFF}, {"", 0}, {nullptr, 0}};
  for (auto c : cases) EXPECT_EQ(ptPktCmnGetByteValueFromByteHexString(c.text), c.want) << (c.text ? c.text : "null");
}

// Needs the sockets still at -1.
TEST(PtKts, ClosedSocketsReportNoPort) {
  EXPECT_EQ(ptPktTxGetSigPort(), 0xFFFF);
  EXPECT_EQ(ptPktRxGetSigPort(), 0xFFFF);
  EXPECT_EQ(ptPktTxInitSndSocket(), -1);
  EXPECT_EQ(ptKTSProtTerminate(), 0) << "a stop of a stack never started does nothing";
}

}  // namespace
