// Status reply bytes per model, attribute IEs, LED flash, upgrade order.
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/gw_status.h"
#include "dsp/vmp_country.h"
#include "line/line_tick.h"
#include "line/msgwait.h"
#include "line/ring.h"
#include "voice/vp_ports.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_diffserv.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_reset.h"
#include "core/gw_restart.h"
#include "platform/config.h"
#include "web/web_if.h"

namespace {

// Checks the status reply, attribute, LED flash, cabinet report and upgrade handlers by calling
// them directly and comparing their output bytes, the globals they set and the keys they store.
// The handlers work on process-wide state, so the fixtures put tables, sender and store into a
// known condition before each case. Table-driven cases run their rows in order on that shared
// state, and some rows rely on what an earlier row left. Upgrade cases also start real download
// threads, which are observed through the simulated board's call record.
struct Model {
  const char* name;
  // These three are copied into the globals the status builder reads; devid 2 is expected to give
  // type byte 119, any other 120.
  uint8_t daxl4, max, devid;
  // Index of the first port reported and the number of ports. The 4-port model uses ports 4 to 7
  // although its max is 8.
  int first, n;
};

TEST(Status, BytesPerModel) {
  const Model models[] = {{"DAXL4", 1, 8, 2, 4, 4}, {"DAXL8", 0, 8, 2, 0, 8}, {"DAXL32", 0, 32, 4, 0, 32}};
  const uint8_t mac[6] = {2, 0xda, 0, 0, 0, 2};
  std::memcpy(g_oMacAddress, mac, 6);
  g_dwLocalIpAddr = inet_addr("198.18.0.2");
  ServiceSwitch = 1;
  for (const Model& m : models) {
    SCOPED_TRACE(m.name);
    g_bDaxl4 = m.daxl4;
    g_cMaxChannel = m.max;
    g_cDevID = m.devid;
    uint8_t out[512];
    int len = Status_BuildIEs(out, sizeof out);
    // Five bytes go out per port, the port number and two 16-bit values, so even 32 ports (160
    // bytes) fit the one-byte IE length.
    std::vector<uint8_t> want = {6, 1, static_cast<uint8_t>(m.devid == 2 ? 119 : 120), 23,
                                 static_cast<uint8_t>(5 * m.n)};
    for (int i = 0; i < m.n; i++) {
      // Each port index takes a block of four numbers from 8002 on. Index 4 gives a = 8018 and b =
      // 8020, sent high byte first as 1F 52 and 1F 54, while the reported port number still starts
      // at 1.
      int p = m.first + i, a = 8002 + 4 * p, b = 8004 + 4 * p;
      want.insert(want.end(), {uint8_t(i + 1), uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b)});
    }
    want.insert(want.end(), {24, static_cast<uint8_t>(5 * m.n)});
    for (int i = 0; i < m.n; i++) {
      // IE 24 carries the odd number after each one in IE 23, for index 4 thus 8019 and 8021.
      int p = m.first + i, a = 8003 + 4 * p, b = 8005 + 4 * p;
      want.insert(want.end(), {uint8_t(i + 1), uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b)});
    }
    // The MAC and address set at the top of the case come back here in IEs 1 and 2. IE 8 is the
    // number of usable ports: 4 on the 4-port model, not its g_cMaxChannel of 8.
    want.insert(want.end(), {1, 6, 2, 0xda, 0, 0, 0, 2, 2, 4, 198, 18, 0, 2, 7, 2, 0x15, 0xD4, 8, 1,
                             static_cast<uint8_t>(m.daxl4 ? 4 : m.max), 12, 4, '6', '1', 'G', 'a', 55, 11});
    for (char c : std::string("(26/JAN/16)")) want.push_back(static_cast<uint8_t>(c));
    want.insert(want.end(), {67, 1, 8, 57, 1, 1, 127, 3, 3, 1, 1});
    // A fatal check, because the vector below is built from out + len and a result of -1 would
    // make an invalid range.
    ASSERT_EQ(len, static_cast<int>(want.size()));
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), want);
    int last = m.first + m.n - 1;
    // The port table is kept in network byte order, hence ntohs. It is indexed by the real port,
    // not by the reported number.
    EXPECT_EQ(ntohs(g_wLocalRTPPort[m.first][0]), 8002 + 4 * m.first);
    EXPECT_EQ(ntohs(g_wLocalRTPPort[last][1]), 8004 + 4 * last);
  }
  // Back to the 8-port setting, since these globals outlive the case.
  g_bDaxl4 = 0;
  g_cMaxChannel = 8;
}

