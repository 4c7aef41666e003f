// Self-tests of the simulated media processor: its reply rules, numbering,
// state, faults, events and the driver's receive side, through the seam's
// MCE socket calls with records built here (not by the DSP library).
#include "board/sim/mp.h"

#include <cstring>
#include <vector>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "board/abi/mce.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/sim/phy.h"
#include "board/testing/test_board.h"

namespace {

// This has to be the model's own address: ReplyRulesByClassAndType compares the source of each
// reply with it, and a message to another address is only logged.
const uint8_t kMpMac[6] = {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e};

// A command as the driver takes it: header fields and the words from w3 on.
struct Cmd {
  uint8_t index, cls, type;
  uint16_t fcode;
  // Holds w4 onwards. w3 has no field here because send always writes it as 0, so params[0] is
  // what the model sees as w(4).
  std::vector<uint16_t> params;  // w4...
};

struct Got {
  mce::SockAddr name{};
  // The record count the frame claims. It can be larger than recs, which recv caps at
  // mce::kMaxRecords, and larger than what bytes could hold.
  uint32_t count = 0;
  ssize_t bytes = 0;
  std::vector<sim::MpRecord> recs;
};

// Plays the program's side of the MCE socket: it registers the processor's MAC on eth1 when built,
// sends hand-packed records and unpacks the frames that come back. Build it after mp_reset and
// keep it alive while events are injected, since those go to the registered socket.
class Client {
 public:
  Client() {
    fd_ = bsp::mce_open();
    // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and cannot
    // be used in a constructor.
    EXPECT_GE(fd_, 0);
    mce::DeviceOpt o{};
    std::memcpy(o.dsp_mac, kMpMac, 6);
    o.ifindex = bsp::if_index("eth1");
    EXPECT_EQ(bsp::mce_setopt(fd_, &o, sizeof o), 0);
    bsp::if_hwaddr("eth1", host_);
  }
  ~Client() { bsp::mce_close(fd_); }

  // Packs one record per command into one message and returns 0, or -1 when the call fails. The
  // defaults address the device itself (channel 0xFFFF) on the registered processor; tests
  // override kind and dst to provoke unanswered frames.
  int send(const std::vector<Cmd>& cmds, uint16_t channel = 0xFFFF, uint16_t kind = mce::kKindCommand,
           const uint8_t* dst = kMpMac) {
    mce::SockAddr a{};
    a.family = mce::kFamily;
    a.protocol[0] = 0x88;
    a.protocol[1] = 0x9B;
    a.ifindex = bsp::if_index("eth1");
    std::memcpy(a.dst, dst, 6);
    std::memcpy(a.src, host_, 6);
    a.kind = kind;
    a.channel = channel;
    // One zeroed full-size buffer per command, so padding words read as 0. The outer vector is
    // sized once and must not grow later, because iov keeps pointers into the buffers.
    std::vector<std::vector<uint8_t>> bufs(cmds.size(), std::vector<uint8_t>(mce::kRecordSize));
    std::vector<iovec> iov;
    for (size_t i = 0; i < cmds.size(); i++) {
      const Cmd& c = cmds[i];
      // The length byte covers 4 bytes of header, the function code, w3 and the parameters, but
      // not the count word written after the function code.
      size_t len = 8 + 2 * c.params.size();
      // Words from w3 on, padding to a 4-byte boundary included. One parameter: len 10 rounds to
      // 12, 12 / 2 - 3 = 3 words (w3, w4, one pad). Two parameters: len 12 stays 12 and again
      // gives 3, without a pad.
      size_t count = ((len + 3) & ~size_t{3}) / 2 - 3;
      bytes::Writer w(bufs[i].data(), bufs[i].size());
      w.u8(c.index).u8(static_cast<uint8_t>(len)).u8(c.cls).u8(c.type).le16(c.fcode).le16(static_cast<uint16_t>(count));
      w.le16(0);
      for (uint16_t p : c.params) w.le16(p);
      // The vector spans the whole record buffer, not just len bytes, so only the record's own
      // length and count say where its content ends.
      iov.push_back({bufs[i].data(), bufs[i].size()});
    }
    msghdr m{};
    m.msg_name = &a;
    m.msg_namelen = sizeof a;
    m.msg_iov = iov.data();
    m.msg_iovlen = iov.size();
    return bsp::mce_sendmsg(fd_, &m, mce::kSendFlags) < 0 ? -1 : 0;
  }

