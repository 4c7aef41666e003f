// Tests: the DSP statistics queries as the DSP sees them and the console's
// voice, T.38 and IP displays, once and continuous, against a reply source
// standing for the media processor; then the console's "state voice" and
// "state t38" commands and the IP display through the DSP library and the
// simulated media processor, on a port with a DSP channel.
#include "console/dsp_stat.h"
#include "console/svc.h"
#include "voice/vp_direct.h"

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "console/console_if.h"
#include "console/io/chan.h"
#include "core/base/gw_board.h"
#include "dsp/gtl_msg.h"
#include "dsp/vmp_ops.h"
#include "voice/testing/dsp_up.h"

namespace {

struct Sent {
  uint32_t id;
  uint8_t level;
  GtlMsg msg;
  std::vector<uint16_t> fifo;
};

// The media processor's side: each query takes the next reply (bytes, or
// empty for no reply); a reply larger than the caller's room is not copied.
std::vector<Sent> g_sent;
std::vector<std::vector<uint8_t>> g_replies;
size_t g_next;

int32_t source(uint32_t id, uint8_t level, GtlMsg* m, uint8_t* resp, uint32_t* len) {
  g_sent.push_back({id, level, *m, std::vector<uint16_t>(m->fifo, m->fifo + m->fifo_len / 2)});
  if (g_next >= g_replies.size() || g_replies[g_next].empty()) {
    g_next++;
    return -68006;
  }
  const auto& r = g_replies[g_next++];
  if (r.size() > *len) return -68013;
  std::memcpy(resp, r.data(), r.size());
  *len = static_cast<uint32_t>(r.size());
  return 0;
}

// A voice reply of n bytes: 8 head bytes, then field k = base + k.
std::vector<uint8_t> voice_reply(size_t n, uint32_t base) {
  std::vector<uint8_t> r(n, 0);
  for (size_t k = 0; 8 + 4 * k + 4 <= n; k++) {
    bytes::Writer w(r.data() + 8 + 4 * k, 4);
    w.le32(base + static_cast<uint32_t>(k));
  }
  return r;
}

// A T.38 reply: every field its offset times 10 (bytes past n cut off).
std::vector<uint8_t> t38_reply(size_t n, uint32_t add = 0) {
  std::vector<uint8_t> r(92, 0);
  const int u32[] = {14, 24, 28, 36, 40, 44, 48, 52, 56, 60, 64, 78, 82, 86};
  const int u16[] = {18, 20, 22, 68, 70, 72, 74, 76, 90};
  for (int o : u32) bytes::Writer(r.data() + o, 4).le32(o * 10u + add);
  for (int o : u16) bytes::Writer(r.data() + o, 2).le16(static_cast<uint16_t>(o * 10 + add));
  r.resize(n);
  return r;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t e = s.find_first_of("\r\n", at);
    if (e == std::string::npos) e = s.size();
    if (e > at) out.push_back(s.substr(at, e - at));
    at = e + 1;
  }
  return out;
}

std::string list_line(int n, const char* name, uint32_t v) {
  char b[160];
  std::snprintf(b, sizeof b, "%02d. %-82s : %u", n, name, v);
  return b;
}

class DspStat : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sent.clear();
    g_replies.clear();
    g_next = 0;
    g_pfnDspPassThru = source;
  }
  void TearDown() override { g_pfnDspPassThru = DspStatPassThru; }
  template <typename F>
  std::string printed(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
  // One second of board time is 1 ms here.
  testing_board::BoardRoot board_{{{"time_scale", "1000"}}};
};

