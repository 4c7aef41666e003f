// Board probing: CPU type x board type x issue bits give the model, its
// port range, texts and console lines, in the driver's request order.
#include "console/io/maint_state.h"
#include "console/svc.h"
#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/daxl.h"
#include "core/gw_dispatch.h"
#include "core/gw_register.h"
#include "line/line_tick.h"
#include "line/ring.h"
#include "voice/vp_connect.h"
#include "voice/vp_fax.h"
#include "voice/vp_ports.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/gpio.h"
#include "board/testing/test_board.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_reset.h"
#include "line/line_if.h"
#include "platform/bootenv.h"
#include "platform/config.h"
#include "voice/vp_direct.h"
#include "voice/vp_request.h"

namespace {

// Runs the start-up probing against a simulated board and compares what it leaves behind: the
// model globals, the printed lines and the GPIO requests in their order. Each BoardRoot is set up
// from key and value settings in place of hardware. ModelTable builds one per kCases row and calls
// load_values first, so that results of the row before cannot pass for new ones. The other tests
// use such a root for the boot variable, the stored link mode and the start-up reset. lines_of
// cuts the captured output, so the kind of line end and blank lines do not matter.
struct Case {
  const char* what;
  // Settings of the simulated board; the key "absent" names a device file that is to be missing.
  std::map<std::string, std::string> conf;
  // expected
  const char* name;
  const char* version;
  const char* rom;
  // Filled by position. The first row's 8, 4, 1, 2, 0, 0, 0, 2, 4, 4 reads as 8 channels, start
  // port 4, 4-line model, device id 2, no SLX board, both issues 0, loop timer 2, and 4 for both
  // g_cMSGMax and g_cRguMax.
  int max_channel, start_port, daxl4, dev_id, new_board, issue, main_issue, loop_timer, msg_max, rgu_max;
  // Compared as a whole, so a request that is added, dropped or moved fails the row.
  std::vector<unsigned long> requests;
  std::vector<std::string> lines;
};

// Where GPIO is present, requests begin with 133, then 80 for LCF or 85 for SLX, then issue bits
// 130 to 132, lowest first: issue 6 = 2 + 4 prints 0 1 1. Request 97 appears only for MP805 on LCF
// at issues 5 and 6, so the issue 3 row stays DAXL8 although its ports setting is 4. On SLX, MP801
// and MP805 send 134, yet MP801 stays DAXL4 even when 8 ports are reported. An unknown CPU keeps
// device id 0 but is still set up as the 32-line model.
const Case kCases[] = {
    {"MP801 on a LCF board: the 4-line model from the CPU type",
     {{"cpu_type", "11"}, {"board_type", "LCF"}, {"board_issue", "0"}, {"ports", "4"}},
     "DAXL4", "DAXL4-6.1Ga", "41G", 8, 4, 1, 2, 0, 0, 0, 2, 4, 4,
     {133, 80, 130, 131, 132, 82, 96},
     {"CPU Type : MP801 : DAXL4GPIO device file open", "READ_NEW_BOARD_BIT19 : Old Boadrd", "DAXL4 G/W >>>>",
      "Board Issue : 0 0 0", "Board Issue : 0"}},
    {"MP805 on a LCF board of issue 3: eight ports, no request 97",
     {{"cpu_type", "12"}, {"board_type", "LCF"}, {"board_issue", "3"}, {"ports", "4"}},
     "DAXL8", "DAXL8-6.1Ga", "41G", 8, 0, 0, 2, 0, 3, 0, 4, 4, 4,
     {133, 80, 130, 131, 132, 82, 96},
     {"CPU Type : MP805 : DAXL8GPIO device file open", "READ_NEW_BOARD_BIT19 : Old Boadrd", "DAXL8 G/W >>>>",
      "Board Issue : 1 1 0", "Board Issue : 3"}},
    {"MP805 on a LCF board of issue 5 (bits 1 0 1) reporting 4 ports",
     {{"cpu_type", "12"}, {"board_type", "LCF"}, {"board_issue", "5"}, {"ports", "4"}},
     "DAXL4", "DAXL4-6.1Ga", "41G", 8, 4, 1, 2, 0, 5, 0, 4, 4, 4,
     {133, 80, 130, 131, 132, 97, 82, 96},
     {"CPU Type : MP805 : DAXL8GPIO device file open", "READ_NEW_BOARD_BIT19 : Old Boadrd", "BoardType = 0",
      "DAXL4 G/W >>>>", "Board Issue : 1 0 1", "Board Issue : 5"}},
    {"MP805 on a LCF board of issue 6 reporting 8 ports",
     {{"cpu_type", "12"}, {"board_type", "LCF"}, {"board_issue", "6"}, {"ports", "8"}},
     "DAXL8", "DAXL8-6.1Ga", "41G", 8, 0, 0, 2, 0, 6, 0, 4, 4, 4,
     {133, 80, 130, 131, 132, 97, 82, 96},
     {"CPU Type : MP805 : DAXL8GPIO device file open", "READ_NEW_BOARD_BIT19 : Old Boadrd", "BoardType = 1",
      "DAXL8 G/W >>>>", "Board Issue : 0 1 1", "Board Issue : 6"}},
    {"MP801 on a SLX board reporting 8 ports: stays the 4-line model",
     {{"cpu_type", "11"}, {"board_type", "SLX"}, {"board_issue", "1"}, {"ports", "8"}},
     "DAXL4", "DAXL4-6.1Ga", "41G", 8, 4, 1, 2, 1, 1, 0, 2, 4, 4,
     {133, 85, 130, 131, 132, 134, 96},
     {"CPU Type : MP801 : DAXL4GPIO device file open", "READ_NEW_BOARD_BIT19 : New Board",
      "READ_NEW_BOARD_BIT18 : DAXL8", "DAXL4 G/W >>>>", "Board Issue : 1 0 0", "Board Issue : 1"}},
    {"MP805 on a SLX board reporting 4 ports",
     {{"cpu_type", "12"}, {"board_type", "SLX"}, {"board_issue", "7"}, {"ports", "4"}},
     "DAXL4", "DAXL4-6.1Ga", "41G", 8, 4, 1, 2, 1, 7, 0, 4, 4, 4,
     {133, 85, 130, 131, 132, 134, 96},
     {"CPU Type : MP805 : DAXL8GPIO device file open", "READ_NEW_BOARD_BIT19 : New Board",
      "READ_NEW_BOARD_BIT18 : DAXL4", "DAXL4 G/W >>>>", "Board Issue : 1 1 1", "Board Issue : 7"}},
    {"MP820 on a LCF board: main-board issue read too",
     {{"cpu_type", "15"}, {"board_type", "LCF"}, {"board_issue", "2"}, {"main_issue", "5"}},
     "DAXL32", "DAXL32-6.1Ga", "42G", 32, 0, 0, 4, 0, 2, 5, 1, 6, 12,
     {133, 80, 130, 131, 132, 138, 139, 140, 81, 96},
     {"CPU Type : MP820 : DAXL32GPIO device file open", "READ_NEW_BOARD_BIT19 : Old Boadrd",
      "DAXL32 TOLB Board Issue : 0 1 0", "DAXL32 TOLB Board Issue : 2", "DAXL32 Main Board Issue : 1 0 1",
      "DAXL32 Main Board Issue : 5"}},
    {"MP820 on a SLX board",
     {{"cpu_type", "15"}, {"board_type", "SLX"}, {"board_issue", "4"}, {"main_issue", "5"}},
     "DAXL32", "DAXL32-6.1Ga", "42G", 32, 0, 0, 4, 1, 4, 0, 1, 6, 12,
     {133, 85, 130, 131, 132, 96},
     {"CPU Type : MP820 : DAXL32GPIO device file open", "READ_NEW_BOARD_BIT19 : New Board",
      "DAXL32 TOLB Board Issue : 0 0 1", "DAXL32 TOLB Board Issue : 4"}},
    {"invalid CPU type: family 0 is probed as the 32-line board",
     {{"cpu_type", "99"}, {"board_type", "LCF"}, {"board_issue", "0"}},
     "DAXL32", "DAXL32-6.1Ga", "42G", 32, 0, 0, 0, 0, 0, 0, 1, 6, 12,
     {133, 80, 130, 131, 132, 138, 139, 140, 82, 96},
     {"**** Invalid h/w platform, id -> 99 ****", "GPIO device file open", "READ_NEW_BOARD_BIT19 : Old Boadrd",
      "DAXL32 TOLB Board Issue : 0 0 0", "DAXL32 TOLB Board Issue : 0", "DAXL32 Main Board Issue : 0 0 0",
      "DAXL32 Main Board Issue : 0"}},
    {"no board identification driver",
     {{"absent", "/dev/devmisc"}, {"board_type", "SLX"}},
     "DAXL32", "DAXL32-6.1Ga", "42G", 32, 0, 0, 0, 1, 0, 0, 1, 6, 12,
     {133, 85, 130, 131, 132, 96},
     {"**** There is no device driver(misc) ****", "GPIO device file open", "READ_NEW_BOARD_BIT19 : New Board",
      "DAXL32 TOLB Board Issue : 0 0 0", "DAXL32 TOLB Board Issue : 0"}},
    {"no GPIO driver: no ports, no texts",
     {{"cpu_type", "12"}, {"absent", "/dev/devgpio"}},
     "", "", "", 0, 0, 0, 2, 0, 0, 0, 0, 0, 0,
     {},
     {"CPU Type : MP805 : DAXL8GPIO device file open", "1) GPIO device file open fail !!! "}},
};

// The globals as the program loads them.
void load_values() {
  // The rows share one process: without this, the 32 channels of a DAXL32 row would still be there
  // for the last row, which expects 0.
  g_cDevID = g_oCpuType = g_bDaxl4 = g_cMaxChannel = g_START_PORT_NO = 0;
  g_bNewBoard = g_oBoardIssue = g_oMainIsssue32 = 0;
  g_oLoopDetectTimer = g_cMSGMax = g_cRguMax = 0;
  // Junk instead of empty texts, so the row without a GPIO driver, which expects "", passes only
  // if start-up really clears them. "jk" fits the four bytes of FTP_ROM_FILENAME.
  std::snprintf(g_UTIL_NAME, sizeof g_UTIL_NAME, "junk");
  std::snprintf(g_TRACE_VERSION, sizeof g_TRACE_VERSION, "junk");
  std::snprintf(FTP_ROM_FILENAME, sizeof FTP_ROM_FILENAME, "jk");
  // No descriptor is open yet, so one left by the row before cannot be used.
  devgpio = -1;
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> v;
  std::string cur;
  // Only CR and LF separate entries. Two prints with no break between them become one entry, which
  // is why the table has "DAXL4GPIO device file open" in one piece.
  for (char c : out) {
    if (c == '\r' || c == '\n') {
      // Dropping empty pieces makes CR LF count as one break: "a", CR LF, CR LF, "b" gives just
      // "a" and "b".
      if (!cur.empty()) v.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // Text after the last break has no line end to push it, so it is added here.
  if (!cur.empty()) v.push_back(cur);
  return v;
}

TEST(BoardProbe, ModelTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Made before the probing calls, which need its device files, and replaced for the next row.
    testing_board::BoardRoot board(c.conf);
    load_values();
    testing::internal::CaptureStdout();
    int rc = GW_GetCpuType();
    // Keeps the order of daxl_main, with the reset between the CPU and GPIO probes. A reset that
    // wiped the CPU result would show up in the device id and the model.
    GW_SetGlobalVar();
    SLTG_InitGpio();
    SLTG_InitBoardLines();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Device id 0 means that the CPU type was unknown or could not be read, and the call then
    // returns -1. The row without a GPIO driver still expects 0, because its CPU type was read and
    // gave id 2.
    EXPECT_EQ(rc, c.dev_id ? 0 : -1);
    EXPECT_STREQ(g_UTIL_NAME, c.name);
    EXPECT_STREQ(g_TRACE_VERSION, c.version);
    // The date is expected only together with a model name; without GPIO both stay empty.
    EXPECT_STREQ(g_REVISION_DATE, c.name[0] ? "26 Jan 2016" : "");
    EXPECT_STREQ(FTP_ROM_FILENAME, c.rom);
    EXPECT_EQ(g_cMaxChannel, c.max_channel);
    EXPECT_EQ(g_START_PORT_NO, c.start_port);
    EXPECT_EQ(g_bDaxl4, c.daxl4);
    EXPECT_EQ(g_cDevID, c.dev_id);
    EXPECT_EQ(g_bNewBoard, c.new_board);
    EXPECT_EQ(g_oBoardIssue, c.issue);
    EXPECT_EQ(g_oMainIsssue32, c.main_issue);
    EXPECT_EQ(g_oLoopDetectTimer, c.loop_timer);
    EXPECT_EQ(g_cMSGMax, c.msg_max);
    EXPECT_EQ(g_cRguMax, c.rgu_max);
    std::vector<unsigned long> reqs;
    // The probe ends with the ring generator off (LCF board) and the
    // service switch read.
    for (auto& e : sim::gpio_log()) reqs.push_back(e.req);
    EXPECT_EQ(reqs, c.requests);
    // The uncut output is added to a failure message, since the entries no longer show where the
    // breaks were.
    EXPECT_EQ(lines_of(out), c.lines) << out;
  }
}

TEST(BoardProbe, ArmbootVersion) {
  testing_board::BoardRoot board;
  char buf[64];
  // The size is passed because the default of 256 is larger than this buffer.
  get_armboot_version(buf, sizeof buf);
  EXPECT_STREQ(buf, "Unknown") << "no board_version in the boot environment";
  // ASSERT ends the test here, as the checks below mean nothing if the variable was not stored.
  ASSERT_EQ(setbootenv("board_version", "ARMBOOT 1.1.0"), 0);
  get_armboot_version(buf, sizeof buf);
  EXPECT_STREQ(buf, "ARMBOOT 1.1.0");
  // Five bytes hold four characters and the terminator, so "ARMBOOT 1.1.0" is cut to "ARMB".
  char small[5];
  get_armboot_version(small, sizeof small);
  EXPECT_STREQ(small, "ARMB");
}

}  // namespace

namespace {

// The stored link mode is applied with the watchdog off.
TEST(BoardProbe, CheckPhyAppliesTheStoredMode) {
  // Hides the larger Case of this file within the test.
  struct Case {
    const char* stored;  // APPDB_LINKB_STATUS, nullptr: missing
    const char* line;
  } cases[] = {
      {nullptr, "GW_CheckPHY() >>> Configuration: AutoNego"},
      {"4", "GW_CheckPHY() >>> Configuration: Manual/100Mbps/HALF"},
      {"2", "GW_CheckPHY() >>> Configuration: Manual/10Mbps/FULL"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "missing");
    // Each case's watchdog outlives its board root here: it only reports.
    testing_board::BoardRoot board(std::map<std::string, std::string>{{"watchdog_reset", "0"}});
    config_testing::forget();
    // The set-up's output is captured and dropped, so that the first line of the second capture
    // comes from GW_CheckPHY.
    testing::internal::CaptureStdout();
    ConfigParamInit();
    SLTG_InitGpio();
    SLTG_InitBoardLines();
    testing::internal::GetCapturedStdout();
    // Stored after ConfigParamInit and before the call under test. For a null entry nothing is
    // written, and the missing parameter must lead to AutoNego.
    if (c.stored) ConfigSetParam("APPDB_LINKB_STATUS", c.stored);
    testing::internal::CaptureStdout();
    GW_CheckPHY();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // at() throws when nothing was printed, which fails the test instead of reading beyond an
    // empty vector.
    EXPECT_EQ(lines_of(out).at(0), c.line) << out;
    std::vector<unsigned long> wdt;
    // The log also holds the set-up's other GPIO requests, so only the watchdog range is kept.
    // Exactly one off followed by one on must remain.
    for (auto& e : sim::gpio_log())
      if (e.req >= GPIO_WDT_LEVEL0 && e.req <= GPIO_WDT_ON) wdt.push_back(e.req);
    EXPECT_EQ(wdt, (std::vector<unsigned long>{GPIO_WDT_OFF, GPIO_WDT_ON}));
    // Off must not outlast the call: ProcessDAXL pulses the watchdog only while this flag is
    // non-zero.
    EXPECT_EQ(g_bWatchdog.load(), 1);
  }
}

}  // namespace

// Start-up clears the ports' T.38 thread handles and voice-leg records, the
// DSP code texts and the fax ECM option with the identity texts.
TEST(BoardProbe, GlobalsClearedAtStart) {
  testing_board::BoardRoot board;
  // Each value planted from here on must differ from its start value, or its check below would
  // pass without any reset.
  std::strcpy(g_ascMSPCode, "MSP_1");
  std::strcpy(g_ascSPUCode, "SPU_1");
  std::strcpy(g_ascT38Code, "T38_1");
  std::strcpy(sysupstring, "2026-12-26");
  // Just a number with no thread behind it; the reset is expected to overwrite the handle.
  pstT38Thread[7] = static_cast<pthread_t>(1234);
  g_info_voice_channel[3].dwIpAddr = 0x0A000001;
  g_info_voice_channel[3].oIndex = 2;
  g_FaxEcmMode = 1;
  // One of each module: the base, the voice path, the lines, the console
  // and its io library, the core.
  g_usNationCode = 0x82FF;
  g_dwCallID[2] = 0x01020304;
  g_uiConId[5] = 5;
  pxHandset[2].oLineState = OFFHOOK_STATE;
  g_SLTGRingCadences[1].ucPairs = 9;
  g_CRTest = 1;
  g_InMntMode = 1;
  g_bSetCallID = 1;
  // Zero is the planted value here because the start value is 255.
  g_bConnect = 0;
  GW_SetGlobalVar();
  // Start values are not all zero: this code returns to 0x1FFF, the connection id to -1 and
  // g_bConnect to 255.
  EXPECT_EQ(g_usNationCode, 0x1FFF);
  EXPECT_EQ(g_dwCallID[2], 0u);
  EXPECT_EQ(g_uiConId[5], -1);
  EXPECT_EQ(pxHandset[2].oLineState, ONHOOK_STATE);
  // Compared with the load table instead of a literal, so the check follows the table when its
  // cadences change.
  EXPECT_EQ(g_SLTGRingCadences[1].ucPairs, kSLTGLoadCadences[1].ucPairs);
  EXPECT_EQ(g_CRTest, 0);
  EXPECT_EQ(g_InMntMode.load(), 0);
  EXPECT_EQ(g_bSetCallID, 0);
  EXPECT_EQ(g_bConnect, 255);
  EXPECT_STREQ(g_ascMSPCode, "");
  EXPECT_STREQ(g_ascSPUCode, "");
  EXPECT_STREQ(g_ascT38Code, "");
  EXPECT_STREQ(sysupstring, "");
  EXPECT_EQ(pstT38Thread[7], pthread_t{});
  EXPECT_EQ(g_info_voice_channel[3].dwIpAddr, 0u);
  EXPECT_EQ(g_info_voice_channel[3].oIndex, 0);
  EXPECT_EQ(g_FaxEcmMode, 0);
}
