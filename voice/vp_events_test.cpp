// DSP event callbacks and their tick follow-up: DTMF timing and digit
// codes, the receive mute and PLC hold, fax tones, voice detection, ids of
// no port, the events the tick sends the peer, held-back tones, and a
// digit from the simulated media processor through the library.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/gw_config.h"
#include "core/testing/peer_queues.h"
#include "dsp/ut_avl.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_api.h"
#include "dsp/vmp_ops.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/testing/dsp_up.h"
#include "voice/testing/passthru_notes.h"
#include "voice/voice_if.h"
#include "voice/vp_bringup.h"
#include "voice/vp_direct.h"
#include "voice/vp_events.h"
#include "voice/vp_ports.h"
#include "voice/vp_request.h"

namespace {

struct Sent {
  uint32_t id;
  std::vector<uint16_t> words;
};
std::vector<Sent> g_sent;
int capture(uint32_t id, uint8_t, const PassThruCmd& c) {
  g_sent.push_back({id, std::vector<uint16_t>(c.ausFifo, c.ausFifo + c.fifo_len / 2)});
  return 0;
}
// Function code and word 4 of each template sent, in order.
std::vector<std::pair<uint16_t, uint16_t>> fcodes() {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const Sent& s : g_sent) out.push_back({s.words[2], s.words.size() > 4 ? s.words[4] : 0});
  return out;
}

VmpEventData tone(uint32_t conn, uint16_t id, uint32_t stamp) {
  VmpEventData e{};
  e.stTone.uiConnId = conn;
  e.stTone.usTone = id;
  e.stTone.uiTimeStamp = stamp;
  return e;
}
void send_tone(uint32_t conn, uint16_t id, uint32_t stamp) {
  VmpEventData e = tone(conn, id, stamp);
  apfnConnEventCallbacks_daxl[EventPort(conn) < 0 ? 0 : EventPort(conn)](eVMP_TONE_DETECT_EVENT, &e);
}
void digit(uint32_t conn, uint16_t id, uint32_t start, uint32_t duration) {
  send_tone(conn, id, start);
  send_tone(conn, 255, start + duration);
}

class Events : public ::testing::Test {
 protected:
  testing_board::BoardRoot board_;
  voice_test::PassThruRowsSaved rows_;
  peer_test::Queues queues_;
  int (*saved_)(uint32_t, uint8_t, const PassThruCmd&) = nullptr;

  void SetUp() override {
    peer_test::reset_peer_state();
    reset();
    std::memset(pxHandset, 0, sizeof pxHandset);
    g_blDTMFFlag = 0;
    g_bSetVoiSiDetect = 0;
    g_blHWTest = 0;
    g_DualFilterEnabled = 0;
    g_bEcControlEnabled = 0;
    for (int p = 0; p < kMaxPorts; p++) {
      g_wToneCtrl_Fifo4[p] = 0x001F;
      g_oCurrentGain[p] = 0;
      g_CurrentRxGain[p] = -50;
    }
    saved_ = g_pfnPassThruSend;
    g_pfnPassThruSend = capture;
    g_sent.clear();
  }
  void TearDown() override {
    g_pfnPassThruSend = saved_;
    for (int p = 0; p < kMaxPorts; p++) g_uiConId[p] = -1;
    VP_VoiceReset();
    SLTG_LineReset();
    g_bSetVoiSiDetect = 0;
  }
  // The per-port state as after start-up, every port with its channel.
  static void reset() {
    VP_VoiceReset();
    SLTG_LineReset();
    std::memset(g_adwDtmfTime, 0, sizeof g_adwDtmfTime);
    std::memset(g_bReceiveFaxTone, 0, sizeof g_bReceiveFaxTone);
    for (int p = 0; p < kMaxPorts; p++) g_uiConId[p] = p;
  }
  // The events queued for the peer: (code, body).
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> events() {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    for (const auto& s : queues_.sent()) out.push_back({s.code(), s.ies()});
    return out;
  }
};

