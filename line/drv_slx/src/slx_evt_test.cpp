// SLX event poll against the simulated chips: the fill-register and
// hardware-status paths, the line-event decoder's events and marks, hook
// discarding, the system events (start-up, firmware watchdog, command
// error) and a full mailbox drained in one poll.
#include <string>
#include <vector>

#include "line/drv_slx/testing/slx_fixture.h"

namespace {

using slx_test::SlxDriverTest;

// Each test stages a condition on a simulated chip (a register value, a fault, or words queued in
// the event mailbox), runs SLX_interrupt_handler and checks what the poll left behind. Results are
// read from the device's lastEvent, which keeps just the latest event, from the channel's hook and
// ground-fault state, and from the simulator's frame log. Where the order of several events
// matters, dispatched() recovers it from the trace output. Tests that lower the print level put it
// back to SLXOS_PRN_HIGH afterwards.
class SlxEvt : public SlxDriverTest {
 protected:
  // Event ids in the order they were dispatched during f().
  template <class F>
  std::vector<uint32_t> dispatched(F f) {
    // The ids are taken from the trace text, so tracing and the print level must both be opened
    // before f() runs, and older output dropped so that it is not counted.
    slx_link::trace_on = 1;
    SLXOS_PrnUsrModule_SLX = SLXOS_PRN_NORMAL;
    slx_test::out().clear();
    f();
    slx_link::trace_on = 0;
    SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;
    std::vector<uint32_t> ids;
    const std::string& s = slx_test::out();
    // The search text is 7 characters long and the id is the 8 hex digits after it: "id =
    // 0xF4000001" gives 0xF4000001.
    for (size_t at = s.find("id = 0x"); at != std::string::npos; at = s.find("id = 0x", at + 1))
      ids.push_back(static_cast<uint32_t>(std::stoul(s.substr(at + 7, 8), nullptr, 16)));
    return ids;
  }
};

TEST_F(SlxEvt, FillRegisterZeroOrDeadEndsThePoll) {
  for (auto f : {sim::slx::Fault::InboxFull, sim::slx::Fault::Dead}) {
    SLX_DEVICE* d = up(1);
    // A pending hardware-status bit gives the poll something to find, so stopping early is visible
    // as the lack of any frame after the fill-register read.
    sim::slx::hw_status(1, 0x0001);
    sim::slx::set_fault(1, f, true);
    sim::slx::clear_log(1);
    EXPECT_EQ(SLX_interrupt_handler(d), 1);
    EXPECT_EQ(d->lastEvent.nEventId, SLX_EVENT_MBX_LEN);
    auto fr = sim::slx::frames(1);  // a dead chip takes no frame at all
    ASSERT_EQ(fr.size(), f == sim::slx::Fault::Dead ? 0u : 1u) << "no further register access";
    if (!fr.empty()) {
      EXPECT_EQ(fr[0].reg, SLX_HOST_LEN_CB);
    }
    sim::slx::set_fault(1, f, false);
  }
  SLX_DEVICE* d = up(1);
  // A failed transfer is told apart from a fill register that reads zero: the poll returns 0 here,
  // not 1, and prints the length as 0x0000.
  sim::slx::set_fault(1, sim::slx::Fault::XferFail, true);
  EXPECT_EQ(SLX_interrupt_handler(d), 0);
  EXPECT_TRUE(printed("SLX_interrupt_handler() : SLX_HOST_LEN_CB : nRegCBLen=0x0000 > ERROR!!!"));
  sim::slx::set_fault(1, sim::slx::Fault::XferFail, false);
}

// 0x0A02 has bits 11, 9 and 1 set. The expected ids belong to bits 11, 1 and 9 in that order, so
// dispatch follows neither rising nor falling bit numbers.
TEST_F(SlxEvt, HardwareStatusBitsInTheirOrderAndWrittenBack) {
  SLX_DEVICE* d = up(2);
  // Taking the start-up message now leaves the mailbox empty, which is why the next poll can be
  // expected to return 0.
  SLX_interrupt_handler(d);  // the start-up event
  sim::slx::hw_status(2, 0x0A02);
  sim::slx::clear_log(2);
  auto ids = dispatched([&] { EXPECT_EQ(SLX_interrupt_handler(d), 0) << "no mailbox work"; });
  EXPECT_EQ(ids, (std::vector<uint32_t>{0xF4000001, 0xF4000002, 0xF4000003}));
  EXPECT_EQ(d->lastEvent.nEventId, 0xF4000003u);
  bool wrote = false;
  // The loop keeps the verdict of the last write to the register, so a later write of another
  // value would fail the test.
  for (const auto& f : sim::slx::frames(2))
    if (f.write && f.reg == SLX_HOST_HW_STAT) wrote = f.words == std::vector<uint16_t>{0x0A02};
  EXPECT_TRUE(wrote);
  EXPECT_EQ(sim::slx::chip(2).hw_status, 0);
}

// Some bits hide others: 0x0820 (bits 11 and 5) reports just the bit 5 event, and 0xA000 (bits 15
// and 13) just the bit 15 event. Independent bits are all reported in a fixed order: 0x0561 holds
// bits 10, 8, 6, 5 and 0 and yields the events of bits 6, 5, 0, 8 and 10.
TEST_F(SlxEvt, LineStatusBitsToEventsAndMarks) {
  struct Case {
    uint16_t status;
    std::vector<uint32_t> ids;
    uint32_t hook;  // the channel's last hook event
    uint32_t mark;  // the device's ground-fault mark
    int mode;       // prepared mode afterwards (the line starts active)
  } cases[] = {
      {0x0082, {0xF2000005, 0x20000008}, 0x20000008, 1, 3},
      {0x0001, {0x20000007}, 0x20000007, 0, 3},
      {0x0020, {0xF2000004}, 0, 0xF2000004, 0},
      {0x0820, {0xF2000004}, 0, 0xF2000004, 0},
      {0x0800, {0xF200000A}, 0, 0xF200000A, 0},
      {0x1000, {0xF200000B}, 0, 0, 3},
      {0x1080, {0xF2000005}, 0, 1, 0},
      {0x0040, {0xF2000006}, 0, 0, 3},
      {0x0100, {0x29000001}, 0, 0, 0},
      {0x0400, {0x36000002}, 0, 0, 3},
      {0xA000, {0xF2000003}, 0, 0, 3},
      {0x2000, {0xF2000009}, 0, 0, 3},
      {0x0561, {0xF2000006, 0xF2000004, 0x20000007, 0x29000001, 0x36000002}, 0x20000007, 0xF2000004, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "status 0x" << c.status);
    // The device is brought up anew for each row, because rows that expect no mark follow rows
    // that leave one.
    SLX_DEVICE* d = up(3);
    SLX_CHANNEL* ch = &d->pChannel[1];
    ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 2, 0), 0);
    // After these two settings the low four bits of the prepared command read 3, the value
    // expected by rows whose event leaves the line mode alone.
    ASSERT_EQ(SLX_TEL_LL_ALM_Line_Mode_Set(ch, 0, 0), 0);
    sim::slx::line_event(3, 1, c.status);
    auto ids = dispatched([&] { EXPECT_EQ(SLX_interrupt_handler(d), 1); });
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(d->lastEvent.nEventId, c.ids.back());
    EXPECT_EQ(d->lastEvent.nCh, 2) << "channel = message channel + 1";
    EXPECT_EQ(ch->nLastHookEvent, c.hook);
    EXPECT_EQ(d->aGFMark[1], c.mark);
    EXPECT_EQ(d->aGFMark[0], 0u);
    // Recovery is pending exactly in the rows that leave a mark, whether the mark is 1 or an event
    // id.
    EXPECT_EQ(ch->bGfRecoveryPending, c.mark ? 1u : 0u);
    EXPECT_EQ(ch->pALM->lineModeCmd[2] & 0xF, c.mode);
    // lastEvent still holds the hook event's data only if no later event followed; in the 0x0561
    // row the hook event is third of five, so the check is skipped.
    if (c.hook == c.ids.back()) {
      EXPECT_EQ(d->lastEvent.nData & 0xFFFF, 0xFFFFu) << "hook window never enabled";
    }
  }
}

