// Pass-through templates: the rows as loaded, the merge of a port's words,
// gains, the echo-canceller state machine, the timeslot mode, the
// diagnostic trace, and rows patched from several threads at once.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peervals.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/testing/passthru_notes.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

namespace {

// Holds its own copy of the words, so a test can still check them after the sender's command has
// gone or its template has been patched again.
struct Sent {
  uint32_t id;
  uint8_t level;
  std::vector<uint16_t> words;  // the FIFO words handed to the library
};
// Not guarded by a lock, so it serves tests that send from one thread; the concurrency test
// installs a sender of its own.
std::vector<Sent> g_sent;
int g_status = 0;

int capture(uint32_t id, uint8_t level, const PassThruCmd& c) {
  // Bytes to words: a 12-byte command is recorded as 6 words. Recording fifo_len rather than word
  // 0 lets tests see the padding too.
  size_t n = c.fifo_len / 2;
  g_sent.push_back({id, level, std::vector<uint16_t>(c.ausFifo, c.ausFifo + n)});
  return g_status;
}

// Puts a recording sender in place of the library and gives the per-port state known values, so a
// test need set only what it is about. The test body sees commands in g_sent and picks the status
// they return through g_status.
class PassThru : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_pfnPassThruSend;
    g_pfnPassThruSend = capture;
    g_sent.clear();
    g_status = 0;
    for (int p = 0; p < 32; p++) {
      // -1 means no connection. A test must give its port an id before a port send goes out; the
      // tests here use the port number itself.
      g_uiConId[p] = -1;
      g_wToneCtrl_Fifo4[p] = 0x001F;
      // Differs from the states 0, 1 and 2 that the echo-canceller calls set, so the first call on
      // a port is never taken for a repeat.
      g_bEchoCancelDisabled[p] = 0xFF;
      g_oCurrentGain[p] = 0;
      g_CurrentRxGain[p] = -50;
      g_CurrentTxGain[p] = 0;
      g_IncGain[p] = 0;
      g_oAutoFaxFlag[p] = 0;
      g_bFaxMode[p] = 0;
      g_bNonAdaptJitterSet[p] = 0;
      g_wPacket_Tx_Fifo4[p] = 0x1470;
      g_wPacket_Rx_Fifo5[p] = 0;
      g_wPacket_PLC_Fifo8[p] = 0x0101;
      g_udsetch[p] = 0;
    }
    g_DualFilterEnabled = 0;
    g_bEcControlEnabled = 0;
    g_udtrace = 0;
    g_cMaxChannel = 8;
  }
  void TearDown() override {
    g_pfnPassThruSend = saved_;
    for (auto& c : g_uiConId) c = -1;
  }
  // Function codes of what was sent.
  static std::vector<uint16_t> fcodes() {
    std::vector<uint16_t> f;
    // A command too short to hold word 2 is listed as 0 rather than read past its end.
    for (const Sent& s : g_sent) f.push_back(s.words.size() > 2 ? s.words[2] : 0);
    return f;
  }
  int (*saved_)(uint32_t, uint8_t, const PassThruCmd&) = nullptr;
  voice_test::PassThruRowsSaved rows_;
};

