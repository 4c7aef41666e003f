// Tests: statistics requests, reports and DSP alarms.
#include "core/base/gw_peerid.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/daxl.h"
#include "core/gw_stats.h"
#include "voice/vp_ports.h"

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "console/dsp_stat.h"
#include "core/base/gw_board.h"
#include "core/testing/peer_queues.h"
#include "dsp/gtl_msg.h"
#include "voice/voice_if.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kCallId0 = 0x44332211;  // bytes 11 22 33 44

// The DSP's answers by channel: 43 voice fields, or the 92-byte T.38 reply.
std::map<int, std::array<uint32_t, 43>> g_voice;
std::map<int, std::array<uint8_t, 92>> g_t38;
int g_queries;
uint64_t g_query_ns;  // driven clock advance per query

int fake_voice(int ch, uint8_t* reply, int size) {
  g_queries++;
  if (g_query_ns) sim::clock_advance_ns(g_query_ns);
  auto it = g_voice.find(ch);
  if (it == g_voice.end() || size < 180) return 0;
  std::memset(reply, 0, 8);
  for (int k = 0; k < 43; k++) {
    bytes::Writer w(reply + 8 + 4 * k, 4);
    w.le32(it->second[k]);
  }
  return 180;
}
int fake_t38(int ch, uint8_t* reply, int size) {
  g_queries++;
  auto it = g_t38.find(ch);
  if (it == g_t38.end() || size < 92) return 0;
  std::memcpy(reply, it->second.data(), 92);
  return 92;
}
// The DSP's pass-through answers: the voice or T.38 query of a channel.
int32_t fake_dsp(uint32_t id, uint8_t, GtlMsg* m, uint8_t* resp, uint32_t* len) {
  int n = m->fifo[1] == kStatVoiceQuery ? fake_voice(static_cast<int>(id), resp, static_cast<int>(*len))
                                        : fake_t38(static_cast<int>(id), resp, static_cast<int>(*len));
  if (n <= 0) return -68006;
  *len = static_cast<uint32_t>(n);
  return 0;
}

// Voice fields of the words the statistics read, others distinct noise.
std::array<uint32_t, 43> voice_fields(uint32_t tx, uint32_t rx, uint32_t txcn, uint32_t rxcn,
                                      uint32_t seq, uint32_t bad, uint32_t late, uint32_t lost,
                                      std::array<uint32_t, 6> discards) {
  std::array<uint32_t, 43> f{};
  for (int k = 0; k < 43; k++) f[k] = 0x10000 + k;  // fields not read
  f[12] = tx, f[17] = rx, f[14] = txcn, f[19] = rxcn, f[22] = seq, f[23] = bad, f[24] = late,
  f[27] = lost;
  for (int i = 0; i < 6; i++) f[37 + i] = discards[i];
  return f;
}

