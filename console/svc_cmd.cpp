// The service command interpreter Set_Serial_Specific: the shell's words of
// a line joined without blanks, matched against 83 keywords in one fixed
// order (a prefix match over the keyword's length; the first match wins).
// Arguments sit at fixed places behind the keyword (digit notation in
// console/svc.h). A third of the keywords hand the rest to a handler; the
// others act here on registration, trace switches, DSP templates and rows,
// the lines and the SLX debug operations. A typed port is checked against
// the port count before it indexes anything (refused: result 0).
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "board/bsp.h"
#include "console/console_if.h"
#include "console/io/mt_print.h"
#include "console/svc.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "dsp/ut_log.h"
#include "line/cid.h"
#include "line/drv_slx/src/slx_dwld.h"
#include "line/lcf.h"
#include "line/line_if.h"
#include "line/line_int.h"
#include "line/line_tick.h"
#include "line/msgwait.h"
#include "line/slx_daxl.h"
#include "line/slx_debug.h"
#include "line/slx_hooks.h"
#include "line/spi.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/voice_if.h"
#include "voice/vp_connect.h"
#include "voice/vp_ports.h"

// Turns one console line into one action on the gateway. Set_Serial_Specific squeezes the blanks
// out into a zero-filled buffer, walks kKeywords from the top and calls the row of the first
// matching word with the text behind it. The small readers (svc_digit, svc_hex, svc_nn and the
// port helpers) pick arguments from fixed positions, so a row depends on the exact number of
// characters typed. Rows return 1 when the line is taken and 0 when a port is refused. State lives
// in globals shared with the voice, line and SLX code, and several rows switch the watchdog or the
// SLX routine off around slow or exclusive work.
uint8_t g_ModemRecoverTime = 0;
// Has static storage, so the four pointers start as null; the rows that call a hook here test it
// first.
SvcCoreHooks g_stSvcCoreHooks;

// Copies the whole structure, so the caller's object need not outlive the call, and a second call
// replaces all four hooks, including those it leaves null.
void Svc_SetCoreHooks(const SvcCoreHooks& hooks) { g_stSvcCoreHooks = hooks; }

// Puts the handlers' test switches back to zero. The core hooks are left as they are, so a reset
// does not detach the core.
void mnt_ConsoleReset() {
  g_CRTest = 0;
  g_usNSBase = g_usNSDect = 0;
  g_ModemRecoverTime = 0;
}

