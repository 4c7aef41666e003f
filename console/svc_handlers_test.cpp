// Tests: the voice path, line and system handlers of the interpreter
// through Set_Serial_Specific: their forms and texts, the switches,
// template words and keys they change, and what they send.
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/abi/devgpio.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/sim/gpio.h"
#include "board/testing/test_board.h"
#include "console/io/chan.h"
#include "console/psu_queue.h"
#include "console/svc.h"
#include "console/testing/svc_fixture.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "lldp/lldp_if.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/ethlink.h"
#include "platform/netif.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/security.h"
#include "voice/testing/dsp_up.h"
#include "voice/voice_if.h"
#include "voice/vp_events.h"
#include "voice/vp_fax.h"
#include "voice/vp_ports.h"

namespace {

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A key that ConfigGetParam does not deliver reads as "(none)", so a failed comparison shows an
// absent key apart from one stored with another value.
std::string key(const char* name) {
  char v[100];
  return ConfigGetParam(name, v, sizeof v) == 0 ? v : "(none)";
}

// Fixture for the handler tests. A typed line goes through par_parse first, so the interpreter
// gets both the joined text and the separate words. Both are needed: most forms are told apart by
// the joined text, while linkset reads its speed and duplex from the words.
class Handlers : public console_testing::SvcTest {
 protected:
  // The words of a typed line, joined as the shell hands them over.
  std::string type(const std::string& typed, int* taken = nullptr) {
    ParArgs a{};
    // A line longer than a.line is cut here, so typed lines have to fit that buffer.
    std::snprintf(a.line, sizeof a.line, "%s", typed.c_str());
    par_parse(&a);
    std::string joined;
    // Blanks vanish in the join: "voice tx ena 05" reaches the interpreter as "voicetxena05". The
    // handlers therefore find their arguments by position and length, as the printed lengths in
    // the expected outputs show.
    for (int i = 0; i < a.count; i++) joined += a.words[i];
    testing::internal::CaptureStdout();
    int r = Set_Serial_Specific(static_cast<int>(joined.size()), joined.c_str(), &a);
    if (taken) *taken = r;
    return testing::internal::GetCapturedStdout();
  }
  // Searches all the records held, not just those of the last command. A note checked twice in one
  // test would also be met by the earlier command, so each check needs a note that nothing before
  // it could have left.
  static bool noted(const std::string& note) {
    for (const auto& l : sim::records())
      if (has(l, note)) return true;
    return false;
  }
};

// The transmit option is one bit of the port's word: "ena" clears 0x0008 (0x140F to 0x1407) and
// "dis" sets it again. The changed word is also copied to word 4 of the template row and sent to
// the port.
TEST_F(Handlers, VoiceTransmitOption) {
  // The port's connection is set by hand. The note checked below, "sent pass-through 5 0 0x8001",
  // starts with this number.
  g_uiConId[5] = 5;
  g_wPacket_Tx_Fifo4[5] = 0x140F;
  PassThru_SetWord(VOIP_VOICE_OPT_ENABLE, 4, 0x0123);
  std::string out = type("voice tx ena 05");
  // The numbers in brackets are text lengths: "txena05" has 7 characters and, with "tx" taken off,
  // "ena05" has 5. The template word prints as 0123, its value before the command, because it is
  // shown before the new word is written to it.
  EXPECT_EQ(out,
            "mnt_voice_process txena05 (7) \r\nmnt_voice_process_tx ena05 (5) \r\nTx Enable port(5)\r\n"
            "g_stPassThruCmds[VOIP_VOICE_OPT_ENABLE].ausFifo[4] = 0123\r\ng_wPacket_Tx_Fifo4[5] = 1407\r\n");
  EXPECT_EQ(g_wPacket_Tx_Fifo4[5], 0x1407);
  EXPECT_EQ(PassThru_GetWord(VOIP_VOICE_OPT_ENABLE, 4), 0x1407);
  EXPECT_TRUE(noted("sent pass-through 5 0 0x8001"));
  out = type("voice tx dis 05");
  EXPECT_EQ(g_wPacket_Tx_Fifo4[5], 0x140F);
  out = type("voice tx xyz05");
  EXPECT_TRUE(has(out, "g_wPacket_Tx_Fifo4[5] = 140f\r\n")) << "no change, both words printed";
  // The blank in "Tx " matters: the name g_wPacket_Tx_Fifo4 is in the output and would match "Tx"
  // alone. With it, the check covers only the "Tx Enable" kind of line.
  EXPECT_FALSE(has(out, "Tx "));
  // The direction without its two port digits is reported as a wrong parameter.
  out = type("voice tx ena");
  EXPECT_TRUE(has(out, "\r\n <-- wrong parameter 'ena'\n")) << out;
  type("voice codec u");
  EXPECT_EQ(g_TDMCodec, 1);
  type("voice codec a");
  EXPECT_EQ(g_TDMCodec, 0);
}

TEST_F(Handlers, DtmfForms) {
  voice_test::DspUp dsp;
  // The tone start (0x8009) of each digit on the port's channel, opened for it.
  auto tones = [] {
    // Counts over the whole command log, which is not cleared between the forms. The expected
    // numbers therefore add up: 1 after the pcm form, 2 after the ip form.
    int n = 0;
    for (const auto& r : sim::mp_commands()) n += r.fcode == 0x8009;
    return n;
  };
  // The tone number is the typed digit plus one: 3 gives tone 4, and 9 gives tone 10 in the ip
  // form below.
  std::string out = type("dtmf pcm 05 3");
  EXPECT_EQ(out, "DTMF_SEND PCM : port=5, tone=4\r\n");
  // The tone form has opened the connection itself; the test set nothing for port 5. Port 7 is
  // used by no tone form here, so its connection is set by hand before the voice switches.
  EXPECT_EQ(g_uiConId[5], 5);
  EXPECT_EQ(tones(), 1);
  out = type("dtmf ip 06 9");
  EXPECT_EQ(out, "DTMF_SEND IP : port=6, tone=10\r\n");
  EXPECT_EQ(tones(), 2);
  g_uiConId[7] = 7;
  EXPECT_EQ(type("dtmf vena 07"), "VOIP_VOICE_ENA_ENABLE  : port=7 \r\n");
  EXPECT_TRUE(noted("sent pass-through 7 0 0x8000"));
  EXPECT_EQ(type("dtmf vdis 07"), "VOIP_VOICE_ENA_DISABLE : port=7 \r\n");
  EXPECT_EQ(type("dtmf pcm 09 1"), "") << "no such port on an 8-port board";
  // The "v" is already used up as the sub-keyword, so the unknown-command line names only the text
  // behind it.
  EXPECT_EQ(type("dtmf vxyz 07"), "Unknown command 'xyz07' \r\n");
  EXPECT_TRUE(has(type("dtmf"), "dtmf commands \r\n"));
}

// The fax options land in word 4 of different template rows: 65 for popt, 70 for the datagram size
// and 84 for dual.
TEST_F(Handlers, FaxOptions) {
  PassThru_SetWord(65, 4, 0x1111);
  // 5 lies outside the accepted 1 to 4. The usage line appears and row 65 still holds the 0x1111
  // put there before, which shows that a refused type writes nothing.
  EXPECT_EQ(type("fax popt 5"), "mnt_fax_process popt5 (5) \r\nusage : faxpopt type(1~4) (5)\n"
                                "g_stPassThruCmds[65].ausFifo[4] = 1111\n");
  type("fax popt 3");
  EXPECT_EQ(PassThru_GetWord(65, 4), 0x3E);
  std::string out = type("fax dg 1200");
  EXPECT_TRUE(has(out, "Fax DataGram: 1200\r\n"));
  // The size is read as a decimal number and stored unchanged; the option table further down shows
  // the same 1200 in its last column.
  EXPECT_EQ(PassThru_GetWord(70, 4), 1200);
  type("fax dual 1");
  EXPECT_EQ(PassThru_GetWord(84, 4), 0x840F);
  type("fax tcf on");
  EXPECT_EQ(g_oTCFEnable, 1);
  type("fax ecm on");
  out = type("fax option");
  EXPECT_TRUE(has(out, "  On         Byte Based       Byte Based        1200\r\n")) << out;
  type("fax tcf off");
  EXPECT_EQ(g_oTCFEnable, 0);
}

// Tail length and NLP option share the low byte of row 35, word 4. The tail sits in the low four
// bits (0x7 for 64, 0xB for 96, 0xF for 128) and the option in the high four (0x80 for 1, 0x10 for
// 2, 0 for normal). Each command has to leave the other's bits, and the upper byte 0xAB, as they
// were.
TEST_F(Handlers, EchoCanceller) {
  PassThru_SetWord(35, 4, 0xAB00);
  // 100 is not one of the supported lengths. The reply repeats the typed number, but the key and
  // the word fall back to the 64 setting.
  EXPECT_TRUE(has(type("echo ctail 100"), "Echo Tail Len = 100 \r\n"));
  EXPECT_EQ(key(cfg::ECHOCANTAIL), "TAIL64");
  EXPECT_EQ(PassThru_GetWord(35, 4), 0xAB07);
  type("echo ctail 128");
  EXPECT_EQ(key(cfg::ECHOCANTAIL), "TAIL128");
  EXPECT_EQ(PassThru_GetWord(35, 4), 0xAB0F);
  EXPECT_TRUE(has(type("echo nlp 2"), "EchoCancel NLP Option : 2 \r\n"));
  // The option only adds its bit to the tail set before: 0x0F becomes 0x1F. An unknown option, 7
  // below, counts as normal and takes the bit out again, back to 0x0F.
  EXPECT_EQ(PassThru_GetWord(35, 4), 0xAB1F);
  EXPECT_EQ(key(cfg::ECHOCANNLP), "OPT2");
  EXPECT_TRUE(has(type("echo nlp 7"), "EchoCancel NLP Option : Normal \r\n"));
  EXPECT_EQ(PassThru_GetWord(35, 4), 0xAB0F);
  // A trailing "x" picks the fax pair: rows 85 and 84 take the value and the fax key keeps the
  // text with its "x". Without it, as in the "beef" line, rows 35 and 82 and the standard key
  // change instead.
  type("echo can para 1234 x");
  EXPECT_EQ(PassThru_GetWord(85, 4), 0x1234);
  EXPECT_EQ(PassThru_GetWord(84, 4), 0x1234);
  EXPECT_EQ(key(cfg::FAXECHOCANPARA), "1234x");
  type("echo can para beef");
  // The parameter replaces the whole word, so the tail and NLP bits built up above are gone from
  // here on.
  EXPECT_EQ(PassThru_GetWord(35, 4), 0xBEEF);
  EXPECT_EQ(PassThru_GetWord(82, 4), 0xBEEF);
  EXPECT_EQ(key(cfg::ECHOCANPARASTD), "beef");
  // The query reports the set in use: with the dual filter off it is the standard one, whose word
  // was just set to 0xBEEF.
  g_DualFilterEnabled = 0;
  EXPECT_TRUE(has(type("echo can para ?"), "EchoCancel Parameter[STD] \t: fifo4=0xbeef \r\n"));
  // With the dual filter on, enabling the canceller sends two commands: the usual 0x8000 and
  // 0x80e3 besides.
  g_DualFilterEnabled = 1;
  g_uiConId[3] = 3;
  type("echo can ena 03");
  EXPECT_TRUE(noted("sent pass-through 3 0 0x8000"));
  EXPECT_TRUE(noted("sent pass-through 3 0 0x80e3")) << "the dual-filter echo canceller on";
  EXPECT_TRUE(has(type("echo can bogus"), "Unknown command 'bogus' \r\n"));
}

// The handlers of the echo, dtmf, dfec and state forms and of linkset on their own,
// given the text behind their sub-keyword: their echo lines, outputs and
// the word, key or switch each changes.
TEST_F(Handlers, FormHandlersTakeTheTextBehindTheirWord) {
  // The PHY's 2 s settling waits take 2 ms.
  board_.write_conf({{"model", "DAXL8"}, {"control_socket", "0"}, {"time_scale", "1000"}});
  voice_test::DspUp dsp;
  // The readers give decimal text so that words, flags and keys fit one comparison. The expected
  // side uses std::to_string on the hex constant for the same reason.
  auto row35 = [] { return std::to_string(PassThru_GetWord(VOIP_ECHOCAN_ENABLE, 4)); };
  auto dtmf = [] { return std::to_string(g_blDTMFFlag); };
  auto row82 = [] { return std::to_string(PassThru_GetWord(DUAL_FILTER_ECAN_ENABLE, 4)); };
  auto link = [] {
    // The start values of -1 make a read that fills in nothing visible. Three digits come out on
    // success: manual 100 full reads "011" and manual 10 half reads "000".
    int a = -1, f = -1, sp = -1;
    RdPsysLinkSet(1, &a, &f, &sp);
    return std::to_string(a) + std::to_string(f) + std::to_string(sp);
  };
  using Handler = void (*)(const char*, int);
  // The rows are order-dependent, as they share the template words and the flag. "of" expects the
  // 1 left by "on", and the NLP rows expect the tail bits of the row before them.
  struct Case {
    Handler handler;
    const char* text;
    // Compared in full, so an empty text means the handler must stay silent, as for port 9. A text
    // of the wrong length ("0539", "dis5") draws the wrong-parameter line and is still carried out
    // from the digits at the expected places.
    std::string out;
    // Empty for rows that are checked by their output alone.
    std::function<std::string()> state;
    std::string want;
  } cases[] = {
      {mnt_echo_process_ctail, "096", "mnt_echo_process 096 (3) \r\nEcho Tail Len = 96 \r\n",
       [&] { return key(cfg::ECHOCANTAIL) + " " + row35(); }, "TAIL96 " + std::to_string(0xAB0B)},
      {mnt_echo_process_ctail, "100", "mnt_echo_process 100 (3) \r\nEcho Tail Len = 100 \r\n",
       [&] { return key(cfg::ECHOCANTAIL) + " " + row35(); }, "TAIL64 " + std::to_string(0xAB07)},
      {mnt_echo_process_nlp, "1", "mnt_echo_process_cancellation 1 (1) \r\nEchoCancel NLP Option : 1 \r\n",
       [&] { return key(cfg::ECHOCANNLP) + " " + row35(); }, "OPT1 " + std::to_string(0xAB87)},
      {mnt_echo_process_nlp, "x", "mnt_echo_process_cancellation x (1) \r\nEchoCancel NLP Option : Normal \r\n",
       [&] { return key(cfg::ECHOCANNLP) + " " + row35(); }, "OPTNOR " + std::to_string(0xAB07)},
      {mnt_dtmf_process_dectection, "on", "Trace DTMF detection On port(all)\r\n", dtmf, "1"},
      {mnt_dtmf_process_dectection, "of", "Unknown command 'of' \r\n", dtmf, "1"},
      {mnt_dtmf_process_dectection, "off", "Trace DTMF detection Off port(all)\r\n", dtmf, "0"},
      {mnt_dtmf_process_pcm, "053", "DTMF_SEND PCM : port=5, tone=4\r\n", nullptr, ""},
      {mnt_dtmf_process_ip, "0539", "\r\n <-- wrong parameter '0539'\nDTMF_SEND IP : port=5, tone=4\r\n", nullptr, ""},
      {mnt_dtmf_process_pcm, "093", "", nullptr, ""},  // no port 9 on an 8-port board
      {mnt_dtmf_process_voice, "ena05", "VOIP_VOICE_ENA_ENABLE  : port=5 \r\n", nullptr, ""},
      {mnt_dtmf_process_voice, "dis5", "\r\n <-- wrong parameter 'dis5'\nVOIP_VOICE_ENA_DISABLE : port=5 \r\n", nullptr,
       ""},
      {mnt_dtmf_process_voice, "xyz05", "Unknown command 'xyz05' \r\n", nullptr, ""},
      {mnt_dfec_process_atten, "on", "mnt_dfec_process_atten on (2) \r\n", row82, std::to_string(0x920F)},
      {mnt_dfec_process_atten, "off", "mnt_dfec_process_atten off (3) \r\n", row82, std::to_string(0x900F)},
      {mnt_dfec_process_atten, "of", "mnt_dfec_process_atten of (2) \r\nUnknown command 'of' \r\n", row82,
       std::to_string(0x900F)},
      {mnt_dfec_process_query, "09", "mnt_dfec_process_query 09 (2) \r\nport[9] error!!\nuasge : dfec query port[00~31]\n",
       nullptr, ""},
      {mnt_dfec_process_tune, "12", "mnt_dfec_process_tune 12 (2) \r\nport[12] error!!\nuasge : dfec tune port[00~31]\n",
       nullptr, ""},
      {mnt_state_process_hline, "12", "mnt_state_process_hline 12 (2) \r\n\r\n Port(12) error!!!\r\n", nullptr, ""},
      {mnt_state_process_voice, "", "mnt_state_process_voice  (0) \r\nstate voice portno flag[0, 1]\r\n", nullptr, ""},
      {mnt_state_process_voice, "090", "mnt_state_process_voice 090 (3) \r\nvoice port[9] error\r\n", nullptr, ""},
      {mnt_state_process_t38, "?", "mnt_state_process_t38 ? (1) \r\nstate t38 portno flag[0, 1]\r\n", nullptr, ""},
  };
  // The start value for the echo rows, which then run 0xAB0B, 0xAB07, 0xAB87, 0xAB07. The 0xAB on
  // top shows that the handlers change the low byte only.
  PassThru_SetWord(VOIP_ECHOCAN_ENABLE, 4, 0xAB00);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStdout();
    c.handler(c.text, static_cast<int>(std::strlen(c.text)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    if (c.state) {
      EXPECT_EQ(c.state(), c.want);
    }
  }

  // linkset: speed and duplex are the parsed line's words 2 and 3.
  struct Link {
    const char* line;
    const char* text;  // behind "linkset"
    // A refused line expects "000" because the link keeps the manual 10 half setting of the row
    // before it.
    std::string out, want;  // out: the whole output, or a part of the link's report
  } links[] = {
      {"linkset 100 full", "100full", " Configuration: Manual/100Mbps/FULL\n\r", "011"},
      {"linkset 10 half", "10half", " Configuration: Manual/10Mbps/HALF\n\r", "000"},
      {"linkset 100 ful", "100ful", "\n\r [usage] linkset speed(10/100) (half/full)", "000"},
      {"linkset", "", "linkset speed(10/100) (half/full) \r\n", "000"},
      {"linkset ?", "?", "linkset speed(10/100) (half/full) \r\n", "000"},
  };
  for (const Link& l : links) {
    SCOPED_TRACE(l.line);
    // The handler gets the joined text and the parsed words, so both have to be built from the
    // same line to match what the interpreter would pass.
    ParArgs a{};
    std::snprintf(a.line, sizeof a.line, "%s", l.line);
    par_parse(&a);
    testing::internal::CaptureStdout();
    mnt_phy_link_process_set(l.text, static_cast<int>(std::strlen(l.text)), &a);
    std::string out = testing::internal::GetCapturedStdout();
    // An accepted setting prints a longer link report, of which only the configuration line is
    // compared. Refused lines and the usage are short and fixed, so they must match completely.
    if (has(l.out, "Configuration")) {
      EXPECT_TRUE(has(out, l.out)) << out;
      EXPECT_FALSE(has(out, "usage")) << out;
    } else {
      EXPECT_EQ(out, l.out);
    }
    EXPECT_EQ(link(), l.want);
  }
}

// The stored key tells three modes apart, while the switch knows only off and on: DFDATTEN and
// ENABLED both give 1.
TEST_F(Handlers, DualFilterAndDfec) {
  struct Case {
    const char* typed;
    const char* key;
    int enabled;
    const char* line;
  };
  const Case cases[] = {
      {"dualfilter 0", "DISABLED", 0, "Set Standard Echo Cancellation > ENABLE \r\n"},
      {"dualfilter 1 1", "DFDATTEN", 1, "Set Dual filter > ENABLE : Dynamic Dual Filter \r\n"},
      {"dualfilter 1", "ENABLED", 1, "Set Dual filter > ENABLE : Dual Filter \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_TRUE(has(type(c.typed), c.line));
    EXPECT_EQ(key(cfg::DUALFILTER), c.key);
    EXPECT_EQ(g_DualFilterEnabled, c.enabled);
  }
  // Without an argument the current mode is shown. It is the plain dual filter because "dualfilter
  // 1" is the last of the cases; another order would change this text.
  EXPECT_TRUE(has(type("dualfilter"), "dualfilter config ok!!!\nCurrent setting : Dual filter > ENABLE : Dual Filter "));
  EXPECT_TRUE(has(type("dfec query 09"), "port[9] error!!\nuasge : dfec query port[00~31]\n"));
  g_uiConId[2] = 2;
  type("dfec tune 02");
  EXPECT_TRUE(noted("sent pass-through 2 0 0x80e4"));
  type("dfec atten on");
  EXPECT_EQ(PassThru_GetWord(82, 4), 0x920F);
  // The first index is the port. The reply shows the flags of the port's two entries, so the 3 set
  // in entry 0 comes first and the untouched entry 1 gives the 0.
  SavedConfSrtp[4][0].UseFlag = 3;
  EXPECT_TRUE(has(type("srtpinfo 04"), "SavedConfSrtp[4].UseFlag1/2 = 3/0\n"));
  EXPECT_TRUE(has(type("srtpinfo 12"), "port[12] error!!\nuasge : srtpinfo port[00~31]\n"));
}

// A trace redirect patches a prepared packet header in the template chosen by its first digit,
// with the receiver's MAC and IP address and the gateway's own.
TEST_F(Handlers, TraceRedirect) {
  // The receiver typed below lies outside this /24 network, so its hardware address has to come
  // from the router. As no router answers, the lookup fails and the typed MAC is what must be left
  // in the template.
  g_dwLocalIpAddr = inet_addr("198.18.0.2");
  g_dwLocalNetMask = inet_addr("255.255.255.0");
  g_dwRouterIpAddr = inet_addr("127.0.0.250");  // nobody answers for it
  const uint8_t own[6] = {0x02, 0xda, 0, 0, 0, 0x02};
  std::memcpy(g_oMacAddress, own, 6);
  // A receiver outside the subnet and no router answer: the typed MAC stays.
  std::string out = type("ud trace 0 0a1b2c3d4e5f 192.0.2.10");
  EXPECT_TRUE(has(out, "Dest  Mac : 0a 1b 2c 3d 4e 5f \r\nLocal  IP address : 198.18.0.2\r\n"
                       "Dest   IP address : 192.0.2.10\r\nget hw address failed\r\n")) << out;
  const uint16_t* w = Redirect_Cmd[0].ausFifo;
  // Words 5 to 7 hold the receiver's MAC and words 8 to 10 the gateway's own, two bytes to a word
  // with the first byte on top: 02 and da make 0x02da.
  EXPECT_EQ(std::vector<uint16_t>(w + 5, w + 11), (std::vector<uint16_t>{0x0a1b, 0x2c3d, 0x4e5f, 0x02da, 0, 2}));
  // Counted from word 5, the layout is that of Ethernet, IPv4 and port fields. Words 18 and 19 are
  // the local address (198 and 18 make 0xC612), 20 and 21 the receiver's, 22 and 23 the two ports,
  // both 8000.
  EXPECT_EQ(std::vector<uint16_t>(w + 18, w + 24),
            (std::vector<uint16_t>{0xC612, 0x0002, 0xC000, 0x020A, 0x1F40, 0x1F40}));
  // Capital hex digits are accepted too, and the receiver's IP address may be left out.
  type("ud trace 1 A1B2C3D4E5F6");
  EXPECT_EQ(Redirect_Cmd[1].ausFifo[5], 0xA1B2);
  EXPECT_EQ(g_ud_dir, 1);
  // Only the two address templates may be patched.
  std::memset(Redirect_Cmd[2].ausFifo, 0, sizeof Redirect_Cmd[2].ausFifo);
  out = type("ud trace 2 A1B2C3D4E5F6");
  EXPECT_TRUE(has(out, "udena 9 \r\n")) << out;
  // The direction still has the value of the last accepted command, so a refused index changes
  // neither the switch nor the template.
  EXPECT_EQ(g_ud_dir, 1);
  for (uint16_t x : Redirect_Cmd[2].ausFifo) EXPECT_EQ(x, 0);
  // "ena" with no number behind it sets the trace value 9.
  type("ud ena");
  EXPECT_EQ(g_udtrace, 9);
  type("ud dis");
  EXPECT_EQ(g_udtrace, 0);
}

TEST_F(Handlers, Switches) {
  type("hwtest on");
  EXPECT_EQ(g_blHWTest, 1);
  type("hwtest off");
  EXPECT_EQ(g_blHWTest, 0);
  // The line for the Dect side shows that switching one direction of one side leaves the other
  // three alone; it relies on all four being off at the start.
  std::string out = type("nsupp base tx on");
  EXPECT_TRUE(has(out, "Base Rx : Off, Tx : On  \r\nDect Rx : Off, Tx : Off \r\n")) << out;
  type("nsupp on");
  // Two bits per side: 1 for Tx and 2 for Rx. A bare "on" sets both on both sides, giving 3, and
  // "dect rx off" takes out the 2 and leaves 1.
  EXPECT_EQ(g_usNSBase, 3);
  EXPECT_EQ(g_usNSDect, 3);
  type("nsupp dect rx off");
  EXPECT_EQ(g_usNSDect, 1);
  out = type("nsupp");
  EXPECT_TRUE(has(out, "Base Rx : On, Tx : On \r\nDect Rx : Off, Tx : On \r\n")) << out;
  EXPECT_EQ(type("nsupp up"), "mnt_noise_suppression_process up (2) \r\nUnknown command 'up' \r\n");
  EXPECT_EQ(type("crtest on"), "Conference Room : On \r\n\r\n");
  EXPECT_EQ(g_CRTest, 1);
  EXPECT_EQ(type("crtest x"), "Unknown command 'x' \r\n");
  EXPECT_EQ(type("rcount maybe"), "Unknown command 'maybe' \r\n");
}

// The setting is stored as its digit written four times, "3333" for 3, while g_impedance holds the
// plain number.
TEST_F(Handlers, ImpedanceSets) {
  struct Case {
    const char* typed;
    int impedance;
    const char* line;
    const char* key;
  };
  const Case cases[] = {
      {"idance 3", 3, "Nation Code : South Africa\r\n", "3333"},
      {"idance 0", 0, "Nation Code of System \r\n", "0000"},
      {"idance 5", 5, "Nation Code : EU\r\n", "5555"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_TRUE(has(type(c.typed), c.line));
    EXPECT_EQ(g_impedance, c.impedance);
    EXPECT_EQ(key(cfg::IMPEDANCE), c.key);
  }
  // The refused character is printed as its hex ASCII code: '7' is 37. The impedance stays at the
  // 5 of the last case.
  EXPECT_TRUE(has(type("idance 7"), "\r\n! wrong input (37)\r\n"));
  EXPECT_EQ(g_impedance, 5);
  EXPECT_TRUE(has(type("idance"), "chParam : 5555, value : 5 \r\nCurrent : 5 \r\n\r\n"));
  // Written straight to the store, past the command's own check, to see how the query treats a
  // stored value it cannot accept. '9' is shown as ASCII 39.
  ConfigSetParam(cfg::IMPEDANCE, "9999");
  EXPECT_TRUE(has(type("idance ?"), "invalid : 39 \r\n"));
}

TEST_F(Handlers, WatchdogForms) {
  auto last_gpio = [] {
    // An empty log gives 0, which differs from both expected requests, so a command that sends
    // nothing fails the check instead of reading past the log.
    auto l = sim::gpio_log();
    return l.empty() ? 0ul : l.back().req;
  };
  type("watchdog off");
  EXPECT_EQ(g_bWatchdog.load(), 0);
  EXPECT_EQ(last_gpio(), 0x72ul);
  type("watchdog on");
  EXPECT_EQ(g_bWatchdog.load(), 1);
  EXPECT_EQ(last_gpio(), 0x73ul);
  // The log length is taken after "watchdog on". "resume" clears the software switch just as "off"
  // does but must send no GPIO request, and an unchanged length proves that.
  size_t n = sim::gpio_log().size();
  type("watchdog resume");  // like reset: the first three letters
  EXPECT_EQ(g_bWatchdog.load(), 0);
  EXPECT_EQ(sim::gpio_log().size(), n) << "the watchdog stays armed";
  EXPECT_TRUE(has(type("watchdog"), "watchdog on  : Enable \r\n"));
}

// A psu command turns into a four-byte message: on or off first, the typed number at the end with
// its high byte first. 300 is 0x012C and so arrives as 1, 0x2C.
TEST_F(Handlers, PsuMessages) {
  // Comes before the first command, so that the messages read back are only those of this test.
  mnt_PsuQueuesInitialize();
  g_CabinetCheck = 0;
  type("psu on 001");
  EXPECT_EQ(g_CabinetCheck, 1);
  uint8_t m[24];
  ASSERT_EQ(mnt_RecvPsuCtrl(m), 4);
  EXPECT_EQ(std::vector<uint8_t>(m, m + 4), (std::vector<uint8_t>{1, 0, 0, 1}));
  type("psu off 300");
  EXPECT_EQ(g_CabinetCheck, 0);
  ASSERT_EQ(mnt_RecvPsuCtrl(m), 4);
  EXPECT_EQ(std::vector<uint8_t>(m, m + 4), (std::vector<uint8_t>{0, 0, 1, 0x2C}));
  EXPECT_TRUE(has(type("psu"), "psu on  xxx  : enable \r\n"));
  // The usage form queues nothing: with both messages already taken, the queue reads as empty and
  // returns 0.
  EXPECT_EQ(mnt_RecvPsuCtrl(m), 0);
}

TEST_F(Handlers, LinkForms) {
  // The PHY's 2 s settling waits take 2 ms.
  board_.write_conf({{"model", "DAXL8"}, {"control_socket", "0"}, {"time_scale", "1000"}});
  int taken = 0;
  std::string out = type("link set 100 full", &taken);
  // "link set" and "linkset" join to the same text, so the interpreter takes the line either way.
  // The words differ, though: the handler finds "set" where the speed belongs and answers with the
  // usage. Taken thus does not mean carried out.
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(has(out, "\n\r [usage] linkset speed(10/100) (half/full)")) << out;
  out = type("linkset 100 full");
  int a = -1, f = -1, s = -1;
  RdPsysLinkSet(1, &a, &f, &s);
  EXPECT_EQ((std::vector<int>{a, f, s}), (std::vector<int>{0, 1, 1})) << out;
  type("linkset 10 half");
  RdPsysLinkSet(1, &a, &f, &s);
  EXPECT_EQ((std::vector<int>{a, f, s}), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(type("linkset"), "linkset speed(10/100) (half/full) \r\n");
  // Run after the manual settings, so the 1 read back is a real change from manual to automatic.
  type("link auto");
  RdPsysLinkSet(1, &a, &f, &s);
  EXPECT_EQ(a, 1);
}

TEST_F(Handlers, StateForms) {
  EXPECT_TRUE(has(type("state voice 09 0"), "voice port[9] error\r\n"));
  EXPECT_TRUE(has(type("state t38"), "state t38 portno flag[0, 1]\r\n"));
  EXPECT_TRUE(has(type("state hline 12"), "\r\n Port(12) error!!!\r\n"));
  // Without a port the form leaves the line state aside and prints a register report instead.
  std::string out = type("state hline");
  EXPECT_TRUE(has(out, "RGUControlFlagU32 : ")) << out;
  EXPECT_TRUE(has(type("state"), "state voice xx y : voice \r\n"));
  EXPECT_TRUE(has(type("state voice 03 0"), "[STAT] Voice Packet Statistics for Channel 3\r\n"));
}

TEST_F(Handlers, LldpForms) {
  // A voice policy: tagged, VLAN 100, priority 5, DSCP 46.
  const uint16_t vlan = g_usLLDPNetVLAN;
  const uint8_t dscp = g_ucDSCP, prio = g_oPriorityTag;
  // The type byte 1 is voice; the other 24 bits, 0x40C96E, are packed without gaps. From the top:
  // unknown 0, tagged 1, reserved 0, twelve VLAN bits 000001100100 (100), three priority bits 101
  // (5) and six DSCP bits 101110 (46).
  const uint8_t policy[4] = {1, 0x40, 0xC9, 0x6E};
  testing::internal::CaptureStdout();
  mnt_lldp_set_network_policy(policy, 4);
  testing::internal::GetCapturedStdout();
  std::string out = type("lldp med");
  for (const char* shown : {"== LLDP IEEE 802.3 MAC/PHY Information == \r\n", "lldp med show    : display TIA MED items \r\n",
                            "Application Type         : 01 (Voice) \r\n", "Tagged Flag              : IEEE 802.1Q \r\n",
                            "VLAN ID                  : 100 \r\n", "Layer 2 Priority         : 5 \r\n",
                            "DSCP Value               : 46 \r\n"})
    EXPECT_TRUE(has(out, shown)) << shown << out;
  // The policy setter writes these gateway-wide values, so they are put back for the tests that
  // follow.
  g_usLLDPNetVLAN = vlan;
  g_ucDSCP = dscp;
  g_oPriorityTag = prio;
  g_ucLLDPEnable = 1;
  // MED depends on LLDP: with LLDP off, the typed 1 for MED is overruled, and both keys and the
  // switch go to 0.
  EXPECT_EQ(type("lldp set 0 1"), "LLDP : Off, MED : Off \r\n");
  EXPECT_EQ(key(cfg::LLDP_CTRL_LAN1), "0");
  EXPECT_EQ(key(cfg::LLDP_MEDCTRL_LAN1), "0");
  EXPECT_EQ(g_ucLLDPMEDEnable.load(), 0);
  // Three ways to miss the two 0-or-1 digits: a second digit out of range, a missing second digit
  // and a first digit out of range.
  for (const char* bad : {"lldp set 12", "lldp set 1", "lldp set 2 0"}) {
    EXPECT_EQ(type(bad).rfind("Unknown command 'set", 0), 0u) << bad;
    EXPECT_TRUE(has(type(bad), "Ex) lldp set 1 1 => LLDP On, MED On  \r\n"));
  }
  // The bad lines "set 12" and "set 1" begin with a valid 1, so this also catches a handler that
  // stores the first digit before it has checked the second.
  EXPECT_EQ(key(cfg::LLDP_CTRL_LAN1), "0") << "a refused set changes nothing";
  EXPECT_EQ(type("lldp startx"), "Unknown command 'startx' \r\n");
  type("lldp traceon");
  EXPECT_EQ(lldptrace.load(), 1);
  type("lldp traceoff");
  EXPECT_EQ(lldptrace.load(), 0);
  EXPECT_TRUE(has(type("lldp"), "lldp set x x : LLDP & MED Enable/Disable (1:On, 0:Off) \r\n"));
  g_ucLLDPEnable = 0;
  g_ucLLDPMEDEnable = 0;
}

// The text behind "lldp med": the usage and the LLDP-MED section for an
// empty text or "?", the section for "show" (a prefix), else the
// unknown-command line; the section with the capabilities and class the
// gateway gives, a voice policy and inventory texts of its own.
TEST_F(Handlers, LldpMedTable) {
  const uint16_t vlan = g_usLLDPNetVLAN;
  const uint8_t dscp = g_ucDSCP, prio = g_oPriorityTag;
  const uint8_t policy[4] = {1, 0x40, 0xC9, 0x6E};  // voice, tagged, VLAN 100, priority 5, DSCP 46
  testing::internal::CaptureStdout();
  mnt_lldp_set_network_policy(policy, 4);
  testing::internal::GetCapturedStdout();
  struct Text {
    char* dst;
    const char* value;
    std::string saved;
  } texts[] = {{g_aucLLDPHardRev, "hw-1", ""}, {g_aucLLDPFirmRev, "fw-2", ""}, {g_aucLLDPSoftRev, "sw-3", ""},
               {g_aucLLDPSerialN, "sn-4", ""},  {g_aucLLDPManName, "mn-5", ""},  {g_aucLLDPModName, "DAXL8", ""},
               {g_aucLLDPAssetID, "", ""}};
  for (auto& t : texts) {
    // The old texts are kept before they are overwritten and copied back at the end, as the
    // buffers are shared by the whole program.
    t.saved = t.dst;
    std::snprintf(t.dst, 128, "%s", t.value);
  }
  const std::string usage =
      "\r\nlldp TIA organizationally specific command \r\nlldp med show    : display TIA MED items \r\n\r\n";
  // The capability word 0x0023 is 0x0001 + 0x0002 + 0x0020, which is why just those three lines
  // say supported. The policy lines follow from the same four bytes as in the test above.
  const std::string section =
      "\r\n== LLDP-MED Information \r\n"
      "Capabilities             : 0x0023 \r\n"
      "                - 0x0001 : LLDP-MED Capabilties (supported) \r\n"
      "                - 0x0002 : Network Policy (supported) \r\n"
      "                - 0x0004 : Location Identification (not supported) \r\n"
      "                - 0x0008 : Extended Power Via MDI-PSE (not supported) \r\n"
      "                - 0x0010 : Extended Power Via MDI-PD (not supported) \r\n"
      "                - 0x0020 : Inventory (supported) \r\n"
      "\r\n"
      "Class Type               : 02 (Endpoint Class II) \r\n "
      "\r\n"
      "Application Type         : 01 (Voice) \r\n"
      "Unknown Policy           : defined \r\n"
      "Tagged Flag              : IEEE 802.1Q \r\n"
      "VLAN ID                  : 100 \r\n"
      "Layer 2 Priority         : 5 \r\n"
      "DSCP Value               : 46 \r\n"
      "\r\n"
      "Hardware Revision        : hw-1\r\n"
      "Firmware Revision        : fw-2\r\n"
      "Software Revision        : sw-3\r\n"
      "Serial Number            : sn-4\r\n"
      "Manufacturer Name        : mn-5\r\n"
      "Model Name               : DAXL8\r\n"
      "Asset ID                 : \r\n"
      "\r\n";
  // A leading "?" is enough for the help form, whatever follows it, and "showme" passes because
  // only the first four letters are compared. "sho" is too short for that and is refused.
  struct Case {
    const char* text;
    std::string shown;
  } cases[] = {
      {"", usage + section},
      {"?", usage + section},
      {"?show", usage + section},
      {"show", section},
      {"showme", section},
      {"sho", "Unknown command 'sho' \r\n"},
      {"x", "Unknown command 'x' \r\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    mnt_lldp_or_tia_med(c.text, static_cast<int>(std::strlen(c.text)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << c.text;
  }
  // Behind "lldp med" of the interpreter, after the IEEE 802.3 section.
  const std::string out = type("lldp med show");
  EXPECT_TRUE(has(out, "== LLDP IEEE 802.3 MAC/PHY Information == \r\n"));
  // The section has to be the very end of the output, character for character; the IEEE 802.3
  // section in front of it is only checked by its heading.
  EXPECT_EQ(out.substr(out.size() - section.size()), section);
  for (auto& t : texts) std::snprintf(t.dst, 128, "%s", t.saved.c_str());
  g_usLLDPNetVLAN = vlan;
  g_ucDSCP = dscp;
  g_oPriorityTag = prio;
}

}  // namespace
