// The simulated SLX chips as a host sees them through raw frames on
// /dev/ekora_spi, independent of the driver.
#include "board/sim/slx_chip.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "board/abi/ekora_spi.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"

namespace {

using Words = std::vector<uint16_t>;

// Each test builds an 8-port SLX board and talks to it in packed frames: the chip select, then
// words sent low byte first. Header 0x7E00 (write) or 0xBE00 (read) is combined with the register
// number, with bit 0 set for single registers and clear for the mailbox ports. Commands enter at
// 0x7E14, replies leave at 0xBE14 and events at 0xBE16, while the high bytes of registers 0x18 and
// 0x1A count the words waiting. Those words stay until read, so a test drains one step's leftovers
// before checking the next.
class SlxChipModel : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = bsp::dev_open(ekora_spi::kPath, O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    // Returns the clock to normal running even when a failed ASSERT ends the test that drives it
    // by hand.
    sim::clock_drive(false);
    bsp::dev_close(fd_);
  }

  ssize_t wr(uint8_t chip, const Words& w) {
    uint8_t f[ekora_spi::kFrameMax] = {chip};
    for (size_t i = 0; i < w.size(); i++) {
      f[1 + 2 * i] = static_cast<uint8_t>(w[i]);
      f[2 + 2 * i] = static_cast<uint8_t>(w[i] >> 8);
    }
    return bsp::dev_write(fd_, f, 1 + 2 * w.size());
  }
  void reg_wr(uint8_t chip, uint8_t reg, uint16_t v) { ASSERT_EQ(wr(chip, {static_cast<uint16_t>(0x7E00 | reg | 1), v}), 5); }
  // A read of n answer bytes; hdr 0 continues the last read.
  Words rd(uint8_t chip, uint16_t hdr, size_t n, uint8_t* frame_out = nullptr) {
    // The count passed is n + 1, yet the answer starts at f[2], over the header's high byte, and
    // ends at f[n + 1]: n = 2 passes 3 and fills f[2] and f[3]. n must be even, as bytes are
    // joined in pairs.
    uint8_t f[ekora_spi::kFrameMax] = {chip, static_cast<uint8_t>(hdr), static_cast<uint8_t>(hdr >> 8)};
    EXPECT_EQ(bsp::dev_read(fd_, f, n + 1), static_cast<ssize_t>(n + 1));
    if (frame_out) std::memcpy(frame_out, f, sizeof f);
    Words w;
    for (size_t i = 0; i + 1 < n + 1; i += 2) w.push_back(static_cast<uint16_t>(f[2 + i] | f[3 + i] << 8));
    return w;
  }
  uint16_t reg(uint8_t chip, uint8_t r) { return rd(chip, static_cast<uint16_t>(0xBE00 | r | 1), 2).at(0); }
  // Reads the outbox straight after the request without polling 0x18, so reply_words must match
  // the reply, its two header words included. The first header word holds the read bit and group
  // above the channel, the second the command number above the payload length in bytes: 0x8100,
  // 0x0006 asks for 3 words, so 5 come back.
  Words cmd_read(uint8_t chip, const Words& req, size_t reply_words) {
    Words w{0x7E14};
    w.insert(w.end(), req.begin(), req.end());
    wr(chip, w);
    return rd(chip, 0xBE14, reply_words * 2);
  }
  void start_fw(uint8_t chip) { reg_wr(chip, 0x06, 0x0002); }
  // Empties the event outbox, so a call whose result is dropped clears the start-up event before a
  // test compares exact event words.
  Words events(uint8_t chip) {
    unsigned n = reg(chip, 0x1A) >> 8;
    return n ? rd(chip, 0xBE16, 2 * n) : Words{};
  }

  // Constructed before SetUp opens the device. With two lines to a chip, 8 ports give chips 0 to
  // 3, so chip 4 is the first one absent.
  testing_board::BoardRoot board_{{{"board_type", "SLX"}, {"ports", "8"}, {"slx_hw_rev", "3"}}};
  int fd_ = -1;
};

