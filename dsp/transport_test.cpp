// The MCE transport and the generic transport layer against the simulated
// media processor: enumeration and open, records out and in, the receive
// thread's checks of what the driver delivers, and a command round trip.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "board/abi/mce.h"
#include "board/bsp.h"
#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "dsp/gtl.h"
#include "dsp/testing/collected.h"
#include "dsp/ut_osw.h"

namespace {

// The simulated processor's address: raw uses it as the default source, and device 0 is expected
// to have it as its DSP MAC.
const uint8_t kMpMac[6] = {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e};

// One message as on_read saw it. The FIFO bytes are copied, so a test can examine them after the
// callback has returned, whatever becomes of the transport's buffer.
struct Rx {
  uint32_t dev;
  uint16_t msg_id, param1, param2;
  uint32_t fifo_len;
  std::vector<uint8_t> fifo;
};

// Filled by on_read while the test thread waits on it and reads it. SetUp clears it, but
// restarting the layer inside a test does not, so counts carry on across a restart.
dsp_testing::Collected<Rx> g_rx;

void on_read(uint32_t dev, GtlMsg* m) {
  Rx r{dev, m->msg_id, m->param1, m->param2, m->fifo_len, {}};
  // fifo_len counts bytes while fifo points to 16-bit words; without the cast, b + fifo_len would
  // span twice the message.
  const auto* b = reinterpret_cast<const uint8_t*>(m->fifo);
  r.fifo.assign(b, b + m->fifo_len);
  g_rx.push(std::move(r));
}

// n is the total since SetUp cleared the collection, not the number still to come, so a test that
// already has messages adds to its earlier count.
bool wait_rx(size_t n, int ms = 3000) { return g_rx.wait(n, ms); }
std::vector<Rx> received() { return g_rx.all(); }

// A host-order FIFO of commands {length, class, type, fcode, params...}.
struct Cmd {
  // len is the command's length in bytes before rounding, with its 8-byte header: one parameter
  // makes 10, two make 12. Fifo writes it as given, so a test can also state a length that is too
  // small.
  uint8_t len, cls, type;
  uint16_t fcode;
  std::vector<uint16_t> params;
};

// msg.fifo points into this object's own words, so msg is usable only while the Fifo lives, and a
// copied Fifo would still refer to the source's buffer.
struct Fifo {
  uint16_t words[256] = {};
  GtlMsg msg{};
  explicit Fifo(const std::vector<Cmd>& cmds, uint8_t index = 1, bool terminator = true) {
    bytes::Writer w(words, sizeof words);
    uint32_t total = 0;
    for (size_t i = 0; i < cmds.size(); i++) {
      const Cmd& c = cmds[i];
      size_t at = w.pos();
      // The FIFO order is length, index, type, class, whereas the driver record built by rec
      // starts index, length, class, type. The first command alone carries the index; the others
      // get 0.
      w.u8(c.len).u8(i == 0 ? index : 0).u8(c.type).u8(c.cls).le16(c.fcode).le16(0);
      for (uint16_t p : c.params) w.le16(p);
      // Padding brings the command to its rounded length, because the next one has to start there:
      // a length of 10 takes 12 bytes and 14 takes 16.
      w.fill(0, at + VMC_RoundLen(c.len) - w.pos());
      total += VMC_RoundLen(c.len);
    }
    // The terminator is four zero bytes that the zeroed buffer already holds, so counting them is
    // enough. Lengths 10, 16 and 14 then give 12 + 16 + 16 + 4 = 48.
    if (terminator) total += 4;
    msg = GtlMsg{3, static_cast<uint16_t>(total), 0xFFFF, 0, total, words};
  }
};

class TransportConcurrency : public testing_board::BoardTest {
 protected:
  // The simulator and the collection are cleared before GTL_Init installs on_read, so nothing from
  // an earlier test is counted. No device is open yet; tests that send or receive open device 0
  // themselves.
  void SetUp() override {
    sim::mp_reset();
    g_rx.clear();
    ASSERT_EQ(GTL_Init(on_read), 0);
  }
  void TearDown() override {
    // Some tests leave the layer stopped, and a second GTL_Shutdown would return
    // GTL_ERR_NOT_STARTED.
    if (bGtlInit) GTL_Shutdown();
    sim::mp_reset();
  }
  // A frame from the media processor with the given records (each in its
  // own vector, the last one cut to its words).
  static void raw(uint16_t kind, const std::vector<std::vector<uint8_t>>& recs, uint32_t claimed = 0,
                  const uint8_t* src = kMpMac, uint16_t channel = 0xFFFF) {
    mce::SockAddr a{};
    a.family = mce::kFamily;
    std::memcpy(a.src, src, 6);
    a.kind = kind;
    a.channel = channel;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < recs.size(); i++) {
      std::vector<uint8_t> r = recs[i];
      // Records sit at a fixed stride, so all but the last are padded to a full record. The last
      // keeps its own size, which is how a test makes a frame that ends inside a record.
      if (i + 1 < recs.size()) r.resize(mce::kRecordSize, 0);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    // claimed lets the stated record count differ from the records carried; 0 means the true
    // count, so a frame claiming no records cannot be built here.
    ASSERT_EQ(sim::mp_send_raw(a, claimed ? claimed : static_cast<uint32_t>(recs.size()), bytes), 0);
  }
  // count is written as given and is not derived from words, so a test can claim more words than
  // the record holds.
  static std::vector<uint8_t> rec(uint8_t index, uint8_t len, uint8_t cls, uint8_t type, uint16_t fcode, uint16_t count,
                                  std::vector<uint16_t> words) {
    std::vector<uint8_t> r(8 + 2 * words.size());
    bytes::Writer w(r.data(), r.size());
    w.u8(index).u8(len).u8(cls).u8(type).le16(fcode).le16(count);
    for (uint16_t x : words) w.le16(x);
    return r;
  }
};

TEST_F(TransportConcurrency, EnumerationOpensDeviceZeroOnEth1) {
  EXPECT_EQ(stGtlConfigData, 10u);
  for (uint32_t d = 0; d < 10; d++) {
    GtlDevEntry* e = &pastDevList[d];
    EXPECT_EQ(e->ulDevId, d);
    EXPECT_EQ(e->iAdapter, 0);
    // Device 0 is the one entry that can be opened without a boot.
    EXPECT_EQ(e->ulBootNeeded, d == 0 ? 0u : 1u);
  }
  MceItfInfo info{};
  GtlItfDesc desc{};
  // The caller supplies the storage for the interface details; with pvItfInfo left null the query
  // returns GTL_ERR_NULL, as LayerErrors checks.
  desc.pvItfInfo = &info;
  ASSERT_EQ(GTL_QueryInterface(0, &desc), 0);
  EXPECT_EQ(desc.ulItfType, GTL_ITF_MCE);
  EXPECT_EQ(desc.ulBootNeeded, 0u);
  EXPECT_EQ(desc.usChnls, 400);
  EXPECT_EQ(std::memcmp(info.aucDspMac, kMpMac, 6), 0);
  EXPECT_STREQ(info.pcItfName, "eth1");
  uint8_t host[6];
  ASSERT_EQ(bsp::if_hwaddr("eth1", host), 0);
  EXPECT_EQ(std::memcmp(info.aucHostMac, host, 6), 0);  // the interface's real MAC

  // Enumeration alone does not register the device with the driver; GTL_Open does, and a second
  // open is refused.
  EXPECT_FALSE(sim::mp_state().registered);
  ASSERT_EQ(GTL_Open(0), 0);
  EXPECT_TRUE(sim::mp_state().registered);
  EXPECT_EQ(GTL_Open(0), GTL_ERR_OPEN);
  // The 99 is a marker: the lookup has to overwrite it, since the expected id 0 would otherwise
  // match a plain zeroed variable.
  uint32_t id = 99;
  EXPECT_EQ(eth_deviceId_lookup(kMpMac, &id), 0);
  EXPECT_EQ(id, 0u);
}

TEST_F(TransportConcurrency, LayerErrors) {
  Fifo f({{10, 6, 0, 0x0013, {4}}});
  EXPECT_EQ(GTL_Init(on_read), GTL_ERR_STARTED);
  EXPECT_EQ(GTL_Write(3, &f.msg), GTL_ERR_NOT_OPEN);  // enumerated, never opened
  // Ten devices are enumerated, so 12 is outside the list while 3 is in it but closed; the two
  // cases give different errors.
  EXPECT_EQ(GTL_Write(12, &f.msg), GTL_ERR_NODEV);
  EXPECT_EQ(GTL_Write(0, nullptr), GTL_ERR_NULL);
  EXPECT_EQ(GTL_Close(3), GTL_ERR_NOT_OPEN);
  EXPECT_EQ(GTL_Open(12), GTL_ERR_NODEV);
  GtlItfDesc d{};
  EXPECT_EQ(GTL_QueryInterface(0, &d), GTL_ERR_NULL);
  ASSERT_EQ(GTL_Open(0), 0);
  EXPECT_EQ(GTL_Reset(0), 0);
  EXPECT_EQ(GTL_Close(0), 0);
  EXPECT_EQ(GTL_Write(0, &f.msg), GTL_ERR_NOT_OPEN);
  ASSERT_EQ(GTL_Shutdown(), 0);
  EXPECT_EQ(GTL_Write(0, &f.msg), GTL_ERR_NOT_STARTED);
  EXPECT_EQ(GTL_Open(0), GTL_ERR_NOT_STARTED);
  EXPECT_EQ(GTL_Shutdown(), GTL_ERR_NOT_STARTED);
  // The adapter reports not started as well, which shows that GTL_Shutdown also stopped the
  // transport beneath it.
  EXPECT_EQ(TETH_Shutdown(), TETH_ERR_NOT_STARTED);
  EXPECT_EQ(GTL_Init(nullptr), GTL_ERR_NULL);
  EXPECT_EQ(GetDefaultMaxChnls(0), 400);
  EXPECT_EQ(GetDefaultMaxChnls(1), 400);
  EXPECT_EQ(GetDefaultMaxChnls(2), 256);
  EXPECT_EQ(GetDefaultMaxChnls(3), 0);
  EXPECT_EQ(GetDefaultMaxChnls(0x101), 400);  // the low byte counts
}

TEST_F(TransportConcurrency, UnreadableInterfaceKeepsTheDefaultHostMac) {
  // SetUp has already enumerated with the valid name, so the layer is stopped and started again
  // for the changed table to be read.
  ASSERT_EQ(GTL_Shutdown(), 0);
  const char* saved = astMCEUserData[4].pcItfName;
  astMCEUserData[4].pcItfName = "nosuchif9";
  const uint8_t dflt[6] = {0x00, 0x00, 0x0a, 0x01, 0xb7, 0xda};
  std::memcpy(astMCEUserData[4].aucHostMac, dflt, 6);
  ASSERT_EQ(GTL_Init(on_read), 0);
  // The table is global, so the name is put back for the tests that follow; the device entry has
  // been built by now.
  astMCEUserData[4].pcItfName = saved;
  auto* info = static_cast<MceItfInfo*>(pastDevList[4].pvItfInfo);
  EXPECT_EQ(std::memcmp(info->aucHostMac, dflt, 6), 0);
}

TEST_F(TransportConcurrency, CommandsBecomeOneRecordEachAndTheReplyOneFifo) {
  ASSERT_EQ(GTL_Open(0), 0);
  // Three commands and the terminator: three records, counts of the rounded lengths.
  Fifo f({{10, 6, 0, 0x0101, {1}}, {16, 6, 1, 0x0102, {2, 3, 4, 5}}, {14, 6, 0, 0x0103, {6, 7, 8}}}, 0x17);
  ASSERT_EQ(GTL_Write(0, &f.msg), 0);
  // Two log entries are awaited, the command frame and the reply, and log[0] is the frame the
  // processor received.
  ASSERT_TRUE(sim::mp_wait([](const auto& l) { return l.size() >= 2; }, 3000));
  auto log = sim::mp_log();
  ASSERT_TRUE(log[0].rx);
  ASSERT_EQ(log[0].recs.size(), 3u);
  EXPECT_EQ(log[0].claimed, 3u);
  struct Want {
    uint8_t index, len;
    uint16_t fcode;
    size_t words;
  } want[] = {{0x17, 10, 0x0101, 3}, {0, 16, 0x0102, 5}, {0, 14, 0x0103, 5}};
  // A record's words start at w3, after 6 bytes of the command, so the count is (rounded length -
  // 6) / 2: 12 gives 3, and 16 gives 5 for both the 16-byte and the 14-byte command.
  for (int i = 0; i < 3; i++) {
    const auto& r = log[0].recs[i];
    EXPECT_EQ(r.index, want[i].index);
    EXPECT_EQ(r.length, want[i].len);
    EXPECT_EQ(r.cls, 6);
    EXPECT_EQ(r.fcode, want[i].fcode);
    EXPECT_EQ(r.words.size(), want[i].words);
  }
  EXPECT_EQ(log[0].recs[0].words, (std::vector<uint16_t>{0, 1, 0}));  // w3, w4, the padding word
  EXPECT_EQ(log[0].recs[2].w(6), 8);
  EXPECT_EQ(std::memcmp(log[0].dst, kMpMac, 6), 0);
  EXPECT_EQ(log[0].channel, 0xFFFF);

  // The reply: three records (the query's without a status word),
  // 12 + 8 + 12 + 4 bytes of FIFO.
  ASSERT_TRUE(wait_rx(1));
  Rx r = received()[0];
  EXPECT_EQ(r.dev, 0u);
  EXPECT_EQ(r.msg_id, 3);
  EXPECT_EQ(r.fifo_len, 36u);
  EXPECT_EQ(r.param1, 36);
  EXPECT_EQ(r.param2, 0xFFFF);
  EXPECT_EQ(r.fifo[0], 10);    // length
  EXPECT_EQ(r.fifo[1], 0x17);  // the index comes back
  EXPECT_EQ(r.fifo[2], 2);     // type: response
  EXPECT_EQ(r.fifo[3], 6);
  // The second reply starts at byte 12 and, being 8 bytes long, puts the third at byte 20.
  EXPECT_EQ(r.fifo[12 + 2], 4);  // the query's reply
  EXPECT_EQ(r.fifo[12], 8);
  EXPECT_EQ(r.fifo[20 + 4] | r.fifo[20 + 5] << 8, 0x0103);
  EXPECT_EQ(std::vector<uint8_t>(r.fifo.end() - 4, r.fifo.end()), std::vector<uint8_t>(4, 0));
}

TEST_F(TransportConcurrency, ReceivedRecordsAndKindsAsTheDriverGivesThem) {
  ASSERT_EQ(GTL_Open(0), 0);
  // Two records of lengths 10 and 14: 12 + 16 + 4 bytes, msg_id 3.
  raw(1, {rec(3, 10, 2, 2, 0x8001, 3, {0, 0, 0}), rec(0, 14, 2, 2, 0x8000, 5, {0, 0, 9, 8, 0})}, 0, kMpMac, 5);
  // A boot-ROM reply: msg_id 2 and its one record's words.
  raw(1, {rec(4, 0, 4, 0x14, 0, 4, {0, 0, 0x1234, 7})});
  // Kind 2 and kind 3 arrive not valid (msg_id 1, 0).
  raw(2, {rec(1, 10, 6, 2, 0x0010, 3, {0, 0, 0})});
  // Messages of these kinds still reach the callback; msg_id is what tells the reader they are not
  // valid.
  raw(3, {rec(1, 10, 6, 2, 0x0010, 3, {0, 0, 0})});
  // Odd lengths take their footprints as every command does: 12 + 12 + 4,
  // the second command where the walk steps to it.
  raw(1, {rec(2, 9, 6, 4, 0x0022, 2, {0, 0x0041}), rec(0, 11, 6, 4, 0x0023, 3, {0, 0x4342, 0x0044})});
  ASSERT_TRUE(wait_rx(5));
  auto rx = received();
  EXPECT_EQ(rx[0].msg_id, 3);
  EXPECT_EQ(rx[0].fifo_len, 32u);
  EXPECT_EQ(rx[0].param2, 5);
  EXPECT_EQ(rx[0].fifo[12], 14);
  EXPECT_EQ(rx[0].fifo[12 + 3], 2);
  // Byte 10 of a command is w5, the third word after the function code, here 9.
  EXPECT_EQ(rx[0].fifo[12 + 10], 9);
  EXPECT_EQ(rx[1].msg_id, 2);
  // A boot message has no command padding or terminator: 6 header bytes and 4 words make 14.
  EXPECT_EQ(rx[1].fifo_len, 4u * 2 + 6);
  EXPECT_EQ(rx[1].fifo[0], 4);  // network order: index first
  EXPECT_EQ(rx[1].fifo[2], 4);  // class
  EXPECT_EQ(rx[1].fifo[3], 0x14);
  EXPECT_EQ(rx[2].msg_id, 1);
  EXPECT_EQ(rx[3].msg_id, 0);
  EXPECT_EQ(rx[4].fifo_len, 28u);
  EXPECT_EQ(rx[4].fifo[12], 11);
  EXPECT_EQ(rx[4].fifo[12 + 4], 0x23);
  EXPECT_EQ(rx[4].fifo[12 + 10], 0x44);
  // m borrows rx[4]'s bytes, so rx has to outlive it. VMC_GetNextMsg moves m itself on to the
  // second command, which is why the function code is then read from m.
  GtlMsg m{rx[4].msg_id, rx[4].param1, rx[4].param2, 0, rx[4].fifo_len,
           reinterpret_cast<uint16_t*>(rx[4].fifo.data())};
  ASSERT_NE(VMC_GetNextMsg(&m), nullptr);
  EXPECT_EQ(VMC_CmdFcode(&m), 0x0023);
}

TEST_F(TransportConcurrency, MalformedFramesAreRefusedOrClamped) {
  ASSERT_EQ(GTL_Open(0), 0);
  const uint8_t stranger[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  testing::internal::CaptureStdout();
  raw(1, {rec(1, 10, 6, 2, 0x0001, 3, {0, 0, 0})}, 0, stranger);  // not a registered device
  raw(1, {rec(1, 10, 6, 2, 0x0002, 3, {0, 0, 0})}, 11);          // claims 11, carries 1: clamped
  raw(1, {rec(1, 10, 6, 2, 0x0003, 0xFFFF, {})});                // word count beyond the bytes: clamped to 0
  raw(1, {rec(1, 255, 6, 2, 0x0004, 750, std::vector<uint16_t>(750, 0xEEEE))});  // words beyond its slot
  raw(1, {rec(1, 2, 6, 2, 0x0005, 0, {})});                      // shorter than a command
  raw(1, {std::vector<uint8_t>{1, 10, 6}});                      // shorter than a record header
  raw(9, {rec(1, 10, 6, 2, 0x0006, 3, {0, 0, 0})});              // no such kind
  raw(1, {}, 1);                                                  // a count and no record
  raw(1, {rec(1, 10, 6, 2, 0x0007, 3, {0, 0, 0}), std::vector<uint8_t>{0, 10}}, 2);  // second record cut
  // Frames are handled in order, so once this last one arrives the refused ones before it have
  // been dealt with and their absence means something.
  raw(1, {rec(1, 10, 6, 3, 0x0099, 3, {0, 0, 0})});              // the sentinel
  ASSERT_TRUE(wait_rx(5));
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  auto rx = received();
  ASSERT_EQ(rx.size(), 5u);
  std::vector<uint16_t> fcodes;
  for (auto& r : rx) fcodes.push_back(static_cast<uint16_t>(r.fifo[4] | r.fifo[5] << 8));
  EXPECT_EQ(fcodes, (std::vector<uint16_t>{0x0002, 0x0003, 0x0004, 0x0007, 0x0099}));
  // A lone command has no terminator, so length 10 gives 12 bytes; two or more records add 4. The
  // size comes from the length and not from the word count, so the record clamped to 0 words also
  // gives 12.
  EXPECT_EQ(rx[0].fifo_len, 12u);
  EXPECT_EQ(rx[1].fifo_len, 12u);
  EXPECT_EQ(rx[2].fifo_len, 256u);  // 255 rounded up: the slot, never the claimed words
  EXPECT_EQ(rx[2].fifo[255], 0xEE);
  // The cut second record is dropped but the whole first one is delivered, again as a lone
  // command.
  EXPECT_EQ(rx[3].fifo_len, 12u);
  EXPECT_NE(out.find("TETH_RcvHandler : Unable to lookup device MAC 66 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Invalid Message from MSP\n"), std::string::npos);
  EXPECT_NE(out.find("TETH_RcvHandler : Malformed message from MSP\n"), std::string::npos);
}

TEST_F(TransportConcurrency, InvalidCommandsAreNotSent) {
  ASSERT_EQ(GTL_Open(0), 0);
  void* h = pastDevList[0].pvHandle;
  // Length 6 is less than the 8-byte command header.
  Fifo shortcmd({{6, 6, 0, 0x0101, {}}});
  Fifo longcmd({{10, 6, 0, 0x0101, {1}}}, 1, false);
  longcmd.msg.fifo_len = 8;  // the command runs past its FIFO
  // The first command is good, yet the message is refused as a whole; no part of it is sent.
  Fifo tail({{10, 6, 0, 0x0101, {1}}, {2, 6, 0, 0x0102, {}}});
  std::vector<Cmd> twelve(12, Cmd{8, 6, 0, 0x0101, {}});
  Fifo many(twelve);
  GtlMsg nofifo{3, 0, 0, 0, 0, nullptr};
  testing::internal::CaptureStdout();
  for (GtlMsg* m : {&shortcmd.msg, &longcmd.msg, &tail.msg, &many.msg, &nofifo})
    EXPECT_EQ(TETH_Write(h, m), TETH_ERR_NULL);
  // The generic layer replaces the adapter's own error code with GTL_ERR_ADAPTER.
  EXPECT_EQ(GTL_Write(0, &shortcmd.msg), GTL_ERR_ADAPTER);
  testing::internal::GetCapturedStdout();
  // Eleven commands are the most a message carries.
  std::vector<Cmd> eleven(11, Cmd{8, 6, 0, 0x0101, {}});
  Fifo ok(eleven);
  EXPECT_EQ(TETH_Write(h, &ok.msg), 0);
  ASSERT_TRUE(sim::mp_wait([](const auto& l) { return !l.empty(); }, 3000));
  auto log = sim::mp_log();
  ASSERT_EQ(log[0].recs.size(), 11u);  // nothing of the refused ones reached it
}

TEST_F(TransportConcurrency, BootRomMessagesAreSwappedAndMassAssignIsBroadcast) {
  ASSERT_EQ(GTL_Open(0), 0);
  // Network order: index, length 0, class 4, type 0x1B; words big-endian.
  uint8_t f[20] = {0x09, 0x00, 0x04, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34};
  // msg_id 2 marks a boot message. Its 20 bytes are 6 of header and 7 words, and bytes 8 and 9,
  // 0x12 0x34, are w4.
  GtlMsg m{2, 20, 0, 0, 20, reinterpret_cast<uint16_t*>(f)};
  ASSERT_EQ(GTL_Write(0, &m), 0);
  ASSERT_TRUE(sim::mp_wait([](const auto& l) { return !l.empty(); }, 3000));
  auto fr = sim::mp_log()[0];
  ASSERT_EQ(fr.recs.size(), 1u);
  EXPECT_EQ(fr.recs[0].index, 9);
  EXPECT_EQ(fr.recs[0].length, 0);
  EXPECT_EQ(fr.recs[0].cls, 4);
  EXPECT_EQ(fr.recs[0].type, 0x1B);
  EXPECT_EQ(fr.recs[0].words.size(), 7u);
  EXPECT_EQ(fr.recs[0].w(4), 0x1234);  // host order now
  // The frame goes to the broadcast address although the open device has its own MAC.
  EXPECT_EQ(std::vector<uint8_t>(fr.dst, fr.dst + 6), std::vector<uint8_t>(6, 0xFF));
}

TEST_F(TransportConcurrency, SynchronousCommandRoundTrip) {
  ASSERT_EQ(GTL_Open(0), 0);
  for (uint8_t idx = 1; idx <= 20; idx++) {
    Fifo f({{12, 6, 0, 0x0010, {2, idx}}}, idx);
    // The earlier count is read before writing; read afterwards, it might already include the
    // reply, and the wait would then expect one message too many.
    size_t before = received().size();
    ASSERT_EQ(GTL_Write(0, &f.msg), 0);
    ASSERT_TRUE(wait_rx(before + 1));
    Rx r = received().back();
    EXPECT_EQ(r.fifo[1], idx);
    EXPECT_EQ(r.fifo[4] | r.fifo[5] << 8, 0x0010);
    EXPECT_EQ(r.fifo[8] | r.fifo[9] << 8, 0);           // status
    EXPECT_EQ(r.fifo[10] | r.fifo[11] << 8, idx - 1);  // channel numbers from 0
  }
  EXPECT_EQ(sim::mp_state().channels.size(), 20u);
  // Stop and start again: a new socket, registered again at open.
  ASSERT_EQ(GTL_Shutdown(), 0);
  ASSERT_EQ(GTL_Init(on_read), 0);
  ASSERT_EQ(GTL_Open(0), 0);
  Fifo f({{10, 6, 0, 0x0011, {0}}}, 1);
  ASSERT_EQ(GTL_Write(0, &f.msg), 0);
  // The 20 earlier replies are still in the collection, so the reply after the restart is number
  // 21.
  ASSERT_TRUE(wait_rx(21));
}

TEST(TethTable, BucketsAndTheFirstIdOfAMac) {
  // Bytes 2 and 4 give the high two bits and bytes 3 and 5 the low eight: (3 ^ 1) * 256 + (0x1c ^
  // 0x1e) = 514. The largest result is 3 * 256 + 255 = 1023, the last bucket.
  EXPECT_EQ(teth_bucket(kMpMac), ((0x1b & 3) ^ (0x1d & 3)) * 256u + (0x1c ^ 0x1e));
  MceItfInfo a{};
  std::memcpy(a.aucDspMac, kMpMac, 6);
  ASSERT_EQ(add_eth_deviceId(&a, 4), 0);
  // Adding a MAC again succeeds, but lookups keep returning the id entered first.
  ASSERT_EQ(add_eth_deviceId(&a, 7), 0);
  uint32_t id = 0;
  ASSERT_EQ(eth_deviceId_lookup(kMpMac, &id), 0);
  EXPECT_EQ(id, 4u);
  const uint8_t other[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(eth_deviceId_lookup(other, &id), TETH_ERR_NOMAC);
  // The table works without GTL_Init and is shared by the process, so the test empties it itself.
  rem_all_devices();
  EXPECT_EQ(eth_deviceId_lookup(kMpMac, &id), TETH_ERR_NOMAC);
}

}  // namespace