TEST_F(DspStat, EachQueryIsOneEightByteCommandOnItsChannel) {
  struct Case {
    const char* what;
    int (*ask)(uint8_t*, int);
    uint32_t id;
    uint8_t level;
    uint16_t class_type;
  };
  const Case cases[] = {
      {"voice of port 5", [](uint8_t* b, int n) { return getVoiceStat(5, b, n); }, 5, 0, 0x010E},
      {"T.38 of port 31", [](uint8_t* b, int n) { return getT38Stat(31, b, n, 0); }, 31, 0, 0x010F},
      {"IP of the device", [](uint8_t* b, int n) { return getIPStat(b, n); }, 0, 1, 0x0520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_sent.clear();
    g_replies = {voice_reply(76, 0)};
    g_next = 0;
    uint8_t buf[200];
    EXPECT_EQ(c.ask(buf, sizeof buf), 76);
    ASSERT_EQ(g_sent.size(), 1u);
    const Sent& s = g_sent[0];
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.msg.msg_id, 0x000B);
    EXPECT_EQ(s.msg.param1, 8);
    EXPECT_EQ(s.msg.param2, c.id);
    EXPECT_EQ(s.msg.fifo_len, 8u);
    EXPECT_EQ(s.fifo, (std::vector<uint16_t>{8, c.class_type, 0, 0}));
  }
}

TEST_F(DspStat, ReplyLengthRules) {
  struct Case {
    std::vector<uint8_t> reply;
    int room, want;
  };
  const Case cases[] = {
      {{}, 200, 0},                    // no reply
      {std::vector<uint8_t>(4), 200, 0},  // 4 bytes or less counts as none
      {std::vector<uint8_t>(5), 200, 5},
      {std::vector<uint8_t>(200), 200, 200},
      {std::vector<uint8_t>(201), 200, 0},  // does not fit: not copied
  };
  for (const Case& c : cases) {
    g_replies = {c.reply};
    g_next = 0;
    std::vector<uint8_t> buf(static_cast<size_t>(c.room));
    EXPECT_EQ(getVoiceStat(1, buf.data(), c.room), c.want) << c.reply.size();
  }
  g_pfnDspPassThru = nullptr;
  uint8_t buf[200];
  EXPECT_EQ(getVoiceStat(1, buf, sizeof buf), 0) << "no pass-through: no reply";
  g_pfnDspPassThru = DspStatPassThru;
  EXPECT_EQ(getVoiceStat(1, buf, sizeof buf), 0) << "the library is not started: no reply";
}

TEST_F(DspStat, VoiceListOfAHundredByteReply) {
  g_replies = {voice_reply(100, 1000)};
  auto l = lines_of(printed([] { dispStat(3, 0); }));
  ASSERT_EQ(l.size(), 23u);
  EXPECT_EQ(l[0], "[STAT] Voice Packet Statistics for Channel 3");
  EXPECT_EQ(l[1], list_line(1, "Call Timer(sec)", 1002));
  EXPECT_EQ(l[21], list_line(21, "Packets Out of Sequence [from IP]", 1022));
  // Only fields 8 and 10 of the drop count are in a 100-byte reply.
  EXPECT_EQ(l[22], list_line(22, "Total drop count", 1008 + 1010));
}

TEST_F(DspStat, VoiceListStopsAtItsNamesAndSumsEveryDropField) {
  g_replies = {voice_reply(200, 0)};  // room for 47 fields, 43 names
  auto l = lines_of(printed([] { dispStat(0, 0); }));
  ASSERT_EQ(l.size(), 43u);
  EXPECT_EQ(l[41], list_line(41, "Discarded Packets Due to Insufficient Memeory", 42));
  EXPECT_EQ(l[42], list_line(42, "Total drop count", 8 + 10 + 24 + 27 + 37 + 38 + 39 + 40 + 41 + 42));
}

TEST_F(DspStat, FailedSingleQueriesShowOnlyTheTitle) {
  EXPECT_EQ(lines_of(printed([] { dispStat(2, 0); })),
            std::vector<std::string>{"[STAT] Voice Packet Statistics for Channel 2"});
  EXPECT_EQ(lines_of(printed([] { dispT38Stat(2, 0); })),
            std::vector<std::string>{"[STAT] T38 Packet Statistics for Channel 2"});
  g_replies = {std::vector<uint8_t>(4, 0xFF)};
  g_next = 0;
  EXPECT_EQ(lines_of(printed([] { dispT38Stat(2, 0); })).size(), 1u) << "a 4-byte reply is none";
}

