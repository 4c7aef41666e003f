// Tests: the service command interpreter's keyword order and digit
// notation, each row observed where it acts: the simulated media
// processor for DSP rows, the globals and template words, the simulated
// GPIO and codec chips for line rows, the parameter store for keys; the
// port checks and the working buffer's bounds.
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/abi/devgpio.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/sim/gpio.h"
#include "board/sim/slx_chip.h"
#include "board/testing/test_board.h"
#include "console/io/chan.h"
#include "console/svc.h"
#include "console/testing/svc_fixture.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_tick.h"
#include "dsp/dmgr.h"
#include "dsp/ut_log.h"
#include "dsp/vmc_engine.h"
#include "line/cid.h"
#include "line/drv_slx/src/slx_alm.h"
#include "line/line_tick.h"
#include "line/msgwait.h"
#include "line/slx_hooks.h"
#include "line/testing/line_fixture.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/testing/dsp_up.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

namespace {

struct Result {
  int taken;
  std::string out;                   // stdout and console
  std::vector<std::string> records;  // new call-record lines
};

std::string key(const char* name) {
  char v[100];
  return ConfigGetParam(name, v, sizeof v) == 0 ? v : "(none)";
}

// The LED mask of the last LED request the GPIO driver took.
unsigned long last_leds() {
  unsigned long m = 0xDEAD;
  for (const auto& e : sim::gpio_log())
    if (e.req == 87) m = e.arg;
  return m;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class Interpreter : public console_testing::SvcTest {
 protected:
  // Types a line as the shell hands it over: the words joined.
  Result type(const std::string& joined) {
    size_t before = sim::records().size();
    ParArgs a{};
    testing::internal::CaptureStdout();
    int r = Set_Serial_Specific(static_cast<int>(joined.size()), joined.c_str(), &a);
    Result res{r, testing::internal::GetCapturedStdout(), {}};
    auto rec = sim::records();
    res.records.assign(rec.begin() + static_cast<long>(before), rec.end());
    return res;
  }
  static bool noted(const Result& r, const std::string& note) {
    for (const auto& l : r.records)
      if (has(l, note)) return true;
    return false;
  }
};

TEST_F(Interpreter, KeywordOrderAndPrefixes) {
  struct Case {
    const char* line;
    int taken;
    const char* shows;  // a text the output holds, or ""
  };
  const Case cases[] = {
      {"du", 0, ""},                                   // du alone is no keyword
      {"du?", 1, "during xx[port:01-32] x[mode:a/s/r/p/d]\n"},
      {"dtmftune?", 0, "DTMF Minmum level : "},       // dtmftune before dtmf
      {"dtmfdton", 1, "Trace DTMF detection On port(all)\r\n"},
      {"udena", 1, "UD Trace >>> ENABLE \r\n"},       // ud takes every text from ud on
      {"udxyz", 1, "Unknown command 'xyz' \r\n"},
      {"q", 0, ""},
      {"sgain?", 1, "sgain r/t[rx or tx]"},
      {"pddelay?", 0, "Pulse Dial Delay : "},
      {"cidstart?", 0, "cidstart xxx[050-200, xxx * 10msec] "},
      {"linkx", 1, "Unknown command 'x' \r\n"},
  };
  aucSeverity_g[LOG_MOD_GW] = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result r = type(c.line);
    EXPECT_EQ(r.taken, c.taken);
    if (*c.shows) {
      EXPECT_TRUE(has(r.out, c.shows)) << r.out;
    }
  }
}

TEST_F(Interpreter, DigitNotationAndTemplateRows) {
  struct Case {
    const char* line;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"dtmftune123", [] { EXPECT_EQ(PassThru_GetWord(73, 7), 123); }},
      {"cidlevel192", [] { EXPECT_EQ(PassThru_GetWord(81, 5), 192); }},
      {"cidstart15", [] { EXPECT_EQ(g_CidStartTime, static_cast<uint8_t>(100 * 1 + 10 * 5 + (0 - 48))); }},
      {"pddelay07", [] { EXPECT_EQ(tmIdpDuration, 7); }},
      {"printtime1", [] { EXPECT_EQ(g_printTimeStamp, 1); }},
      {"tmodem", [] { EXPECT_EQ(g_ModemRecoverTime, 0) << "two NULs read as a value above 99"; }},
      {"tmodem42", [] { EXPECT_EQ(g_ModemRecoverTime, 42); }},
      {"pulsedial0", [] { EXPECT_EQ(SltType[0], 0xFF); }},
      {"pulsedial1", [] { EXPECT_EQ(SltType[3], 0x00); }},
      {"dudisint1", [] { EXPECT_EQ(g_DisableSlxRoutine, 1); }},
      {"dudisint0", [] { EXPECT_EQ(g_DisableSlxRoutine, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(type(c.line).taken, 1);
    c.check();
  }
  Result r = type("tmodem");
  EXPECT_EQ(r.out, "Input ERROR!!! [tmodem xx]\nModemRecoverTime : 0 sec\n");
}

// The interpreter's DSP rows, each seen where the media processor receives
// it: on the channel of its port (opened through the voice path) or on the
// device, in order.
TEST_F(Interpreter, DspRowsReachTheirPortsChannel) {
  sent_.off();
  voice_test::DspUp dsp;
  for (int p : {0, 3, 5, 7}) ASSERT_EQ(Vmp_Create_Channel(p), 0);
  constexpr int kDevice = -1;
  // The processor's channel of a port's connection; 0xFFFF for the device.
  auto msp = [](int port) -> int {
    if (port == kDevice) return 0xFFFF;
    VmcChnl* ch = DMGR_GetConnection(static_cast<uint32_t>(port));
    return ch ? ch->usMspChnl : -2;
  };
  struct Sent {
    int port;
    uint16_t fcode;
  };
  struct Case {
    const char* line;
    std::vector<Sent> sent;  // exactly these, in order
    const char* out;
    bool ends = false;       // sent: only the first and the last (of a new channel)
  };
  const std::vector<Case> cases = {
      {"voisidet31", {{3, 0x8037}}, "VOISIDET >>>>> port=3, ON\r\n"},
      {"loopno05", {{5, 0x8012}}, "\nNO_LOOP_BACK : port = 5\n"},
      {"looprtp07", {{7, 0x8012}, {7, 0x8000}}, "\nLOOPBACK_RTP_DECODER : port = 7\n"},
      {"getver", {{kDevice, 0x0025}}, ""},
      {"cssrc5", {{5, 0x8000}}, ""},
      {"payloadu", {{0, 0x8000}, {0, 0x8000}}, ""},
      {"sgainr0510", {{5, 0x8005}}, "Set RxGain : port:5, gain:10 \r\n"},
      {"sgaint0546", {{5, 0x8005}}, "Set TxGain : port:5, gain:46 \r\n"},
      {"ptone312", {{3, 0x8009}}, "dialtone : port=3, tone=12\r\n"},
      {"stone3", {}, "stop tone : port=3\r\n"},  // no tone of the peer's: nothing to stop
      // The device makes the channel; its set-up ends with row 74.
      {"chcreate4", {{kDevice, 0x0010}, {4, 0x8021}}, "", true},
      // Voice off on the channel, then the device destroys it.
      {"chdestroy4", {{4, 0x8001}, {4, 0x8000}, {kDevice, 0x0011}}, ""},
  };
  aucSeverity_g[LOG_MOD_GW] = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    sim::mp_log_clear();
    std::vector<std::pair<int, uint16_t>> got, want;
    auto expect = [&] {
      for (const Sent& s : c.sent) want.emplace_back(msp(s.port), s.fcode);
    };
    if (!c.ends) expect();  // before a destroy takes the channel away
    Result r = type(c.line);
    EXPECT_EQ(r.taken, 1);
    if (c.ends) expect();  // after the channel is made
    for (const auto& f : sim::mp_log())
      if (f.rx)
        for (const auto& rec : f.recs) got.emplace_back(f.channel, rec.fcode);
    if (c.ends && got.size() > 2) got.erase(got.begin() + 1, got.end() - 1);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(has(r.out, c.out)) << r.out;
  }
  EXPECT_EQ(PassThru_GetWord(99, 4), 4);
  EXPECT_EQ(sim::mp_state().channels[static_cast<uint16_t>(msp(3))].last[0x8037].at(0), 4)
      << "row 99 went out with word 4 = 4";
  EXPECT_EQ(g_wPacket_Ssrc_Fifo10[5], 0x1234);
  EXPECT_EQ(g_wPacket_Ssrc_Fifo9[5], 0x5678);
  EXPECT_EQ(g_uSetCodecType[0], 0);
  EXPECT_EQ(g_wPacket_Codec_Fifo5[0], 0x0080);
}

TEST_F(Interpreter, RefusedArgumentsChangeNothing) {
  struct Case {
    const char* line;
    int taken;
  };
  const Case cases[] = {
      {"sgainr0547", 0},   // gain above 46
      {"sgainr3210", 0},   // port above 31
      {"sgainr0910", 0},   // no such port on an 8-port board
      {"sgainx0510", 1},   // neither r nor t: taken, nothing done
      {"duinit05", 0},     // device 4 of 4 devices
      {"voisidet91", 0},   // port 9 of 8
      {"openloop0905", 0},
      {"openloop0005", 0},  // port 00 is no 1-based port
      {"durcs33", 0},
      {"duled0133", 0},
      {"cidoffhook9", 0},
      {"looprelay08", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result r = type(c.line);
    EXPECT_EQ(r.taken, c.taken);
    for (const auto& l : r.records) EXPECT_FALSE(has(l, "pending ")) << l;
  }
}

TEST_F(Interpreter, LineRows) {
  auto r = type("openloop0105");
  EXPECT_EQ(r.taken, 1);
  EXPECT_EQ(r.out, "Open Loop : port=0, delay=500 msec\n");
  EXPECT_EQ(tmLoopDisc, 50);
  EXPECT_EQ(LoopDiscReqFlag[0] & RelayBitMap13[0], RelayBitMap13[0]);
  r = type("duled02051");
  EXPECT_EQ(r.out, "\nLED >>> start:2, end:5, led_data : 0x0000001e\n");
  EXPECT_EQ(last_leds(), 0x1Eu);
  type("duled01080");
  EXPECT_EQ(last_leds(), 0u);
  PolarRelayState[1] = 0xFF;
  type("during05x");
  EXPECT_EQ(PolarRelayState[1] & RelayBitMap13[4], 0) << "port index 4, mode 0, bit cleared";
  type("during05o");
  EXPECT_EQ(PolarRelayState[1] & RelayBitMap13[4], RelayBitMap13[4]) << "polarity sets it again";
  PolarRelayState[0] = 0xFF;
  EXPECT_EQ(type("during09a").taken, 1) << "the port count itself: every port";
  EXPECT_EQ(PolarRelayState[0], 0xFF) << "no polarity bit changed";
  r = type("dureg05w1a00ff");
  EXPECT_EQ(r.out.rfind("\ndureg : port:5, wr, offset:0x1a, data:0x00ff\n", 0), 0u) << r.out;
  // A letter in the first (decimal) offset digit does not give its hex value.
  r = type("dureg05ra100ff");
  EXPECT_TRUE(has(r.out, "offset:0x11")) << r.out;
  r = type("durdall03");
  EXPECT_TRUE(has(r.out, "\nSLX_SDDRead ALL >>> port=3\n\nSDD_RevisionRead :\n")) << r.out;
  EXPECT_TRUE(has(r.out, "GPIO_CTRL :\n")) << r.out;
  EXPECT_EQ(g_DisableSlxRoutine, 0);
  r = type("rdsw");
  EXPECT_EQ(r.taken, 1);
}

TEST_F(Interpreter, TraceSwitchesAndKeys) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"settr", cfg::SETCONFIGTRACE, "ON"},  {"clrtr", cfg::SETCONFIGTRACE, "OFF"},
      {"fifoe", cfg::SETVMPLOG, "FIFO"},     {"fifod", cfg::SETVMPLOG, "OFF"},
      {"vaiee", cfg::SETVMPLOG, "ON"},       {"vaidd", cfg::SETVMPLOG, "OFF"},
      {"ecenable", cfg::ECENABLED, "ON"},    {"ecdisable", cfg::ECENABLED, "OFF"},
      {"setvoisidet1", cfg::SETVOISIDET, "ON"}, {"setvoisidet0", cfg::SETVOISIDET, "OFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(type(c.line).taken, 1);
    EXPECT_EQ(key(c.key), c.value);
  }
  type("settr");
  EXPECT_EQ(aucSeverity_g[LOG_MOD_GW], 1);
  EXPECT_EQ(tr_bt_Flag, 1);
  type("clrtr");
  EXPECT_EQ(aucSeverity_g[LOG_MOD_GW], 6);
  EXPECT_EQ(tr_bt_Flag, 0);
  type("vaiee");
  EXPECT_EQ(aucSeverity_g[0], 1);
  type("vaidd");
  EXPECT_EQ(aucSeverity_g[0], 6);
  // The keys are in the committed store: a restart reads them back.
  config_testing::forget();
  ConfigParamInit();
  EXPECT_EQ(key(cfg::SETVOISIDET), "OFF");
}

TEST_F(Interpreter, SystemRows) {
  g_oMainExit = 0;
  g_bWatchdog = 1;
  EXPECT_EQ(type("mexit").taken, 1);
  EXPECT_EQ(g_oMainExit.load(), 1);
  EXPECT_EQ(g_bWatchdog.load(), 0);
  g_oMainExit = 0;
  Result r = type("regmul");
  EXPECT_EQ(r.taken, 1);
}

TEST_F(Interpreter, WorkingBufferBounds) {
  // Blanks are dropped; at most 200 characters of a longer text are used.
  EXPECT_EQ(type("dtmf tune 1 2 3").taken, 1);
  EXPECT_EQ(PassThru_GetWord(73, 7), 123);
  std::string text = "nsupp" + std::string(194, 'x') + "on";  // "on" lies past character 200
  Result r = type(text);
  EXPECT_TRUE(has(r.out, "Unknown command")) << r.out.substr(0, 80);
  EXPECT_EQ(r.out.find("Base Rx"), std::string::npos);
  // The length is taken in 8 bits: 256 more characters count for nothing.
  EXPECT_EQ(type("tmodem42" + std::string(256, ' ')).taken, 1);
  EXPECT_EQ(g_ModemRecoverTime, 42);
  EXPECT_EQ(type("tmodem42" + std::string(248, ' ')).taken, 0) << "256 characters: length 0";
}

// The SLX rows on the simulated chips of an 8-line SLX board (ports typed
// 1-based: port 04 is index 3, line 1 of chip 1).
TEST(InterpreterSlx, RowsReachTheChips) {
  line_test::Lines l(line_test::model_conf("DAXL8", 0, "SLX"));
  l.tick(2);
  LI_ClosePrint(0);
  auto type = [](const std::string& joined) {
    testing::internal::CaptureStdout();
    int r = Set_Serial_Specific(static_cast<int>(joined.size()), joined.c_str(), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    return std::make_pair(r, out);
  };
  auto [taken, out] = type("dureg04w28beef");
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(out.rfind("\ndureg : port:4, wr, offset:0x28, data:0xbeef\n", 0), 0u) << out;
  EXPECT_EQ(sim::slx::chip(1).regs[0x28], 0xBEEF);
  // A line feed per port, and the port count itself for every port: the
  // driver's feed and the chip's line mode follow.
  auto feed = [](int port) { return static_cast<int>(SlxDevices[port / 2].pChannel[port % 2].nLineFeed); };
  auto modes = [](int port) { return sim::slx::chip(static_cast<unsigned>(port / 2)).line[port % 2].modes.size(); };
  size_t before = modes(4);
  EXPECT_EQ(type("during05d").first, 1);
  EXPECT_EQ(feed(4), SLX_FEED_DISABLED);
  EXPECT_EQ(feed(5), SLX_FEED_STANDBY);
  EXPECT_GT(modes(4), before);
  type("during05s");
  EXPECT_EQ(feed(4), SLX_FEED_STANDBY);
  type("during09d");
  for (int p = 0; p < 8; p++) EXPECT_EQ(feed(p), SLX_FEED_DISABLED) << p;
  type("during09s");
  for (int p = 0; p < 8; p++) EXPECT_EQ(feed(p), SLX_FEED_STANDBY) << p;
  type("dubbdw04c0041234");
  EXPECT_EQ(sim::slx::chip(1).cram[1][2], 0x1234) << "coefficient word 2 of port index 3";
  EXPECT_EQ(type("duinit05").first, 0) << "device 4 of 4";
  EXPECT_EQ(type("durdcmd05810007020").first, 1);
  EXPECT_EQ(g_DisableSlxRoutine, 0) << "the poll runs again";
}

}  // namespace