// A sample of the rows as loaded, header and words.
TEST_F(PassThru, RowsAsLoaded) {
  // The expected words are a prefix of the row. Row 33, for example, lists 17 of its 18 words, so
  // words left off the end of a list are not checked.
  struct Case {
    int row;
    uint16_t size, channel;
    uint32_t fifo_len;
    std::vector<uint16_t> words;
  } cases[] = {
      {0, 12, 0, 12, {10, 0xC274, 0x0E00, 0, 1, 0}},
      {6, 24, 0, 24, {22, 0x0200, 0x8000, 0, 0x0001, 0x0080, 0, 0, 0, 0x3412, 0x7856}},
      {21, 16, 0xFFFF, 16, {16, 0x0600, 0x0111, 0, 0, 0x0001, 0x145E, 0x3213}},
      {33, 36, 0xFFFF, 36, {34, 0x0600, 0x0706, 0, 0x0901, 1, 2, 0, 0xFFFF, 0, 0x1770, 0, 0x9C40, 1, 5, 1, 0}},
      {75, 8, 0xFFFF, 8, {8, 0x0601, 0x0025, 0}},
      {91, 16, 0, 14, {14, 0x0200, 0x8003, 0, 0x2300, 0x00FF, 0}},
      {92, 12, 0, 10, {10, 0x0200, 0x8026, 0, 0x000A}},
      {94, 16, 0, 14, {13, 0x0200, 0x8039, 0, 0x8200, 0x010B, 0x00FF}},
      {97, 16, 0xFFFF, 16, {16, 0x0600, 0x0111, 0, 0, 0x8001, 0x00C2, 0x0E00}},
      {104, 12, 0, 12, {12, 0x0200, 0x8002, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    const PassThruCmd& r = g_stPassThruCmds[c.row];
    SCOPED_TRACE(c.row);
    // Holds for the sampled rows; row 93 carries different flags and is checked after the loop.
    EXPECT_EQ(r.flags, 0x000B);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.channel, c.channel);
    EXPECT_EQ(r.fifo_len, c.fifo_len);
    EXPECT_EQ(std::vector<uint16_t>(r.ausFifo, r.ausFifo + c.words.size()), c.words);
  }
  EXPECT_EQ(g_stPassThruCmds[T38_VOICEOPT].flags, 0x0014);
  // END_OF_STR_PASSTHRU is itself row 104, so the name asked for here is that of row 103.
  EXPECT_STREQ(Get_PassThru_Name(END_OF_STR_PASSTHRU - 1), "CND_OFFHOOK_CLI_SET_PARAM");
}

TEST_F(PassThru, NoChannelSendsNothing) {
  // The return value is 0 although nothing went out, so a caller can't take 0 as proof of a send;
  // the empty record is what shows it.
  EXPECT_EQ(Set_PassThru_Cmd(3, VOIP_VOICE_OPT_ENABLE), 0);
  EXPECT_TRUE(g_sent.empty());
}

// The rows that carry a port's words, merged at the send.
TEST_F(PassThru, MergeByRow) {
  const int port = 2;
  g_uiConId[port] = port;
  g_wPacket_Codec_Fifo5[port] = 0x1200;
  g_wPacket_Ssrc_Fifo9[port] = 0xAABB;
  g_wPacket_Ssrc_Fifo10[port] = 0xCCDD;
  g_TDMCodec = 1;
  // The order matters, because the port's tone word carries over from case to case: 0x001F falls
  // to 0x0009, rises to 0x001F, falls to 0x001E and rises again. In row 8 the port's 0x1470 goes
  // out as 0x1471 with g_TDMCodec ORed in.
  struct Case {
    int row;
    std::vector<std::pair<int, uint16_t>> want;  // word, value
  } cases[] = {
      {VOIP_VOICE_ENA_ENABLE, {{5, 0x1280}, {9, 0xAABB}, {10, 0xCCDD}}},
      {VOIP_VOICE_OPT_ENABLE, {{4, 0x1471}, {5, 0}, {8, 0x0101}}},
      {FAX_TONE_DETECT_DISABLE, {{4, 0x0009}, {5, 0x0080}}},
      {FAX_TONE_DETECT_ENABLE, {{4, 0x001F}}},
      {TONE_DETECT_DISABLE, {{2, 0x805B}, {4, 0x001E}}},
      {TONE_DETECT_ENABLE, {{4, 0x001F}}},
      {VOIP_ECHOCAN_ENABLE, {{4, 0x9487}}},  // as it stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    g_sent.clear();
    EXPECT_EQ(Set_PassThru_Cmd(port, c.row), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].id, uint32_t(port));
    EXPECT_EQ(g_sent[0].level, PASSTHRU_CONN);
    // Using at() makes a command that is too short fail the test with an exception instead of
    // reading beyond the vector.
    for (auto [w, v] : c.want) EXPECT_EQ(g_sent[0].words.at(w), v) << "word " << w;
  }
}

// Rows 56 then 78 from 0x001F: 0x0009, then 0x0008 with 0x805B.
TEST_F(PassThru, ToneWordIsShared) {
  g_uiConId[1] = 1;
  Set_PassThru_Cmd(1, FAX_TONE_DETECT_DISABLE);
  Set_PassThru_Cmd(1, TONE_DETECT_DISABLE);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[0].words[4], 0x0009);
  EXPECT_EQ(g_sent[1].words[4], 0x0008);
  EXPECT_EQ(g_sent[1].words[2], 0x805B);
  // Both rows work on the one stored word. The first clears bits 1, 2 and 4 of 0x001F, leaving
  // 0x0009; the second clears bit 0 of that result, leaving 0x0008. Starting afresh from 0x001F it
  // would have sent 0x001E.
  EXPECT_EQ(g_wToneCtrl_Fifo4[1], 0x0008);
}