// An attribute message from its IE area.
void attrs(const std::vector<uint8_t>& area) {
  // Message code, then the area length high byte first. The handler gets the size of the whole
  // vector, which is the area length + 3 it expects.
  std::vector<uint8_t> m = {7, static_cast<uint8_t>(area.size() >> 8), static_cast<uint8_t>(area.size())};
  m.insert(m.end(), area.begin(), area.end());
  Cmd_SetAttributes(m.data(), static_cast<int>(m.size()));
}

// Each case starts from the state at load for what it reads: the time set
// once after start and the start-time text, the flash time, and the tables
// the IEs write (restored after the case).
class Attributes : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    std::memcpy(tones_, g_sIPKTSToneRingTbl, sizeof tones_);
    std::memcpy(cadences_, g_SLTGRingCadences, sizeof cadences_);
    std::memcpy(types_, SltType, sizeof types_);
    sysupstring[0] = 0;
    g_oIsFirstBootup = 1;
    g_wFlashBounceTime = 0;
  }
  // Only the tables are put back. Scalars such as tmOnHookBnc keep the last value written, also
  // into later cases.
  void TearDown() override {
    std::memcpy(g_sIPKTSToneRingTbl, tones_, sizeof tones_);
    std::memcpy(g_SLTGRingCadences, cadences_, sizeof cadences_);
    std::memcpy(SltType, types_, sizeof types_);
  }
  uint16_t tones_[kToneRecords];
  RingCadence cadences_[4];
  uint8_t types_[4];
};