TEST_F(Events, DigitTiming) {
  struct Case {
    uint32_t start, duration;
    bool accepted;
  } cases[] = {
      {1000, 279, false}, {1000, 280, true}, {1000, 0, false},
      // The end's stamp below the start's: a huge unsigned duration.
      {1000, static_cast<uint32_t>(-500), true},
      // Across the counter's wrap: the true duration.
      {0xFFFFFF00u, 0x120, true}, {0xFFFFFF00u, 0x110, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    g_VoiceConnectedChan[3] = 1;
    testing::internal::CaptureStdout();
    digit(3, 5, c.start, c.duration);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_aucDtmfTone[3], 0) << "the digit is over";
    EXPECT_EQ(g_bDigitDetected[3], c.accepted ? 1 : 0);
    EXPECT_EQ(g_wPacketRxDisabled[3], c.accepted ? 30 : 2);
    EXPECT_EQ(g_oDisablePLC[3], c.accepted ? 200 : 255);
    EXPECT_EQ(g_oPacketRxDisableFlag[3], 1);
    bool error = out.find("Error port 03 dtmf detect : 05\r\nError Time Stamp : " +
                          std::to_string(c.duration) + "\r\n") != std::string::npos;
    EXPECT_EQ(error, !c.accepted) << out;
    reset();
  }
}

TEST_F(Events, DigitCodes) {
  const uint8_t want[16] = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 16, 17, 18, 19};
  for (uint16_t t = 0; t < 16; t++) {
    send_tone(2, t, 100);
    EXPECT_EQ(g_aucDtmfTone[2], want[t]) << t;
    EXPECT_EQ(g_adwDtmfTime[2], 100u);
    send_tone(2, 255, 500);
    EXPECT_EQ(g_oDigitDetectedData[2], want[t]) << t;
  }
}

// Which ports mute their receive side while a digit lasts, and for how long
// after it.
TEST_F(Events, ReceiveMuteByPortState) {
  struct Case {
    uint8_t vsd, connected, modem;
    uint16_t tone;
    bool muted;       // at the digit's start
    uint16_t after;   // mute countdown after an accepted digit
    uint8_t reported; // g_bDigitDetected
  } cases[] = {
      {0, 1, 0, 5, true, 30, 1},   {0, 2, 0, 5, false, 0, 1},  {0, 0, 0, 5, false, 0, 1},
      {0, 1, 1, 5, false, 0, 1},   // a modem port: reported, nothing else
      {1, 2, 0, 5, true, 30, 1},   {1, 1, 1, 11, true, 30, 1}, {1, 1, 0, 12, false, 0, 1},
      {1, 0, 0, 5, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.vsd) << int(c.connected) << int(c.modem) << " " << c.tone);
    reset();
    g_bSetVoiSiDetect = c.vsd;
    g_VoiceConnectedChan[4] = c.connected;
    g_ModemFlag[4] = c.modem;
    g_wPacket_PLC_Fifo8[4] = 0x0101;
    send_tone(4, c.tone, 0);
    EXPECT_EQ(g_oPacketRxDisableFlag[4], c.muted ? 1 : 0);
    EXPECT_EQ(g_oDisablePLC[4], c.muted ? 255 : 0);
    EXPECT_EQ(g_wPacket_PLC_Fifo8[4], c.muted ? 0 : 0x0101);
    send_tone(4, 255, 300);
    EXPECT_EQ(g_bDigitDetected[4], c.reported);
    EXPECT_EQ(g_wPacketRxDisabled[4], c.after);
    EXPECT_EQ(g_oDisablePLC[4], c.muted ? 200 : 0);
  }
}