  // One frame, or false after timeout_ms.
  bool recv(Got& g, int timeout_ms = 2000) {
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd_, &rd);
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. A timeout
    // of 0 makes select a pure poll, which ReplyIsThereWhenTheSendReturns depends on.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // A timeout or a select error returns before g is touched, so a Got that is used again still
    // holds the previous frame. Check the result before reading it.
    if (::select(fd_ + 1, &rd, nullptr, nullptr, &tv) <= 0) return false;
    // Shared by all clients and not cleared between calls: bytes beyond what this frame delivered
    // may be left from an earlier one. Not usable from two threads at once.
    static uint8_t bufs[mce::kMaxRecords][mce::kRecordSize];
    iovec iov[mce::kMaxRecords];
    for (int i = 0; i < mce::kMaxRecords; i++) iov[i] = {bufs[i], mce::kRecordSize};
    // The record count comes back as a plain 32-bit value through msg_control, not as a chain of
    // cmsghdr. Starting at 0 means that a call which stores nothing yields no records.
    uint32_t control = 0;
    msghdr m{};
    m.msg_name = &g.name;
    m.msg_namelen = sizeof g.name;
    m.msg_iov = iov;
    m.msg_iovlen = mce::kMaxRecords;
    m.msg_control = &control;
    g.bytes = bsp::mce_recvmsg(fd_, &m, mce::kRecvFlags);
    g.count = control;
    g.recs.clear();
    // The claimed count is not trusted as an array bound, since mp_send_raw can claim any number;
    // records beyond the buffers are left out.
    for (uint32_t i = 0; i < control && i < static_cast<uint32_t>(mce::kMaxRecords); i++) {
      bytes::Reader r(bufs[i], mce::kRecordSize);
      sim::MpRecord rec;
      rec.index = r.u8();
      rec.length = r.u8();
      rec.cls = r.u8();
      rec.type = r.u8();
      rec.fcode = r.le16();
      // Counts words from w3, padding included, so words[0] is w3 and MpRecord::w(4) reads
      // words[1].
      uint16_t n = r.le16();
      for (uint16_t k = 0; k < n; k++) rec.words.push_back(r.le16());
      g.recs.push_back(rec);
    }
    return g.bytes > 0;
  }

  int fd() const { return fd_; }
  const uint8_t* host() const { return host_; }

 private:
  int fd_ = -1;
  uint8_t host_[6] = {};
};

class MpTest : public testing_board::BoardTest {
 protected:
  // Starts each test from power-on state, so channel and conference numbers begin at 0 and the log
  // is empty.
  void SetUp() override { sim::mp_reset(); }
  // Clears faults and channels that a test left behind, also when an ASSERT ended it early.
  void TearDown() override { sim::mp_reset(); }
};

TEST_F(MpTest, ReplyRulesByClassAndType) {
  struct Case {
    const char* what;
    uint8_t cls, type;
    bool answered;
    uint8_t rtype;
    bool status_word;
  } cases[] = {
      {"device command", 6, 0, true, 2, true},  {"channel command on the device", 2, 0, true, 2, true},
      {"device query", 6, 1, true, 4, false},   {"statistics", 5, 0, true, 0, false},
      {"statistics query", 1, 1, true, 1, false}, {"indication", 6, 5, false, 0, false},
      {"boot ROM", 4, 0x0C, true, 0x14, false},
  };
  Client c;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(c.send({{0x42, k.cls, k.type, 0x0777, {1, 2}}}), 0);
    Got g;
    if (!k.answered) {
      // Silence can only be shown for a limited time; 300 ms is long here because an undelayed
      // reply is already there when send returns.
      EXPECT_FALSE(c.recv(g, 300));
      continue;
    }
    ASSERT_TRUE(c.recv(g));
    ASSERT_EQ(g.count, 1u);
    ASSERT_EQ(g.recs.size(), 1u);
    const auto& r = g.recs[0];
    EXPECT_EQ(r.index, 0x42);
    EXPECT_EQ(r.type, k.rtype);
    EXPECT_EQ(r.cls, k.cls);
    // Boot ROM replies follow their own layout: function code 0 means accepted, and the length
    // byte stays 0, so the length checks below do not apply to them.
    if (k.cls == 4) {
      EXPECT_EQ(r.fcode, 0);
      EXPECT_EQ(r.length, 0);
    } else {
      EXPECT_EQ(r.fcode, 0x0777);
      EXPECT_EQ(r.length % 2, 0);
      // The word count is the rounded length's: w3 onwards and the padding.
      EXPECT_EQ(r.words.size(), (((r.length + 3u) & ~3u) - 6) / 2);
    }
    if (k.status_word) {
      EXPECT_EQ(r.w(4), 0);
    }
    // The reply comes back to the host from the media processor.
    EXPECT_EQ(std::memcmp(g.name.src, kMpMac, 6), 0);
    EXPECT_EQ(std::memcmp(g.name.dst, c.host(), 6), 0);
    EXPECT_EQ(g.name.kind, mce::kKindCommand);
    EXPECT_EQ(g.name.channel, 0xFFFF);
  }
}

