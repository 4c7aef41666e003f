// The peer's tone, ring, DTMF and line-attribute commands (messages 68-72)
// and the level of DTMF tones.
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/ipkts_msg.h"
#include "core/gw_config.h"
#include "core/gw_toneplan.h"
#include "core/testing/peer_queues.h"
#include "dsp/vmp_country.h"
#include "line/lcf.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/testing/dsp_up.h"
#include "voice/testing/passthru_notes.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"
#include "voice/vp_tonecmd.h"

namespace {

// These tests hand hand-built peer messages to the command handlers and check the port state, the
// pass-through templates and the tone table they leave. The fixture swaps the pass-through send
// hook for one that records into g_sent, so template checks need no DSP library; a derived fixture
// also brings that library up on the simulated processor and reads the tones it received. sent(),
// notes() and tones() each return what arrived since their previous call, so a step that skips one
// leaves its output to the next check.
std::vector<std::vector<uint16_t>> g_sent;
// Stands in for the pass-through send hook. fifo_len counts bytes while the FIFO holds 16-bit
// words, hence the halving: 10 bytes are kept as 5 words. Returning 0 reports success to the
// sender.
int capture(uint32_t, uint8_t, const PassThruCmd& c) {
  g_sent.emplace_back(c.ausFifo, c.ausFifo + c.fifo_len / 2);
  return 0;
}
// (function code, word 4) of each template sent.
std::vector<std::pair<uint16_t, uint16_t>> sent() {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  // A template of fewer than five words has no word 4 and is reported with 0, so a bare command
  // still compares as a pair. Word 2 is read without a check, so each captured template needs at
  // least three words.
  for (const auto& w : g_sent) out.push_back({w[2], w.size() > 4 ? w[4] : 0});
  g_sent.clear();
  return out;
}
using Words = std::vector<std::pair<uint16_t, uint16_t>>;

// The call-record notes since the last call.
size_t g_seen = 0;
std::vector<std::string> notes() {
  // The record list keeps growing during a run, so g_seen remembers how far it was read. SetUp
  // calls notes() once and drops the result, which hides the records of set-up and of earlier
  // tests.
  auto r = sim::records();
  std::vector<std::string> out;
  for (size_t i = g_seen; i < r.size(); i++)
    if (r[i].find("pending ") != std::string::npos) out.push_back(r[i].substr(r[i].find("pending ")));
  g_seen = r.size();
  return out;
}

// A message from its code byte, as the dispatch hands it: code, length + 3.
struct Msg {
  std::vector<uint8_t> bytes;
  explicit Msg(uint8_t code, std::vector<uint8_t> ies) : bytes(std::move(ies)) {
    size_t n = bytes.size();
    // The length is taken before the insertion, so it counts the IE bytes alone, high byte first.
    // Four IE bytes give code, 0, 4 and then the IEs, and len() is 7, the 3-byte head included, as
    // the handlers expect.
    bytes.insert(bytes.begin(), {code, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  const uint8_t* code() const { return bytes.data(); }
  int len() const { return static_cast<int>(bytes.size()); }
};

class ToneCommands : public ::testing::Test {
 protected:
  testing_board::BoardRoot board_;
  voice_test::PassThruRowsSaved rows_;
  int (*saved_)(uint32_t, uint8_t, const PassThruCmd&) = nullptr;
  // Copied while the fixture is constructed, before a test can start a tone, because setting a
  // DTMF level overwrites words of this shared row. TearDown copies it back.
  CountryInfo country_ = astCountryInfoList_g[0];

  // The gateway's state is global, so it is brought to a known start for each test. The send hook
  // is replaced after the resets, and g_sent and the notes are emptied last, so that a test sees
  // just its own output.
  void SetUp() override {
    peer_test::reset_peer_state();
    VP_VoiceReset();
    SLTG_LineReset();
    std::memset(pxHandset, 0, sizeof pxHandset);
    g_bSetVoiSiDetect = 0;
    for (int p = 0; p < kMaxPorts; p++) {
      g_oCurrentGain[p] = 0;
      g_CurrentRxGain[p] = -50;
      g_wToneCtrl_Fifo4[p] = 0x001F;
    }
    saved_ = g_pfnPassThruSend;
    g_pfnPassThruSend = capture;
    g_sent.clear();
    notes();
  }
  void TearDown() override {
    g_pfnPassThruSend = saved_;
    astCountryInfoList_g[0] = country_;
    VP_VoiceReset();
    SLTG_LineReset();
    std::memset(pxHandset, 0, sizeof pxHandset);
    ToneplanReset();
    g_oDefaultRTP_HDTMFLevel = 0;
  }
  static void tone_ring(int port, std::vector<uint8_t> ies) {
    Msg m(68, std::move(ies));
    Cmd_ToneRingCmdSvc(port, m.code(), m.len());
  }
};

// Tones 22, 23 and 26 select ring types 0, 1 and 2 and go to the line services instead of the DSP.
// The last case switches tone 23 off: the ring type is still stored as 1, but the current ring
// index becomes 0.
TEST_F(ToneCommands, RingTones) {
  struct Case {
    uint8_t tone, on;
    uint8_t type;  // RingType
  } cases[] = {{22, 1, 0}, {23, 1, 1}, {26, 1, 2}, {23, 0, 1}};
  // The fixture does not restore these two limits, so the test keeps them and puts them back
  // itself. The checks in between are all EXPECTs, which do not leave the function early.
  uint8_t rgu = g_cRguMax, msg = g_cMSGMax;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.tone) * 10 + c.on);
    VP_VoiceReset();
    SLTG_LineReset();
    g_cRguMax = g_cMSGMax = 4;  // ring generators of the 8-port board
    std::memset(pxHandset, 0, sizeof pxHandset);
    tone_ring(2, {IPS_IE_TONE_RING_TYPE, 2, c.tone, c.on});
    EXPECT_EQ(RingType[2], c.type);
    EXPECT_EQ(g_oCurrentRingIndex[2], c.on ? c.tone : 0);
    EXPECT_EQ(pxHandset[2].bRinging, c.on);
  }
  // Tone 0 ends the ringing; the last IE 28 counts.
  tone_ring(2, {IPS_IE_TONE_RING_TYPE, 2, 22, 1});
  EXPECT_EQ(pxHandset[2].bRinging, 1);
  // Both elements sit in one message. The second replaces tone 22 with tone 0 before anything is
  // acted on, so ringing stops although its on byte is 1.
  tone_ring(2, {IPS_IE_TONE_RING_TYPE, 2, 22, 1, IPS_IE_TONE_RING_TYPE, 2, 0, 1});
  EXPECT_EQ(pxHandset[2].bRinging, 0);
  EXPECT_EQ(g_oCurrentRingIndex[2], 0);
  g_cRguMax = rgu;
  g_cMSGMax = msg;
}

TEST_F(ToneCommands, CallerIdType) {
  // A value of 1 is stored as 1 and the others as 2, so 0 also gives 2. Tone 22 with on 0
  // accompanies the type so that the message starts no ringing.
  for (auto [v, want] : {std::pair<uint8_t, uint8_t>{1, 1}, {2, 2}, {0, 2}}) {
    tone_ring(4, {IPS_IE_TONE_RING_TYPE, 2, 22, 0, 35, 1, v});
    EXPECT_EQ(g_CidSendType[4], want) << int(v);
  }
}

TEST_F(ToneCommands, MalformedAreasDoNothingHarmful) {
  // A lying length: the element is not taken; an empty area: tone 0 off.
  tone_ring(5, {IPS_IE_TONE_RING_TYPE, 9, 30, 1});
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(sent().empty());
  // The lengths are written out as 3 plus the IE bytes: 7 for four bytes, 6 for three. The
  // temporary message lives until the end of the statement, so its pointer stays valid during the
  // call. Ports -1, 32 and 40 must be turned away before they index a per-port array.
  Cmd_ToneRingCmdSvc(-1, Msg(68, {IPS_IE_TONE_RING_TYPE, 2, 30, 1}).code(), 7);
  Cmd_ToneRingCmdSvc(32, Msg(68, {IPS_IE_TONE_RING_TYPE, 2, 30, 1}).code(), 7);
  Cmd_DTMFDigitCommand(40, Msg(71, {IPS_IE_TONE_RING_TYPE, 1, 0x85}).code(), 6);
  Cmd_DTMFModeCommand(40, Msg(72, {IPS_IE_DETECT_DTMF, 1, 0}).code(), 6);
  Cmd_DTMFDigitRTPSendCommand(1, Msg(69, {1, 2, 3}).code(), 6);
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(sent().empty());
}

// Detection on clears the port's bypass flag and detection off sets it. With g_bSetVoiSiDetect at
// 0, switching off also sends the 0x805B template with the low bit of the control word cleared,
// 0x001F becoming 0x001E; with it at 1 that template is left out.
TEST_F(ToneCommands, DtmfMode) {
  g_uiConId[1] = 1;
  struct Case {
    uint8_t detect, vsd;
    uint8_t bypass;
    Words rows;
  } cases[] = {
      {1, 0, 0, {{0x8002, 0x0030}, {0x805B, 0x001F}}},
      {0, 0, 1, {{0x8002, 0x0031}, {0x805B, 0x001E}, {0x8092, 0x0000}}},
      {0, 1, 1, {{0x8002, 0x0031}, {0x8092, 0x0000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.detect) * 10 + c.vsd);
    g_bSetVoiSiDetect = c.vsd;
    // Put back for each case, since the case before may have changed the stored control word and
    // the expected templates start from 0x001F.
    g_wToneCtrl_Fifo4[1] = 0x001F;
    Msg m(72, {IPS_IE_DETECT_DTMF, 1, c.detect});
    Cmd_DTMFModeCommand(1, m.code(), m.len());
    EXPECT_EQ(g_oDtmfBypass[1], c.bypass);
    EXPECT_EQ(sent(), c.rows);
  }
  // Without IE 10 nothing.
  Msg m(72, {IPS_IE_TONE_RING_TYPE, 1, 0});
  Cmd_DTMFModeCommand(1, m.code(), m.len());
  EXPECT_TRUE(sent().empty());
  // The flag is still 1 from the last case, which shows that a message without the detect element
  // leaves the mode as it was, neither on nor off by default.
  EXPECT_EQ(g_oDtmfBypass[1], 1);
}

// The 600 Ohm set needs both type 0 and port 0: port 1 with type 0 returns 0 but programs nothing.
// An empty area and a message with a different element both fall back to type 3.
TEST_F(ToneCommands, LineAttributes) {
  struct Case {
    int port;
    std::vector<uint8_t> ies;
    bool set;  // 600 Ohm programmed
    int type;  // returned
  } cases[] = {{0, {35, 1, 0}, true, 0}, {1, {35, 1, 0}, false, 0}, {0, {35, 1, 3}, false, 3},
               {0, {35, 1, 2}, false, 2}, {0, {}, false, 3}, {0, {36, 1, 0}, false, 3}};
  for (const Case& c : cases) {
    // Cleared before each case so that a set name found afterwards can come just from this call.
    g_pcLcfSetName = nullptr;
    Msg m(70, c.ies);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SLTG_SetLineAttributes(c.port, m.code(), m.len()), c.type);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("LineAttributes[P:0] : LCF_COEFF_TYPE >>> 600 Ohm\r\n") != std::string::npos, c.set) << out;
    EXPECT_EQ(g_pcLcfSetName != nullptr, c.set);
  }
}

