// Host-register access, the command mailboxes and the event mailbox of the
// SLX driver against the simulated chips.
#include <vector>

#include "line/drv_slx/testing/slx_fixture.h"

namespace {

using slx_test::SlxDriverTest;
using sim::slx::Fault;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class SlxLowLevel : public SlxDriverTest {};

TEST_F(SlxLowLevel, RegisterTransfersAreCutInPiecesWithOneHeader) {
  struct Case {
    const char* what;
    bool write;
    uint8_t reg;
    unsigned bytes;
    // The command byte, 0xBE for reads or 0x7E for writes, followed by the address byte. It shows
    // where the low address bit is set: 0x10 becomes 0x11, while mailbox ports 0x14 and 0x16 stay
    // as they are.
    uint16_t hdr;
    std::vector<size_t> piece_words;  // data words per frame, header in the first only
  } cases[] = {
      {"one register read", false, 0x10, 2, 0xBE11, {1}},
      {"mailbox fill register", false, 0x18, 2, 0xBE19, {1}},
      {"one register write", true, 0x08, 2, 0x7E09, {1}},
      {"130-byte outbox read", false, 0x14, 130, 0xBE14, {32, 32, 1}},
      {"event mailbox read", false, 0x16, 4, 0xBE16, {2}},
      {"68-byte burst write", true, 0x28, 68, 0x7E29, {32, 2}},
  };
  SLX_DEVICE* d = prepare(1);
  for (const auto& c : cases) {
    // Cleared for each case, so the frames counted below belong to this transfer alone.
    sim::slx::clear_log(1);
    uint16_t buf[80] = {};
    // Each word differs, so a swapped or repeated piece would show. The 160 bytes cover the
    // longest case, 130.
    for (int i = 0; i < 80; i++) buf[i] = static_cast<uint16_t>(0x0100 + i);
    int r = c.write ? slx_write_spi(d, c.reg, buf, c.bytes) : slx_read_spi(d, c.reg, buf, c.bytes);
    EXPECT_EQ(r, 0) << c.what;
    auto fr = sim::slx::frames(1);
    ASSERT_EQ(fr.size(), c.piece_words.size()) << c.what;
    for (size_t i = 0; i < fr.size(); i++) {
      EXPECT_EQ(fr[i].write, c.write) << c.what;
      EXPECT_EQ(fr[i].header, i == 0) << c.what << " piece " << i;
      EXPECT_EQ(fr[i].words.size(), c.piece_words[i]) << c.what << " piece " << i;
    }
    EXPECT_EQ(fr[0].hdr, c.hdr) << c.what;
    if (c.write) {
      // For 68 bytes the last word is number 33, or 0x0121, and it sits in the second piece.
      // Seeing it there proves that the source offset moves on between pieces.
      EXPECT_EQ(fr.back().words.back(), 0x0100 + c.bytes / 2 - 1) << c.what << ": words in order";
    }
  }
  // Registers lie two addresses apart, so the 34th word of the burst that started at 0x28 lands at
  // 0x6A.
  EXPECT_EQ(sim::slx::chip(1).regs.at(0x28 + 2 * 33), 0x0121) << "burst stepped through the registers";
}

TEST_F(SlxLowLevel, OddLengthWriteIsRefusedAndNothingIsSent) {
  SLX_DEVICE* d = prepare(0);
  sim::slx::clear_log(0);
  uint16_t w[2] = {0x1234, 0x5678};
  // Three bytes are one and a half words. The refusal comes before the first piece, so no frame at
  // all may be logged.
  EXPECT_EQ(slx_write_spi(d, 0x28, w, 3), -1);
  EXPECT_TRUE(sim::slx::frames(0).empty());
  EXPECT_TRUE(printed("odd length 3 refused"));
  uint16_t cmd[3];
  // The same rule reached through a command: 4 header bytes and 1 payload byte make 5.
  // slx_write_spi turns that down, and SLX_CmdWrite returns it as its own write error.
  SLX_CmdHdrSet(cmd, 0, 6, 14, 1);  // a payload of one byte
  EXPECT_EQ(SLX_CmdWrite(d, cmd), SLX_statusCmdWrErr);
  EXPECT_EQ(sim::slx::chip(0).odd_frames, 0u);
}

TEST_F(SlxLowLevel, InboxCacheSparesTheRegisterRead) {
  SLX_DEVICE* d = prepare(0);
  sim::slx::clear_log(0);
  // Set by hand so that the first request fits the cache and the second, with 4 left, does not.
  d->nMbxCachedCbiLen = 10;
  EXPECT_EQ(Wait_CIB_Space(d, 6), 0);
  EXPECT_EQ(d->nMbxCachedCbiLen, 4);
  EXPECT_TRUE(sim::slx::frames(0).empty());
  EXPECT_EQ(Wait_CIB_Space(d, 6), 0) << "refreshed from the chip";
  // The simulated inbox reports 64 free words, which is 128 bytes, and the request is taken from
  // the fresh value and not from the old 4.
  EXPECT_EQ(d->nMbxCachedCbiLen, 128 - 6);
  EXPECT_EQ(sim::slx::frames(0).size(), 1u);
}

// A chip that answers 0xFFFF everywhere is an access failure for every
// operation that reads a fill register, never free space or a full mailbox.
TEST_F(SlxLowLevel, DeadChipReadingFFFFIsAnAccessFailure) {
  SLX_DEVICE* d = prepare(2);
  sim::slx::set_fault(2, Fault::Dead, true);
  // A nonzero start value, so the 0 expected afterwards must come from the failure path.
  uint8_t cnt = 6;
  EXPECT_EQ(Wait_COB_Data(d, &cnt), SLX_statusRegAccessErr);
  EXPECT_EQ(cnt, 0);
  EXPECT_TRUE(printed("SLX2: Wait_COB_Data >>> errmsg: Access to chip registers failed. err=28738"));
  EXPECT_EQ(d->lastEvent.nEventId, SLX_EVENT_ERR_DEV);
  EXPECT_EQ(d->lastEvent.nData, SLX_statusRegAccessErr);
  EXPECT_EQ(d->lastEvent.pErr, nullptr) << "the detail record is gone after the dispatch";

  // Empties the cache to force a register read; with enough bytes cached the call would succeed
  // without touching the dead chip.
  d->nMbxCachedCbiLen = 0;
  EXPECT_EQ(Wait_CIB_Space(d, 6), SLX_statusRegAccessErr);
  uint16_t cmd[3];
  SLX_CmdHdrSet(cmd, 0, 6, 14, 2);
  cmd[2] = 0;
  // The access error from the space check comes back as the command's own write error.
  EXPECT_EQ(SLX_CmdWrite(d, cmd), SLX_statusCmdWrErr);
  uint16_t ev[32];
  // Has to be set again, because the outbox check above left 0 in it.
  cnt = 64;
  EXPECT_EQ(SLX_EvtRead(d, ev, &cnt), SLX_statusEvtRdErr);
  uint8_t size = 0;
  EXPECT_EQ(SLX_TEL_LL_GetCmdMbxSize(d, &size), -1);
  // This function puts 0xFFFF in the event where the others put a status code.
  EXPECT_EQ(d->lastEvent.nData, 0xFFFFu);
  EXPECT_EQ(SLX_MbxReset(d), SLX_statusRegAccessErr) << "its bit reads 1 for good: the poll gives up";
}

TEST_F(SlxLowLevel, ReplyOfExactLengthAndReplyWithSurplusWord) {
  SLX_DEVICE* d = prepare(0);
  uint16_t cmd[2 + 3], dst[8] = {};
  SLX_CmdHdrSet(cmd, 0, 1, 0, 6);
  ASSERT_EQ(SLX_CmdRead(d, cmd, dst), 0);
  // The request header 0x0100 comes back with the read bit set.
  EXPECT_EQ(dst[0], 0x8100);
  EXPECT_EQ(dst[1], 0x0006);
  EXPECT_EQ(dst[3], 3203) << "device id";
  // A payload of 6 bytes plus the header fills dst[0] to dst[4], so dst[5] must still be zero.
  EXPECT_EQ(dst[5], 0) << "nothing past the reply";

  // The chip now appends one word, so 12 bytes wait where 10 are wanted.
  sim::slx::set_fault(0, Fault::Surplus, true);
  std::memset(dst, 0, sizeof dst);
  SLX_CmdHdrSet(cmd, 0, 1, 0, 6);
  EXPECT_EQ(SLX_CmdRead(d, cmd, dst), SLX_statusCmdObRdErr);
  EXPECT_TRUE(printed("SLX0: more data in command outbox(12) than requested(10)\n"));
  EXPECT_TRUE(printed("SLX0: more data in command outbox(12) than requested(10) >>>>> SLX_statusCmdObRdErr!!!\n"));
  EXPECT_EQ(dst[3], 3203);
  EXPECT_EQ(dst[5], 0) << "the surplus word is dropped";
  // An emptied outbox matters for the next command: a leftover word would become the start of its
  // reply.
  EXPECT_EQ(sim::slx::chip(0).outbox_words, 0u) << "and the outbox left empty";
  sim::slx::set_fault(0, Fault::Surplus, false);
  SLX_CmdHdrSet(cmd, 0, 1, 0, 6);
  // Works because the request is completely sent before the reply is stored. cmd has five words,
  // exactly the 10 bytes of the reply.
  EXPECT_EQ(SLX_CmdRead(d, cmd, cmd), 0) << "the next read is clean; the destination may be the command";
  EXPECT_EQ(cmd[3], 3203);
}

TEST_F(SlxLowLevel, OutboxTimeoutResetsTheMailboxes) {
  SLX_DEVICE* d = prepare(0);
  sim::slx::set_fault(0, Fault::CobTimeout, true);
  uint16_t cmd[2 + 3], dst[8];
  SLX_CmdHdrSet(cmd, 0, 1, 0, 6);
  EXPECT_EQ(SLX_CmdRead(d, cmd, dst), SLX_statusCmdObRdErr);
  // The wanted size is 10, from 4 header and 6 payload bytes, and the fill stays 0 until the polls
  // run out.
  EXPECT_TRUE(printed("Timeout while waiting for data in outbox. err=24605, nCmdOutSize=0, *pCount=10"));
  EXPECT_TRUE(printed("SLX0: requested read command data not available!!! err=24605, nRdCount=10"));
  EXPECT_EQ(sim::slx::chip(0).mbx_resets, 1u);
  // Several layers report in turn and the outermost is last, so its code is the one left in the
  // slot, not the timeout's.
  EXPECT_EQ(d->lastEvent.nData, SLX_statusCmdObRdErr);
  // With the reset bit stuck as well the read still ends.
  sim::slx::set_fault(0, Fault::MbxResetStuck, true);
  SLX_CmdHdrSet(cmd, 0, 1, 0, 6);
  EXPECT_EQ(SLX_CmdRead(d, cmd, dst), SLX_statusCmdObRdErr);
  EXPECT_TRUE(printed("SLX0: mailbox reset did not complete"));
}

TEST_F(SlxLowLevel, TransferFailureIsReportedAndDoesNotFailLaterCommands) {
  SLX_DEVICE* d = prepare(1);
  uint16_t cmd[3];
  SLX_CmdHdrSet(cmd, 1, 6, 14, 2);
  cmd[2] = 0x0000;
  // With 100 bytes cached the space check needs no register read and so cannot be the step that
  // fails.
  d->nMbxCachedCbiLen = 100;  // the write itself is what fails
  sim::slx::set_fault(1, Fault::XferFail, true);
  EXPECT_EQ(SLX_CmdWrite(d, cmd), SLX_statusCmdWrErr);
  EXPECT_EQ(d->nErrorCode, SLX_statusHostAccessErr);
  EXPECT_TRUE(printed("SLX1: error on host register access"));
  EXPECT_EQ(d->lastEvent.nData, SLX_statusCmdWrErr);
  uint16_t v = 0;
  EXPECT_EQ(SLX_RegRead(d, 0x20, &v), -1) << "a failed read is reported too";
  sim::slx::set_fault(1, Fault::XferFail, false);
  SLX_CmdHdrSet(cmd, 1, 6, 14, 2);
  // Differs from the failed command's 0x0000, so the value checked in the chip can only come from
  // this write.
  cmd[2] = 0x1234;
  EXPECT_EQ(SLX_CmdWrite(d, cmd), 0) << "the recorded error does not fail the next command";
  // The simulated chip files the payload under command 14 and channel 1, the values given to
  // SLX_CmdHdrSet.
  EXPECT_EQ(sim::slx::chip(1).dev.at({14, 1}), std::vector<uint16_t>{0x1234});
}

TEST_F(SlxLowLevel, FullInboxGivesUpAfterItsRetry) {
  SLX_DEVICE* d = prepare(0);
  sim::slx::set_fault(0, Fault::InboxFull, true);
  uint16_t cmd[3];
  SLX_CmdHdrSet(cmd, 0, 6, 13, 2);
  cmd[2] = 0;
  EXPECT_EQ(SLX_CmdWrite(d, cmd), SLX_statusCmdWrErr);
  // The 6 bytes are the header plus one payload word. The line is printed after the reset and
  // refresh, so the 0 is the chip's answer at that point.
  EXPECT_TRUE(printed("Wait_CIB_Space() : [SLX0] Retry!!! pDev->nMbxCachedCbiLen=0, nCount=6"));
  EXPECT_TRUE(printed("errmsg: Not enough inbox space for writing command."));
  // The dump covers the whole command: two header words, where 0x0D02 holds command 13 and length
  // 2, then the payload.
  EXPECT_TRUE(printed("SLX0: not enough space in command inbox for following command:\n0 : 0x0600\n1 : 0x0D02\n2 : 0x0000\n"));
  EXPECT_EQ(sim::slx::chip(0).mbx_resets, 1u);
}

// Messages of 3 words each (payload one word), as the decoder walks them.
std::vector<std::vector<uint16_t>> drain(SLX_DEVICE* d, int* status) {
  std::vector<std::vector<uint16_t>> msgs;
  // Bounds the loop, so a mailbox that never reports empty ends with status -2 and not in a hang.
  for (int guard = 0; guard < 64; guard++) {
    uint16_t buf[SLX_EVT_PIECE / 2];
    uint8_t cnt = SLX_EVT_PIECE;
    int r = SLX_EvtRead(d, buf, &cnt);
    // Any nonzero status ends the drain, the normal empty status included. A read that returns 0
    // with no bytes goes on, as happens when a long message is dropped.
    if (r) {
      *status = r;
      return msgs;
    }
    // len is in bytes and the pointers step in words, hence the division. The words are copied
    // because buf is reused by the next read.
    slx_evt_walk(buf, cnt, [&](const uint16_t* m, unsigned len) { msgs.emplace_back(m, m + len / 2); });
  }
  *status = -2;
  return msgs;
}

TEST_F(SlxLowLevel, OverfullEventMailboxDrainsInPiecesWithWholeMessages) {
  SLX_DEVICE* d = prepare(3);
  int st = 0;
  EXPECT_TRUE(drain(d, &st).empty());
  EXPECT_EQ(st, SLX_statusEvtMbxEmpty);
  EXPECT_EQ(d->lastEvent.nEventId, 0u) << "an empty mailbox is no error";

  // Eleven messages of 6 bytes make 66, just over one read. The first read delivers ten and
  // carries 4 bytes; the second fetches the last 2 and completes the eleventh. The numbered last
  // words reveal a lost or reordered message.
  for (uint16_t i = 0; i < 11; i++) sim::slx::push_event_words(3, {0, 0x0402, static_cast<uint16_t>(0xA000 + i)});
  ASSERT_EQ(sim::slx::chip(3).event_words, 33u);
  auto msgs = drain(d, &st);
  EXPECT_EQ(st, SLX_statusEvtMbxEmpty);
  ASSERT_EQ(msgs.size(), 11u) << "33 words: 64 bytes, then the rest with the message cut between them";
  for (uint16_t i = 0; i < 11; i++) EXPECT_EQ(msgs[i], (std::vector<uint16_t>{0, 0x0402, static_cast<uint16_t>(0xA000 + i)}));
  EXPECT_EQ(sim::slx::chip(3).event_words, 0u);

  // A message longer than a read is dropped; those around it pass.
  sim::slx::push_event_words(3, {1, 0x0102, 0x0001});
  // The length byte 0x46 is 70 bytes, or 35 payload words, so with its header the message is 74
  // bytes.
  std::vector<uint16_t> big{0, 0x0246};
  big.resize(2 + 35, 0x7777);
  sim::slx::push_event_words(3, big);
  sim::slx::push_event_words(3, {1, 0x0102, 0x0002});
  // 86 bytes wait. The first read delivers the leading message and carries 58 bytes of the long
  // one; the second adds 6, finds 64 bytes without an end and drops them; the third skips the last
  // 10 and delivers the trailing message.
  msgs = drain(d, &st);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0][2], 0x0001);
  EXPECT_EQ(msgs[1][2], 0x0002);
  EXPECT_TRUE(printed("SLX3: event message of 74 bytes dropped"));
}