// Channel statistics: the record of its layout, a second more of the call
// at each query; a channel the processor does not have gets a refusal.
TEST_F(MpTest, ChannelStatisticsRecords) {
  Client c;
  ASSERT_EQ(c.send({{1, 6, 0, 0x0010, {2, 3}}}), 0);  // voice channel on timeslot 3
  Got g;
  ASSERT_TRUE(c.recv(g));
  const uint16_t ch = g.recs.at(0).w(5);
  // Sends one statistics query and returns its first record. Without a reply it returns an empty
  // record, whose words all read 0, so the checks after it fail instead of crashing.
  auto ask = [&](uint16_t channel, uint8_t type) {
    EXPECT_EQ(c.send({{5, 1, type, 0x0000, {0}}}, channel), 0);
    Got r;
    EXPECT_TRUE(c.recv(r));
    return r.recs.empty() ? sim::MpRecord{} : r.recs[0];
  };
  // 32-bit field at byte offset at of the record (the head is 6 bytes).
  auto u32 = [](const sim::MpRecord& r, size_t at) { return uint32_t(r.w(at / 2)) | uint32_t(r.w(at / 2 + 1)) << 16; };
  struct Case {
    uint8_t type;
    uint8_t length;
    // For voice this is 32-bit field 2 after an 8-byte head, byte 16, read from w8 and w9. For
    // T.38 it is byte 14, read from w7 and w8.
    size_t timer_at;  // byte offset of the call timer
  } cases[] = {{0x0E, 180, 8 + 4 * 2}, {0x0F, 92, 14}};
  uint32_t q = 0;
  for (const Case& k : cases) {
    for (int i = 0; i < 2; i++) {
      sim::MpRecord r = ask(ch, k.type);
      // Counts queries of both kinds, because they advance the same call: voice expects 1 and 2,
      // then T.38 goes on with 3 and 4 instead of starting again.
      q++;
      EXPECT_EQ(r.cls, 1);
      EXPECT_EQ(r.type, k.type) << "statistics come back with their type";
      EXPECT_EQ(r.length, k.length);
      EXPECT_EQ(u32(r, k.timer_at), q);
    }
  }
  sim::MpRecord v = ask(ch, 0x0E);
  // This is the fifth query, so five seconds of a call with 20 ms packets: 50 * 5 = 250.
  EXPECT_EQ(u32(v, 8 + 4 * 12), 50u * 5) << "50 voice packets a second";
  // No such channel (one never made, one destroyed): a refusal.
  EXPECT_EQ(c.send({{6, 6, 0, 0x0011, {ch}}}), 0);
  ASSERT_TRUE(c.recv(g));
  // By now ch has been destroyed and ch + 1 was never made; both must be refused alike.
  for (uint16_t other : {uint16_t(ch + 1), ch}) {
    sim::MpRecord r = ask(other, 0x0E);
    // A refusal comes as a command reply with a status word, not with the statistics type, so the
    // reader has to look at the type before the counters.
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.w(4), sim::kMpNoChannel);
  }
  // The device's IP statistics: 17 counters.
  ASSERT_EQ(c.send({{7, 5, 0x20, 0x0000, {0}}}), 0);
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs.at(0).length, 8 + 4 * 17);
  EXPECT_EQ(u32(g.recs[0], 8), 1u) << "IPv4 format revision";
  EXPECT_GT(u32(g.recs[0], 8 + 4 * 2), 0u) << "frames received";
}