TEST_F(DspStat, ContinuousVoiceRunsUntilTheQueryFails) {
  for (uint32_t i = 0; i < 61; i++) g_replies.push_back(voice_reply(180, i * 100));
  std::string out = printed([] { dispStat(4, 1); });
  EXPECT_EQ(g_sent.size(), 62u) << "61 replies and the failed query";
  const std::string dash = "--------------------------------------------------------\r\n";
  std::string want = "\r\n[STAT] Voice Packet Statistics for Channel 4\r\n" + dash +
                     "|  Tx Pkt  | Tx  Cpkt |  Rx Pkt  | Rx  Cpkt | Drop Pkt |\r\n" + dash;
  for (uint32_t i = 0; i < 61; i++) {
    uint32_t b = i * 100;
    uint32_t drop = 10 * b + 8 + 10 + 24 + 27 + 37 + 38 + 39 + 40 + 41 + 42;
    char line[80];
    std::snprintf(line, sizeof line, "| %08u | %08u | %08u | %08u | %08u |\r", b + 12, b + 13, b + 17, b + 18, drop);
    want += line;
    if (i == 59) want += "\r\n";
  }
  want += "\r\n" + dash;
  ASSERT_EQ(out.substr(0, want.size()), want);
  // Then the list of the last reply (180 bytes: fields 2-42).
  auto l = lines_of(out.substr(want.size()));
  ASSERT_EQ(l.size(), 42u);
  EXPECT_EQ(l[0], list_line(1, "Call Timer(sec)", 6002));
}

TEST_F(DspStat, T38ListAndShortReplies) {
  g_replies = {t38_reply(92)};
  auto l = lines_of(printed([] { dispT38Stat(6, 0); }));
  ASSERT_EQ(l.size(), 24u);
  EXPECT_EQ(l[1], "Call timer(seconds)               : 140");
  EXPECT_EQ(l[2], "Current Playout Delay [to PCM]    : 180");
  EXPECT_EQ(l[7], "Packets Transmitted [to IP]       : 360");
  EXPECT_EQ(l[15], "Data Pump Mode                    : 680");
  EXPECT_EQ(l[23], "HS modulation                     : 900");
  // A reply without its last fields: they read 0, not the earlier reply's.
  g_replies.push_back(t38_reply(70, 1));
  l = lines_of(printed([] { dispT38Stat(6, 0); }));
  ASSERT_EQ(l.size(), 24u);
  EXPECT_EQ(l[15], "Data Pump Mode                    : 681");
  EXPECT_EQ(l[16], "Receive Level                     : 0");
  EXPECT_EQ(l[23], "HS modulation                     : 0");
}

TEST_F(DspStat, ContinuousT38) {
  for (uint32_t i = 0; i < 3; i++) g_replies.push_back(t38_reply(92, i));
  auto l = lines_of(printed([] { dispT38Stat(1, 1); }));
  ASSERT_EQ(l.size(), 1 + 3 + 3 + 1 + 23u);
  EXPECT_EQ(l[4], "| 00000360 | 00000520 | 00000440 | 00000560 | 00000600 |");
  EXPECT_EQ(l[6], "| 00000362 | 00000522 | 00000442 | 00000562 | 00000602 |");
  EXPECT_EQ(l[8], "Call timer(seconds)               : 142") << "the list shows the last reply";
  // No reply at all: the frame of the table and nothing listed.
  g_sent.clear();
  l = lines_of(printed([] { dispT38Stat(1, 1); }));
  EXPECT_EQ(l.size(), 5u);
}

TEST_F(DspStat, IpList) {
  g_replies = {voice_reply(76, 500)};
  auto l = lines_of(printed([] { EXPECT_EQ(dispIPStat(), 0); }));
  ASSERT_EQ(l.size(), 18u);
  char first[100], last[100];
  std::snprintf(first, sizeof first, "%02d. %-50s : %u", 1, "IPv4 Format Revision", 500);
  std::snprintf(last, sizeof last, "%02d. %-50s : %u", 17, "IPv6 Bad UDP Checksum", 516);
  EXPECT_EQ(l[1], first);
  EXPECT_EQ(l[17], last);
  EXPECT_EQ(lines_of(printed([] { EXPECT_EQ(dispIPStat(), 1); })),
            std::vector<std::string>{"Getting IP Stat fail(0) !! "});
}

// ---- through the library and the simulated media processor ----

constexpr int kPort = 4;