TEST_F(SlxLowLevel, EventSlotKeepsTheLastEventAndErrorDetails) {
  SLX_DEVICE* d = prepare(0);
  SlxEvent a{}, b{};
  a.nEventId = 0x20000008, a.nCh = 1, a.nModule = 1;
  // Differs from the first event in id and channel, so the checks show that it replaced the first
  // one.
  b.nEventId = 0x20000007, b.nCh = 2, b.nModule = 1, b.nData = 0xFFFF;
  SLX_TEL_Event_Dispatch(d, &a);
  SLX_TEL_Event_Dispatch(d, &b);
  EXPECT_EQ(d->lastEvent.nEventId, 0x20000007u);
  EXPECT_EQ(d->lastEvent.nCh, 2);
  EXPECT_FALSE(printed("SLX_Event")) << "no trace without the SPI trace switch";
  // The trace line needs both the switch and the print level; the events above were sent with the
  // switch off.
  slx_link::trace_on = 1;
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_NORMAL;
  // Array index 1 is channel 2, as the trace line below shows.
  SLX_ChErrorEvent(&d->pChannel[1], 0x6023, 42, "a/b/slx_ll.cpp", nullptr);
  slx_link::trace_on = 0;
  EXPECT_TRUE(printed("SLX_Event(dev:0,ch:2) : id = 0xf1000002, mod = 0x00 \r\n"));

  struct {
    const char* path;
    const char* base;
  } paths[] = {{"line/drv_slx/src/slx_ll.cpp", "slx_ll.cpp"},
               {"C:\\src\\slx.c", "slx.c"},
               {"plain.cpp", "plain.cpp"},
               {"/x/a_very_long_source_name.cpp", "a_very_long_source_"}};
  for (const auto& p : paths) {
    char b20[20];
    // Filled with x so that a missing terminator would make the comparison fail. The longest name
    // is cut to 19 characters, which uses the buffer to its last byte.
    std::memset(b20, 'x', sizeof b20);
    SLX_StripPathCpy(b20, p.path);
    EXPECT_STREQ(b20, p.base);
  }
}

TEST_F(SlxLowLevel, WordAndByteCopies) {
  const uint16_t w[3] = {0x1234, 0x5678, 0x9ABC};
  uint8_t b[5];
  // Starts in the middle of the first word and ends on the last byte of the third.
  slx_cpw2b(b, w, 1, 5);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 5), (std::vector<uint8_t>{0x34, 0x56, 0x78, 0x9A, 0xBC}));
  // Preset to ones, so the zero low half of 0x9A00 must have been written by the copy.
  uint16_t o[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  const uint8_t src[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  SLX_cpb2w(o, src, 5);
  EXPECT_EQ(std::vector<uint16_t>(o, o + 3), (std::vector<uint16_t>{0x1234, 0x5678, 0x9A00}));
}

}  // namespace