// A port in fax or modem data mode: transmit bit 1 and PLC 0, kept.
TEST_F(PassThru, DataModeVoiceOptions) {
  g_uiConId[4] = 4;
  g_bNonAdaptJitterSet[4] = 1;
  g_wPacket_Tx_Fifo4[4] = 0x1470;
  Set_PassThru_Cmd(4, VOIP_VOICE_OPT_ENABLE);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].words[4], 0x1473);
  EXPECT_EQ(g_sent[0].words[8], 0);
  // The stored word gains bit 1 (0x1470 to 0x1472), while the codec bit appears only in the
  // command sent, 0x1473. Storing that bit as well would keep an old codec setting in the port's
  // word.
  EXPECT_EQ(g_wPacket_Tx_Fifo4[4], 0x1472);
  EXPECT_EQ(g_wPacket_PLC_Fifo8[4], 0);
}

TEST_F(PassThru, ReceiveGain) {
  const int port = 0;
  g_uiConId[port] = port;
  // Indexes 0 and 47 lie outside the accepted range and change nothing. The two fax cases separate
  // storing from sending: with the auto-fax flag, index 20 stores -140 but sends 0; in fax mode,
  // index 40 stores 60 and sends nothing.
  struct Case {
    const char* what;
    int gain;
    uint8_t autofax, faxmode;
    bool sent;
    int16_t rx_word, tx_word;
    int16_t stored;  // g_CurrentRxGain afterwards
  } cases[] = {
      {"index 0", 0, 0, 0, false, 0, 0, -50},
      {"index 47", 47, 0, 0, false, 0, 0, -50},
      {"neutral", 34, 0, 0, true, 0, 0, 0},
      {"lowest", 1, 0, 0, true, -140, 0, -140},
      {"top", 46, 0, 0, true, 60, 0, 60},
      {"auto fax", 20, 1, 0, true, 0, 0, -140},
      {"fax mode", 40, 0, 1, false, 0, 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_sent.clear();
    // Reset for each case, so that a stored value of -50 afterwards shows the index was refused.
    g_CurrentRxGain[port] = -50;
    g_oAutoFaxFlag[port] = c.autofax;
    g_bFaxMode[port] = c.faxmode;
    Set_PassThru_Gain(port, c.gain);
    EXPECT_EQ(g_CurrentRxGain[port], c.stored);
    ASSERT_EQ(g_sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(g_sent[0].words[2], 0x8005);
      EXPECT_EQ(int16_t(g_sent[0].words[4]), c.rx_word);
      EXPECT_EQ(int16_t(g_sent[0].words[5]), c.tx_word);
    }
  }
}

// Indexes of the same value leave the stored index; above 16 the DTMF
// level correction follows it.
TEST_F(PassThru, GainIndexAndCorrection) {
  g_uiConId[0] = 0;
  g_oCurrentGain[0] = 34;
  Set_PassThru_Gain(0, 10);
  EXPECT_EQ(g_oCurrentGain[0], 10);
  // The comparison is by gain value, not by index: 5 and 10 both stand for -140, so the stored
  // index stays 10. Index 30 stands for -40 and does replace it.
  Set_PassThru_Gain(0, 5);  // -140 as index 10
  EXPECT_EQ(g_oCurrentGain[0], 10);
  EXPECT_EQ(g_IncGain[0], 0u);
  Set_PassThru_Gain(0, 30);
  EXPECT_EQ(g_oCurrentGain[0], 30);
  EXPECT_EQ(g_IncGain[0], 4u);
}

TEST_F(PassThru, TransmitGain) {
  g_uiConId[0] = 0;
  g_CurrentRxGain[0] = -20;
  // Word 4 repeats the port's receive gain, -20, since one command carries both directions. Index
  // 40 gives 60 in word 5, and the store flag keeps it for the next call, where index 0 asks for
  // the stored value.
  Set_PassThru_TxGain(0, 40, 1);
  Set_PassThru_TxGain(0, 0, 0);
  Set_PassThru_TxGain(0, 21, 0);
  g_bFaxMode[0] = 1;  // sent whatever the fax mode
  Set_PassThru_TxGain(0, 0, 0);
  ASSERT_EQ(g_sent.size(), 4u);
  EXPECT_EQ(int16_t(g_sent[0].words[4]), -20);
  EXPECT_EQ(int16_t(g_sent[0].words[5]), 60);
  EXPECT_EQ(int16_t(g_sent[1].words[5]), 60) << "index 0: the stored transmit gain";
  // Index 21 gives -130 for this one command; without the flag the stored 60 stays, as the last
  // check confirms.
  EXPECT_EQ(int16_t(g_sent[2].words[5]), -130);
  EXPECT_EQ(g_CurrentTxGain[0], 60) << "stored only with the flag";
}

TEST_F(PassThru, EchoCanceller) {
  const int port = 3;
  g_uiConId[port] = port;
  // The steps are one sequence on one port, each starting from the state the step before left, so
  // they can't be reordered. Asking for the state already held sends nothing. With the dual
  // filter, 0x80E3 goes out between 0x8000 commands and takes the place of 0x8006; without
  // echo-canceller control, 0x8091 drops out of the "on" sequence.
  struct Step {
    const char* what;
    int op;  // 1 on, 0 off, 2 fax
    uint8_t dual, ec;
    std::vector<uint16_t> fcodes;
    uint8_t state;
  } steps[] = {
      {"on", 1, 0, 1, {0x8000, 0x8090, 0x8091, 0x8006, 0x8000}, 1},
      {"on again", 1, 0, 1, {}, 1},
      {"fax", 2, 0, 1, {0x8090, 0x8006}, 2},
      {"off from fax", 0, 0, 1, {0x8006}, 0},
      {"off again", 0, 0, 1, {}, 0},
      {"on, dual filter", 1, 1, 1, {0x8000, 0x8090, 0x80E3, 0x8000}, 1},
      {"fax, dual filter", 2, 1, 1, {0x8090, 0x8000, 0x80E3, 0x8000}, 2},
      {"off, dual filter", 0, 1, 1, {0x8000, 0x80E3, 0x8000}, 0},
      {"on, no control", 1, 0, 0, {0x8000, 0x8090, 0x8006, 0x8000}, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    g_sent.clear();
    g_DualFilterEnabled = s.dual;
    g_bEcControlEnabled = s.ec;
    if (s.op == 2)
      Set_PassThru_FAX_EchoCancel(port);
    else
      Set_PassThru_EchoCancel(port, s.op);
    // Compares the order as well as the set of commands.
    EXPECT_EQ(fcodes(), s.fcodes);
    EXPECT_EQ(g_bEchoCancelDisabled[port], s.state);
  }
  // The state changes when the sends fail too.
  g_status = -66005;
  Set_PassThru_EchoCancel(port, 0);
  EXPECT_EQ(g_bEchoCancelDisabled[port], 0);
}

TEST_F(PassThru, TimeslotModeForEveryPort) {
  // Two port counts show that the number of commands follows g_cMaxChannel and not the size of the
  // per-port arrays.
  for (uint8_t ports : {8, 32}) {
    g_sent.clear();
    g_cMaxChannel = ports;
    Set_PassThru_TSMode(SUPVSR_SET_TS_MODE);
    ASSERT_EQ(g_sent.size(), ports);
    for (uint8_t i = 0; i < ports; i++) {
      EXPECT_EQ(g_sent[i].level, PASSTHRU_DEVICE);
      // Word 4 is the port number, patched over the 0x01FF of the template, and word 5 keeps the
      // template's 1.
      EXPECT_EQ(g_sent[i].words, (std::vector<uint16_t>{12, 0x0600, 0x0424, 0, i, 1}));
    }
  }
}

TEST_F(PassThru, DiagnosticTrace) {
  g_uiConId[2] = 2;
  Vmp_Create_UDTrace(2);
  EXPECT_TRUE(g_sent.empty()) << "only while the trace is switched on";
  g_udtrace = 1;
  Vmp_Create_UDTrace(2);
  // The streams are switched on between two 0x8000 commands. The second command, 0x0004, is
  // Redirect_Cmd[0], the template for g_ud_dir 0, and goes to the device rather than the
  // connection.
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8000, 0x0004, 0x0E00, 0x0E01, 0x0803, 0x0802, 0x1010, 0x1011,
                                             0x1012, 0x1013, 0x00FB, 0x8000}));
  EXPECT_EQ(g_sent[1].level, PASSTHRU_DEVICE);
  for (int i = 6; i <= 9; i++) EXPECT_EQ(g_sent[i].words[4], 1);
  EXPECT_EQ(g_udsetch[2], 1);
  g_sent.clear();
  // Switching the trace off first shows that tearing down depends on the port's mark in g_udsetch
  // and not on g_udtrace; otherwise the streams would stay redirected.
  g_udtrace = 0;
  Vmp_Destroy_UDTrace(2);  // the port still has its streams redirected
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x0E00, 0x0E01, 0x0803, 0x0802, 0x1010, 0x1011, 0x1012, 0x1013,
                                             0x00FB}));
  // The table has no separate "off" rows for 0x1010-0x1013, so the same rows are sent with word 4
  // patched to 0. As templates keep their patches, setting up has to write the 1 again.
  for (int i = 4; i <= 7; i++) EXPECT_EQ(g_sent[i].words[4], 0);
  EXPECT_EQ(g_udsetch[2], 0);
}