TEST_F(Events, FaxTonesRaiseTheirEndOnce) {
  struct Case {
    uint16_t tone;
    uint8_t modem;
    uint8_t data;  // g_oReceiveFaxToneData
    uint8_t raised;
  } cases[] = {{32, 0, 1, 1}, {34, 0, 16, 1}, {16, 0, 4, 1}, {16, 1, 4, 0}, {17, 0, 0, 0}, {48, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tone);
    reset();
    g_oReceiveFaxToneData[6] = 0;
    g_ModemFlag[6] = c.modem;
    send_tone(6, c.tone, 10);
    EXPECT_EQ(g_oReceiveFaxToneData[6], c.data);
    EXPECT_EQ(g_bReceiveFaxTone[6], 0) << "acted on at its end";
    send_tone(6, 255, 20);
    EXPECT_EQ(g_bReceiveFaxTone[6], c.raised);
  }
}

TEST_F(Events, AnotherToneDropsTheDigit) {
  send_tone(1, 7, 100);
  EXPECT_EQ(g_aucDtmfTone[1], 7);
  send_tone(1, 32, 200);
  EXPECT_EQ(g_aucDtmfTone[1], 0);
  EXPECT_EQ(g_adwDtmfTime[1], 0u);
  send_tone(1, 255, 900);
  EXPECT_EQ(g_bDigitDetected[1], 0);
  EXPECT_EQ(g_bReceiveFaxTone[1], 1);
}

// Every event maps its id to a port the same way; ids of no port are left alone.
TEST_F(Events, IdsToPorts) {
  struct Case {
    uint32_t id;
    int port;
  } cases[] = {{5, 5}, {3005, 5}, {3031, 31}, {31, 31}, {32, -1}, {2010, -1}, {3040, -1}, {0xFFFFFFFFu, -1}};
  for (const Case& c : cases) EXPECT_EQ(EventPort(c.id), c.port) << c.id;

  VmpEventData e = tone(3005, 3, 50);
  EventCallback(eVMP_TONE_DETECT_EVENT, &e);
  EXPECT_EQ(e.stTone.uiConnId, 5u) << "the record carries the port";
  EXPECT_EQ(g_aucDtmfTone[5], 3);

  // Caller ID complete and voice detection for a participant id.
  pxCidInfo[5].bCidSending = 1;
  pxHandset[5].FSKMWFlag = 1;
  pxHandset[5].bFSKMWResend = 1;
  VmpEventData cid{};
  cid.stConnWord = {3005, 0};
  EventCallback(eVMP_CALLER_ID_CMPLT_EVENT, &cid);
  EXPECT_EQ(pxCidInfo[5].bCidSending, 0);
  EXPECT_EQ(pxHandset[5].FSKMWFlag, 0);
  EXPECT_EQ(pxHandset[5].bFSKMWResend, 0);
  EXPECT_EQ(pxHandset[5].ucFSKMWCmplt, 1);

  VmpEventData v{};
  v.stUndef.ucLevel = 0;
  v.stUndef.uiId = 3005;
  v.stUndef.usFcode = 0x8017;
  v.stUndef.usCount = 2;
  v.stUndef.ausWords[1] = 0x52;
  testing::internal::CaptureStdout();
  EventCallback(eVMP_UNDEFINED_EVENT, &v);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_bVoiSiDetected[5], 1);
  EXPECT_NE(out.find("\r\n Voice detection occurred. >>>>>>>>>> port=5\r\n"), std::string::npos) << out;

  // Ids of no port: nothing is noted anywhere.
  reset();
  for (uint32_t id : {2010u, 3040u, 0xFFFFFFFFu}) {
    e = tone(id, 3, 50);
    EventCallback(eVMP_TONE_DETECT_EVENT, &e);
    cid.stConnWord = {id, 0};
    EventCallback(eVMP_CALLER_ID_CMPLT_EVENT, &cid);
    v.stUndef.uiId = id;
    EventCallback(eVMP_UNDEFINED_EVENT, &v);
  }
  for (int p = 0; p < kMaxPorts; p++) {
    EXPECT_EQ(g_aucDtmfTone[p], 0) << p;
    EXPECT_EQ(g_bVoiSiDetected[p], 0) << p;
  }
  // Silence and device events only trace.
  v.stUndef.uiId = 2;
  v.stUndef.ausWords[1] = 0x50;
  testing::internal::CaptureStdout();
  EventCallback(eVMP_UNDEFINED_EVENT, &v);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Primary Silence Detector Period satisfied."), std::string::npos) << out;
  EXPECT_EQ(g_bVoiSiDetected[2], 0);
}