// The level index of a DTMF tone and the words it writes into the tone table.
TEST_F(ToneCommands, DtmfLevelClamps) {
  struct Case {
    int tone;
    uint16_t entry;   // the peer's level index of the tone
    int32_t inc;      // correction from the receive gain
    uint8_t rtp;      // level towards the network
    int direction;
    int level;
  } cases[] = {
      {69, 40, 10, 0, 0, 46}, {69, 0, 1, 0, 0, 2},   {65, 20, 0, 0, 0, 20}, {80, 20, -5, 0, 0, 15},
      {70, 46, 1, 0, 0, 46},  {70, 2, 0, 0, 0, 2},
      // A sum below the table stays at its bottom.
      {66, 10, -12, 0, 0, 2},
      // Towards the network: the configured level, limited as well.
      {67, 40, 10, 30, 1, 30}, {67, 0, 0, 60, 1, 46}, {67, 0, 0, 0, 1, 2}, {67, 0, 0, 255, 1, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tone << " " << c.entry << " " << c.inc << " " << int(c.rtp));
    g_sIPKTSToneRingTbl[c.tone] = c.entry;
    // The correction is stored unsigned, so a negative one is held as its wrapped value and
    // DtmfLevelIndex casts it back to signed before adding.
    g_IncGain[7] = static_cast<uint32_t>(c.inc);
    g_oDefaultRTP_HDTMFLevel = c.rtp;
    EXPECT_EQ(DtmfLevelIndex(7, c.tone, c.direction), c.level);
    SetOneDTMF_PCMConfigureLevel(7, c.tone, c.direction);
    const VmpToneSegment& s = astCountryInfoList_g[0].astToneDefs[c.tone].astSegment[0];
    EXPECT_EQ(s.usLevel2, g_sToneLevelTbl[c.level]);
    // The first frequency sits two table steps below the second. With the lowest level index of 2
    // this reads entry 0, which is why the index may not go lower.
    EXPECT_EQ(s.usLevel1, g_sToneLevelTbl[c.level - 2]);
  }
  // Other tones are left alone.
  for (int t : {64, 81, 0, -1, 200}) {
    CountryInfo before = astCountryInfoList_g[0];
    SetOneDTMF_PCMConfigureLevel(7, t, 0);
    EXPECT_EQ(std::memcmp(&before, &astCountryInfoList_g[0], sizeof before), 0) << t;
  }
}