// Two threads patch row 8 for different ports while a third sends it
// unmerged: every command carries one caller's words, whole.
TEST(PassThruConcurrency, RowsGoOutWithTheirOwnCallersWords) {
  auto* saved = g_pfnPassThruSend;
  // Static, so the lambda can use it without a capture and still convert to a plain function
  // pointer; atomic, because the sending threads count into it together.
  static std::atomic<int> bad{0};
  bad = 0;
  g_pfnPassThruSend = [](uint32_t id, uint8_t level, const PassThruCmd& c) {
    if (level == PASSTHRU_CONN && c.ausFifo[2] == 0x8001) {
      // The id alone determines both words, so a mix of two callers shows up: port 1 must send
      // 0x1011 and 0x2001, port 2 0x1021 and 0x2002. The low bit of word 4 comes from g_TDMCodec.
      uint16_t want4 = static_cast<uint16_t>(0x1000 | id << 4 | 1), want5 = static_cast<uint16_t>(0x2000 | id);
      if (c.ausFifo[4] != want4 || c.ausFifo[5] != want5) bad++;
    }
    return 0;
  };
  for (int p : {1, 2}) {
    g_uiConId[p] = p;
    g_bNonAdaptJitterSet[p] = 0;
    g_wPacket_Tx_Fifo4[p] = static_cast<uint16_t>(0x1000 | p << 4);
    g_wPacket_Rx_Fifo5[p] = static_cast<uint16_t>(0x2000 | p);
  }
  g_TDMCodec = 1;
  auto run = [](int port) {
    // Many rounds, to give the two threads plenty of chances to meet on the shared row.
    for (int i = 0; i < 2000; i++) Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
  };
  std::thread a(run, 1), b(run, 2);
  // Both threads must have ended before the sender is put back, since the pointer has no lock.
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
  g_pfnPassThruSend = saved;
  g_uiConId[1] = g_uiConId[2] = -1;
}

}  // namespace