// Entry p of the callback table is ConnEventCallback_slotP, and every slot
// hands the event on as it came: the port is the record's, not the slot's.
TEST_F(Events, SlotsOfTheCallbackTable) {
  const VmpEventCallback slots[32] = {
      ConnEventCallback_slot0,  ConnEventCallback_slot1,  ConnEventCallback_slot2,  ConnEventCallback_slot3,
      ConnEventCallback_slot4,  ConnEventCallback_slot5,  ConnEventCallback_slot6,  ConnEventCallback_slot7,
      ConnEventCallback_slot8,  ConnEventCallback_slot9,  ConnEventCallback_slot10, ConnEventCallback_slot11,
      ConnEventCallback_slot12, ConnEventCallback_slot13, ConnEventCallback_slot14, ConnEventCallback_slot15,
      ConnEventCallback_slot16, ConnEventCallback_slot17, ConnEventCallback_slot18, ConnEventCallback_slot19,
      ConnEventCallback_slot20, ConnEventCallback_slot21, ConnEventCallback_slot22, ConnEventCallback_slot23,
      ConnEventCallback_slot24, ConnEventCallback_slot25, ConnEventCallback_slot26, ConnEventCallback_slot27,
      ConnEventCallback_slot28, ConnEventCallback_slot29, ConnEventCallback_slot30, ConnEventCallback_slot31};
  for (int p = 0; p < 32; p++) {
    SCOPED_TRACE(p);
    EXPECT_EQ(apfnConnEventCallbacks_daxl[p], slots[p]);
    reset();
    int other = 31 - p;
    VmpEventData e = tone(3000 + other, 3, 50);
    slots[p](eVMP_TONE_DETECT_EVENT, &e);
    EXPECT_EQ(e.stTone.uiConnId, static_cast<uint32_t>(other));
    for (int q = 0; q < 32; q++) EXPECT_EQ(g_aucDtmfTone[q], q == other ? 3 : 0) << q;
  }
}

TEST_F(Events, AcceptedDigitReachesThePeer) {
  NEED_QUEUES(queues_);
  uint8_t id5[4] = {0xC0, 0, 1, 5};
  std::memcpy(&g_dwCallID[5], id5, 4);
  struct Case {
    uint16_t tone;
    uint32_t duration;
    uint8_t bypass;
    std::vector<uint8_t> body;  // of event 163; empty: none sent
  } cases[] = {{0, 400, 0, {10}}, {11, 280, 0, {12}}, {15, 300, 0, {19}}, {4, 279, 0, {}}, {4, 400, 1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tone);
    g_oDtmfBypass[5] = c.bypass;
    digit(5, c.tone, 7000, c.duration);
    ProcessCallBackVmp();
    auto ev = events();
    if (c.body.empty()) {
      EXPECT_TRUE(ev.empty());
    } else {
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].first, 163);
      EXPECT_EQ(ev[0].second, c.body);
    }
    EXPECT_EQ(g_bDigitDetected[5], 0);
    ProcessCallBackVmp();
    EXPECT_TRUE(events().empty()) << "reported once";
  }
  // A blocked port reports nothing.
  g_oDtmfBypass[5] = 0;
  g_oBlkChannel[5] = 2;
  digit(5, 1, 0, 400);
  ProcessCallBackVmp();
  EXPECT_TRUE(events().empty());
}