TEST_F(MpTest, MultiCommandMessageGetsOneReplyPerCommandWithTheFirstIndex) {
  Client c;
  // Enables multi-command messages. Without it the three-command message below would still be
  // answered but would count as a violation.
  ASSERT_EQ(c.send({{7, 6, 0, 0x010A, {1}}}), 0);
  Got g;
  ASSERT_TRUE(c.recv(g));
  // Only the first record carries an index; the others go out with 0 and must come back with 0.
  ASSERT_EQ(c.send({{9, 6, 0, 0x0101, {1}}, {0, 6, 1, 0x0102, {}}, {0, 6, 0, 0x0103, {3, 4, 5}}}), 0);
  ASSERT_TRUE(c.recv(g));
  ASSERT_EQ(g.count, 3u);
  ASSERT_EQ(g.recs.size(), 3u);
  EXPECT_EQ(g.recs[0].index, 9);
  EXPECT_EQ(g.recs[1].index, 0);
  EXPECT_EQ(g.recs[2].index, 0);
  EXPECT_EQ(g.recs[0].fcode, 0x0101);
  EXPECT_EQ(g.recs[1].type, 4);
  EXPECT_EQ(g.recs[2].fcode, 0x0103);
  // Records fill their vectors except the last.
  EXPECT_EQ(static_cast<size_t>(g.bytes), 2 * mce::kRecordSize + 8 + 2 * g.recs[2].words.size());
  EXPECT_EQ(sim::mp_state().violations, 0);
}

TEST_F(MpTest, SeveralCommandsBeforeTheEnableAreAViolation) {
  Client c;
  ASSERT_EQ(c.send({{1, 6, 0, 0x0101, {}}, {0, 6, 0, 0x0102, {}}}), 0);
  Got g;
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs.size(), 2u);
  // The message is answered in full all the same; the counter is the only trace of the broken
  // order.
  EXPECT_EQ(sim::mp_state().violations, 1);
}

TEST_F(MpTest, ChannelsConferencesAndParticipantsAreNumberedLowestFree) {
  Client c;
  Got g;
  // Sends one command and returns the first record of its reply. It receives into the shared g, so
  // a missing reply can return the previous record; the EXPECT_TRUE is what reports that.
  auto call = [&](Cmd cmd, uint16_t ch = 0xFFFF) {
    EXPECT_EQ(c.send({cmd}, ch), 0);
    EXPECT_TRUE(c.recv(g));
    return g.recs.empty() ? sim::MpRecord{} : g.recs[0];
  };
  for (int i = 0; i < 3; i++) {
    auto r = call({1, 6, 0, 0x0010, {2, static_cast<uint16_t>(10 + i)}});
    EXPECT_EQ(r.w(4), 0);
    EXPECT_EQ(r.w(5), i);
  }
  EXPECT_EQ(call({1, 6, 0, 0x0011, {1}}).w(4), 0);
  EXPECT_EQ(call({1, 6, 0, 0x0010, {7, 20}}).w(5), 1);         // the freed number again
  EXPECT_EQ(call({1, 6, 0, 0x0010, {9, 0}}).w(4), sim::kMpBadParam);  // neither VoIP nor FoIP
  EXPECT_EQ(call({1, 6, 0, 0x0011, {40}}).w(4), sim::kMpNoChannel);
  auto conf = call({1, 6, 0, 0x9310, {1}});
  EXPECT_EQ(conf.w(5), 0);
  auto part = call({1, 6, 0, 0x9312, {0, 5, 0}});
  EXPECT_EQ(part.w(4), 0);
  EXPECT_EQ(part.w(5), 3);  // participants take channel numbers
  // A conference cannot be destroyed while it has participants: the same command succeeds further
  // down, once participant 3 is gone.
  EXPECT_EQ(call({1, 6, 0, 0x9311, {0}}).w(4), sim::kMpBusy);  // not empty yet
  auto gone = call({1, 6, 0, 0x9313, {3, 0}});
  EXPECT_EQ(gone.w(4), 0);
  EXPECT_EQ(gone.w(5), 3);
  EXPECT_EQ(call({1, 6, 0, 0x9311, {0}}).w(4), 0);

  // A channel command reaches only an existing channel and is kept.
  EXPECT_EQ(call({2, 2, 0, 0x8001, {0x1439, 0x7C00, 4}}, 2).w(4), 0);
  EXPECT_EQ(call({2, 2, 0, 0x8001, {0}}, 9).w(4), sim::kMpNoChannel);
  // A copy of the state, so the operator[] lookups below cannot add channels to the model. They
  // could add them to the copy, which is why the size is checked first.
  sim::MpState s = sim::mp_state();
  ASSERT_EQ(s.channels.size(), 3u);
  // Channel 1 shows its second set-up, type 7 on timeslot 20; nothing of the destroyed one may
  // remain.
  EXPECT_EQ(s.channels[1].type, 7);
  EXPECT_EQ(s.channels[1].timeslot, 20);
  EXPECT_EQ(s.channels[2].last[0x8001], (std::vector<uint16_t>{0x1439, 0x7C00, 4}));
  EXPECT_TRUE(s.confs.empty());
  EXPECT_TRUE(s.registered);
}