TEST_F(SlxChipModel, AnswerLandsFromFrameByteTwoAndOneByteBeyondTheCount) {
  reg_wr(1, 0x08, 0x8001);
  uint8_t f[ekora_spi::kFrameMax];
  Words w = rd(1, 0xBE09, 2, f);
  EXPECT_EQ(w.at(0), 0x8001);
  EXPECT_EQ(f[2], 0x01);
  EXPECT_EQ(f[3], 0x80) << "the last answer byte lands at frame[len]";
  // A read whose answer would pass the 256-byte frame is refused.
  uint8_t big[ekora_spi::kFrameMax] = {1, 0x09, 0xBE};
  // With a count of 256 the last answer byte would land at frame[256], one past the end.
  EXPECT_EQ(bsp::dev_read(fd_, big, 256), -1);
  EXPECT_EQ(errno, EINVAL);
  // Chips that are not on the 8-line board, and chip selects past 15, read 0xFFFF.
  EXPECT_EQ(reg(4, 0x08), 0xFFFF);
  EXPECT_EQ(reg(16, 0x08), 0xFFFF);
  EXPECT_FALSE(sim::slx::chip(4).populated);
  EXPECT_EQ(reg(1, 0x20), 0x0010) << "fused and ready";
}

TEST_F(SlxChipModel, CommandMailboxRepliesSurplusTimeoutAndCommandErrors) {
  start_fw(0);
  events(0);
  // Ring configuration of line 1 written, then read back.
  Words ring{0x0101, 0x0512, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Words w{0x7E14};
  w.insert(w.end(), ring.begin(), ring.end());
  wr(0, w);
  EXPECT_EQ(reg(0, 0x18) >> 8, 0u) << "a write leaves nothing in the outbox";
  wr(0, {0x7E14, 0x8101, 0x0512});
  EXPECT_EQ(reg(0, 0x18), (11 << 8) | 64) << "11 reply words waiting, inbox free";
  Words reply = rd(0, 0xBE14, 22);
  EXPECT_EQ(reply, (Words{0x8101, 0x0512, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Revision (group 1 number 0): hardware 3, ROM firmware, device id, capabilities.
  EXPECT_EQ(cmd_read(0, {0x8100, 0x0006}, 5), (Words{0x8100, 0x0006, 3 << 10 | 0x010, 3203, 0x1BF}));

  sim::slx::set_fault(0, sim::slx::Fault::Surplus, true);
  wr(0, {0x7E14, 0x8100, 0x0006});
  EXPECT_EQ(reg(0, 0x18) >> 8, 6u) << "one word more than asked for";
  // Takes all six words, the surplus one too; a word left behind would spoil the zero count
  // expected under CobTimeout.
  rd(0, 0xBE14, 12);
  sim::slx::set_fault(0, sim::slx::Fault::Surplus, false);
  sim::slx::set_fault(0, sim::slx::Fault::CobTimeout, true);
  wr(0, {0x7E14, 0x8100, 0x0006});
  EXPECT_EQ(reg(0, 0x18) >> 8, 0u);
  sim::slx::set_fault(0, sim::slx::Fault::CobTimeout, false);

  // Group 9 does not exist: command-error event with the header.
  wr(0, {0x7E14, 0x0900, 0x0100});
  // The event has the same header form: 0x020A is number 2 with 10 bytes, or five words, the last
  // two being the refused command's header.
  EXPECT_EQ(events(0), (Words{0x0000, 0x020A, 0, 0x0002, 1, 0x0900, 0x0100}));
  // Mailbox reset: bit 0 reads 1 once, then 0; stuck when switched so.
  reg_wr(0, 0x1C, 1);
  EXPECT_EQ(reg(0, 0x1C) & 1, 1);
  EXPECT_EQ(reg(0, 0x1C) & 1, 0);
  sim::slx::set_fault(0, sim::slx::Fault::MbxResetStuck, true);
  EXPECT_EQ(reg(0, 0x1C) & 1, 1);
}

TEST_F(SlxChipModel, LongReadsContinueWithoutHeader) {
  start_fw(0);
  events(0);
  // Three events of 22 words make 66, read below as 32 + 32 + 2. Word 63, the last of the second
  // piece, belongs to the third event, hence 0x1102.
  for (int i = 0; i < 3; i++) sim::slx::push_event_words(0, Words(22, static_cast<uint16_t>(0x1100 + i)));
  ASSERT_EQ(reg(0, 0x1A) >> 8, 66u);
  Words a = rd(0, 0xBE16, 64), b = rd(0, 0, 64), c = rd(0, 0, 4);
  EXPECT_EQ(a.front(), 0x1100);
  EXPECT_EQ(b.back(), 0x1102);
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(reg(0, 0x1A), 0);
  auto fr = sim::slx::frames(0);
  ASSERT_GE(fr.size(), 4u);
  size_t k = fr.size() - 4;  // the three pieces, then the fill read
  EXPECT_TRUE(fr[k].header);
  EXPECT_FALSE(fr[k + 1].header);
  EXPECT_FALSE(fr[k + 2].header);
  // A continuation carries no register number, so the chip has to keep the one from the last
  // header.
  EXPECT_EQ(fr[k + 1].reg, 0x16);
}

// A synthetic image as the loader knows it.
std::vector<uint8_t> image(size_t n, uint16_t rev) {
  // Magic text in bytes 0-15, then big-endian size and revision, and a big-endian CRC-32 in the
  // last four bytes. The CRC covers everything before it, so it is computed last. n must be at
  // least 26 to keep it clear of the revision.
  std::vector<uint8_t> v(n, 0x5C);
  std::memcpy(v.data(), "SLX-SYNTHETIC-FW", 16);
  v[16] = static_cast<uint8_t>(n >> 24), v[17] = static_cast<uint8_t>(n >> 16);
  v[18] = static_cast<uint8_t>(n >> 8), v[19] = static_cast<uint8_t>(n);
  v[20] = static_cast<uint8_t>(rev >> 8), v[21] = static_cast<uint8_t>(rev);
  uint32_t c = static_cast<uint32_t>(::crc32(0L, v.data(), static_cast<uInt>(n - 4)));
  for (int i = 0; i < 4; i++) v[n - 4 + i] = static_cast<uint8_t>(c >> (24 - 8 * i));
  return v;
}

TEST_F(SlxChipModel, ImageDownloadNeedsTheSwappedWordOrder) {
  struct Case {
    bool swapped;
    uint8_t status;
  } cases[] = {{true, 4}, {false, 8}};
  // Both cases use chip 2, so the second also shows that a running chip can go back to receiving
  // and count its pieces afresh.
  for (const auto& cs : cases) {
    auto img = image(2288, 0x0021);
    reg_wr(2, 0x20, 3);
    reg_wr(2, 0x06, 0x0080);
    EXPECT_EQ(reg(2, 0x24) >> 4 & 0xF, 2) << "receiving";
    // 2288 bytes make 35 full pieces of 64 and one of 48, the 36 expected below. The inner loop
    // takes four bytes at a time, so the image size must be a multiple of 4.
    for (size_t off = 0; off < img.size(); off += 64) {
      Words w{0x7E14};
      for (size_t i = off; i < off + 64 && i < img.size(); i += 4) {
        // Words are built high byte first, then each pair is exchanged: "SLX-" gives 0x534C and
        // 0x582D, and the chip accepts it sent as 0x582D, 0x534C.
        uint16_t w01 = static_cast<uint16_t>(img[i] << 8 | img[i + 1]), w23 = static_cast<uint16_t>(img[i + 2] << 8 | img[i + 3]);
        if (cs.swapped) {
          w.push_back(w23), w.push_back(w01);
        } else {
          w.push_back(w01), w.push_back(w23);
        }
      }
      wr(2, w);
    }
    EXPECT_EQ(reg(2, 0x24) >> 4 & 0xF, cs.status) << cs.swapped;
    auto c = sim::slx::chip(2);
    EXPECT_EQ(c.image_pieces, 36u);
    EXPECT_EQ(c.image_valid, cs.swapped);
    if (cs.swapped) {
      EXPECT_EQ(c.image, img);
      reg_wr(2, 0x20, 0);
      // The image's revision is already in force here, before start_fw starts it.
      EXPECT_EQ(cmd_read(2, {0x8100, 0x0006}, 5).at(2), 3 << 10 | 0x021) << "revision of the image";
      start_fw(2);
      EXPECT_EQ(events(2), (Words{0, 0x0206, 0, 0x0004, 0})) << "start-up event";
      EXPECT_EQ(sim::slx::chip(2).state, sim::slx::State::Running);
    }
  }
}

TEST_F(SlxChipModel, HookLineModesAndTheLineTest) {
  sim::clock_drive(true);
  // Moves to a whole second, so the time stamps computed from t0 have no fraction of a millisecond
  // to round.
  sim::clock_advance_ns(1'000'000'000ull - bsp::mono_ns() % 1'000'000'000ull);
  auto t0 = static_cast<uint16_t>(bsp::mono_ns() / 1000000u);  // chip time stamps are milliseconds
  // Wraps at 16 bits just as the chip's stamps do, so the sums hold wherever t0 falls.
  auto at = [t0](unsigned ms) { return static_cast<uint16_t>(t0 + ms); };
  start_fw(3);
  events(3);
  sim::slx::hook(6, true);
  EXPECT_TRUE(events(3).empty()) << "line events not enabled, line disabled";
  wr(3, {0x7E14, 0x0600, 0x0F02, 0x025C});  // events of line 0 on
  wr(3, {0x7E14, 0x0100, 0x0702, 0x0002});  // standby
  EXPECT_EQ(events(3), (Words{0, 0x0104, at(0), 0x0002})) << "the off-hook handset, told at power-up";
  EXPECT_EQ(sim::slx::chip(3).line[0].mode_word & 0xF, 3) << "off-hook leaves standby";
  // A flash: on-hook 300 ms, then off-hook again, each stamped with its own time.
  sim::slx::hook_sequence(6, {100, 300});
  sim::clock_advance_ns(500'000'000ull);
  EXPECT_EQ(events(3), (Words{0, 0x0104, at(100), 0x0001, 0, 0x0104, at(400), 0x0002}));
  // GR-909 of tests 1, 2 and 3 (line-test bits 4, 3, 2), test 2 failing.
  sim::slx::gr909_outcome(6, 0x02);
  wr(3, {0x7E14, 0x0100, 0x081A, 0x001C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Mode 7 starts the tests selected by the command before it, so the two writes must keep this
  // order.
  wr(3, {0x7E14, 0x0100, 0x0702, 0x0007});
  EXPECT_EQ(cmd_read(3, {0x8100, 0x091C}, 16).at(2) & 0x0010, 0x0010) << "not ready while it runs";
  sim::clock_advance_ns(300'000'000ull);
  EXPECT_EQ(events(3), (Words{0, 0x0104, at(800), 0x0100})) << "test end";
  EXPECT_EQ(sim::slx::chip(3).line[0].mode_word & 0xF, 0);
  Words res = cmd_read(3, {0x8100, 0x091C}, 16);
  // Results run down from bit 15 for test 1: 0xE000 marks tests 1 to 3, and 0xA000 in the next
  // word leaves out test 2, failed by mask 0x02.
  EXPECT_EQ(res.at(2), 0xE000) << "tests 1-3 valid (ExtLT layout)";
  EXPECT_EQ(res.at(3), 0xA000) << "test 2 failed";
  // Without ExtLT the valid/passed words come first, the values by selector.
  sim::slx::set_identity(3, 2, 0x010, 3203, 0x01F);
  res = cmd_read(3, {0x8100, 0x0910, 0x0008}, 8 + 2);
  EXPECT_EQ(res.at(2), 0xE000);
  EXPECT_EQ(res.at(4), 0x1002) << "first value of tests 1 and 2";
  // Ground fault with power down configured (basic DC word 2 bit 3).
  wr(3, {0x7E14, 0x0100, 0x0418, 0, 0, 0x0008, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  wr(3, {0x7E14, 0x0100, 0x0702, 0x0003});
  sim::slx::line_fault(6, 'f');
  EXPECT_EQ(events(3).back(), 0x0080);
  EXPECT_EQ(sim::slx::chip(3).line[0].mode_word & 0xF, 0) << "powered down";
}

TEST_F(SlxChipModel, ControlSocketCommands) {
  EXPECT_EQ(sim::run_ctl("slx fault 1 dead on"), "ok\n");
  EXPECT_EQ(reg(1, 0x20), 0xFFFF);
  EXPECT_EQ(sim::run_ctl("slx fault 1 dead off"), "ok\n");
  EXPECT_EQ(sim::run_ctl("slx fault 1 xfer_fail on"), "ok\n");
  // The bytes form header 0xBE21, a read of register 0x20. It is sent by hand because rd expects
  // the transfer to succeed.
  uint8_t f[ekora_spi::kFrameMax] = {1, 0x21, 0xBE};
  EXPECT_EQ(bsp::dev_read(fd_, f, 3), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(sim::run_ctl("slx fault 1 bogus on"), "error: unknown fault\n");
  EXPECT_EQ(sim::run_ctl("slx hw 0 0x0a02"), "ok\n");
  EXPECT_EQ(reg(0, 0x10) & 1, 1);
  // Bits written as 1 are cleared, so writing back the value raised leaves zero.
  reg_wr(0, 0x12, 0x0a02);
  EXPECT_EQ(reg(0, 0x12), 0) << "written back, acknowledged";
  std::string st = sim::run_ctl("slx 0");
  EXPECT_NE(st.find("chip 0: rom hw 3"), std::string::npos) << st;
  EXPECT_NE(st.find("line 1: mode 0"), std::string::npos) << st;
  EXPECT_EQ(sim::run_ctl("slx nonsense"), "error: bad slx command\n");
}

}  // namespace