namespace {

// Bounds the characters taken from a line. The buffer is 16 bytes longer, so fixed-position reads
// behind a short line meet NULs.
constexpr int kWorkMax = 200;

using Row = int (*)(const char* r, int n, ParArgs* a);

// The rest of a keyword handed to its handler.
template <void (*H)(const char*, int)>
int hand(const char* r, int n, ParArgs*) {
  // Handlers return nothing, so a line handed over counts as taken even when the handler only
  // printed its usage.
  H(r, n);
  return 1;
}

bool query(const char* r) { return r[0] == '?'; }

// Setting and committing are kept together here, so a switch command that stores a key cannot
// forget the commit.
void set_key(const char* key, const char* value) {
  ConfigSetParam(key, value);
  ConfigCommit();
}

// PP: a 1-based port of two digits; -1 when it names no port of the board.
int port_pp(const char* r) {
  // The cast keeps the result in 8 bits: "01" gives port 0 and "32" gives 31, while "00" wraps to
  // 255 instead of becoming -1. The callers treat -1 as refused and return 0 before they index
  // anything.
  int p = static_cast<uint8_t>(svc_nn(r) - 1);
  return svc_port_ok(p) ? p : -1;
}
// The same two digits counted from 0: "00" is port 0 and "05" is port 5. The loop commands use
// this form, whereas the du commands count from 1 through port_pp.
int port_pp0(const char* r) {
  int p = svc_nn(r);
  return svc_port_ok(p) ? p : -1;
}
// One digit counted from 0, so digits reach ports 0 to 9 only; further arguments of such a command
// start at r[1].
int port_p(const char* r) {
  int p = svc_digit(r[0]);
  return svc_port_ok(p) ? p : -1;
}

// Gives only the label for the printout. An unknown letter prints as NONE, but the callers still
// pass the letter itself on to the SLX call.
const char* block_name(char c) {
  switch (c) {
    case 'c': return "COEF";
    case 'r': return "RING";
    case 'b': return "BASIC";
    case 'w': return "WL";
    default: return "NONE";
  }
}

// Changes the running debug level and stores the matching key value, so both stay in step. Callers
// use level 1 to turn tracing on and level 6 to turn it off.
int trace_level(uint8_t preset, uint8_t level, const char* key_value, const char* text) {
  if (text) GWLOG(6, "%s", text);
  UT_SetDebugLevel(preset, level);
  set_key(cfg::SETVMPLOG, key_value);
  return 1;
}

// Does not touch the poll flag itself: the caller has to set g_DisableSlxRoutine before the call
// and clear it afterwards, as durdcmd does.
int sdd_with_poll_off(int port, uint16_t c1, uint16_t c2) {
  SLX_SDDReadCmd(port, c1, c2);
  return 1;
}

// Prints at most room words, so a size variable larger than the limit given by the caller cannot
// carry the loop past it. A line break comes before each tenth word: 25 words print as lines of
// 10, 10 and 5.
void list_block(const char* name, const uint16_t* words, int count, int room) {
  if (count > room) count = room;
  std::printf("\n%s[0..%d] : ", name, count - 1);
  for (int i = 0; i < count; i++) {
    if (i % 10 == 0) std::printf("\n");
    std::printf(" %04x", words[i]);
  }
}

// Splits the value over two 16-bit entries of the port: 0x12345678 puts 0x1234 in Fifo10 and
// 0x5678 in Fifo9. Both halves are stored before command 6 is issued, and the caller is blocked
// for the 50 ms between. The port must already be checked, since it indexes both arrays.
void ssrc_change(int port, uint32_t ssrc) {
  g_wPacket_Ssrc_Fifo10[port] = static_cast<uint16_t>(ssrc >> 16);
  g_wPacket_Ssrc_Fifo9[port] = static_cast<uint16_t>(ssrc);
  bsp::sleep_ms(50);
  Set_PassThru_Cmd(port, 6);
  GWLOG(1, "Change SSRC >>>> 0x%08x g_dwCallID[%d]=%08x\r\n", ssrc, port, CallIdGet(port));
}

// The SLX reads of "durdall", in order: label, then the read.
struct SddRead {
  // Printed on a line of its own before the read it belongs to.
  const char* label;
  uint16_t c1, c2;  // c1 0: the coefficient block
};
// durdall walks this table from top to bottom, so the order here is the order of the printout. The
// row with c1 equal to 0 is a marker: it takes the block read with type 'c' in place of a command
// pair.
constexpr SddRead kSddReads[] = {
    {"SDD_RevisionRead :", 0x8100, 0x0006}, {"SDD_ContMeasRead :", 0x8100, 0x021C},
    {"SDD_Calibrate :", 0x8100, 0x0310},    {"SDD_BasicConfig :", 0x8100, 0x0418},
    {"SDD_RingConfig :", 0x8100, 0x0512},   {"SDD_MWIConfig :", 0x8100, 0x0608},
    {"SDD_DcDcConfig :", 0x8100, 0x0C08},   {"SDD_TxRxGain :", 0x8100, 0x0E04},
    {"SDD_Coeff :", 0, 0},                  {"SDD_Opmode :", 0x8100, 0x0702},
    {"SDD_TestConfig :", 0x8100, 0x081A},   {"SDD_TestRead :", 0x8100, 0x091C},
    {"SDD_CapacitanceMeasureme :", 0x8100, 0x1006}, {"PCM_IF_CTRL :", 0x8600, 0x0002},
    {"PCM_CH_CTRL :", 0x8600, 0x0104},      {"GPIO_CTRL :", 0x8600, 0x0202},
};

// One PP argument and an operation on it, with a text first.
template <void (*Op)(int)>
int on_port(const char* r, int, ParArgs*) {
  // The port is resolved before Op runs, so the operations used with this template receive a
  // checked, 0-based port and need no test of their own.
  int p = port_pp(r);
  if (p < 0) return 0;
  Op(p);
  return 1;
}
template <void (*Op)(int)>
int on_port_wd(const char* r, int, ParArgs*) {
  // The port check comes before the watchdog is switched off, so a refused port leaves the
  // watchdog untouched. The enable afterwards is unconditional and does not restore an earlier
  // disabled state.
  int p = port_pp(r);
  if (p < 0) return 0;
  WatchdogDisable();
  Op(p);
  WatchdogEnable();
  return 1;
}
// Like the other show functions, prints p + 1, the number as the user typed it, while the read
// takes the 0-based port.
void show_status(int p) { std::printf("\nRead Channel Status : port=%d\n", p + 1), Rd_ChStatus(p); }
void show_opmode(int p) { std::printf("\nRead Channel OpMode : port=%d\n", p + 1), Rd_Opmode(p); }
void show_cram(int p) { std::printf("\nRead Channel Cram Coef : port=%d\n", p + 1), Rd_CramCoef(p); }
void show_gain(int p) { std::printf("\nRead Channel TxRx Gain : port=%d\n", p + 1), Rd_TxRxGain(p); }
void show_testcfg(int p) { std::printf("\nRead Channel Test Config : port=%d\n", p + 1), Rd_TestCfg(p); }
void line_test(int p) { SLX_GR909Test(p, 's'); }

// One row of the command table. The lambdas capture nothing, which is what lets them convert to
// the plain function pointer in run.
struct Keyword {
  const char* word;
  Row run;
};

// Order matters where one word begins another: dtmftune has to stand before dtmf, or "dtmftune045"
// would go to the dtmf handler with "tune045" as its text. A new keyword must be placed before any
// shorter one that is its prefix.
const Keyword kKeywords[] = {
    {"reguni", [](const char*, int, ParArgs*) {
       if (g_stSvcCoreHooks.reg_msg) g_stSvcCoreHooks.reg_msg(1, g_oStartPoint);
       return 1;
     }},
    {"regmul", [](const char*, int, ParArgs*) {
       if (g_stSvcCoreHooks.reg_msg) g_stSvcCoreHooks.reg_msg(0, g_oStartPoint);
       return 1;
     }},
    {"rdmdi", hand<mnt_reg_mdi_process>},
    {"lcf", hand<mnt_lcf_process>},
    {"watchdog", hand<mnt_watchdog_process>},
    {"fax", hand<mnt_fax_process>},
    {"nms", hand<mnt_nms_process>},
    {"psu", hand<mnt_psu_mon_process>},
    {"mexit",
     [](const char*, int, ParArgs*) {
       g_oMainExit = 1;
       // The watchdog stays off from here; this row has no matching enable.
       WatchdogDisable();
       return 1;
     }},
    {"voice", hand<mnt_voice_process>},
    {"tmodem",
     [](const char* r, int, ParArgs*) {
       uint8_t v = svc_nn(r);
       // Catches missing or non-digit input as well as large numbers: with no argument both
       // characters are NUL, each counts as 208, and 10 * 208 + 208 cut to 8 bits is 240. The
       // value then falls back to 0.
       if (v > 99) {
         std::puts("Input ERROR!!! [tmodem xx]");
         v = 0;
       }
       g_ModemRecoverTime = v;
       std::printf("ModemRecoverTime : %d sec\n", v);
       return 1;
     }},
    {"settr",
     [](const char*, int, ParArgs*) {
       // The debug level and flag act at once, and the key stores the choice; clrtr undoes all
       // three.
       UT_SetDebugLevel(7, 1);
       set_key(cfg::SETCONFIGTRACE, "ON");
       tr_bt_Flag = 1;
       return 1;
     }},
    {"clrtr",
     [](const char*, int, ParArgs*) {
       UT_SetDebugLevel(7, 6);
       set_key(cfg::SETCONFIGTRACE, "OFF");
       tr_bt_Flag = 0;
       return 1;
     }},
    {"pulsedial",
     [](const char* r, int, ParArgs*) {
       // Only '0' fills the four bytes with 0xFF. Any other character, or none, clears them.
       std::memset(SltType, r[0] == '0' ? 0xFF : 0x00, 4);
       return 1;
     }},
    {"printtime", [](const char* r, int, ParArgs*) { return g_printTimeStamp = svc_digit(r[0]), 1; }},
    {"cidoffhook",
     [](const char* r, int, ParArgs*) {
       int p = port_p(r);
       if (p < 0) return 0;
       SLTG_OffHook_CliRequest(p);
       return 1;
     }},
    {"pddelay",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::printf("Pulse Dial Delay : %d msec\n", tmIdpDuration * 10);
         return 0;
       }
       // The unit is 10 msec, so "05" stores 5 and reports 50 msec.
       tmIdpDuration = svc_nn16(r);
       std::printf("Pulse Dial Delay : %d msec\n", svc_nn16(r) * 10);
       return 1;
     }},
    {"dtmftune",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::printf("DTMF Minmum level : %d\n", PassThru_GetWord(73, 7));
         return 0;
       }
       // Changes word 7 of row 73 and reads it back for the printout. No command is issued to a
       // port here.
       PassThru_SetWord(73, 7, svc_nnn16(r));
       std::printf("\nDTMF Minmum level : %d\n", PassThru_GetWord(73, 7));
       return 1;
     }},
    {"fifoe", [](const char*, int, ParArgs*) {
       return trace_level(2, 1, cfg::SETVMPLOG_FIFO, "UT_SetDebugLevel >>> Fifo VMP DEBUG\r\n");
     }},
    {"fifod", [](const char*, int, ParArgs*) {
       return trace_level(0, 6, "OFF", "UT_SetDebugLevel >>> Fifo VMP DISABLE\r\n");
     }},
    {"vaiee", [](const char*, int, ParArgs*) { return trace_level(6, 1, "ON", "UT_SetDebugLevel >>> VMP DEBUG\r\n"); }},
    {"vaidd", [](const char*, int, ParArgs*) {
       return trace_level(0, 6, "OFF", "UT_SetDebugLevel >>> VMP NO DEBUG\r\n");
     }},
    {"ptone",
     [](const char* r, int, ParArgs*) {
       int p = port_p(r);
       if (p < 0) return 0;
       // The tone number follows the single port digit: "ptone 0 05" is port 0, tone 5.
       uint8_t tone = svc_nn(r + 1);
       Vmp_Start_Tone(p, tone, 0);
       GWLOG(6, "dialtone : port=%d, tone=%d\r\n", p, tone);
       return 1;
     }},
    {"stone",
     [](const char* r, int, ParArgs*) {
       int p = port_p(r);
       if (p < 0) return 0;
       vmp_currentToneStop(p);
       GWLOG(6, "stop tone : port=%d\r\n", p);
       return 1;
     }},
    {"chcreate",
     [](const char* r, int, ParArgs*) {
       int p = port_p(r);
       return p < 0 ? 0 : (Vmp_Create_Channel(p), 1);
     }},
    {"chdestroy",
     [](const char* r, int, ParArgs*) {
       int p = port_p(r);
       return p < 0 ? 0 : (Vmp_Destroy_Channel(p), 1);
     }},
    {"sgain",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         GWLOG(6, "sgain r/t[rx or tx] xx[port:00-31] xx[gain:00-46]\r\n");
         return 1;
       }
       // The layout is direction, port, gain: "sgain r 03 20" arrives as "r0320" and gives port 3,
       // gain 20. Ports count from 0 here.
       uint8_t port = svc_nn(r + 1), gain = svc_nn(r + 3);
       // Both numbers are checked before the direction is looked at. A letter other than r or t
       // then sets nothing, yet the line still counts as taken.
       if (gain > 46 || port > 31 || !svc_port_ok(port)) return 0;
       if (r[0] == 'r') {
         Set_PassThru_Gain(port, gain);
         GWLOG(6, "Set RxGain : port:%d, gain:%d \r\n", port, gain);
       } else if (r[0] == 't') {
         Set_PassThru_TxGain(port, gain, 0);
         GWLOG(6, "Set TxGain : port:%d, gain:%d \r\n", port, gain);
       }
       return 1;
     }},
    {"rdsw",
     [](const char*, int, ParArgs*) {
       int v = bsp::dev_ioctl_val(devgpio, kGpioServiceSwitch, 0);
       // Only the low byte decides: 0 is reported as normal, anything else as service.
       GWLOG(6, "Read ServiceSwitch : %s\r\n", (v & 0xFF) == 0 ? "[NORMAL]" : "[SERVICE]");
       return 1;
     }},
    {"looprtp",
     [](const char* r, int, ParArgs*) {
       int p = port_pp0(r);
       if (p < 0) return 0;
       va_updateRealyClearSSRC(p, g_uConnectPort[p]);
       Set_PassThru_Cmd(p, 100);
       Set_PassThru_Cmd(p, 6);
       std::printf("\nLOOPBACK_RTP_DECODER : port = %d\n", p);
       return 1;
     }},
    {"loopno",
     [](const char* r, int, ParArgs*) {
       int p = port_pp0(r);
       if (p < 0) return 0;
       Set_PassThru_Cmd(p, 60);
       std::printf("\nNO_LOOP_BACK : port = %d\n", p);
       return 1;
     }},
    {"looprelay",
     [](const char* r, int, ParArgs*) {
       int p = port_pp0(r);
       if (p < 0) return 0;
       const VoiceChannelInfo& v = g_info_voice_channel[p];
       // The channel keeps its address and port in network byte order, so both are converted to
       // host order for the relay call.
       va_updateRelay_loopback(p, ntohl(v.dwIpAddr), ntohs(v.wRtpPort), v.aoMac, v.oIndex, 1, 1, kRelayNoSsrc);
       std::printf("\nNO_LOOP_BACK : port = %d\n", p);
       return 1;
     }},
    {"du?",
     [](const char*, int, ParArgs*) {
       std::printf("\n");
       std::puts("during xx[port:01-32] x[mode:a/s/r/p/d]");
       std::puts("duled xx[start_port:01-32] xx[end_port:01-32] x[1:on,0:off]");
       std::puts("dureg xx[port:01-32] x[r:rd,w:wr] xx[offset:hex] xxxx[data:hex]");
       std::puts("dubbd c[current]");
       std::puts("dubbd r[read ] xx[port:01-32] x[type:c/r/b/w, c:coef/r:ring/b:basic/w:WL] ");
       std::puts("dubbd w[write] xx[port:01-32] x[type:c/r/b/w, c:coef/r:ring/b:basic/w:WL] xxx[offset:000-999] "
                 "xx[data1:hex] xx[data2:hex]");
       std::puts("durcs xx[port:01-32] : read channel status");
       std::puts("durop xx[port:01-32] : read Opmode");
       std::puts("durga xx[port:01-32] : read TxRxGain");
       return 1;
     }},
    {"openloop",
     [](const char* r, int, ParArgs*) {
       int p = port_pp(r);
       if (p < 0) return 0;
       // The typed number is scaled by 10 and the printout by 10 again: "05" stores 50 and reports
       // 500 msec. This is one value for the whole board, so a later openloop on another port
       // changes it too.
       tmLoopDisc = static_cast<uint16_t>(svc_nn16(r + 2) * 10);
       // Four ports share one byte of the request flags, p / 4 picks the byte and RelayBitMap13
       // the port's bits; OR leaves the requests of the neighbouring ports standing.
       LoopDiscReqFlag[p / 4] |= RelayBitMap13[p];
       std::printf("Open Loop : port=%d, delay=%d msec\n", p, tmLoopDisc * 10);
       GWLOG(1, "[T:%d, P:%d] LOOP DISCONNECT >>> LINE_FEED_DISABLED\r\n", static_cast<int>(TimeCountInterval.load()), p);
       return 1;
     }},
    {"dutrace", [](const char* r, int, ParArgs*) { return SlxTrace(svc_digit(r[0])), 1; }},
    {"duprt", [](const char* r, int, ParArgs*) { return g_spiPrintEnabled = svc_digit(r[0]), 1; }},
    {"duled",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::printf("\nduled xx[start_port:01-32] xx[end_port:01-32] x[1:on,0:off]");
         return 0;
       }
       int first = port_pp(r), last = port_pp(r + 2);
       if (first < 0 || last < 0) return 0;
       // One bit per port, port 01 in bit 0: "duled 03 05 1" sets bits 2 to 4 and passes 0x1c.
       // With the last digit 0, or an end below the start, the mask stays 0. The unsigned 1u keeps
       // the shift for port 32, bit 31, well defined.
       uint32_t mask = 0;
       if (svc_digit(r[4]) != 0)
         for (int b = first; b <= last; b++) mask |= 1u << b;
       bsp::dev_ioctl_val(devgpio, kGpioLeds, mask);
       std::printf("\nLED >>> start:%d, end:%d, led_data : 0x%08x\n", first + 1, last + 1, mask);
       return 1;
     }},
    {"during",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::printf("\nduring xx[port:01-32] x[mode:a:active/s:standby/r:ring/p:pause/d:disable/o:polarity]");
         return 0;
       }
       // Not read through port_pp, because one number beyond the last port is meaningful here and
       // that helper would refuse it.
       int p = static_cast<uint8_t>(svc_nn(r) - 1);
       int mode;
       switch (r[2]) {
         case 's': mode = SLX_FEED_STANDBY; break;
         case 'r': mode = SLX_FEED_RING_BURST; break;
         case 'p': mode = SLX_FEED_RING_PAUSE; break;
         case 'd': mode = SLX_FEED_DISABLED; break;
         case 'o': mode = SLX_FEED_ACTIVE_REV; break;
         // A missing or unknown mode letter selects the active feed.
         default: mode = SLX_FEED_ACTIVE; break;
       }
       // The port count plus one addresses all ports: on a board with 32 channels, "33" gives p =
       // 32 and the loop runs over 0 to 31. This test has to come before svc_port_ok, which
       // rejects that value.
       if (p == g_cMaxChannel) {
         for (int q = 0; q < g_cMaxChannel; q++) SLX_RingControl(q, mode);
         return 1;
       }
       if (!svc_port_ok(p)) return 0;
       // The port's reverse-polarity mark is cleared for every mode and set again only for 'o', so
       // it follows the mode last asked for. Neighbours in the same byte keep theirs.
       PolarRelayState[p / 4] &= static_cast<uint8_t>(~RelayBitMap13[p]);
       if (r[2] == 'o') PolarRelayState[p / 4] |= RelayBitMap13[p];
       SLX_RingControl(p, mode);
       return 1;
     }},
    {"dureg",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::printf("\ndureg xx[port:01-32] x[r:rd,w:wr] xx[offset:hex] xxxx[data:hex]");
         return 0;
       }
       int p = port_pp(r);
       if (p < 0) return 0;
       // Only 'r' reads; any other letter takes the write path with the data that follows.
       const bool rd = r[2] == 'r';
       // The high digit weighs 16, so "1a" gives 1 * 16 + 10 = 26, or 0x1a. The four data
       // characters follow from r[5], highest first.
       int offset = svc_digit(r[3]) * 16 + svc_hex(r[4]);
       uint16_t data = static_cast<uint16_t>(svc_hex(r[5]) << 12 | svc_hex(r[6]) << 8 | svc_hex(r[7]) << 4 |
                                             svc_hex(r[8]));
       std::printf("\ndureg : port:%d, %s, offset:0x%02x, data:0x%04x\n", p + 1, rd ? "rd" : "wr", offset & 0xFF, data);
       WatchdogDisable();
       Reg_RdWr(p, rd ? 1 : 0, offset & 0xFF, data);
       WatchdogEnable();
       return 1;
     }},
    {"durdt", on_port<Rd_Test>},
    {"durcs", on_port<show_status>},
    {"durop", on_port<show_opmode>},
    {"durco", on_port<show_cram>},
    {"durga", on_port<show_gain>},
    {"durtc", on_port<show_testcfg>},
    {"durtr", on_port<line_test>},
    {"dumwt",
     [](const char* r, int, ParArgs*) {
       // The port takes two characters, so the control digit is the third one.
       int p = port_pp(r);
       return p < 0 ? 0 : (SLX_MWT_Control(p, svc_digit(r[2])), 1);
     }},
    {"cib", on_port_wd<Rd_CIB>},
    {"cob", on_port_wd<Rd_COB>},
    {"duinit",
     [](const char* r, int, ParArgs*) {
       int dev = static_cast<uint8_t>(svc_nn(r) - 1);
       // Devices are half as many as channels, so this bound replaces the port check: with 32
       // channels, "01" to "16" are accepted as devices 0 to 15.
       if (dev >= g_cMaxChannel / 2) return 0;
       WatchdogDisable();
       SLTG_InitSLXDev(dev);
       WatchdogEnable();
       return 1;
     }},
    {"duint", [](const char*, int, ParArgs*) { return SLTG_Slx_Routine(), 1; }},
    {"durdv", on_port<SLTG_SLX_ReadRevision>},
    {"dudisint", [](const char* r, int, ParArgs*) { return g_DisableSlxRoutine = svc_digit(r[0]), 1; }},
    {"duchbbd",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::printf("\nduchbbd x[1:48V_25mA/2:48V_30mA/3:52V_20mA/4:52V_25mA]");
         return 0;
       }
       return Init_SLX_BBD_KOR_48_52V(svc_digit(r[0])), 1;
     }},
    {"durdcmd",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::printf("\ndurdcmd xx[port:01-32] xxxx[data1:hex] xxxx[data2:hex]");
         return 0;
       }
       int p = port_pp(r);
       if (p < 0) return 0;
       // Four hexadecimal characters, highest first: "021C" gives 0x021c. The caller steps by four
       // characters to reach the second word.
       auto word = [](const char* t) {
         return static_cast<uint16_t>(svc_hex(t[0]) << 12 | svc_hex(t[1]) << 8 | svc_hex(t[2]) << 4 | svc_hex(t[3]));
       };
       uint16_t c1 = word(r + 2), c2 = word(r + 6);
       // The flag is up for the duration of the read and ends at 0, whatever dudisint had set
       // before.
       g_DisableSlxRoutine = 1;
       std::printf("\nSLX_SDDReadCmd >>> port=%d, Cmd1=0x%04x, Cmd2=0x%04x\r\n", p + 1, c1, c2);
       sdd_with_poll_off(p, c1, c2);
       g_DisableSlxRoutine = 0;
       return 1;
     }},
    {"durdall",
     [](const char* r, int, ParArgs*) {
       int p = port_pp(r);
       if (p < 0) return 0;
       // Raised once around the whole series, not for each read, and lowered only after the last
       // row.
       g_DisableSlxRoutine = 1;
       std::printf("\nSLX_SDDRead ALL >>> port=%d\n\n", p + 1);
       for (const SddRead& s : kSddReads) {
         std::puts(s.label);
         if (s.c1)
           SLX_SDDReadCmd(p, s.c1, s.c2);
         else
           SLX_SDDBBDReadTest(p, 'c');
       }
       g_DisableSlxRoutine = 0;
       return 1;
     }},
    {"dubbdw",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::printf("\ndubbd w[write] xx[port:01-32] x[type:c/r/b/w, c:coef/r:ring/b:basic/w:WL] "
                     "xxx[offset:000-999] xx[data1:hex] xx[data2:hex]");
         return 0;
       }
       int p = port_pp(r);
       if (p < 0) return 0;
       // Behind the port and the type letter come three decimal digits and two hexadecimal pairs.
       // "dubbd w 01 c 012 a5 0f" is joined to "dubbdw01c012a50f": port 0, type c, offset 12, data
       // 0xa5 and 0x0f.
       int offset = svc_nnn16(r + 3);
       uint8_t d1 = static_cast<uint8_t>(svc_hex(r[6]) << 4 | svc_hex(r[7]));
       uint8_t d2 = static_cast<uint8_t>(svc_hex(r[8]) << 4 | svc_hex(r[9]));
       std::printf("\nBBD write[%s]: port=%d, offset=%d, data=0x%02x 0x%02x\n\n", block_name(r[2]), p + 1, offset, d1,
                   d2);
       SLX_SDDBBDWrite(p, r[2], offset, d1, d2);
       return 1;
     }},
    {"dubbdc",
     [](const char*, int, ParArgs*) {
       // The last argument caps how many words are listed, whatever the size variable holds.
       list_block("g_usCramCoef", g_usCramCoef, g_usCramCoefSize, 300);
       list_block("g_usBasicCfg", g_usBasicCfg, g_usBasicCfgSize, 64);
       list_block("g_usRingCfg", g_usRingCfg, g_usRingCfgSize, 64);
       list_block("g_usWhiteListedCmd", g_usWhiteListedCmd, g_usWhiteListedCmdSize, 64);
       std::printf("\n");
       return 1;
     }},
    {"dubbdr",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::printf("dubbd r[read] xx[port:01-32] x[type:c/r/b/w, c:coef/r:ring/b:basic/w:WL] ");
         return 0;
       }
       int p = port_pp(r);
       if (p < 0) return 0;
       std::printf("\nBBD read [%s]: port=%d\n", block_name(r[2]), p + 1);
       SLX_SDDBBDReadTest(p, r[2]);
       return 1;
     }},
    {"cidlevel",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::puts("cidlevel xxx[062-212] : ex) 192=-13dB, 102=-4dB(current) ");
         std::printf("Current level : %d\n", PassThru_GetWord(CND_CLI_SET_PARAM, 5));
         return 0;
       }
       uint16_t v = svc_nnn16(r);
       PassThru_SetWord(CND_CLI_SET_PARAM, 5, v);
       std::printf("\ncid level = %d, 0x%04x\n", v, v);
       return 1;
     }},
    {"cidstart",
     [](const char* r, int, ParArgs*) {
       if (query(r)) {
         std::printf("cidstart xxx[050-200, xxx * 10msec] ");
         std::printf("Current start time : %d msec\n", g_CidStartTime * 10);
         return 0;
       }
       // Counts in units of 10 msec and is cut to 8 bits, which the stated range of 050 to 200
       // fits: "200" gives 2000 msec.
       g_CidStartTime = static_cast<uint8_t>(svc_nnn16(r));
       std::printf("\nCID start time = %d msec\n", g_CidStartTime * 10);
       return 1;
     }},
    {"dtmf", hand<mnt_dtmf_process>},
    {"state", hand<mnt_state_process>},
    {"ud", hand<mnt_ud_process>},
    {"hver", [](const char*, int, ParArgs*) {
       if (g_stSvcCoreHooks.local_info) g_stSvcCoreHooks.local_info();
       return 1;
     }},
    {"getver", [](const char*, int, ParArgs*) { return Set_PassThru_Cmd_Device(75), 1; }},
    {"dfec", hand<mnt_dfec_process>},
    {"dualfilter", hand<mnt_dual_filter_process>},
    {"srtpinfo", hand<mnt_srtpinfo_process>},
    {"echo", hand<mnt_echo_process>},
    {"ecenable",
     [](const char*, int, ParArgs*) {
       g_bEcControlEnabled = 1;
       set_key(cfg::ECENABLED, "ON");
       mt_printf("EC ENABLED >>>>>\r\n");
       return 1;
     }},
    {"ecdisable",
     [](const char*, int, ParArgs*) {
       g_bEcControlEnabled = 0;
       set_key(cfg::ECENABLED, "OFF");
       mt_printf("EC DISABLED >>>>>\r\n");
       return 1;
     }},
    {"setvoisidet",
     [](const char* r, int, ParArgs*) {
       // Any digit but 0 means on. The flag keeps the digit itself, while the stored key knows
       // only ON and OFF.
       uint8_t v = svc_digit(r[0]);
       g_bSetVoiSiDetect = v;
       set_key(cfg::SETVOISIDET, v ? "ON" : "OFF");
       mt_printf("SETVOISIDET >>>>> %s\r\n", v ? "ON" : "OFF");
       return 1;
     }},
    {"voisidet",
     [](const char* r, int, ParArgs*) {
       int p = port_p(r);
       if (p < 0) return 0;
       uint8_t on = svc_digit(r[1]);
       mt_printf("VOISIDET >>>>> port=%d, %s\r\n", p, on ? "ON" : "OFF");
       // The word belongs to row 99, not to a port, so it is written just before command 99 is
       // issued for the chosen port.
       PassThru_SetWord(99, 4, on ? 4 : 0);
       Set_PassThru_Cmd(p, 99);
       return 1;
     }},
    {"idance", hand<mnt_impedance_process>},
    {"lldp", hand<mnt_lldp_process>},
    {"payload",
     [](const char* r, int, ParArgs*) {
       // Works on port 0 alone. With a letter other than u or 9 the codec set earlier stays and is
       // applied again.
       if (r[0] == 'u') g_uSetCodecType[0] = 0;
       if (r[0] == '9') g_uSetCodecType[0] = 18;
       Set_PassThru_Cmd(0, 7);
       // The codec number goes into the high byte and 0x80 into the low one: 18 gives 0x1280 and 0
       // gives 0x0080. It has to be in place before command 6 is issued.
       g_wPacket_Codec_Fifo5[0] = static_cast<uint16_t>(g_uSetCodecType[0] * 256 + 0x80);
       Set_PassThru_Cmd(0, 6);
       return 1;
     }},
    {"hwtest", hand<mnt_hw_test_process>},
    {"nsupp", hand<mnt_noise_suppression_process>},
    {"rcount", hand<mnt_ring_count_process>},
    {"crtest", hand<mnt_cr_process>},
    {"cssrc",
     [](const char* r, int, ParArgs*) {
       int p = port_p(r);
       // Puts a fixed, easily recognised value in place. g_uiRTPSSRC is not changed, which is why
       // bssrc can put the port's own value back.
       return p < 0 ? 0 : (ssrc_change(p, 0x12345678), 1);
     }},
    {"bssrc",
     [](const char* r, int, ParArgs*) {
       int p = port_p(r);
       return p < 0 ? 0 : (ssrc_change(p, g_uiRTPSSRC[p]), 1);
     }},
    {"link", [](const char* r, int n, ParArgs* a) { return mnt_phy_link_process(r, n, a), 1; }},
};
// Stops the build when a row is added or dropped without adjusting the count.
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 83);

}  // namespace

