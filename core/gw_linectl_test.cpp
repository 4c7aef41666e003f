// Tests: line status, block/unblock and forced release.
#include "core/base/gw_dspalarm.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_state.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/gw_linectl.h"
#include "line/line_tick.h"
#include "voice/vp_ports.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/daxl.h"
#include "core/gw_dispatch.h"
#include "core/gw_register.h"
#include "core/gw_stats.h"
#include "core/testing/peer_queues.h"
#include "voice/passthru_table.h"
#include "voice/testing/passthru_notes.h"
#include "voice/voice_if.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The modules' start values, then the board and the peer's call ID the
// fixture plays.
void reset_lines(uint8_t first, uint8_t count) {
  GW_BaseReset();
  GW_CoreReset();
  VP_VoiceReset();
  SLTG_LineReset();
  g_START_PORT_NO = first;
  g_cMaxChannel = count;
  g_bDaxl4 = first == 4;
  g_usNationCode = 0x82FF;
  g_dwCallID[0] = 0x04030201;
  std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
}

class LineControl : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(q_.ok());
    reset_lines(0, 8);
  }
  void TearDown() override { reset_lines(0, 8); }
  static void ctl(const Bytes& ie) { Cmd_Line_Control(0, ie.data(), static_cast<int>(ie.size())); }
  // The status bytes (IE 4) of the one line status report sent.
  Bytes status() {
    ctl({1, 1, 1});
    auto s = q_.sent();
    EXPECT_EQ(s.size(), 1u);
    if (s.size() != 1) return {};
    EXPECT_EQ(s[0].code(), 145);
    EXPECT_EQ(Bytes(s[0].msg.begin(), s[0].msg.begin() + 4), (Bytes{1, 2, 3, 4}));
    Bytes ie = s[0].ies();
    EXPECT_EQ(ie.size(), 46u);
    EXPECT_EQ(Bytes(ie.begin(), ie.begin() + 14),
              (Bytes{1, 1, 1, 2, 4, 0xFF, 0xFF, 0xFF, 0xFF, 3, 1, 1, 4, 32}));
    return Bytes(ie.begin() + 14, ie.end());
  }
  static std::vector<std::string> voice_calls() {
    std::vector<std::string> out;
    for (const std::string& r : sim::records())
      if (r.rfind("note pending ", 0) == 0 && r.find("PassThru ") == std::string::npos)
        out.push_back(r.substr(13));
      else if (r.rfind("note sent pass-through ", 0) == 0)
        out.push_back(r.substr(5));
    return out;
  }
  peer_test::Queues q_;
};

