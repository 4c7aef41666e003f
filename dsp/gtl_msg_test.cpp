// GTL messages: rounding, the single-command set-up, the walk over a
// multi-command FIFO and the trace dumps.
#include "dsp/gtl_msg.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "dsp/testing/guarded.h"
#include "platform/log.h"

namespace {

TEST(GtlMsg, RoundingKeepsTheLengthByte) {
  struct Case {
    uint32_t len, rounded;
  } cases[] = {{8, 8}, {10, 12}, {12, 12}, {14, 16}, {254, 256}, {0x10A, 12}};  // on the low 8 bits
  for (const auto& c : cases) EXPECT_EQ(VMC_RoundLen(c.len), c.rounded) << c.len;

  uint16_t fifo[8] = {};
  GtlMsg m{};
  m.fifo = fifo;
  VMC_SetupCmdMsg(&m, 7, 6, 0, 0x010A, 10);
  EXPECT_EQ(m.msg_id, 3);
  EXPECT_EQ(m.param1, 12);
  EXPECT_EQ(m.fifo_len, 12u);
  EXPECT_EQ(m.param2, 7);
  EXPECT_EQ(m.param3, 0);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(fifo);
  EXPECT_EQ(b[0], 10);  // length byte keeps 10
  EXPECT_EQ(b[1], 0);   // index
  EXPECT_EQ(b[2], 0);   // type
  EXPECT_EQ(b[3], 6);   // class
  EXPECT_EQ(VMC_CmdFcode(&m), 0x010A);
  EXPECT_EQ(VMC_CmdClass(&m), 6);
  VMC_SetCmdIndex(&m, 0x21);
  EXPECT_EQ(VMC_CmdIndex(&m), 0x21);
  EXPECT_EQ(VMC_CmdWord(&m, 40), 0);  // past the FIFO

  // Network order: index first, then length, class, type.
  uint8_t net[8] = {0x05, 0x00, 0x04, 0x0C, 0, 0, 0x14, 0x00};
  GtlMsg n{2, 8, 0, 0, 8, reinterpret_cast<uint16_t*>(net)};
  EXPECT_EQ(VMC_CmdIndex(&n), 5);
  EXPECT_EQ(VMC_CmdClass(&n), 4);
  EXPECT_EQ(VMC_CmdType(&n), 0x0C);
  EXPECT_EQ(VMC_CmdWord(&n, 3), 0x1400);
  // A received command's words as the transport copies them: host order in
  // both orders, never past the command.
  EXPECT_EQ(VMC_RxWord(&n, 3), 0x0014);
  EXPECT_EQ(VMC_CmdSize(&n), 8u) << "network order: the whole FIFO";
  EXPECT_EQ(VMC_CmdSize(&m), 10u) << "host order: the length byte's worth";
  fifo[5] = 0x7777;
  EXPECT_EQ(VMC_RxWord(&m, 5), 0) << "past the command's length";
  EXPECT_EQ(VMC_CmdWord(&m, 5), 0x7777);
}

// A host-order command of length len (its words 0x11 up to its length) in
// slot bytes: the length byte stays len whatever the slot.
std::vector<uint8_t> cmd(uint8_t len, size_t slot) {
  std::vector<uint8_t> b(slot, 0);
  bytes::Writer w(b.data(), b.size());
  w.u8(len).u8(0).u8(2).u8(2).le16(static_cast<uint16_t>(0x8000 + len));
  while (w.pos() < len && w.pos() < slot) w.u8(0x11);
  return b;
}
using dsp_testing::cat;
const std::vector<uint8_t> kTerminator(4, 0);

// Every FIFO ends where an unreadable page begins, so a walk or a reader
// that goes past it faults.
TEST(GtlMsg, WalkStaysInsideTheFifo) {
  struct Case {
    const char* what;
    uint16_t msg_id;
    std::vector<uint8_t> fifo;
    std::vector<size_t> offsets;  // of the commands handed out
    int cut;                      // offset of the command that does not fit; -1: none
  } cases[] = {
      {"three commands and the terminator", 3, cat({cmd(10, 12), cmd(16, 16), cmd(14, 16), kTerminator}), {0, 12, 28},
       -1},
      {"several commands filling the FIFO", 3, cat({cmd(8, 8), cmd(12, 12), cmd(10, 12)}), {0, 8, 20}, -1},
      {"a 9-byte reply in its footprint", 3, cmd(9, 12), {0}, -1},
      {"a 9-byte reply whose padding lies past the FIFO", 3, cmd(9, 10), {0}, -1},
      {"odd lengths each in its footprint", 3, cat({cmd(9, 12), cmd(11, 12), cmd(13, 16), kTerminator}), {0, 12, 24},
       -1},
      {"a zero length ends the walk", 3, cat({cmd(8, 8), kTerminator, cmd(8, 8)}), {0}, -1},
      {"a zero length first", 3, cat({kTerminator, cmd(8, 8)}), {}, -1},
      {"a length past the end", 3, cmd(200, 12), {}, 0},
      {"a later length past the end", 3, cat({cmd(10, 12), cmd(16, 12)}), {0}, 12},
      {"a length below the header", 3, cat({cmd(8, 8), cmd(6, 8)}), {0}, 8},
      {"bytes left that hold no command", 3, cat({cmd(8, 8), {3, 0}}), {0}, 8},
      {"network order: one command, the whole FIFO", 2, {5, 0, 4, 0x14, 0, 0, 0, 0, 0x12, 0x34, 0, 0}, {0}, -1},
      {"network order shorter than its head", 2, {5, 0, 4, 0x14}, {}, 0},
      {"an empty FIFO", 3, {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dsp_testing::Guarded g(c.fifo);
    auto size = static_cast<uint32_t>(g.size());
    GtlMsg m{c.msg_id, static_cast<uint16_t>(size), 1, 0, size, g.words()};
    GtlWalk walk(&m);
    std::vector<size_t> offsets;
    for (GtlMsg k; walk.next(&k);) {
      size_t at = static_cast<size_t>(reinterpret_cast<uint8_t*>(k.fifo) - g.data());
      offsets.push_back(at);
      EXPECT_EQ(k.fifo_len, size - at);
      EXPECT_LE(VMC_CmdSize(&k), k.fifo_len);
      // Every reader of a command, as far as any command could go.
      volatile uint32_t sum = VMC_CmdLength(&k) + VMC_CmdIndex(&k) + VMC_CmdClass(&k) + VMC_CmdType(&k);
      for (size_t i = 0; i < 130; i++) sum = sum + VMC_CmdWord(&k, i) + VMC_RxWord(&k, i);
      (void)sum;
    }
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(walk.truncated(), c.cut >= 0);
    if (c.cut >= 0) {
      EXPECT_EQ(walk.cut() - g.data(), c.cut);
      EXPECT_EQ(walk.cut_left(), size - static_cast<size_t>(c.cut));
    }
    EXPECT_FALSE(walk.next(&m)) << "the walk stays ended";

    // VMC_GetNextMsg steps the same way from the first command.
    GtlMsg cur = m;
    std::vector<size_t> stepped;
    if (!c.offsets.empty()) stepped.push_back(0);
    while (!c.offsets.empty() && VMC_GetNextMsg(&cur))
      stepped.push_back(static_cast<size_t>(reinterpret_cast<uint8_t*>(cur.fifo) - g.data()));
    EXPECT_EQ(stepped, c.offsets);
    if (c.offsets.empty()) {
      EXPECT_EQ(VMC_GetNextMsg(&cur), nullptr);
    }
  }
  EXPECT_EQ(VMC_GetNextMsg(nullptr), nullptr);
  GtlMsg none{};
  EXPECT_EQ(VMC_GetNextMsg(&none), nullptr);
  GtlWalk nothing(nullptr);
  EXPECT_FALSE(nothing.next(&none));
}

std::string dump(const GtlMsg& m, int tx) {
  testing::internal::CaptureStdout();
  VMC_DumpGTLMsg(&m, tx);
  printMessage(&m);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class GtlDump : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& t : aucSeverity_g) t = 6;
  }
};

TEST_F(GtlDump, TraceDumpsAndThePhyPoll) {
  uint16_t fifo[8] = {};
  GtlMsg m{};
  m.fifo = fifo;
  VMC_SetupCmdMsg(&m, 0xFFFF, 6, 0, 0x0013, 10);
  fifo[4] = 4;
  EXPECT_EQ(dump(m, 1), "");  // thresholds 6: nothing
  for (auto& t : aucSeverity_g) t = 1;
  EXPECT_EQ(dump(m, 1),
            "Fifo TX(12) 0x000a 0x0600 0x0013 0x0000 0x0004 0x0000 \n"
            "msg_id:0003, param1:000c, param2:ffff, param3:0000\n"
            "0xa 00 00 0x6 0x13 00 00 00 0x4 00 00 00 \n\n");
  EXPECT_EQ(dump(m, 0).rfind("Fifo RX(12) 0x000a 0x0600 0x0013 0x0000 0x0004 0x0000 \n\nmsg_id", 0), 0u);
  // The application's PHY poll is never dumped.
  fifo[2] = 0x9331;
  EXPECT_EQ(dump(m, 1).find("Fifo"), std::string::npos);
  // A received alert is dumped at the gateway's level 6.
  for (auto& t : aucSeverity_g) t = 6;
  fifo[1] = 0xC175;
  fifo[2] = 0;
  EXPECT_EQ(dump(m, 0), "RX :0x0003,0x000c,0xffff\nFifo(12) 0x000a 0xc175 0x0000 0x0000 0x0004 0x0000 \n");
  // At most 100 words and never past fifo_len.
  uint16_t big[200] = {};
  GtlMsg g{3, 400, 0, 0, 400, big};
  for (auto& t : aucSeverity_g) t = 3;
  std::string out = dump(g, 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 100);
}

}  // namespace