// A count of 1 swallows the hook event and drops to 0. A count of 2 lets this event through and
// drops to 1, so the one after it is swallowed. A count of 5 is out of range: it draws a warning,
// stays as it is and discards nothing.
TEST_F(SlxEvt, HookDiscardAndDroppedMessages) {
  SLX_DEVICE* d = up(0);
  SLX_CHANNEL* ch = &d->pChannel[0];
  struct Case {
    uint8_t discard;
    uint8_t after;
    bool passes;
  } cases[] = {{1, 0, false}, {2, 1, true}, {0, 0, true}, {5, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.discard));
    ch->nDiscardHookEvent = c.discard;
    // The previous row may have left an off-hook state, which would hide a discarded event.
    ch->nLastHookEvent = 0;
    ch->bOffHook = 0;
    sim::slx::line_event(0, 0, 0x0002);
    SLXOS_PrnUsrModule_SLX = SLXOS_PRN_LOW;
    slx_test::out().clear();
    SLX_interrupt_handler(d);
    SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;
    EXPECT_EQ(ch->nDiscardHookEvent, c.after);
    EXPECT_EQ(ch->nLastHookEvent, c.passes ? 0x20000008u : 0u);
    EXPECT_EQ(ch->bOffHook, c.passes ? 1 : 0);
    if (!c.passes) {
      EXPECT_TRUE(printed("Discarding Slx event hook break, dev:0, ch:0.\n"));
    }
    if (c.discard == 5) {
      EXPECT_TRUE(printed("WARNING: Wrong nDiscardHookEvent value 5 (SLX_CHANNEL),dev:0, ch:0.\n"));
    }
  }
  d->lastEvent = SlxEvent{};
  // The message names channel 2, and the valid channels are 0 and 1. Word 1, 0x0104, means type 1
  // (line) with 4 payload bytes; the status is the last word, here the off-hook bit.
  sim::slx::push_event_words(0, {2, 0x0104, 0x1234, 0x0002});
  SLX_interrupt_handler(d);
  EXPECT_TRUE(printed("SLX FW error, reporting line event on wrong channel 2\n"));
  // lastEvent was cleared beforehand, so a zero id proves that nothing was dispatched.
  EXPECT_EQ(d->lastEvent.nEventId, 0u);

  // Without the started flag line events are dropped. Channel 1 is used because no earlier step of
  // this test gave it a hook event.
  d->nDevState &= ~SLX_DEV_STARTED;
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_LOW;
  sim::slx::line_event(0, 1, 0x0002);
  SLX_interrupt_handler(d);
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;
  EXPECT_TRUE(printed("WARNING: Skipping SLX Line Event on not initialized driver.\n"));
  EXPECT_EQ(d->pChannel[1].nLastHookEvent, 0u);
}

