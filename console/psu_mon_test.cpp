// Tests: the power-supply monitor's frames taken one character at a time
// from the serial console's pseudo-terminal (with the ACKs they draw), and
// the checks of a monitor text.
#include "console/psu_mon.h"

#include <string>
#include <unistd.h>
#include <vector>

#include "console/testing/console_fixture.h"

namespace {

using console_testing::ConsoleTest;

class PsuFrames : public ConsoleTest {
 protected:
  // Types the bytes and takes them one by one; the state after each.
  std::vector<int> feed(const std::string& bytes) {
    std::vector<int> states;
    for (char c : bytes) {
      term_.type(std::string(1, c));
      for (int i = 0; i < 5000 && !tty_kbhit(&devSDC_0); i++) usleep(100);
      states.push_back(mnt_RecvPsuMonMessage(&rxPsuMon));
    }
    return states;
  }
};

TEST_F(PsuFrames, FrameStatesTextAndAcks) {
  mnt_ResetPsuMonMessage(&rxPsuMon);
  std::string ok = "\n\nMC007 AC OK\n\n\x18";
  std::vector<int> want = {1, 2};
  for (int i = 0; i < 11; i++) want.push_back(3);
  want.insert(want.end(), {4, 5, 6});
  EXPECT_EQ(feed(ok), want);
  EXPECT_STREQ(rxPsuMon.text, "MC007 AC OK");
  EXPECT_EQ(rxPsuMon.length, 11);
  EXPECT_EQ(term_.got(), "") << "a complete frame is not acknowledged here";
  // After a complete frame any character starts again; a CAN is answered.
  EXPECT_EQ(feed("\x18"), std::vector<int>{0});
  EXPECT_EQ(term_.wait_bytes(1), "\x06");
  EXPECT_STREQ(rxPsuMon.text, "");
}

TEST_F(PsuFrames, BrokenFramesStartAgain) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> states;
    std::string acks;
  };
  const std::vector<Case> cases = {
      {"text after one LF", "\nX", {1, 0}, ""},
      {"CAN inside the text", "\n\nAB\x18", {1, 2, 3, 3, 0}, "\x06"},
      {"more LFs before the text empty it", "\n\n\n\nZ", {1, 2, 2, 2, 3}, ""},
      {"a character between the closing LFs", "\n\nAB\nQ", {1, 2, 3, 3, 4, 0}, ""},
      {"a third closing LF", "\n\nAB\n\n\n", {1, 2, 3, 3, 4, 5, 0}, ""},
      {"CAN outside a frame", "\x18", {0}, "\x06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mnt_ResetPsuMonMessage(&rxPsuMon);
    size_t before = term_.got().size();
    EXPECT_EQ(feed(c.bytes), c.states);
    if (!c.acks.empty()) term_.wait_bytes(before + c.acks.size());
    EXPECT_EQ(term_.got().substr(before), c.acks);
  }
}

TEST_F(PsuFrames, OverlongTextIsCutAtAHundred) {
  mnt_ResetPsuMonMessage(&rxPsuMon);
  testing::internal::CaptureStdout();
  feed("\n\n" + std::string(105, 'a') + "\n\n\x18");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rxPsuMon.state, 6);
  EXPECT_EQ(rxPsuMon.length, 100);
  EXPECT_EQ(std::string(rxPsuMon.text), std::string(100, 'a'));
  size_t n = 0;
  for (size_t at = 0; (at = out.find(" psu_mon> msg overflow!\n\r", at)) != std::string::npos; at++) n++;
  EXPECT_EQ(n, 5u);
}

TEST(PsuText, ChecksInTheirOrder) {
  struct Case {
    std::string text;
    int len;  // -1: its own length
    int mc, update;
  };
  const std::vector<Case> cases = {
      {"MC007 AC OK", -1, 7, 11},
      {"PSU1 MC12", -1, -2, -2},                          // one blank, no second
      {"PSU1 " + std::string(21, 'w') + " MC3", -1, -3, -3},  // second word over 20
      {"PSU1 " + std::string(20, 'w') + " MC3", -1, 3, 29},
      {"PSU1 FAIL OK", -1, -4, -4},
      {"CAB MC9 MC12 X", -1, 12, 14},                     // MC in the second word does not count
      {"CAB MC9 BATT", -1, -4, -4},
      {"MC5 xMC7 z", -1, 5, 10},                          // before the second word it counts
      {"ALARM MC1000", 0, -1, -1},                        // length does not match
      {"MCX100 AB C", -1, 0, 11},                         // no digits: 0
      {"MC1000 FAN OK", -1, -5, -5},
      {"MC-1 X OK", -1, -5, -5},
      {"MC001XY", -1, 1, -6},                             // 7 characters
      {"MC001XYZ", -1, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int len = c.len < 0 ? static_cast<int>(c.text.size()) : c.len;
    EXPECT_EQ(mnt_CheckPsuMcNum(c.text.c_str(), len), c.mc);
    PsuLastText db;
    mnt_ResetPsuMonDb(&db);
    EXPECT_EQ(mnt_UpdatePsuMonDb(&db, c.text.c_str(), len), c.update);
  }
  PsuLastText db;
  mnt_ResetPsuMonDb(&db);
  EXPECT_EQ(mnt_UpdatePsuMonDb(&db, "MC007 AC OK", 11), 11);
  EXPECT_STREQ(db.text, "MC007 AC OK");
  EXPECT_EQ(mnt_UpdatePsuMonDb(&db, "MC007 AC OK", 11), 0) << "a repeat";
  EXPECT_EQ(mnt_UpdatePsuMonDb(&db, "MC007 AC FAIL", 13), 13);
}

}  // namespace