TEST_F(MpTest, FaultsRefuseDropDelayAndMisindex) {
  Client c;
  Got g;
  sim::mp_refuse(0x0101, 0x0042);
  ASSERT_EQ(c.send({{5, 6, 0, 0x0101, {}}}), 0);
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].w(4), 0x0042);
  ASSERT_EQ(c.send({{6, 6, 0, 0x0101, {}}}), 0);  // one use only
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].w(4), 0);

  // Matches whichever command comes next and is used up by it, so the 0x0103 commands below are
  // answered again.
  sim::mp_drop(sim::kMpAny);
  ASSERT_EQ(c.send({{7, 6, 0, 0x0102, {}}}), 0);
  EXPECT_FALSE(c.recv(g, 300));

  sim::mp_misindex(0x0103, -1);
  ASSERT_EQ(c.send({{255, 6, 0, 0x0103, {}}}), 0);
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].index, 1);  // 255 + 1 wraps past 0
  sim::mp_misindex(0x0103, 0x33);
  ASSERT_EQ(c.send({{8, 6, 0, 0x0103, {}}}), 0);
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].index, 0x33);

  // The count is given because the default of -1 would delay every later 0x0104 as well.
  sim::mp_delay(0x0104, 1500, 1);
  ASSERT_EQ(c.send({{9, 6, 0, 0x0104, {}}}), 0);
  EXPECT_FALSE(c.recv(g, 100));
  ASSERT_TRUE(c.recv(g, 3000));
  EXPECT_EQ(g.recs[0].fcode, 0x0104);

  auto log = sim::mp_log();
  bool noted = false;
  for (auto& f : log)
    if (f.rx && !f.recs.empty() && f.recs[0].fcode == 0x0102) noted = f.note.find("dropped") != std::string::npos;
  EXPECT_TRUE(noted);
}