// Tones on the simulated media processor, through the library.
class TonesOnTheProcessor : public ToneCommands {
 protected:
  std::optional<voice_test::DspUp> dsp_;
  void SetUp() override {
    ToneCommands::SetUp();
    // The DSP library comes up after the base fixture has reset the state and goes down before the
    // base fixture restores it, so it never runs across those resets.
    dsp_.emplace();
  }
  void TearDown() override {
    dsp_.reset();
    ToneCommands::TearDown();
  }
  // The tone starts (their first segment: freq 1, level 1, freq 2, level 2)
  // and stops (empty) the processor received since the last call.
  static std::vector<std::vector<uint16_t>> tones() {
    // Starts and stops keep their order, a stop showing as an empty vector. Clearing the
    // processor's log makes the next call begin after this one.
    std::vector<std::vector<uint16_t>> out;
    for (const auto& r : sim::mp_commands()) {
      if (r.fcode == 0x8009) out.push_back({r.w(12), r.w(13), r.w(14), r.w(15)});
      if (r.fcode == 0x8014) out.emplace_back();
    }
    sim::mp_log_clear();
    return out;
  }
  static std::vector<uint16_t> first_segment(int tone) {
    const VmpToneSegment& s = astCountryInfoList_g[0].astToneDefs[tone].astSegment[0];
    return {s.usFreq1, s.usLevel1, s.usFreq2, s.usLevel2};
  }
};