class StatOnProcessor : public ::testing::Test {
 protected:
  // One second of board time is 1 ms here.
  testing_board::BoardRoot board_{{{"time_scale", "1000"}}};
  std::unique_ptr<voice_test::DspUp> dsp_;
  void SetUp() override {
    LI_ClosePrint(0);
    g_pfnDspPassThru = DspStatPassThru;
    g_cMaxChannel = 8;
    g_START_PORT_NO = 0;
    dsp_ = std::make_unique<voice_test::DspUp>();
  }
  void TearDown() override { dsp_.reset(); }
  // The port's channel (connection id = port): voice (type 2) or fax (7).
  void channel(uint16_t type) {
    ASSERT_EQ(VMP_CreateConnection(0, kPort, type, kPort, 1, nullptr, nullptr), 0);
  }
  // A typed service command, its output.
  static std::string typed(const std::string& joined) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Set_Serial_Specific(static_cast<int>(joined.size()), joined.c_str(), nullptr), 1);
    return testing::internal::GetCapturedStdout();
  }
  static bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
  // Statistics queries the processor answered.
  static int answered() { return answered_in(sim::mp_log()); }
  static int answered_in(const std::vector<sim::MpFrame>& log) {
    int n = 0;
    for (const auto& f : log)
      if (!f.rx)
        for (const auto& r : f.recs)
          if ((r.cls == 1 && (r.type == 0x0E || r.type == 0x0F)) || (r.cls == 5 && r.type == 0x20)) n++;
    return n;
  }
};

// A continuous display in a thread of its own; the channel's end stops it.
// The destructor ends the channel (the display then ends) and joins.
class Running {
 public:
  explicit Running(std::string cmd) : t_([this, cmd] { out_ = run(cmd); }) {}
  ~Running() { stop(); }
  const std::string& stop() {
    if (t_.joinable()) {
      VMP_DestroyConnection(kPort, nullptr);
      t_.join();
    }
    return out_;
  }

 private:
  static std::string run(const std::string& joined) {
    testing::internal::CaptureStdout();
    Set_Serial_Specific(static_cast<int>(joined.size()), joined.c_str(), nullptr);
    return testing::internal::GetCapturedStdout();
  }
  std::string out_;
  std::thread t_;
};

TEST_F(StatOnProcessor, SingleVoiceAndT38Displays) {
  channel(2);
  std::string out = typed("statevoice040");
  EXPECT_TRUE(has(out, "\r\n[STAT] Voice Packet Statistics for Channel 4\r\n")) << out;
  // The first query: one second of the call; all 43 counters named.
  auto l = lines_of(out.substr(out.find("[STAT]")));
  ASSERT_EQ(l.size(), 1 + 41 + 1u) << out;
  EXPECT_EQ(l[1], list_line(1, "Call Timer(sec)", 1));
  EXPECT_EQ(l[11], list_line(11, "Number of Tx Voice Packets [to IP]", 50));
  EXPECT_EQ(l[16], list_line(16, "Number of Rx Voice Packets [from IP]", 49));
  EXPECT_EQ(l[26], list_line(26, "Number of Lost Packets [from IP]", 1));
  EXPECT_EQ(l[41], list_line(41, "Discarded Packets Due to Insufficient Memeory", 0));
  EXPECT_EQ(l[42], list_line(42, "Total drop count", 2)) << "concealed and lost";

  out = typed("statet38040");
  l = lines_of(out.substr(out.find("[STAT]")));
  ASSERT_EQ(l.size(), 24u) << out;
  EXPECT_EQ(l[1], "Call timer(seconds)               : 2") << "the second query of the channel";
  EXPECT_EQ(l[2], "Current Playout Delay [to PCM]    : 200");
  EXPECT_EQ(l[7], "Packets Transmitted [to IP]       : 100");
  EXPECT_EQ(l[16], "Receive Level                     : 43");
  EXPECT_EQ(l[23], "HS modulation                     : 14");
  EXPECT_EQ(answered(), 2);

  // Each query is one command on the port's channel.
  int queries = 0;
  for (const auto& f : sim::mp_log())
    for (const auto& r : f.recs)
      if (f.rx && r.cls == 1) {
        queries++;
        EXPECT_EQ(r.fcode, 0);
        EXPECT_EQ(r.length, 8);
      }
  EXPECT_EQ(queries, 2);
}