TEST_F(MpTest, FramesItCannotAnswerAreLoggedWithTheReason) {
  Client c;
  const uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
  struct Case {
    const char* what;
    uint16_t kind;
    const uint8_t* dst;
    const char* note;
  } cases[] = {
      {"kind 2", 2, kMpMac, "kind 2"},
      {"another device", 1, other, "no media processor"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    sim::mp_log_clear();
    ASSERT_EQ(c.send({{1, 6, 0, 0x0101, {}}}, 0xFFFF, k.kind, k.dst), 0);
    // No reply will come to wait for, so the log shows when the model has taken the frame.
    ASSERT_TRUE(sim::mp_wait([](const auto& l) { return !l.empty(); }, 2000));
    Got g;
    EXPECT_FALSE(c.recv(g, 200));
    auto l = sim::mp_log();
    // Exactly one entry: the received frame, and nothing sent in return.
    ASSERT_EQ(l.size(), 1u);
    EXPECT_NE(l[0].note.find(k.note), std::string::npos) << l[0].note;
  }
  // A socket that has not registered the media processor gets nothing.
  int s = bsp::mce_open();
  ASSERT_GE(s, 0);
  sim::mp_log_clear();
  mce::SockAddr a{};
  a.family = mce::kFamily;
  std::memcpy(a.dst, kMpMac, 6);
  a.kind = 1;
  // The smallest record, written out by hand: index 1, length 8, class 6, type 0, function code
  // 0x0101 low byte first, and count 1 for w3 alone (8 / 2 - 3 = 1).
  uint8_t rec[16] = {1, 8, 6, 0, 0x01, 0x01, 1, 0};
  iovec iov{rec, sizeof rec};
  msghdr m{};
  m.msg_name = &a;
  m.msg_namelen = sizeof a;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  ASSERT_GE(bsp::mce_sendmsg(s, &m, 0), 0);
  ASSERT_TRUE(sim::mp_wait([](const auto& l) { return !l.empty(); }, 2000));
  EXPECT_NE(sim::mp_log()[0].note.find("not registered"), std::string::npos);
  bsp::mce_close(s);
}

TEST_F(MpTest, EventsReachTheRegisteredSocket) {
  Client c;
  Got g;
  struct Case {
    const char* what;
    int (*inject)();
    uint16_t channel, fcode;
    uint8_t cls, type;
    // Expected words, low half first: the tone's stamp 0x00012345 arrives as 0x2345, 0x0001. Text
    // packs its first character into the low byte. Only the words listed are compared; further
    // ones are ignored.
    std::vector<uint16_t> w;  // w4...
    int length = -1;          // the record's length byte; -1: not looked at
  } cases[] = {
      {"tone", [] { return sim::mp_tone(3, 0x20, 0x00012345, 7); }, 3, 0x800D, 2, 3, {0x20, 0x2345, 0x0001, 7}},
      {"remote CNG", [] { return sim::mp_fax(2, "rcng"); }, 2, 0x805C, 2, 3, {0x2403, 0}},
      {"caller ID done", [] { return sim::mp_cid_done(1, 2); }, 1, 0x803D, 2, 3, {2}},
      {"voice", [] { return sim::mp_voice(5, "voice"); }, 5, 0x8017, 2, 3, {0x52}},
      {"silence", [] { return sim::mp_voice(5, "silence2"); }, 5, 0x8017, 2, 3, {0x51}},
      {"link down", [] { return sim::mp_link(false); }, 0xFFFF, 0x9333, 6, 3, {0}},
      {"device alert", [] { return sim::mp_alert(-1, 9, 8, 7); }, 0xFFFF, 0x0000, 6, 3, {9, 8, 0xFFFE, 7}},
      {"alert message", [] { return sim::mp_alert_msg(0x55); }, 0xFFFF, 0x0000, 0xC1, 0x75, {0x55}, 10},
      {"alert message, boot ROM", [] { return sim::mp_alert_msg(0x56, true); }, 0xFFFF, 0x0000, 4, 0x75, {0x56}, 0},
      {"code versions", [] { return sim::mp_versions_msg(); }, 0xFFFF, 0x0025, 6, 4,
       {'M' | 'P' << 8, '8' | '0' << 8}},
      {"code versions, boot ROM", [] { return sim::mp_versions_msg(true); }, 0xFFFF, 0x0025, 4, 0x14,
       {'M' | 'P' << 8, '8' | '0' << 8}, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(k.inject(), 0);
    ASSERT_TRUE(c.recv(g));
    ASSERT_EQ(g.recs.size(), 1u);
    EXPECT_EQ(g.name.channel, k.channel);
    EXPECT_EQ(g.recs[0].fcode, k.fcode);
    EXPECT_EQ(g.recs[0].cls, k.cls);
    EXPECT_EQ(g.recs[0].type, k.type);
    for (size_t i = 0; i < k.w.size(); i++) EXPECT_EQ(g.recs[0].w(4 + i), k.w[i]) << "w" << 4 + i;
    if (k.length >= 0) {
      EXPECT_EQ(g.recs[0].length, k.length);
    }
  }
  // A DTMF digit is its start and its end.
  ASSERT_EQ(sim::mp_dtmf(4, 5, 1000, 300), 0);
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].w(4), 5);
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].w(4), 255);
  // The end carries the start's stamp plus the duration, 1000 + 300, in the low word.
  EXPECT_EQ(g.recs[0].w(5), 1300);
}

// The reply is in the program's socket when its send returns (no hand-off
// to the model's thread, whose wake-up would delay every request); what is
// due later still leaves from that thread, after what is due now.
TEST_F(MpTest, ReplyIsThereWhenTheSendReturns) {
  Client c;
  Got g;
  for (int i = 1; i <= 50; i++) {
    ASSERT_EQ(c.send({{static_cast<uint8_t>(i), 6, 0, 0x0101, {}}}), 0);
    // A timeout of 0 only polls, so a reply that arrived even slightly after send returned would
    // fail here.
    ASSERT_TRUE(c.recv(g, 0)) << i;
    EXPECT_EQ(g.recs[0].index, i);
  }
  // The delayed reply 60 must not hold up reply 61, so the two arrive in the opposite order to
  // their commands.
  sim::mp_delay(0x0104, 100, 1);
  ASSERT_EQ(c.send({{60, 6, 0, 0x0104, {}}}), 0);
  ASSERT_EQ(c.send({{61, 6, 0, 0x0101, {}}}), 0);
  ASSERT_TRUE(c.recv(g, 0));
  EXPECT_EQ(g.recs[0].index, 61);
  ASSERT_TRUE(c.recv(g, 3000));
  EXPECT_EQ(g.recs[0].index, 60);
}