// There is no range check: a NUL gives 208, so missing arguments turn into large numbers which the
// callers' limits have to catch.
uint8_t svc_digit(char c) { return static_cast<uint8_t>(c - 48); }
// The tests run from the highest character range down, so lower case is settled before upper case:
// 'f' is 102 - 87 = 15, 'A' is 65 - 55 = 10.
uint8_t svc_hex(char c) {
  if (c > 96) return static_cast<uint8_t>(c - 87);
  if (c > 64) return static_cast<uint8_t>(c - 55);
  return static_cast<uint8_t>(c - 48);
}
// The sum is cut to 8 bits, so two real digits give 0 to 99 unchanged, but other characters can
// wrap round to a small number.
uint8_t svc_nn(const char* t) { return static_cast<uint8_t>(10 * svc_digit(t[0]) + svc_digit(t[1])); }
uint16_t svc_nn16(const char* t) { return static_cast<uint16_t>(10 * svc_digit(t[0]) + svc_digit(t[1])); }
uint16_t svc_nnn16(const char* t) {
  return static_cast<uint16_t>(100 * svc_digit(t[0]) + 10 * svc_digit(t[1]) + svc_digit(t[2]));
}
const char kSvcUnknown[] = "Unknown command '%s' \r\n";

void svc_lines(const char* const* l) {
  for (; *l; l++) mt_printf("%s", *l);
}