TEST_F(StatOnProcessor, WithoutAChannelOnlyTheTitle) {
  struct Case {
    const char* cmd;
    const char* title;
  } cases[] = {{"statevoice050", "[STAT] Voice Packet Statistics for Channel 5"},
               {"statet38050", "[STAT] T38 Packet Statistics for Channel 5"}};
  channel(2);  // on port 4, not 5
  for (const Case& c : cases) {
    std::string out = typed(c.cmd);
    auto l = lines_of(out.substr(out.find("[STAT]")));
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], c.title);
    for (const auto& line : l) EXPECT_FALSE(has(line, " : ")) << "nothing listed: " << out;
  }
  EXPECT_EQ(answered(), 0);
}

TEST_F(StatOnProcessor, ContinuousVoiceEndsWithTheChannel) {
  channel(2);
  Running r("statevoice041");
  ASSERT_TRUE(sim::mp_wait([](const std::vector<sim::MpFrame>& l) { return answered_in(l) >= 3; }, 5000));
  std::string out = r.stop();
  size_t at = out.find("[STAT] Voice Packet Statistics for Channel 4");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_TRUE(has(out, "|  Tx Pkt  | Tx  Cpkt |  Rx Pkt  | Rx  Cpkt | Drop Pkt |\r\n"));
  // Line n of the table: n seconds of the call, rewritten in place.
  EXPECT_TRUE(has(out, "| 00000050 | 00000001 | 00000049 | 00000001 | 00000002 |\r| 00000100 | 00000002 |"))
      << out;
  int n = answered();
  char last[80];
  std::snprintf(last, sizeof last, "| %08u | %08u | %08u | %08u | %08u |\r", 50 * n, n, 49 * n, n, 2 * n);
  ASSERT_TRUE(has(out, last)) << out;
  EXPECT_NE(out.find("\r\n-----", out.find(last)), std::string::npos) << "the table's end follows its last line";
  // The list of the last reply follows the table.
  EXPECT_TRUE(has(out, list_line(1, "Call Timer(sec)", static_cast<uint32_t>(n)))) << out;
}

TEST_F(StatOnProcessor, ContinuousT38EndsWithTheChannel) {
  channel(7);
  Running r("statet38041");
  ASSERT_TRUE(sim::mp_wait([](const std::vector<sim::MpFrame>& l) { return answered_in(l) >= 3; }, 5000));
  std::string out = r.stop();
  EXPECT_TRUE(has(out, "|  Tx Pkt  | Tx  Page |  Rx Pkt  | Rx  Page | OoS  Pkt |\r\n")) << out;
  EXPECT_TRUE(has(out, "| 00000050 | 00000000 | 00000050 | 00000000 | 00000000 |\r")) << out;
  char timer[80];
  std::snprintf(timer, sizeof timer, "Call timer(seconds)               : %d\r\n", answered());
  EXPECT_TRUE(has(out, timer)) << out;
}

TEST_F(StatOnProcessor, IpDisplayOfTheDevice) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(dispIPStat(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  auto l = lines_of(out.substr(out.find("[STAT]")));
  ASSERT_EQ(l.size(), 18u) << out;
  EXPECT_EQ(l[0], "[STAT] IP Packet Statistics for Device ");
  char b[100];
  std::snprintf(b, sizeof b, "%02d. %-50s : %u", 1, "IPv4 Format Revision", 1);
  EXPECT_EQ(l[1], b);
  std::snprintf(b, sizeof b, "%02d. %-50s : %u", 10, "IPv6 Format Revision", 1);
  EXPECT_EQ(l[10], b);
  // The processor counts the frames of the bring-up, so both counters of
  // IPv4 frames are above 0.
  for (int i : {2, 3}) {
    unsigned v = 0;
    ASSERT_EQ(std::sscanf(l[i].c_str() + l[i].rfind(':') + 1, "%u", &v), 1) << l[i];
    EXPECT_GT(v, 0u) << l[i];
  }
  EXPECT_EQ(sim::mp_state().ip_stat_queries, 1u);
}

}  // namespace
