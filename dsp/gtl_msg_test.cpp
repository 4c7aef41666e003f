// GTL messages: rounding, the single-command set-up, the walk over a
// multi-command FIFO and the trace dumps.
#include "dsp/gtl_msg.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/bytes.h"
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
}

// Commands of the given lengths back to back, with the 4-byte terminator.
GtlMsg multi(uint16_t* fifo, size_t cap, std::initializer_list<uint8_t> lens) {
  bytes::Writer w(fifo, cap * 2);
  uint32_t total = 0;
  for (uint8_t l : lens) {
    w.le16(l).le16(0x0200).le16(0x8000 + l).fill(0, VMC_RoundLen(l) - 6);
    total += VMC_RoundLen(l);
  }
  w.fill(0, 4);
  total += 4;
  return GtlMsg{3, static_cast<uint16_t>(total), 1, 0, total, fifo};
}

TEST(GtlMsg, WalkVisitsEveryCommandAndStopsAtTheTerminator) {
  uint16_t fifo[64] = {};
  GtlMsg m = multi(fifo, 64, {10, 16, 14});
  GtlMsg cur = m;
  std::vector<size_t> offsets = {0};
  while (VMC_GetNextMsg(&cur))
    offsets.push_back(reinterpret_cast<uint8_t*>(cur.fifo) - reinterpret_cast<uint8_t*>(fifo));
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 12, 28}));

  // A length running past the bytes left ends the walk.
  uint16_t bad[16] = {};
  GtlMsg b = multi(bad, 16, {10});
  reinterpret_cast<uint8_t*>(bad)[0] = 200;
  GtlMsg c = b;
  EXPECT_EQ(VMC_GetNextMsg(&c), nullptr);
  // A zero length byte before the end (a reply whose odd length is padded
  // other than the walk steps lands it on padding): the walk ends there
  // instead of standing still on it.
  uint16_t zero[16] = {};
  GtlMsg z = multi(zero, 16, {8, 8, 8});
  reinterpret_cast<uint8_t*>(zero)[8] = 0;
  GtlMsg zc = z;
  ASSERT_NE(VMC_GetNextMsg(&zc), nullptr);
  EXPECT_EQ(VMC_GetNextMsg(&zc), nullptr);
  EXPECT_EQ(VMC_GetNextMsg(nullptr), nullptr);
  GtlMsg none{};
  EXPECT_EQ(VMC_GetNextMsg(&none), nullptr);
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