TEST_F(TonesOnTheProcessor, ToneCreatesTheChannelOnce) {
  // Port 3 has no connection yet, so the handler first creates its channel, then sets the gain and
  // starts the tone. Creating the channel may send templates of its own, so the gain is looked for
  // in the last one.
  tone_ring(3, {IPS_IE_TONE_RING_TYPE, 2, 30, 1, IPS_IE_GAIN, 1, 25});
  EXPECT_EQ(g_uiConId[3], 3);
  EXPECT_EQ(sim::mp_state().channels.size(), 1u);
  EXPECT_EQ(tones(), (std::vector<std::vector<uint16_t>>{first_segment(30)}));
  auto rows = sent();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), std::make_pair(uint16_t{0x8005}, static_cast<uint16_t>(-90))) << "gain index 25";
  EXPECT_EQ(g_AudioToneIPKTS[3], 30);
  EXPECT_EQ(g_oCurrentRingIndex[3], 30);
  // Again: the gain only.
  tone_ring(3, {IPS_IE_TONE_RING_TYPE, 2, 30, 1, IPS_IE_GAIN, 1, 25});
  EXPECT_TRUE(tones().empty());
  EXPECT_EQ(sent(), (Words{{0x8005, static_cast<uint16_t>(-90)}}));
  EXPECT_EQ(sim::mp_state().channels.size(), 1u);
  // Without IE 25 the gain index is 21; a port in fax mode gets no tone.
  g_bFaxMode[3] = 1;
  tone_ring(3, {IPS_IE_TONE_RING_TYPE, 2, 31, 1});
  EXPECT_TRUE(tones().empty());
  // The gain is applied before the fax check, so it changes to 21 although tone 31 is not played
  // and the remembered tone stays 30.
  EXPECT_EQ(g_oCurrentGain[3], 21);
  EXPECT_EQ(g_AudioToneIPKTS[3], 30);
  g_bFaxMode[3] = 0;
  // Off stops the peer's tone; once stopped there is nothing to stop.
  tone_ring(3, {IPS_IE_TONE_RING_TYPE, 2, 30, 0});
  // A vector of one empty element means exactly one stop and no start.
  EXPECT_EQ(tones(), std::vector<std::vector<uint16_t>>(1));
  EXPECT_EQ(g_AudioToneIPKTS[3], 0);
  EXPECT_EQ(g_oCurrentRingIndex[3], 0);
  tone_ring(3, {IPS_IE_TONE_RING_TYPE, 2, 0, 1});
  EXPECT_TRUE(tones().empty());
}