TEST_F(MpTest, ASocketNumberTakenAgainIsANewSocket) {
  // Closed and opened at once, the new pair often gets the old numbers
  // before the model has read the end of the old one.
  for (int i = 0; i < 30; i++) {
    Client c;
    ASSERT_EQ(c.send({{static_cast<uint8_t>(i + 1), 6, 0, 0x0101, {}}}), 0);
    Got g;
    ASSERT_TRUE(c.recv(g)) << i;
    EXPECT_EQ(g.recs[0].index, i + 1);
  }
}

// No Client is built, so no socket has registered the processor's MAC and the event has nowhere to
// go.
TEST_F(MpTest, NoSocketNoEvent) { EXPECT_EQ(sim::mp_link(true), -1); }

TEST_F(MpTest, RawFramesCarryWhatTheyClaim) {
  Client c;
  mce::SockAddr a{};
  a.family = mce::kFamily;
  std::memcpy(a.src, kMpMac, 6);
  a.kind = 3;
  a.channel = 9;
  std::vector<uint8_t> recs(12, 0xAB);
  // Claims 11 records with only 12 bytes behind them, to show that the model passes the frame on
  // as given; the parsed records mean nothing here and are not checked.
  ASSERT_EQ(sim::mp_send_raw(a, 11, recs), 0);
  Got g;
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.count, 11u);  // the claim, not the truth
  EXPECT_EQ(g.bytes, 12);
  EXPECT_EQ(g.name.kind, 3);
  EXPECT_EQ(g.name.channel, 9);
}

TEST_F(MpTest, ControlSocketCommands) {
  Client c;
  Got g;
  EXPECT_EQ(sim::run_ctl("mp refuse 0x0101 9"), "ok\n");
  ASSERT_EQ(c.send({{1, 6, 0, 0x0101, {}}}), 0);
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].w(4), 9);
  EXPECT_EQ(sim::run_ctl("mp link up"), "ok\n");
  // Every injected frame has to be received before the next step, otherwise a later recv would
  // return this one instead.
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].fcode, 0x9333);
  EXPECT_EQ(g.recs[0].w(4), 1);
  // A fax tone and its end.
  EXPECT_EQ(sim::run_ctl("mp fax 6 cng end"), "ok\n");
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].w(4), 0x20);
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].w(4), 255);
  // The refused name must not send a frame either: the next recv expects the 0x8010 event.
  EXPECT_NE(sim::run_ctl("mp voice 6 loud").find("error"), std::string::npos);
  EXPECT_EQ(sim::run_ctl("mp event 4 0x8010 3"), "ok\n");
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.name.channel, 4);
  EXPECT_EQ(g.recs[0].w(4), 3);
  std::string log = sim::run_ctl("mp log");
  EXPECT_NE(log.find("rx kind 1 ch 0xffff"), std::string::npos) << log;
  EXPECT_NE(log.find("0x0101"), std::string::npos);
  EXPECT_NE(sim::run_ctl("mp state").find("registered 1"), std::string::npos);
  EXPECT_NE(sim::run_ctl("mp bogus").find("usage"), std::string::npos);
}

TEST_F(MpTest, MdioReachesThePhyModels) {
  Client c;
  Got g;
  // Asks for register 2 of PHY 1. The reply repeats both numbers in w5 and w6 and carries the
  // value in w8, which must agree with what phy_peek reads directly from the PHY model.
  ASSERT_EQ(c.send({{3, 6, 0, 0x9331, {0, 1, 2, 0}}}), 0);
  ASSERT_TRUE(c.recv(g));
  EXPECT_EQ(g.recs[0].w(4), 0);
  EXPECT_EQ(g.recs[0].w(8), sim::phy_peek(1, 2));
  EXPECT_EQ(g.recs[0].w(5), 1);
  EXPECT_EQ(g.recs[0].w(6), 2);
}

}  // namespace