// Busy (a DSP channel), blocked (block state 1 or 2 without a channel) or
// idle, by port (by port - 4 on the 4-line model).
TEST_F(LineControl, StatusBytesPerModel) {
  struct Case {
    uint8_t first, count;
    std::vector<int> busy, blocked;
    Bytes want;  // the 32 status bytes
  } cases[] = {
      {0, 8, {0}, {}, Bytes{1}},
      {4, 8, {4}, {7}, Bytes{1, 0, 0, 2}},
      {0, 8, {7}, {3, 7}, Bytes{0, 0, 0, 2, 0, 0, 0, 1}},
      {0, 32, {31}, {0, 16}, [] {
         Bytes b(32);
         b[0] = 2, b[16] = 2, b[31] = 1;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ports " << int(c.first) << "-" << int(c.count) - 1);
    reset_lines(c.first, c.count);
    for (int p : c.busy) g_uiConId[p] = p;
    for (int p : c.blocked) g_oBlkChannel[p] = 2;
    Bytes want = c.want;
    want.resize(32);
    EXPECT_EQ(status(), want);
  }
}

TEST_F(LineControl, BlockAndUnblock) {
  g_uiConId[1] = 1;
  ctl({1, 1, 3, 2, 2, 0, 1});  // block ports 0 (idle) and 1 (busy)
  EXPECT_EQ(g_oBlkChannel[0], 2);
  EXPECT_EQ(g_oBlkChannel[1], 1);
  EXPECT_EQ(status(), (Bytes{2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Vmp_Destroy_Channel(1);  // the call ends: the block takes hold
  EXPECT_EQ(g_oBlkChannel[1], 2);
  ctl({1, 1, 2, 2, 1, 0});  // unblock port 0
  EXPECT_EQ(g_oBlkChannel[0], 0);
  EXPECT_EQ(g_oBlkChannel[1], 2);

  // Block all, then the status: every used port 2, ports with a channel 1.
  g_uiConId[5] = 5;
  ctl({1, 1, 5});
  Bytes want(32);
  for (int p = 0; p < 8; p++) want[p] = p == 5 ? 1 : 2;
  EXPECT_EQ(status(), want);
  EXPECT_EQ(g_oBlkChannel[5], 1);
  ctl({1, 1, 4});
  for (int p = 0; p < 32; p++) EXPECT_EQ(g_oBlkChannel[p], 0) << p;

  // 4-line model: port numbers count from port 4; the list ends at the
  // first port past the count.
  reset_lines(4, 8);
  ctl({1, 1, 3, 2, 3, 1, 4, 2});
  EXPECT_EQ(g_oBlkChannel[5], 2);
  EXPECT_EQ(g_oBlkChannel[6], 0);
  EXPECT_EQ(g_oBlkChannel[1], 0);
  ctl({1, 1, 5});
  for (int p = 0; p < 4; p++) EXPECT_EQ(g_oBlkChannel[p], 0) << p;
  for (int p = 4; p < 8; p++) EXPECT_EQ(g_oBlkChannel[p], 2) << p;
}

TEST_F(LineControl, ItemsWithoutEffect) {
  struct Case {
    const char* what;
    Bytes ie;
  } cases[] = {{"no IE 1", {2, 1, 0}},        {"item 0", {1, 1, 0}},
               {"item 7", {1, 1, 7}},         {"item 8", {1, 1, 8}},
               {"block without IE 2", {1, 1, 3}}, {"empty IE 2", {1, 1, 3, 2, 0}},
               {"IE 2 past the area", {1, 1, 3, 2, 4, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctl(c.ie);
    EXPECT_TRUE(q_.sent().empty());
    for (int p = 0; p < 32; p++) EXPECT_EQ(g_oBlkChannel[p], 0);
  }
}

// A port in a call: mute bits, the voice options sent again, both relay
// directions and IPsec directions of index 1 removed, the channel closed;
// the polarity relay bit and, for the UK, Denmark and Sweden, the caller-ID
// record cleared.
TEST_F(LineControl, ForcedRelease) {
  struct Case {
    const char* what;
    bool call;
    uint16_t nation;
    uint8_t cid_state;
    uint8_t fsk_fail;  // after
    bool cid_cleared;
  } cases[] = {
      {"call, Korea (the channel teardown resets the caller-ID record)", true, 0x82FF, 3, 0, true},
      {"call, UK, caller ID sending", true, 0x44FF, 3, 1, true},
      {"call, UK, caller ID idle", true, 0x44FF, 1, 0, true},
      {"no call, Denmark", false, 0x45FF, 2, 0, true},
      {"no call, Sweden", false, 0x46FF, 4, 0, true},
      {"no call, Korea", false, 0x82FF, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_lines(0, 8);
    g_usNationCode = c.nation;
    const int port = 6;
    voice_test::PassThruNotes sent;
    size_t before = voice_calls().size();
    if (c.call) {
      g_uiConId[port] = port;
      g_oConnectedRxTx[port][0] = 3;
      g_oConnectedRxTx[port][1] = 1;
      g_IPEnable[port] = 1;
      g_wPacket_Tx_Fifo4[port] = 0x1470;
      g_wPacket_Rx_Fifo5[port] = 0x0001;
    }
    PolarRelayState[1] = 0xFF;
    pxCidInfo[port] = {c.cid_state, 77, 1, 1, 1, 5};
    g_oUkRingIndex[port] = 3;
    ctl({1, 1, 6, 2, 1, port});

    EXPECT_EQ(PolarRelayState[1], 0xDF) << "port 6 is bit 5 of group 1";
    EXPECT_EQ(g_uiConId[port], -1);
    EXPECT_EQ(g_oFskSendFailFlag[port], c.fsk_fail);
    const CidInfo& cid = pxCidInfo[port];
    if (c.cid_cleared) {
      EXPECT_EQ(cid.CidState, 0);
      EXPECT_EQ(cid.dwCidTicks, 0u);
      EXPECT_EQ(cid.CliRcvBit, 0);
      EXPECT_EQ(cid.CliSndBit, 0);
      EXPECT_EQ(g_oUkRingIndex[port], 0);
    } else {
      EXPECT_EQ(cid.CidState, c.cid_state);
      EXPECT_EQ(cid.dwCidTicks, 77u);
      EXPECT_EQ(g_oUkRingIndex[port], 3);
    }
    EXPECT_EQ(cid.bCidSending, 1);  // not part of the release
    auto all = voice_calls();
    std::vector<std::string> calls(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
    if (c.call) {
      EXPECT_EQ(g_wPacket_Tx_Fifo4[port], 0x1478);
      EXPECT_EQ(g_wPacket_Rx_Fifo5[port], 0x8001);
      EXPECT_EQ(g_oConnectedRxTx[port][0], 0);
      EXPECT_EQ(g_oConnectedRxTx[port][1], 0);  // the channel teardown released leg 2
      EXPECT_EQ(g_IPEnable[port], 0);
      // Relay and IPsec removals reach the relay driver (voice/relay_test.cpp).
      EXPECT_EQ(calls, (std::vector<std::string>{"sent pass-through 6 0 0x8001"}));
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

Bytes alarm_ies(uint8_t ch, uint8_t code, uint16_t value) {
  return {1, 1, ch, 2, 1, code, 3, 2, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// Eleven alarms within a second: ten go out at the next second in entry
// order, the eleventh is lost.
TEST_F(LineControl, ElevenAlarmsGiveTenReports) {
  for (int i = 0; i < 10; i++) EXPECT_EQ(saveDspAlarm(static_cast<uint16_t>(i), 3, static_cast<uint16_t>(0x0100 + i)), 1);
  EXPECT_EQ(saveDspAlarm(10, 3, 0x010A), 0);
  for (int t = 1; t < 100; t++) {
    TimeCountInterval = static_cast<uint32_t>(t);
    Get_NMS_Status();
  }
  EXPECT_TRUE(q_.sent().empty());
  TimeCountInterval = 100;
  Get_NMS_Status();
  auto s = q_.sent();
  ASSERT_EQ(s.size(), 10u);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(s[i].code(), 146);
    EXPECT_EQ(s[i].ies(), alarm_ies(static_cast<uint8_t>(i), 3, static_cast<uint16_t>(0x0100 + i)));
  }
  TimeCountInterval = 200;
  Get_NMS_Status();
  EXPECT_TRUE(q_.sent().empty());
  EXPECT_EQ(saveDspAlarm(5, 255, 0xFFFF), 1);  // entries free again
  Send_DSPAlarm(255, 3, 0x1234);                // sent at once
  s = q_.sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].ies(), alarm_ies(255, 3, 0x1234));
}

// The DSP receive thread queues alarms while the main loop drains them:
// every alarm is either sent whole or refused, never torn or sent twice.
TEST(AlarmQueueConcurrency, ProducerAndConsumer) {
  for (int i = 0; i < kDspAlarms; i++) clearDspAlarm(i);
  // Drains through the entries the way checkDspAlarm does, without the
  // queue layer: reads a published entry, frees it.
  constexpr int kAlarms = 20000;
  std::atomic<bool> done{false};
  int accepted = 0;
  std::thread producer([&] {
    for (int i = 0; i < kAlarms; i++) {
      uint16_t ch = static_cast<uint16_t>(i & 0x7FFF);
      accepted += saveDspAlarm(ch, static_cast<uint8_t>(ch & 0xFF), static_cast<uint16_t>(ch ^ 0x5A5A));
    }
    done.store(true, std::memory_order_release);
  });
  int seen = 0, torn = 0;
  for (;;) {
    bool finished = done.load(std::memory_order_acquire);
    for (DspAlarmEntry& e : DspAlarm) {
      if (e.InUse.load(std::memory_order_acquire) != 1) continue;
      uint16_t ch = e.Channel;
      if (e.Code != (ch & 0xFF) || e.Value != (ch ^ 0x5A5A)) torn++;
      seen++;
      e.InUse.store(0, std::memory_order_release);
    }
    if (finished) break;
  }
  producer.join();
  for (DspAlarmEntry& e : DspAlarm)
    if (e.InUse.load() == 1) seen++, e.InUse.store(0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(seen, accepted);
  EXPECT_GT(accepted, 0);
}

// makeAlertIND: a device-level command 10 bytes long, class 6 type 0,
// function 0x0409, then 0 and the code.
TEST(AlertIndication, CommandWords) {
  static std::vector<uint16_t> words;
  static uint32_t id;
  static uint8_t level;
  static int result;
  auto* const saved = g_pfnPassThruSend;
  g_pfnPassThruSend = [](uint32_t i, uint8_t l, const PassThruCmd& c) {
    id = i, level = l;
    words.assign(c.ausFifo, c.ausFifo + 5);
    EXPECT_EQ(c.flags, 0x000B);
    EXPECT_EQ(c.channel, 0xFFFF);
    EXPECT_EQ(c.fifo_len, 12u);
    return result;
  };
  struct Case {
    int result, want;
  } cases[] = {{0, 0}, {-68012, 0}, {-68015, -68015}};
  for (const Case& c : cases) {
    result = c.result;
    words.clear();
    EXPECT_EQ(makeAlertIND(0x1234), c.want);
    EXPECT_EQ(words, (std::vector<uint16_t>{10, 0x0600, 0x0409, 0, 0x1234}));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(level, PASSTHRU_DEVICE);
  }
  g_pfnPassThruSend = saved;
}

}  // namespace

namespace {

// Messages 144 and 145 from the peer reach their handlers through the
// dispatcher once the gateway is registered.
TEST(PeerRoutes, StatisticsAndLineControl) {
  testing_board::BoardRoot board;
  peer_test::Queues q;
  ASSERT_TRUE(q.ok());
  peer_test::reset_peer_state();
  reset_lines(0, 8);
  g_bSetCallID = g_bSetCadence = 1;
  g_dwCallID[0] = 0x04030201;
  std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
  auto deliver = [](uint8_t code, const Bytes& ies) {
    auto m = peer_test::queued(peer_test::msg(0x04030201u, code, ies));
    Process_IPKTS_Msg(m.data(), static_cast<int>(m.size()));
  };
  deliver(145, {1, 1, 1});
  deliver(144, {1, 4, 9, 9, 9, 9, 2, 1, 1, 3, 1, 1, 4, 1, 1, 5, 2, 0, 2});
  auto s = q.sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].code(), 145);
  EXPECT_EQ(s[0].ies().size(), 46u);
  EXPECT_EQ(s[1].code(), 144);
  EXPECT_EQ(s[1].ies().size(), 98u);
  std::memset(NmsStatData, 0, sizeof NmsStatData);
  g_bSetCallID = g_bSetCadence = 0;
}

}  // namespace