// Held-back switches, carried out after an accepted digit: T.38 (on a
// modem port: modem pass-through), then G.711 fax pass-through, neither on
// a port in data mode already. Seen in the port's state the switches leave.
TEST_F(Events, HeldBackSwitchesAfterAnAcceptedDigit) {
  struct Case {
    uint8_t modem, t38, g711, data_mode;
    uint32_t app_switch;  // bAppSwitch: T.38 armed
    uint8_t echo;         // g_bEchoCancelDisabled: 0 off (modem), 2 fax, 255 untouched
  } cases[] = {{0, 1, 1, 0, 1, 2}, {1, 1, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 2}, {1, 0, 1, 0, 0, 0},
               {0, 1, 1, 1, 0, 255}, {0, 0, 0, 0, 0, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.modem) << int(c.t38) << int(c.g711) << int(c.data_mode));
    reset();
    g_ModemFlag[3] = c.modem;
    g_oT38RsvdFlag[3] = c.t38;
    g_o711RsvdFlag[3] = c.g711;
    g_bNonAdaptJitterSet[3] = c.data_mode;
    send_tone(3, 1, 0);
    ProcessCallBackVmp();  // nothing while the digit lasts
    EXPECT_EQ(g_oT38RsvdFlag[3], c.t38);
    send_tone(3, 255, 300);
    ProcessCallBackVmp();
    EXPECT_EQ(g_oT38RsvdFlag[3], 0);
    EXPECT_EQ(g_o711RsvdFlag[3], 0);
    EXPECT_EQ(bAppSwitch[3], c.app_switch);
    EXPECT_EQ(g_bEchoCancelDisabled[3], c.echo);
    EXPECT_EQ(g_bNonAdaptJitterSet[3], c.echo == 255 ? c.data_mode : 1);
  }
}

TEST_F(Events, FaxToneSwitchesThePort) {
  NEED_QUEUES(queues_);
  enum Switch { kNone, kG711, kT38 };
  struct Case {
    uint8_t t38, data_port, data_mode, hw_test;
    Switch sw;
    bool event;  // event 74 sent
  } cases[] = {{0, 0, 0, 0, kG711, false}, {1, 0, 0, 0, kG711, false}, {0, 1, 0, 0, kG711, false},
               {1, 1, 0, 0, kT38, true},   {1, 1, 1, 0, kNone, true},  {0, 0, 0, 1, kNone, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.t38) << int(c.data_port) << int(c.data_mode) << int(c.hw_test));
    reset();
    g_sent.clear();
    g_T38Enable = c.t38;
    g_blHWTest = c.hw_test;
    g_blDataSecurity[4] = c.data_port;
    g_bNonAdaptJitterSet[4] = c.data_mode;
    send_tone(4, 32, 0);
    send_tone(4, 255, 100);
    ProcessCallBackVmp();
    EXPECT_EQ(bAppSwitch[4], c.sw == kT38 ? 1u : 0u);
    EXPECT_EQ(g_oAutoFaxFlag[4], c.sw == kG711 ? 1 : 0);
    EXPECT_EQ(g_bEchoCancelDisabled[4], c.sw == kNone ? 255 : 2) << "the fax echo canceller";
    auto f = fcodes();
    if (c.sw != kNone) {
      ASSERT_FALSE(f.empty());
      EXPECT_EQ(f.back().first, 0x8001) << "row 8 last";
      if (c.sw == kG711) {
        EXPECT_NE(std::find(f.begin(), f.end(), std::make_pair(uint16_t{0x8005}, uint16_t{0})), f.end())
            << "neutral gain";
      }
    } else {
      EXPECT_TRUE(f.empty());
    }
    auto ev = events();
    if (c.event) {
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].first, 74);
      EXPECT_EQ(ev[0].second, std::vector<uint8_t>{1});
    } else {
      EXPECT_TRUE(ev.empty());
    }
    EXPECT_EQ(g_bReceiveFaxTone[4], 0);
  }
  g_T38Enable = 0;
  g_blHWTest = 0;
}