namespace {

// SRTP key material from the installation's key file: rows 38 and 40 carry
// the same key and salt, row 38 the authentication key; a malformed line
// keeps the default and is reported by its length only.
TEST(PassThruKeys, FromTheKeyFile) {
  testing_board::BoardRoot board;
  voice_test::PassThruRowsSaved rows;
  const uint16_t def38 = g_stPassThruCmds[VOIP_SRTP_DIRECT_SSESION].ausFifo[9];
  EXPECT_EQ(def38, 0x3a5c) << "the default key's first bytes";
  std::filesystem::create_directories(board.host("/etc"));
  // Sixty digits make the 30 bytes. Marking the first and last four shows that both ends land in
  // the right words: 9 and 23 of row 38, 16 and 30 of row 40.
  std::string key(60, '0');
  key.replace(0, 4, "a1b2");
  key.replace(56, 4, "c3d4");
  {
    std::ofstream f(board.host(kSrtpKeyFile));
    // Three digits can't make 10 bytes, so this line is refused while the key line before it still
    // takes effect.
    f << "key=" << key << "\nauth=123\n";
  }
  testing::internal::CaptureStdout();
  PassThru_LoadKeys();
  std::string out = testing::internal::GetCapturedStdout();
  const PassThruCmd& r38 = g_stPassThruCmds[VOIP_SRTP_DIRECT_SSESION];
  const PassThruCmd& r40 = g_stPassThruCmds[VOIP_SRTP_KEY_DERIVATION];
  EXPECT_EQ(r38.ausFifo[9], 0xa1b2);
  EXPECT_EQ(r40.ausFifo[16], 0xa1b2);
  EXPECT_EQ(r38.ausFifo[23], 0xc3d4) << "the salt's last two bytes";
  EXPECT_EQ(r40.ausFifo[30], 0xc3d4);
  EXPECT_EQ(r38.ausFifo[33], 0x7d3a) << "the default authentication key stays";
  EXPECT_NE(out.find("an authentication key of 3 characters ignored"), std::string::npos) << out;
  EXPECT_EQ(out.find("123"), std::string::npos) << "no key text in the log";
  // No file: the defaults.
  std::filesystem::remove(board.host(kSrtpKeyFile));
  // The rows hold the file's key at this point, so getting the default back shows that loading
  // starts from the defaults and not from what the rows contain.
  PassThru_LoadKeys();
  EXPECT_EQ(g_stPassThruCmds[VOIP_SRTP_DIRECT_SSESION].ausFifo[9], def38);
}

}  // namespace