Bytes be(uint64_t v, int n) {
  Bytes b(n);
  for (int i = 0; i < n; i++) b[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  return b;
}

struct Report {
  uint32_t msid = 0;  // as the bytes stand
  uint8_t item = 0, period = 0;
  uint16_t index = 0;
  Bytes data;
};

class Stats : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(q_.ok());
    GW_ConnectHooks();  // a closing channel's counters come here, as at start-up
    for (int i = 0; i < kNmsSlots; i++) NmsStatData[i].InUse = 0;
    std::memset(NmsStatData, 0, sizeof NmsStatData);
    std::memset(NmsVoiceData, 0, sizeof NmsVoiceData);
    std::memset(NmsFaxData, 0, sizeof NmsFaxData);
    std::memset(PreviousVoiceData, 0, sizeof PreviousVoiceData);
    std::memset(PreviousFaxData, 0, sizeof PreviousFaxData);
    NmsPacketData = {};
    g_dwNmsNoReply = 0;
    for (auto& c : g_uiConId) c = -1;
    std::memset(g_oBlkChannel, 0, sizeof g_oBlkChannel);
    g_START_PORT_NO = 0;
    g_cMaxChannel = 8;
    TimeCountInterval = 0;
    g_dwCallID[0] = kCallId0;
    g_bCallIDSend = 0;  // a registration with linked stations leaves it on
    std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
    g_voice.clear();
    g_t38.clear();
    g_queries = 0;
    g_query_ns = 0;
    g_pfnDspPassThru = fake_dsp;
  }
  void TearDown() override {
    g_pfnDspPassThru = nullptr;
    g_START_PORT_NO = 0;
    g_cMaxChannel = 8;
  }

  static Bytes start(uint8_t item, uint8_t period, uint16_t count, Bytes extra = {},
                     uint32_t msid = 0xA1B2C3D4) {
    Bytes ie = {1, 4};
    for (Bytes b = be(msid, 4); uint8_t x : b) ie.push_back(x);
    Bytes rest = {2, 1, 1, 3, 1, item, 4, 1, period, 5, 2, static_cast<uint8_t>(count >> 8),
                  static_cast<uint8_t>(count)};
    ie.insert(ie.end(), rest.begin(), rest.end());
    ie.insert(ie.end(), extra.begin(), extra.end());
    return ie;
  }
  static Bytes stop(uint32_t msid = 0xA1B2C3D4) {
    Bytes ie = {1, 4};
    for (Bytes b = be(msid, 4); uint8_t x : b) ie.push_back(x);
    ie.push_back(2), ie.push_back(1), ie.push_back(0);
    return ie;
  }
  static void req(const Bytes& ie) { Cmd_Stat_Req(0, ie.data(), static_cast<int>(ie.size())); }

  // The reports sent since the last call, checked field by field.
  static void head(bytes::Reader& r, uint8_t id, uint8_t len) {
    EXPECT_EQ(r.u8(), id);
    EXPECT_EQ(r.u8(), len);
  }
  std::vector<Report> reports() {
    std::vector<Report> out;
    for (auto& s : q_.sent()) {
      EXPECT_EQ(s.code(), 144);
      EXPECT_EQ(Bytes(s.msg.begin(), s.msg.begin() + 4), be(0x11223344, 4));  // call ID of index 0
      Bytes ie = s.ies();
      bytes::Reader r(ie.data(), ie.size());
      Report rep;
      head(r, 1, 4);
      rep.msid = r.be32();
      head(r, 3, 1);
      rep.item = r.u8();
      head(r, 4, 1);
      rep.period = r.u8();
      head(r, 5, 2);
      rep.index = r.be16();
      EXPECT_EQ(r.u8(), 6);
      uint8_t n = r.u8();
      rep.data.resize(n);
      EXPECT_TRUE(r.copy(rep.data.data(), n));
      EXPECT_EQ(r.left(), 0u);
      out.push_back(rep);
    }
    return out;
  }
  static std::vector<uint32_t> words(const Report& r) {
    std::vector<uint32_t> w;
    bytes::Reader rd(r.data.data(), r.data.size());
    while (rd.left() >= 4) w.push_back(rd.be32());
    return w;
  }
  // Runs the tick work for the given seconds; returns (second, report) pairs.
  std::vector<std::pair<int, Report>> run(int seconds) {
    std::vector<std::pair<int, Report>> got;
    for (int t = 0; t < seconds * 100; t++) {
      TimeCountInterval.fetch_add(1);
      Get_NMS_Status();
      if (TimeCountInterval % 100 == 0)
        for (auto& r : reports()) got.emplace_back(static_cast<int>(TimeCountInterval / 100), r);
    }
    return got;
  }
  static int slots_in_use() {
    int n = 0;
    for (auto& s : NmsStatData) n += s.InUse;
    return n;
  }

  peer_test::Queues q_;
};

TEST_F(Stats, SixthStartIsRefused) {
  for (uint32_t i = 0; i < 5; i++) req(start(1, 1, 3, {}, 100 + i));
  EXPECT_EQ(reports().size(), 5u);
  req(start(1, 1, 3, {}, 200));
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(slots_in_use(), 5);
  for (auto& s : NmsStatData) EXPECT_NE(s.MSID, 0u);
}