// Rows share one set of globals and must keep their order: "4 len 0" expects the 9 that row "4"
// stored, and "89 255 keeps" expects the 46 of the row before it.
TEST_F(Attributes, EveryIe) {
  struct Case {
    const char* name;
    std::vector<uint8_t> area;
    void (*check)();
  } cases[] = {
      {"1 len 2", {1, 2, 0xAA, 0xBB}, [] { EXPECT_EQ(SltType[0], 0xAA); EXPECT_EQ(SltType[1], 0xBB); EXPECT_EQ(SltType[2], 0); }},
      {"1 len 3", {1, 3, 1, 2, 3}, [] { EXPECT_EQ(SltType[0], 0); }},
      {"1 len 4", {1, 4, 1, 2, 3, 4}, [] { EXPECT_EQ(SltType[3], 4); }},
      {"2", {2, 1, 7}, [] { EXPECT_EQ(tmFlashBnc, 70); EXPECT_EQ(g_wFlashBounceTime, 70); }},
      {"2 len 0", {2, 0}, [] { EXPECT_EQ(tmFlashBnc, 50); }},
      {"3", {3, 1, 4}, [] { EXPECT_EQ(tmOffHookBnc, 40); }},
      {"4", {4, 1, 9}, [] { EXPECT_EQ(tmOnHookBnc, 9); }},
      {"4 len 0", {4, 0}, [] { EXPECT_EQ(tmOnHookBnc, 9); }},
      {"4 len 2", {4, 2, 1, 1}, [] { EXPECT_EQ(tmOnHookBnc, 10); }},
      {"5 len 20", {5, 20, 100, 1, 1, 4, 0, 0, 0, 0, 0, 0, 50, 0, 3, 3, 3, 3, 0, 0, 0, 0},
       [] {
         // The value holds two ten-byte records: unit, repeat, then on/off pairs. Unit 100 with
         // the pair 1/4 is stored as 10 and 40.
         EXPECT_EQ(g_SLTGRingCadences[0].ausDuration[0], 10);
         EXPECT_EQ(g_SLTGRingCadences[0].ausDuration[1], 40);
         EXPECT_EQ(g_SLTGRingCadences[0].ucPairs, 1);
         EXPECT_EQ(g_SLTGRingCadences[0].ucRepeat, 1);
         EXPECT_EQ(g_SLTGRingCadences[1].ausDuration[0], 3);
         // The second record has two 3/3 pairs before the first zero, so it counts two pairs.
         EXPECT_EQ(g_SLTGRingCadences[1].ucPairs, 2);
         EXPECT_EQ(g_SLTGRingCadences[1].ucRepeat, 0);
       }},
      {"5 len 10 ignored", {5, 10, 100, 1, 9, 9, 0, 0, 0, 0, 0, 0}, [] { EXPECT_EQ(g_SLTGRingCadences[0].ausDuration[0], 10); }},
      {"25", {25, 6, 0, 5, 40, 2, 0, 0},
       [] {
         // The stored level index is not the received byte: 0 is stored as 17, 5 as 15 and 40 as
         // 46.
         EXPECT_EQ(g_sIPKTSToneRingTbl[0], 17);
         EXPECT_EQ(g_sIPKTSToneRingTbl[1], 15);
         EXPECT_EQ(g_sIPKTSToneRingTbl[2], 46);
       }},
      {"27 44", {27, 1, 18, 44, 1, 30}, [] {
         EXPECT_EQ(g_oBaseCodec, 18);
         EXPECT_EQ(g_oBasePacketizaton, 30);
         EXPECT_EQ(g_oCompCodecPacketizaton, 30) << "the compressed codecs' interval of a connect";
       }},
      {"29", {29, 7, 21, 12, 26, 0, 20, 18, 0},
       [] {
         // The value is day, month, two-digit year, a byte that does not show in this text, hour
         // and minute: 21 12 26 0 20 18.
         EXPECT_STREQ(g_hubm_time, "2026 12/21 20:18  ");
         EXPECT_EQ(g_oIsFirstBootup, 0);
         // The start-time text was emptied in SetUp, so finding the month here proves this message
         // wrote it.
         EXPECT_NE(std::string(sysupstring).find("Dec 2026"), std::string::npos);
       }},
      {"40", {40, 2, 1, 8}, [] { EXPECT_EQ(astCountryInfoList_g[0].astToneDefs[70].astSegment[0].usOnTime, 80); }},
      {"47", {47, 2, 30, 12},
       [] {
         EXPECT_EQ(g_oDefaultPCM_HDTMFLevel, 30);
         EXPECT_EQ(g_oDefaultRTP_HDTMFLevel, 12);
         EXPECT_EQ(g_oCurrentGain[31], 34);
         EXPECT_EQ(g_sIPKTSToneRingTbl[49], 30);
         EXPECT_EQ(g_sIPKTSToneRingTbl[80], 30);
         // The new level 30 reaches entries 49 and 80 above, but entry 61 reads 17, so the IE does
         // not set the whole table.
         EXPECT_EQ(g_sIPKTSToneRingTbl[61], 17);
       }},
      {"47 past the level table", {47, 2, 250, 1}, [] { EXPECT_EQ(g_sIPKTSToneRingTbl[65], kToneLevels - 1); }},
      {"71", {71, 4, 4, 0, 0, 40}, [] { EXPECT_EQ(g_o723Packetizaton, 30); EXPECT_EQ(g_o711Packetizaton, 40); }},
      {"89", {89, 1, 46}, [] { EXPECT_EQ(g_ucDSCP, 46); }},
      {"89 255 keeps", {89, 1, 255}, [] { EXPECT_EQ(g_ucDSCP, 46); }},
      {"127", {127, 9, 1, 1, 1, 6, 1, 1, 8, 2, 0x01},
       [] { EXPECT_EQ(g_T38Enable, 1); EXPECT_EQ(g_CabinetCheck, 1); }},
      {"unknown and truncated", {99, 1, 5, 3, 9, 1}, [] { EXPECT_EQ(tmOffHookBnc, 40); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attrs(c.area);
    c.check();
  }
  // IE 25 as long as an IE can be: only the table's 82 entries are written.
  std::vector<uint8_t> big = {25, 255};
  for (int i = 0; i < 255; i++) big.push_back(1);
  attrs(big);
  // Entry 81 is the last one of the table; the byte 1 is stored as 11.
  EXPECT_EQ(g_sIPKTSToneRingTbl[81], 11);
}

// The flash-time entry is a store commit: written only when a time set
// before changes, never for a repeated message.
TEST_F(Attributes, FlashTimeEntryOnlyWhenTheTimeChanges) {
  config_testing::forget();
  ConfigParamInit();
  // Zero stands for no time set yet, which is why the first step below adds no entry.
  g_wFlashBounceTime = 0;
  // Number of log entries so far; a missing counter key counts as 0.
  auto entries = [] {
    char v[100];
    return ConfigGetParam("RESET_CNT", v, sizeof v) == CONFIG_OK ? std::atoi(v) : 0;
  };
  const struct {
    uint8_t value;
    int entries;
  } steps[] = {{7, 0}, {7, 0}, {7, 0}, {8, 1}, {8, 1}, {7, 2}};
  for (const auto& s : steps) {
    attrs({2, 1, s.value});
    EXPECT_EQ(entries(), s.entries) << int(s.value);
  }
  char v[100];
  ASSERT_EQ(ConfigGetParam("RESET_02", v, sizeof v), CONFIG_OK);
  // The second entry belongs to the last step: tmFB is the new time and wFB the one it replaced.
  EXPECT_NE(std::string(v).find("CMD > FB_Time : tmFB=70, wFB=80"), std::string::npos) << v;
}

TEST_F(Attributes, PeerTimeStartsTheNextResetLogEntry) {
  config_testing::forget();
  ConfigParamInit();
  g_oIsFirstBootup = 1;
  // Day 5, month 3, year 16, then 8:30; the entry below starts with 2016 03/05 08:30.
  attrs({29, 7, 5, 3, 16, 5, 8, 30, 0});
  EXPECT_EQ(g_oIsFirstBootup, 0);
  gw_log("after the time");
  char v[100];
  ASSERT_EQ(ConfigGetParam("RESET_01", v, sizeof v), CONFIG_OK);
  // rfind with position 0 matches only at the start of the text, so this is a prefix check.
  EXPECT_EQ(std::string(v).rfind("2016 03/05 08:30  after the time", 0), 0u) << v;
}

TEST(LedFlash, ClearedWhilePortOffHook) {
  g_bDaxl4 = 0;
  g_cMaxChannel = 8;
  std::memset(pxHandset, 0, sizeof pxHandset);  // every port on-hook
  Cmd_Led_Flash(1);
  EXPECT_EQ(CmdLedFlashReq, 1);
  // One port that is not on-hook is enough: the same request value 1 now ends with the flag
  // cleared.
  pxHandset[3].oLineState = 2;
  Cmd_Led_Flash(1);
  EXPECT_EQ(CmdLedFlashReq, 0);
  pxHandset[3].oLineState = 0;
  Cmd_Led_Flash(0);
  EXPECT_EQ(CmdLedFlashReq, 0);
}

TEST(Cabinet, ReportIe) {
  uint8_t out[300];
  // Seven bytes: IE 127 and its length, then sub-IE 7, the value 3 and three characters. The
  // length byte counts the last five.
  EXPECT_EQ(Cabinet_BuildIEs(out, sizeof out, 3, "PSU"), 7);
  const uint8_t want[] = {127, 5, 7, 3, 'P', 'S', 'U'};
  EXPECT_EQ(std::memcmp(out, want, 7), 0);
  // The result would fit the 300-byte buffer, but 2 + 254 = 256 does not fit the one-byte IE
  // length.
  EXPECT_EQ(Cabinet_BuildIEs(out, sizeof out, 254, std::string(254, 'x').c_str()), -1);
  g_CabinetCheck = 0;
  EXPECT_EQ(Send_CabinetCheck_Msg(3, "PSU"), 0);
}

class Upgrade : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    config_testing::forget();
    ConfigParamInit();
    // The peer address is kept in network order while the sender is set in host order. Both must
    // name the same host, or the orders are refused as in RefusedOrders.
    g_dwHUBPIpAddr = inet_addr("198.18.0.1");
    IpktsSetSender(ntohl(inet_addr("198.18.0.1")));
    // The orders' download threads find a download running: the FTP thread
    // ends at once, the TFTP thread's tries open nothing. That thread sleeps
    // on between its tries beyond the case, so the slot stays taken for the
    // rest of the process (no core case needs it free): a try never sends
    // a request.
    g_bDownloading = 1;
  }
  // The marker text tells an absent key from one stored empty.
  static std::string key(const char* name) {
    char v[100];
    return ConfigGetParam(name, v, sizeof v) == CONFIG_OK ? v : "<missing>";
  }
  // The download thread notes its start in the call record.
  static bool downloading(const char* how = "download from") {
    // Polls for up to 200 x 10 ms, as the thread starts on its own time. A check that expects
    // false waits the full two seconds.
    for (int i = 0; i < 200; i++) {
      for (auto& r : sim::records())
        if (r.find(how) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  static void order(const std::string& name, uint8_t method, uint8_t mode) {
    // IE 1 is the server address, 2 the file name, 4 the method (1 TFTP, 2 FTP) and 3 the mode.
    // The name length is one byte, so names must stay below 256 characters.
    std::vector<uint8_t> ie = {1, 4, 198, 18, 0, 1, 2, static_cast<uint8_t>(name.size())};
    ie.insert(ie.end(), name.begin(), name.end());
    ie.insert(ie.end(), {4, 1, method, 3, 1, mode});
    Cmd_Upgrade_FTPSet(ie.data(), static_cast<int>(ie.size()));
  }
};

TEST_F(Upgrade, TftpFixedStoresKeysAndStartsTheThread) {
  order("daxl.rom", 1, 1);
  EXPECT_TRUE(downloading("tftp download from 198.18.0.1 file daxl.rom"));
  config_testing::forget();
  EXPECT_EQ(key("UPGR_SERV"), "198.18.0.1");
  EXPECT_EQ(key("UPGR_FILENAME"), "daxl.rom");
  EXPECT_EQ(key("UPGR_METHOD"), "TFTP");
  EXPECT_EQ(key("UPGR_MODE"), "FIXED");
  EXPECT_EQ(key("UPGRADE"), "YES");
  EXPECT_EQ(key("RESETCOUNT"), "0000");
  // Nothing joins the thread: detached, a failed download that returns to
  // the main loop leaves no ended thread's stack behind.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_np(g_tidDownThread, &attr), 0);  // asleep between its tries
  int state = -1;
  pthread_attr_getdetachstate(&attr, &state);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(state, PTHREAD_CREATE_DETACHED);
}

TEST_F(Upgrade, FtpPassive) {
  order("a", 2, 1);
  EXPECT_EQ(key("UPGR_METHOD"), "FTP");
  // The same mode byte 1 is stored as FIXED for TFTP and as PASV for FTP.
  EXPECT_EQ(key("UPGR_MODE"), "PASV");
  EXPECT_TRUE(downloading("ftp download from 198.18.0.1 passive"));
}

// A download whose thread cannot be made withdraws the order: no pending
// upgrade behind, the order's record kept, the watchdog on.
TEST_F(Upgrade, ADownloadThatCannotStartWithdrawsTheOrder) {
  // Values an order overwrites with YES and 0000 are stored first, so that the checks below can
  // tell a restored key from a missing one.
  ConfigSetParam("UPGRADE", "NO");
  ConfigSetParam("RESETCOUNT", "1a2b");
  ConfigCommit();
  g_bWatchdog = 1;
  order("daxl.rom", 2, 1);
  ASSERT_TRUE(downloading("ftp download from"));
  // The order itself must have installed this callback; the case calls it by hand because the
  // thread did start.
  ASSERT_NE(g_pfnDownloadNotStarted, nullptr);
  g_pfnDownloadNotStarted();  // what a failed thread start calls
  config_testing::forget();
  EXPECT_EQ(key("UPGRADE"), "NO");
  EXPECT_EQ(key("RESETCOUNT"), "1a2b");
  EXPECT_EQ(key("UPGR_FILENAME"), "daxl.rom") << "the order's record stays";
  EXPECT_EQ(g_bWatchdog.load(), 1);
}

TEST_F(Upgrade, RefusedOrders) {
  order(std::string(100, 'f'), 1, 1);  // longer than the store keeps
  // SetUp left no UPGRADE key, so a missing key shows that the order stored nothing.
  EXPECT_EQ(key("UPGRADE"), "<missing>");
  EXPECT_FALSE(downloading());
  // The name is valid this time, so only the sender's address can cause the refusal.
  IpktsSetSender(ntohl(inet_addr("198.18.0.9")));  // not the peer
  order("daxl.rom", 1, 1);
  EXPECT_EQ(key("UPGRADE"), "<missing>");
  EXPECT_FALSE(downloading());
}

}  // namespace