// The echo text serves as the format itself and must take a string and then an integer. The length
// is tested before t[0], so an empty text is not read. From the interpreter the length is never
// negative, because a matched keyword cannot be longer than the joined line.
bool svc_start(const char* echo, const char* t, int n, const char* const* usage) {
  if (echo) mt_printf(echo, t, n);
  if (n < 0) return false;
  if (n == 0 || t[0] == '?') {
    if (usage) svc_lines(usage);
    return false;
  }
  return true;
}

// Two upper limits apply: the channel count held in a variable and the constant kMaxPorts. A port
// has to pass both.
bool svc_port_ok(int port) { return port >= 0 && port < g_cMaxChannel && port < kMaxPorts; }
// Text may follow the word directly, which is how arguments without a blank are accepted.
bool svc_is(const char* text, const char* word) { return std::strncmp(text, word, std::strlen(word)) == 0; }

int Set_Serial_Specific(int length, const char* text, ParArgs* a) {
  // Room for every character taken and a terminator; the text behind a
  // keyword can always be read a few places further (NULs).
  char work[kWorkMax + 16] = {};
  // Only the low 8 bits of the length count, and then at most 200: 300 becomes 44, and 255 becomes
  // 200.
  int n = length & 0xFF;
  if (n > kWorkMax) n = kWorkMax;
  int used = 0;
  // A null text copies nothing, so the buffer stays empty, no keyword matches and the result is 0.
  // Only the blank is dropped; a tab stays in the text.
  for (int i = 0; i < n && text; i++)
    if (text[i] != ' ') work[used++] = text[i];
  int r = 0;
  for (const Keyword& k : kKeywords) {
    if (!svc_is(work, k.word)) continue;
    int kl = static_cast<int>(std::strlen(k.word));
    // The row gets the text behind its word and the characters left: "cid level 192" is joined to
    // "cidlevel192", so the row sees "192" and 3.
    r = k.run(work + kl, used - kl, a);
    break;
  }
  // Pushes out what the rows wrote to stdout without a line end, before the shell writes its own
  // answer.
  std::fflush(stdout);
  return r;
}