TEST_F(Events, VoiceDetectionAndItsCountdown) {
  g_bSetVoiSiDetect = 1;
  g_bVoiSiDetected[1] = 1;
  ProcessCallBackVmp();
  EXPECT_EQ(g_bVoiSiDetected[1], 0);
  EXPECT_EQ(g_bEchoCancelDisabled[1], 1);
  auto f = fcodes();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f.back(), std::make_pair(uint16_t{0x8037}, uint16_t{0}));

  // A-D in bypass arms the countdown: 50 ticks, then the canceller goes off.
  g_sent.clear();
  g_oDtmfBypass[1] = 1;
  digit(1, 12, 0, 300);
  ProcessCallBackVmp();
  EXPECT_EQ(g_bVoiSiDetEnabled[1], 50);
  EXPECT_EQ(fcodes(), (std::vector<std::pair<uint16_t, uint16_t>>{{0x8037, 0}}));
  for (int i = 0; i < 10; i++) ProcessCallBackVmp();
  digit(1, 13, 0, 300);  // another while it runs: back to 40
  ProcessCallBackVmp();
  EXPECT_EQ(g_bVoiSiDetEnabled[1], 40);
  g_sent.clear();
  for (int i = 0; i < 39; i++) ProcessCallBackVmp();
  EXPECT_TRUE(g_sent.empty());
  ProcessCallBackVmp();
  EXPECT_EQ(g_bVoiSiDetEnabled[1], 0);
  EXPECT_EQ(g_bEchoCancelDisabled[1], 0);
  f = fcodes();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f.back(), std::make_pair(uint16_t{0x8037}, uint16_t{4}));
}

TEST_F(Events, UkReadyCountdownAndPortRange) {
  g_usNationCode = 0x44FF;
  g_oFskSendReadyFlag[2] = 2;
  g_oFskSendReadyFlag[9] = 2;  // beyond the 8-port model
  ProcessCallBackVmp();
  ProcessCallBackVmp();
  ProcessCallBackVmp();
  EXPECT_EQ(g_oFskSendReadyFlag[2], 0);
  EXPECT_EQ(g_oFskSendReadyFlag[9], 2);
  g_oFskSendReadyFlag[9] = 0;
  g_usNationCode = 0x1FFF;
}

// A digit played by the simulated media processor on a connection made
// through the library reaches the port's flags through its slot.
class EventsFromTheProcessor : public Events {
 protected:
  std::optional<voice_test::DspUp> dsp_;
  void SetUp() override {
    Events::SetUp();
    for (int32_t& c : g_uiConId) c = -1;
    dsp_.emplace();
  }
  void TearDown() override {
    dsp_.reset();
    Events::TearDown();
  }
  // Tone starts (0x8009) and stops (0x8014) the processor received.
  static std::vector<uint16_t> tone_cmds() {
    std::vector<uint16_t> out;
    for (const auto& r : sim::mp_commands())
      if (r.fcode == 0x8009 || r.fcode == 0x8014) out.push_back(r.fcode);
    return out;
  }
  // The DSP channel of connection id conn.
  int channel_of(uint16_t timeslot) {
    for (const auto& [n, c] : sim::mp_state().channels)
      if (c.timeslot == timeslot) return n;
    return -1;
  }
  template <typename F>
  bool wait(F pred) {
    for (int i = 0; i < 2000 && !pred(); i++) bsp::sleep_ms(1);
    return pred();
  }
};