TEST_F(TonesOnTheProcessor, DtmfDigitPlaysItsToneAtItsLevel) {
  // The digit handler does not create a channel, so the test makes one first and then clears the
  // log of the creation's commands.
  ASSERT_EQ(Vmp_Create_Channel(6), 0);
  sim::mp_log_clear();
  g_sIPKTSToneRingTbl[69] = 30;
  g_IncGain[6] = static_cast<uint32_t>(-4);
  struct Case {
    std::vector<uint8_t> ies;
    uint8_t connected;
    int tone;  // played; -1 nothing
  } cases[] = {
      {{IPS_IE_TONE_RING_TYPE, 1, 0x85}, 1, 69},
      {{IPS_IE_TONE_RING_TYPE, 1, 0x01}, 1, 65},
      {{IPS_IE_TONE_RING_TYPE, 1, 0x80}, 1, -1},
      {{IPS_IE_TONE_RING_TYPE, 1, 0x85}, 0, -1},
      {{IPS_IE_TONE_RING_TYPE, 1, 0x83, IPS_IE_TONE_RING_TYPE, 1, 0x80}, 1, 67},
      {{}, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tone);
    g_VoiceConnectedChan[6] = c.connected;
    Msg m(71, c.ies);
    Cmd_DTMFDigitCommand(6, m.code(), m.len());
    auto t = tones();
    if (c.tone < 0) {
      EXPECT_TRUE(t.empty());
      continue;
    }
    ASSERT_EQ(t.size(), 1u);
    // The level words are written into the table before the tone starts, so the table read
    // afterwards holds what was sent.
    EXPECT_EQ(t[0], first_segment(c.tone));
  }
  // Tone 69 went out at level index 30 - 4.
  EXPECT_EQ(first_segment(69)[1], g_sToneLevelTbl[24]);
  EXPECT_EQ(first_segment(69)[3], g_sToneLevelTbl[26]);
}

}  // namespace