// Period 1, count 3: at once and after 10 and 20 s, numbered 0, 1, 2; then
// the slot is free. Count 0 and 1 still give two reports.
TEST_F(Stats, PeriodicReportsUntilCount) {
  struct Case {
    uint8_t period;
    uint16_t count;
    std::vector<int> at;  // seconds of the periodic reports
  } cases[] = {{1, 3, {10, 20}}, {1, 0, {10}}, {1, 1, {10}}, {2, 4, {20, 40, 60}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "period " << int(c.period) << " count " << c.count);
    TimeCountInterval = 0;
    req(start(1, c.period, c.count));
    auto first = reports();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].index, 0);
    EXPECT_EQ(first[0].msid, 0xA1B2C3D4u);
    EXPECT_EQ(first[0].item, 1);
    EXPECT_EQ(first[0].period, c.period);
    EXPECT_EQ(first[0].data.size(), 80u);
    auto later = run(70);
    ASSERT_EQ(later.size(), c.at.size());
    for (size_t i = 0; i < later.size(); i++) {
      EXPECT_EQ(later[i].first, c.at[i]);
      EXPECT_EQ(later[i].second.index, i + 1);
    }
    EXPECT_EQ(slots_in_use(), 0);
  }
}

TEST_F(Stats, RefusedRequestsKeepNoSlot) {
  struct Case {
    const char* what;
    Bytes ie;
  } cases[] = {
      {"no IE 2", {1, 4, 1, 2, 3, 4, 3, 1, 1, 4, 1, 1, 5, 2, 0, 3}},
      {"no MSID", {2, 1, 1, 3, 1, 1, 4, 1, 1, 5, 2, 0, 3}},
      {"no item", {1, 4, 1, 2, 3, 4, 2, 1, 1, 4, 1, 1, 5, 2, 0, 3}},
      {"no period", {1, 4, 1, 2, 3, 4, 2, 1, 1, 3, 1, 1, 5, 2, 0, 3}},
      {"no count", {1, 4, 1, 2, 3, 4, 2, 1, 1, 3, 1, 1, 4, 1, 1}},
      {"period 0", start(1, 0, 3)},
      {"item 4", start(4, 1, 3)},
      {"target 3", start(2, 1, 3, {48, 1, 3})},
      {"MSID too short", {1, 2, 1, 2, 2, 1, 1, 3, 1, 1, 4, 1, 1, 5, 2, 0, 3}},
      {"count runs past the area", {1, 4, 1, 2, 3, 4, 2, 1, 1, 3, 1, 1, 4, 1, 1, 5, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    req(c.ie);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(slots_in_use(), 0);
  }
}

TEST_F(Stats, StopSendsLastReportAndFreesOnlyItsSlot) {
  req(start(1, 1, 10, {}, 1));
  req(start(1, 1, 10, {}, 2));
  reports();
  req(stop(3));  // no slot has it
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(slots_in_use(), 2);
  req(stop(2));
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].msid, 2u);
  EXPECT_EQ(r[0].index, 1);
  EXPECT_EQ(slots_in_use(), 1);
  EXPECT_EQ(std::memcmp(&NmsStatData[0].MSID, be(1, 4).data(), 4), 0);
}