TEST_F(SlxEvt, SystemEvents) {
  SLX_DEVICE* d = up(1);
  EXPECT_FALSE(d->nDevState & SLX_DEV_UP) << "up() drained nothing";
  SLX_interrupt_handler(d);
  EXPECT_TRUE(d->nDevState & SLX_DEV_UP) << "the chip's start-up event";
  EXPECT_TRUE(printed("irq_slx_SysEvent(dev:1) : Chip Startup Finished >>> DS_DEV_UP \r\n"));

  // A command the chip refuses: mailboxes reset, the error data kept.
  unsigned resets = sim::slx::chip(1).mbx_resets;
  uint16_t bad[3];
  // The header announces 2 payload bytes, which is the single word bad[2]. The write itself
  // succeeds; the refusal comes back as an event in the next poll.
  SLX_CmdHdrSet(bad, 0, 3, 1, 2);
  bad[2] = 0;
  ASSERT_EQ(SLX_CmdWrite(d, bad), 0);
  SLX_interrupt_handler(d);
  EXPECT_EQ(d->lastEvent.nEventId, 0xD0000001u);
  EXPECT_EQ(d->lastEvent.nData, 2u);
  EXPECT_EQ(d->lastEvent.aData[0], 1u) << "the chip's error code";
  EXPECT_EQ(d->lastEvent.aData[1], 0x03000102u) << "the refused header";
  EXPECT_EQ(sim::slx::chip(1).mbx_resets, resets + 1);

  sim::slx::watchdog_reset(1);
  SLX_interrupt_handler(d);
  EXPECT_EQ(d->lastEvent.nEventId, 0xF4000006u);
  // The comparison is with the whole state word, so any other flag surviving the watchdog reset
  // fails it.
  EXPECT_EQ(d->nDevState, SLX_DEV_UP) << "every flag but the chip-up flag cleared";
  EXPECT_TRUE(printed("\nSLX #1: Firmware watchdog reset and reboot occured.\n\n"));

  // Hardware revision 0: the first start-up marks the chip up, a second
  // one is reported.
  sim::slx::set_identity(2, 0, 0x010, 3203, 0x1BF);
  SLX_DEVICE* z = up(2);
  SLX_interrupt_handler(z);
  EXPECT_TRUE(z->nDevState & SLX_DEV_UP);
  EXPECT_NE(z->lastEvent.nEventId, 0xE0000001u);
  // Word 1, 0x0206, means type 2 (system) with 6 payload bytes. With the 4 header bytes that makes
  // 10 bytes, the five words pushed here.
  sim::slx::push_event_words(2, {0, 0x0206, 0, 0x0004, 0});
  SLX_interrupt_handler(z);
  EXPECT_EQ(z->lastEvent.nEventId, 0xE0000001u);
}

TEST_F(SlxEvt, FullMailboxDrainsInOnePoll) {
  SLX_DEVICE* d = up(3);
  // The start-up message is drained first so that the count below covers the pushed messages
  // alone.
  SLX_interrupt_handler(d);
  // 63 messages of 4 words make 252 words, as many as fit in the 255-word mailbox. The poll must
  // therefore read it several times and still lose no message where one read ends and the next
  // begins.
  for (int i = 0; i < 63; i++) sim::slx::push_event_words(3, {1, 0x0104, static_cast<uint16_t>(i), 0x0040});
  ASSERT_EQ(sim::slx::chip(3).event_words, 252u);
  unsigned n = 0;
  auto ids = dispatched([&] { SLX_interrupt_handler(d); });
  for (uint32_t id : ids) n += id == 0xF2000006;
  EXPECT_EQ(n, 63u);
  EXPECT_EQ(sim::slx::chip(3).event_words, 0u);
}

}  // namespace
