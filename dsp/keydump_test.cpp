// Trace dumps of SRTP key commands.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dsp/gtl_msg.h"
#include "platform/log.h"

namespace {

// Trace dumps of the SRTP key commands show their function code and
// length, never the key words.
TEST(KeyCommandDump, ShowsNoKeyWords) {
  uint16_t fifo[44] = {84, 0x0200, 0x8201, 0, 0x0800};
  fifo[16] = 0x3A5C;
  GtlMsg m{};
  m.msg_id = 0x000B;
  m.param1 = 84;
  m.fifo_len = 84;
  m.fifo = fifo;
  for (auto& t : aucSeverity_g) t = 1;
  testing::internal::CaptureStdout();
  VMC_DumpGTLMsg(&m, 1);
  printMessage(&m);
  std::string out = testing::internal::GetCapturedStdout();
  for (auto& t : aucSeverity_g) t = 6;
  EXPECT_NE(out.find("key command 0x8201"), std::string::npos) << out;
  EXPECT_EQ(out.find("3a5c"), std::string::npos) << out;
  EXPECT_EQ(out.find("0x3a"), std::string::npos) << out;
  EXPECT_EQ(out.find("0x5c"), std::string::npos) << out;
  fifo[2] = 0x8006;  // any other command is dumped whole
  testing::internal::CaptureStdout();
  for (auto& t : aucSeverity_g) t = 1;
  VMC_DumpGTLMsg(&m, 1);
  for (auto& t : aucSeverity_g) t = 6;
  EXPECT_NE(testing::internal::GetCapturedStdout().find("0x3a5c"), std::string::npos);
}

}  // namespace