// The byte layout of the three report kinds.
TEST_F(Stats, ReportBytes) {
  NmsStatData[0] = {};
  NmsStatData[0].InUse = 1;
  NmsStatData[0].Type = NMS_STAT_PACKET;
  NmsStatData[0].Period = 3;
  NmsStatData[0].Report = 0x0102;
  const uint8_t msid[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  std::memcpy(&NmsStatData[0].MSID, msid, 4);
  NmsPacketData = {0x0102030405060708ull, 0x1112131415161718ull, 1, 2, 3, 4, 5, 6,
                   0x2122232425262728ull, 0x3132333435363738ull, 7, 8, 9, 10, 11, 0xA0B0C0D0};
  Send_Packet_Stat(0);
  auto s = q_.sent();
  ASSERT_EQ(s.size(), 1u);
  Bytes want = {1, 4, 0xDE, 0xAD, 0xBE, 0xEF, 3, 1, 1, 4, 1, 3, 5, 2, 1, 2, 6, 80,
                1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  for (uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u})
    for (Bytes b = be(v, 4); uint8_t x : b) want.push_back(x);
  for (uint64_t v : {0x2122232425262728ull, 0x3132333435363738ull})
    for (Bytes b = be(v, 8); uint8_t x : b) want.push_back(x);
  for (uint32_t v : {7u, 8u, 9u, 10u, 11u, 0xA0B0C0D0u})
    for (Bytes b = be(v, 4); uint8_t x : b) want.push_back(x);
  EXPECT_EQ(s[0].ies(), want);
  EXPECT_EQ(want.size(), 98u);
  EXPECT_EQ(NmsStatData[0].Report, 0x0103);

  NmsStatData[0].Type = NMS_STAT_VOICE;
  for (int i = 0; i < 8; i++) NmsVoiceData[0][i] = 0x01000000u * (i + 1) + 0xAB;
  Send_Voice_Stat(0);
  NmsStatData[0].Type = NMS_STAT_FAX;
  for (int i = 0; i < 12; i++) NmsFaxData[0][i] = 0x00010000u * (i + 1) + 0xCD;
  Send_Fax_Stat(0);
  s = q_.sent();
  ASSERT_EQ(s.size(), 2u);
  Bytes voice = s[0].ies(), fax = s[1].ies();
  ASSERT_EQ(voice.size(), 50u);
  ASSERT_EQ(fax.size(), 66u);
  EXPECT_EQ(voice[8], 2);
  EXPECT_EQ(fax[8], 3);
  EXPECT_EQ(Bytes(voice.begin() + 16, voice.begin() + 18), (Bytes{6, 32}));
  EXPECT_EQ(Bytes(voice.begin() + 18, voice.begin() + 26), (Bytes{0x01, 0, 0, 0xAB, 0x02, 0, 0, 0xAB}));
  EXPECT_EQ(Bytes(voice.end() - 4, voice.end()), (Bytes{0x08, 0, 0, 0xAB}));
  EXPECT_EQ(Bytes(fax.begin() + 16, fax.begin() + 18), (Bytes{6, 48}));
  EXPECT_EQ(Bytes(fax.end() - 4, fax.end()), (Bytes{0, 0x0C, 0, 0xCD}));
}

// Voice counters: the first reading counts whole, later ones by their
// change; word 2 adds the comfort-noise packets of both directions and word
// 7 the six discard counters; two ports add up.
TEST_F(Stats, VoiceFirstReadingsAndDeltas) {
  g_uiConId[1] = 1;
  g_uiConId[2] = 2;
  g_voice[1] = voice_fields(100, 200, 3, 4, 5, 6, 7, 8, {1, 2, 3, 4, 5, 6});
  g_voice[2] = voice_fields(10, 20, 1, 1, 0, 0, 0, 1, {0, 0, 0, 0, 0, 100});
  req(start(2, 1, 3, {48, 1, 2, 49, 2, 1, 2}));
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(words(r[0]), (std::vector<uint32_t>{110, 220, 9, 5, 6, 7, 9, 121}));

  g_voice[1] = voice_fields(150, 260, 4, 4, 5, 6, 9, 8, {1, 2, 3, 4, 5, 16});
  auto later = run(10);
  ASSERT_EQ(later.size(), 1u);
  // Totals: port 1 moved by 50, 60, 1, 0, 0, 0, 2, 0, 10; port 2 stood still.
  EXPECT_EQ(words(later[0].second), (std::vector<uint32_t>{160, 280, 10, 5, 6, 9, 9, 131}));
}

TEST_F(Stats, VoicePortsChosenByTarget) {
  struct Case {
    const char* what;
    uint8_t first, count;
    Bytes extra;
    uint32_t mask;
  } cases[] = {
      {"4-line model: 0 and 3 are ports 4 and 7", 4, 8, {48, 1, 2, 49, 2, 0, 3}, 0x08000000u | 0x01000000u},
      {"list ends at the first port past the count", 0, 8, {48, 1, 2, 49, 3, 1, 8, 2}, 0x40000000u},
      {"32-line model port 31", 0, 32, {48, 1, 2, 49, 1, 31}, 0x1u},
      {"target 1", 0, 8, {48, 1, 1}, 0xFFFFFFFFu},
      {"no target: all ports", 0, 8, {}, 0xFFFFFFFFu},
      {"ports list running past the area", 0, 8, {48, 1, 2, 49, 5, 1}, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(NmsStatData, 0, sizeof NmsStatData);
    g_START_PORT_NO = c.first;
    g_cMaxChannel = c.count;
    req(start(2, 1, 3, c.extra));
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(NmsStatData[0].InUse, 1);
    EXPECT_EQ(NmsStatData[0].Channel, c.mask);
  }
}

// T.38 counters at their byte offsets; a fax request for port 1 of the
// 32-line model takes only port 1's counters.
TEST_F(Stats, FaxOffsetsAndChosenPort) {
  g_cMaxChannel = 32;
  struct Field {
    int off, size;
    uint32_t value;
  } fields[] = {{36, 4, 0x01020304}, {40, 4, 11}, {44, 4, 12}, {48, 4, 13}, {52, 4, 14},
                {56, 4, 15}, {60, 4, 16}, {64, 4, 17}, {22, 2, 0xBEEF}, {24, 4, 19},
                {28, 4, 20}, {78, 4, 0xCAFE0001}};
  std::array<uint8_t, 92> reply{};
  for (int i = 0; i < 92; i++) reply[i] = static_cast<uint8_t>(0xE0 | (i & 0x0F));  // noise
  for (const Field& f : fields) {
    bytes::Writer w(reply.data() + f.off, f.size);
    if (f.size == 2) w.le16(static_cast<uint16_t>(f.value));
    else w.le32(f.value);
  }
  g_uiConId[1] = 1;
  g_uiConId[2] = 2;
  g_t38[1] = reply;
  g_t38[2] = reply;
  req(start(3, 1, 3, {48, 1, 2, 49, 1, 1}));
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  std::vector<uint32_t> want;
  for (const Field& f : fields) want.push_back(f.value);
  EXPECT_EQ(words(r[0]), want);
  EXPECT_EQ(g_queries, 1);

  // Unchanged counters add nothing; a later reading adds its change.
  bytes::Writer(g_t38[1].data() + 44, 4).le32(112);
  auto later = run(10);
  ASSERT_EQ(later.size(), 1u);
  want[2] = 112;
  EXPECT_EQ(words(later[0].second), want);
}

// A call that ends during a request: its counters up to the end are in the
// next report, and the next call on the port starts without an earlier
// reading. A port without a channel adds nothing.
TEST_F(Stats, ChannelEndTakesLastCountersAndStartsFresh) {
  g_uiConId[0] = 0;
  g_voice[0] = voice_fields(100, 100, 0, 0, 0, 0, 0, 0, {});
  req(start(2, 1, 5, {48, 1, 2, 49, 2, 0, 3}));
  EXPECT_EQ(words(reports()[0])[0], 100u);

  g_voice[0] = voice_fields(130, 140, 0, 0, 0, 0, 0, 0, {});
  Vmp_Destroy_Channel(0);  // the voice path takes the last counters
  EXPECT_EQ(g_uiConId[0], -1);
  EXPECT_EQ(NmsStatData[0].Done, 0x80000000u);
  auto r = run(10);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(words(r[0].second)[0], 130u);
  EXPECT_EQ(words(r[0].second)[1], 140u);

  // New call: its DSP counters start again from 0.
  g_uiConId[0] = 0;
  g_voice[0] = voice_fields(20, 25, 0, 0, 0, 0, 0, 0, {});
  r = run(10);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(words(r[0].second)[0], 150u);
  EXPECT_EQ(words(r[0].second)[1], 165u);
}

// Voice counters never reach a request of another kind.
TEST_F(Stats, ChannelEndFeedsOnlyVoiceAndFaxRequests) {
  g_uiConId[0] = 0;
  g_voice[0] = voice_fields(100, 100, 0, 0, 0, 0, 0, 0, {});
  req(start(1, 1, 5, {}, 1));   // packet, slot 0
  req(start(3, 1, 5, {}, 2));   // fax, slot 1
  reports();
  g_queries = 0;
  Vmp_Destroy_Channel(0);
  EXPECT_EQ(g_queries, 1);  // the fax request's T.38 query only
  for (uint32_t w : NmsVoiceData[0]) EXPECT_EQ(w, 0u);
  for (uint32_t w : NmsVoiceData[1]) EXPECT_EQ(w, 0u);
}

// A channel that does not answer, or answers short, counts as no reply and
// adds nothing; a pass of queries stops when its time is used up, so the
// main loop is back well before the watchdog keeper gives up.
TEST_F(Stats, SlowOrSilentChannelsCountAsNoReply) {
  g_cMaxChannel = 32;
  for (int p = 0; p < 32; p++) g_uiConId[p] = p;
  g_voice[5] = voice_fields(7, 7, 0, 0, 0, 0, 0, 0, {});
  req(start(2, 1, 3, {}));  // ports 0-31; only port 5 answers
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(words(r[0])[0], 7u);
  EXPECT_EQ(g_dwNmsNoReply, 31u);

  // Every query takes 200 ms: a pass makes at most three.
  sim::clock_drive(true);
  g_query_ns = 200ull * 1000 * 1000;
  g_queries = 0;
  g_dwNmsNoReply = 0;
  uint64_t t0 = bsp::mono_ns();
  run(10);
  sim::clock_drive(false);
  EXPECT_EQ(g_queries, 3);
  EXPECT_EQ(g_dwNmsNoReply, 32u);  // three silent, 29 skipped
  EXPECT_LT(bsp::mono_ns() - t0, kNmsQueryPassNs + g_query_ns + 1);
  EXPECT_EQ(NmsStatData[0].Report, 2);  // the report still went out
}

TEST(NetDev, ParsesTheInterfaceLine) {
  const char* text =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
      "    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0     0       0          0\n"
      "  eth0: 5000000000 4000000 1 2 3 4 5 6 7000000000 8000000 7 8 9 10 11 12\n"
      "eth0:1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
  NmsPacketCounters c{};
  ASSERT_TRUE(ParseNetDev(text, "eth0", &c));
  EXPECT_EQ(c.RxBytes, 5000000000ull);
  EXPECT_EQ(c.RxPkts, 4000000ull);
  EXPECT_EQ(c.RxErrs, 1u);
  EXPECT_EQ(c.RxMulticast, 6u);
  EXPECT_EQ(c.TxBytes, 7000000000ull);
  EXPECT_EQ(c.TxPkts, 8000000ull);
  EXPECT_EQ(c.TxErrs, 7u);
  EXPECT_EQ(c.TxCompressed, 12u);

  EXPECT_FALSE(ParseNetDev(text, "wan0", &c));
  EXPECT_FALSE(ParseNetDev("  eth0: 1 2 3\n", "eth0", &c));
  EXPECT_FALSE(ParseNetDev("eth0 without colon 1 2\n", "eth0", &c));

  struct Case {
    const char* line;
    const char* name;
    const char* rest;
  } names[] = {{"  eth0: 1 2", "eth0", " 1 2"}, {"eth0:1: 5", "eth0:1", " 5"},
               {"eth0:12345 6", "eth0", "12345 6"}, {"lo:1", "lo", "1"}};
  for (const Case& n : names) {
    char name[16];
    const char* rest = get_name(name, sizeof name, n.line);
    ASSERT_NE(rest, nullptr) << n.line;
    EXPECT_STREQ(name, n.name);
    EXPECT_STREQ(rest, n.rest);
  }
  char small[4];
  EXPECT_NE(get_name(small, sizeof small, "verylongname: 1"), nullptr);
  EXPECT_STREQ(small, "ver");
}

TEST(NetDev, Host2NetWritesBigEndian) {
  uint8_t out[8];
  uint16_t a = 0x0102;
  uint32_t b = 0x01020304;
  uint64_t c = 0x0102030405060708ull;
  Host2Net(out, &a, 2);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{1, 2}));
  Host2Net(out, &b, 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 4}));
  Host2Net(out, &c, 8);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