TEST_F(EventsFromTheProcessor, DigitThroughTheSlot) {
  ASSERT_EQ(Vmp_Create_Channel(6), 0);
  int ch = channel_of(6);
  ASSERT_GE(ch, 0);
  g_VoiceConnectedChan[6] = 1;
  ASSERT_EQ(sim::mp_dtmf(static_cast<uint16_t>(ch), 9, 5000, 279), 0);
  ASSERT_TRUE(wait([] { return g_wPacketRxDisabled[6] == 2; }));
  EXPECT_EQ(g_bDigitDetected[6], 0);
  ASSERT_EQ(sim::mp_dtmf(static_cast<uint16_t>(ch), 9, 5000, 280), 0);
  ASSERT_TRUE(wait([] { return g_bDigitDetected[6] == 1; }));
  EXPECT_EQ(g_oDigitDetectedData[6], 9);
  EXPECT_EQ(g_wPacketRxDisabled[6], 30);
}

// A tone the peer asks for while a digit is being detected waits for an
// accepted digit; a rejected one leaves it held.
TEST_F(EventsFromTheProcessor, HeldBackToneWaitsForAnAcceptedDigit) {
  ASSERT_EQ(Vmp_Create_Channel(2), 0);
  sim::mp_log_clear();
  send_tone(2, 1, 0);
  Vmp_Start_Tone(2, 30, 0);
  EXPECT_EQ(g_oRsvdTone[2], 30);
  send_tone(2, 255, 100);  // too short
  ProcessCallBackVmp();
  EXPECT_EQ(g_oRsvdTone[2], 30);
  EXPECT_TRUE(tone_cmds().empty());
  digit(2, 1, 0, 300);
  ProcessCallBackVmp();
  EXPECT_EQ(tone_cmds(), std::vector<uint16_t>{0x8009});
  EXPECT_EQ(g_oRsvdTone[2], 255);

  // A stop held back, and a new digit under way at the tick holds on.
  sim::mp_log_clear();
  send_tone(2, 1, 0);
  Vmp_Stop_Tone(2);
  EXPECT_EQ(g_oRsvdTone[2], 0);
  send_tone(2, 255, 300);
  send_tone(2, 2, 1000);
  ProcessCallBackVmp();
  EXPECT_EQ(g_oRsvdTone[2], 0);
  EXPECT_TRUE(tone_cmds().empty());
  send_tone(2, 255, 1300);
  ProcessCallBackVmp();
  EXPECT_EQ(tone_cmds(), std::vector<uint16_t>{0x8014});
  EXPECT_EQ(g_oRsvdTone[2], 255);
}

}  // namespace

namespace {

// Digits noted by the library's receive thread while the main loop ticks:
// each is reported once, with its own code.
class EventsConcurrency : public EventsFromTheProcessor {};

TEST_F(EventsConcurrency, DigitsFromTheReceiveThreadReachThePeerOnce) {
  NEED_QUEUES(queues_);
  ASSERT_EQ(Vmp_Create_Channel(3), 0);
  int ch = -1;
  for (const auto& [n, c] : sim::mp_state().channels)
    if (c.timeslot == 3) ch = n;
  ASSERT_GE(ch, 0);
  std::vector<uint8_t> want, got;
  for (uint16_t i = 0; i < 40; i++) {
    uint16_t tone = i % 16;
    want.push_back(tone == 0 ? 10 : tone <= 9 ? static_cast<uint8_t>(tone) : tone <= 11 ? tone + 1 : tone + 4);
    ASSERT_EQ(sim::mp_dtmf(static_cast<uint16_t>(ch), tone, 1000u * i, 300), 0);
    // The main loop's ticks until the digit is out.
    for (int t = 0; t < 2000 && got.size() < want.size(); t++) {
      ProcessCallBackVmp();
      for (const auto& s : queues_.sent())
        if (s.code() == 163 && s.ies().size() == 1) got.push_back(s.ies()[0]);
      if (got.size() < want.size()) bsp::sleep_ms(1);
    }
    ASSERT_EQ(got.size(), want.size()) << "digit " << i;
  }
  EXPECT_EQ(got, want);
  for (int t = 0; t < 5; t++) ProcessCallBackVmp();
  EXPECT_TRUE(queues_.sent().empty());
}

}  // namespace
