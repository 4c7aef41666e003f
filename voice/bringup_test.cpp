// DSP bring-up against the simulated media processor: the command sequence
// of an 8-port board with its own address, the SPU control word, the
// interface selection; the direct command channel (PHY access through the
// processor's MDIO, a silent processor, indexes of commands in flight,
// version texts, statistics); request tracking and the end of a T.38 switch.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "board/abi/mdio.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/sim/mp.h"
#include "board/sim/phy.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_dspalarm.h"
#include "core/base/gw_initval.h"
#include "dsp/gtl_msg.h"
#include "dsp/testing/guarded.h"
#include "dsp/testing/mp_raw.h"
#include "dsp/ut_avl.h"
#include "dsp/ut_osw.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_api.h"
#include "platform/phy.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/testing/dsp_up.h"
#include "voice/testing/passthru_notes.h"
#include "voice/voice_if.h"
#include "voice/vp_bringup.h"
#include "voice/vp_direct.h"
#include "voice/vp_multicast.h"
#include "voice/vp_ports.h"
#include "voice/vp_request.h"

namespace {

// A command as "fcode: w4 w5 ..." (the parameter words its length holds).
std::string text_of(const sim::MpRecord& r) {
  char b[16];
  std::snprintf(b, sizeof b, "%04x:", r.fcode);
  std::string s = b;
  size_t params = r.length > 8 ? (r.length - 8 + 1) / 2 : 0;
  for (size_t i = 0; i < params; i++) {
    std::snprintf(b, sizeof b, " %04x", r.w(4 + i));
    s += b;
  }
  return s;
}

std::vector<std::string> sent() {
  std::vector<std::string> out;
  for (const auto& r : sim::mp_commands()) out.push_back(text_of(r));
  return out;
}

const uint8_t kOwnMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

class Dsp : public ::testing::Test {
 protected:
  testing_board::BoardRoot board_;
  voice_test::PassThruRowsSaved rows_;
  void SetUp() override {
    sim::mp_reset();
    sim::phy_reset_all();
    g_cMaxChannel = 8;
    g_START_PORT_NO = 0;
    g_cDevID = 2;
    g_dwLocalIpAddr = htonl(0x0A0A0AF8);  // 10.10.10.248
    std::memcpy(g_oMacAddress, kOwnMac, 6);
    g_DualFilterEnabled = 0;
    g_bEcControlEnabled = 1;
    g_bSetVoiSiDetect = 1;
    g_lastLanId = -1;
    std::memset(g_dwMulticastIP, 0, sizeof g_dwMulticastIP);
  }
  void TearDown() override {
    std::memset(g_oMacAddress, 0, sizeof g_oMacAddress);
    voice_test::CloseBringUp();
    sim::phy_reset_all();
  }
  // The library up with the device open and the direct channel's tree,
  // as the bring-up leaves them, without the bring-up's commands.
  void open_device() {
    GlobalInit();
    pstTree_g = UT_CreateAVLTree();
    g_valWaitGtlResp = UT_CreateAVLTree();
    ASSERT_EQ(VMP_Init(), 0);
    ASSERT_EQ(VMP_OpenDevice(0, nullptr), 0);
    VMC_SetGtlReadHook(vp_gtlReadCB);
    sim::mp_log_clear();
  }
};

TEST_F(Dsp, BringUpSendsTheCommandsInOrder) {
  testing::internal::CaptureStdout();
  Vmp_Init_Dev();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("VOIP_SPU_CONTROL : 0x0003, EC_Enabled !!!\n"), std::string::npos) << out;

  std::vector<std::string> want = {
      "0022:",  // SPU code version (direct), read
      "0022:",  // and read again by the check
      "0025:",  // row 75: the code-version texts
      // one TDM bus: mode, bus count, the bus (T = 255)
      "0417: 0001",
      "0405: 0001",
      "0407: 00ff 0000 0000 0000",
  };
  for (int ts = 0; ts < 8; ts++) {  // row 34 per timeslot
    char b[32];
    std::snprintf(b, sizeof b, "0424: %04x 0001", ts);
    want.push_back(b);
  }
  const std::vector<std::string> rest = {
      // the device's Ethernet header: to eth1 (02:da:00:00:01:01) from the
      // gateway's MAC, IPv4, no VLAN
      "0100: 0001 da02 0000 0101 1100 3322 5544 0008",
      "0302: 0201",       // IP service configuration 1 and 2
      "0303: 0a0a f80a",  // the device's address: 10.10.10.248
      "0111: 0000 0001 145e 3213",  // row 21: 01:00:5e:14:13:32
      // interface 0: RTP ports 60000-64095
      "0701: 0001 0000 0000",
      "0706: 0901 0001 0002 0000 ffff 0000 ea60 0000 fa5f 0001 0005 0001 0000",
      // interface 4: own address, ports 8002-8990
      "0701: 0011 0000 0000",
      "0706: 0301 0001 0010 ffff ffff 0a0a 0af8 0a0a 0af8 0002 0900 0000 0000",
      "0706: 0901 0001 0002 0000 ffff 0000 1f42 0000 231e 0001 0005 0001 0000",
      // interface 2: default destination 16, packet destination 3/16
      "0701: 0005 0001 0000",
      "0702: 0010 0000 0000",
      "0703: 0003 0010 0000 0000",
      "0701: 0001 0000 0000",  // back to interface 0
      "9332: 01ff 011f 0004 001c 0014 001c 0008 001c 0018 001c",
      "0111: 0000 0001 005e 0100",  // row 23: 224.0.0.1
      "0013: 0003",            // SPU control word
  };
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(sent(), want);
  EXPECT_STREQ(g_ascMSPCode, "MSP_5_2_13");
  EXPECT_STREQ(g_ascSPUCode, "SPU_5_2_13");
  EXPECT_STREQ(g_ascT38Code, "T38_1_4_0");
  EXPECT_TRUE(IsMulticastIP(htonl(0xE0000001)));
  EXPECT_GE(g_fdIpFilter, 0);
  // PHY access now goes through the processor.
  sim::mp_log_clear();
  EXPECT_EQ(getphyregister(1, MII_CTL), sim::phy_peek(1, MII_CTL));
  ASSERT_EQ(sim::mp_commands().size(), 1u);
  EXPECT_EQ(sim::mp_commands()[0].fcode, 0x9331);
}

// A refused step is traced and the bring-up goes on; a device whose
// Ethernet header was refused gets no address either.
TEST_F(Dsp, RefusedStepsAreTracedAndTheBringUpGoesOn) {
  struct Case {
    uint16_t fcode;
    const char* trace;
    bool addressed;  // 0x0303 sent
  } cases[] = {
      {0x0417, "VMP_SetTdmParams Failed\r\n", true},
      {0x0407, "VMP_SetTdmParams Failed\r\n", true},
      {0x0100, "Error in sending Commands thru VMP_SetEthMac for Device\r\n", false},
      {0x0303, "Error in sending Commands thru VMP_SetDeviceIPAddr for Device\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    if (bVmpInitialized_g) VMP_Close();
    VP_RequestTrackingClose();
    UT_DeleteAVLTree(g_valWaitGtlResp);
    g_valWaitGtlResp = nullptr;
    g_lastLanId = -1;
    sim::mp_reset();
    sim::mp_refuse(c.fcode, sim::kMpBadParam);
    testing::internal::CaptureStdout();
    Vmp_Init_Dev();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.trace), std::string::npos) << out;
    if (c.fcode != 0x0100) {
      EXPECT_EQ(out.find("Error in sending Commands thru VMP_SetEthMac"), std::string::npos);
    }
    std::vector<uint16_t> f;
    for (const auto& r : sim::mp_commands()) f.push_back(r.fcode);
    EXPECT_EQ(std::count(f.begin(), f.end(), 0x0303), c.addressed ? 1 : 0);
    EXPECT_EQ(f.back(), 0x0013) << "the SPU control word still ends the bring-up";
  }
}

TEST_F(Dsp, SpuControlWord) {
  struct Case {
    uint8_t dual, ec, vsd;
    uint16_t want;
  } cases[] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 2}, {0, 1, 1, 3}, {1, 1, 1, 0x1000}, {1, 0, 0, 0x1000}};
  for (const Case& c : cases) {
    g_DualFilterEnabled = c.dual, g_bEcControlEnabled = c.ec, g_bSetVoiSiDetect = c.vsd;
    EXPECT_EQ(Vmp_SpuControlWord(), c.want) << int(c.dual) << int(c.ec) << int(c.vsd);
  }
}

TEST_F(Dsp, InterfaceSelectionIsSentOncePerChange) {
  open_device();
  EXPECT_EQ(vmp_selectNIF(2), 0);
  EXPECT_EQ(vmp_selectNIF(2), 0);
  EXPECT_EQ(vmp_selectNIF(6), -1);
  EXPECT_EQ(g_lastLanId, 2);
  EXPECT_EQ(sent(), (std::vector<std::string>{"0701: 0005 0001 0000"}));
}

// --- the direct command channel ---

TEST_F(Dsp, PhyReadAndWriteThroughTheProcessor) {
  open_device();
  sim::PhyCounters before = sim::phy_counters(2);
  EXPECT_EQ(vmp_readRegMDII(2, MII_ADV), sim::phy_peek(2, MII_ADV));
  EXPECT_EQ(vmp_writeRegMDII(2, MII_ADV, 0x0021), 0);
  EXPECT_EQ(sim::phy_peek(2, MII_ADV), 0x0021);
  EXPECT_EQ(sim::phy_counters(2).writes, before.writes + 1);
  // Address and register are masked to 5 bits; no PHY at 7 reads 0xFFFF.
  EXPECT_EQ(vmp_readRegMDII(7, MII_CTL), 0xFFFF);
  EXPECT_EQ(vmp_readRegMDII(0x22, MII_ADV), sim::phy_peek(2, MII_ADV));
  auto cmds = sim::mp_commands();
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(text_of(cmds[0]), "9331: 0000 0002 0004 0000");
  // Five parameter words and the pad: 20 bytes.
  EXPECT_EQ(cmds[1].length, 20);
  EXPECT_EQ(text_of(cmds[1]), "9330: 0000 0002 0004 0021 0000 0000");
  EXPECT_EQ(text_of(cmds[3]), "9331: 0000 0002 0004 0000");
  for (const auto& c : cmds) EXPECT_NE(c.index, 0) << "direct commands never use index 0";
}

// The one case that waits out the 2000 ms of the direct channel.
TEST_F(Dsp, SilentProcessorReads00FFAfterTheWait) {
  open_device();
  sim::phy_silent(true);
  uint64_t t0 = bsp::mono_ms();
  EXPECT_EQ(vmp_readRegMDII(2, MII_CTL), 0x00FF);
  EXPECT_GE(bsp::mono_ms() - t0, 1990u);
  EXPECT_EQ(VP_PendingWaiters(), 0) << "the waiter is gone";
  sim::phy_silent(false);
  EXPECT_EQ(vmp_readRegMDII(2, MII_ADV), sim::phy_peek(2, MII_ADV)) << "a later command is answered";
}

TEST_F(Dsp, CommandsInFlightAreToldApartByIndex) {
  open_device();
  // The first reply is held back: the second command (same function code)
  // is answered first and each caller gets its own value.
  ASSERT_EQ(vmp_writeRegMDII(1, MII_ADV, 0x0061), 0);
  ASSERT_EQ(vmp_writeRegMDII(2, MII_ADV, 0x01E1), 0);
  sim::mp_log_clear();
  sim::mp_delay(0x9331, 300, 1);
  uint16_t a = 0, b = 0;
  std::thread slow([&] { a = vmp_readRegMDII(1, MII_ADV); });
  ASSERT_TRUE(sim::mp_wait_commands(1, 2000));
  b = vmp_readRegMDII(2, MII_ADV);
  slow.join();
  EXPECT_EQ(a, 0x0061);
  EXPECT_EQ(b, 0x01E1);
  auto cmds = sim::mp_commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_NE(cmds[0].index, cmds[1].index);
}

TEST_F(Dsp, VersionCheck) {
  open_device();
  struct Case {
    const char* text;
    int valid;
  } cases[] = {{"X_5_2_13", 1}, {"MP805_1_1_1", 1}, {"X_5_0_13", 0}, {"X_5_2", 0},
               {"ABC_1_0_2", 0}, {"X__2_3", 0},   {"X_0_2_3", 0}};
  for (const Case& c : cases) {
    board_.write_conf({{"mp_spu_version", c.text}});
    sim::mp_reset();
    char text[128] = {};
    int n = va_veryfySpuCodeVersion(text);
    if (c.valid) {
      EXPECT_EQ(n, static_cast<int>(std::strlen(c.text))) << c.text;
      EXPECT_STREQ(text, c.text);
    } else {
      EXPECT_EQ(n, 0) << c.text;
    }
  }
  // A query that cannot be made (no waiter tree) fails the check.
  UT_AVLTree* t = g_valWaitGtlResp;
  g_valWaitGtlResp = nullptr;
  EXPECT_EQ(vmp_getSpuCodeVersion(nullptr), DIRECT_WAITER_REFUSED);
  EXPECT_EQ(va_veryfySpuCodeVersion(nullptr), 0);
  g_valWaitGtlResp = t;
}

TEST_F(Dsp, FieldsOfAVersionText) {
  struct Case {
    const char* text;
    uint32_t n;
    const char* field;
  } cases[] = {{"X_5_2_13", 0, "5"}, {"X_5_2_13", 2, "13"}, {"X_5_2_13", 3, ""}, {"X__2", 0, ""}, {"", 0, ""}};
  for (const Case& c : cases) {
    char f[16] = "junk";
    EXPECT_EQ(vmp_btVersionDelimiter(c.text, '_', c.n, f, sizeof f), static_cast<int>(std::strlen(c.field)));
    EXPECT_STREQ(f, c.field) << c.text << " " << c.n;
  }
}

// Version texts of a 0x0025 reply: pieces cut to 31 characters, the head
// line not stored, further pieces ignored.
TEST_F(Dsp, VersionTextsAreCut) {
  open_device();
  std::string long_msp(40, 'M');
  board_.write_conf({{"mp_versions", "MP805\r" + long_msp + "\rSPU_9\rT38_2\rEXTRA"}});
  sim::mp_reset();
  EXPECT_EQ(Set_PassThru_Cmd_Device(GET_MSP_VERSION, nullptr), 0);
  EXPECT_EQ(std::string(g_ascMSPCode), std::string(31, 'M'));
  EXPECT_STREQ(g_ascSPUCode, "SPU_9");
  EXPECT_STREQ(g_ascT38Code, "T38_2");
}

TEST_F(Dsp, EthernetStatistics) {
  open_device();
  g_lastLanId = 0;
  uint32_t c[50];
  std::memset(c, 0xEE, sizeof c);
  ASSERT_EQ(vmp_statNIF(0, c, 50), 0);
  EXPECT_GT(c[2], 0u) << "the processor counted what it received";
  EXPECT_EQ(c[9], 0xEEEEEEEEu) << "only the reply's counters are written";
  testing::internal::CaptureStdout();
  EXPECT_EQ(va_StatisticsNIF(0), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("--- ethernet statistics ---"), std::string::npos) << out;
  EXPECT_NE(out.find(" : Received VLAN frames with E-RIF"), std::string::npos) << out;
  UT_AVLTree* t = g_valWaitGtlResp;
  g_valWaitGtlResp = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(va_StatisticsNIF(0), 0);
  out = testing::internal::GetCapturedStdout();
  g_valWaitGtlResp = t;
  EXPECT_NE(out.find("invalid statistics!"), std::string::npos) << out;
}

TEST_F(Dsp, ReplyWordsAndIntervals) {
  uint16_t f[8] = {0x000C, 0x0604, 0x9331, 0, 0x1111, 0x2222};
  uint16_t v = 0;
  EXPECT_EQ(vmp_getRespondedPara(f, 0, &v), 0);
  EXPECT_EQ(v, 0x1111);
  EXPECT_EQ(vmp_getRespondedPara(f, 1, &v), 0);
  EXPECT_EQ(v, 0x2222);
  EXPECT_EQ(vmp_getRespondedPara(f, 2, &v), -1) << "length 12 holds two parameter words";
  EXPECT_EQ(RTC_GetInterval(100, 300, 1000), 200u);
  EXPECT_EQ(RTC_GetInterval(900, 100, 1000), 200u) << "1200 ms measured modulo 1000";
  EXPECT_EQ(vmp_semWaitMS(nullptr, 10), -1);
}

int alarms(uint16_t channel, uint8_t code, uint16_t value) {
  int n = 0;
  for (auto& a : DspAlarm)
    if (a.InUse.load() == 1 && a.Channel == channel && a.Code == code && a.Value == value) n++;
  return n;
}

// Alert messages reach the core's DSP alarm queue as channel 3, code 255,
// and code-version texts the console's texts, in either word order: from
// the firmware (host order) and from the boot ROM's path (network order,
// no length byte). A direct command's round trip afterwards shows the
// receive thread has handled what came before its reply.
TEST_F(Dsp, AlertsAndVersionTextsInEitherWordOrder) {
  struct Case {
    const char* what;
    bool rom;
    uint16_t w4;
    const char* versions;
    const char *msp, *spu, *t38;
  } cases[] = {
      {"host order", false, 0x0042, "MP805|MSP_1_1_1|SPU_1_1_2|T38_1_1_3", "MSP_1_1_1", "SPU_1_1_2", "T38_1_1_3"},
      {"network order", true, 0x0043, "MP805|MSP_2_1_1|SPU_2_1_2|T38_2_1_3", "MSP_2_1_1", "SPU_2_1_2", "T38_2_1_3"},
  };
  open_device();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < kDspAlarms; i++) clearDspAlarm(i);
    board_.write_conf({{"mp_versions", c.versions}});
    sim::mp_reset();
    g_ascMSPCode[0] = g_ascSPUCode[0] = g_ascT38Code[0] = 0;
    ASSERT_EQ(sim::mp_alert_msg(c.w4, c.rom), 0);
    ASSERT_EQ(sim::mp_versions_msg(c.rom), 0);
    char spu[128];
    ASSERT_EQ(vmp_getSpuCodeVersion(spu), 0);
    EXPECT_EQ(alarms(3, 255, c.w4), 1);
    EXPECT_STREQ(g_ascMSPCode, c.msp);
    EXPECT_STREQ(g_ascSPUCode, c.spu);
    EXPECT_STREQ(g_ascT38Code, c.t38);
  }
  for (int i = 0; i < kDspAlarms; i++) clearDspAlarm(i);
}

using dsp_testing::cat;

// A reply command of the given length (its text bytes 'A' on) in slot
// bytes, as a 0x0022 query's reply with index 5 would come.
std::vector<uint8_t> reply_cmd(uint8_t len, size_t slot) {
  std::vector<uint8_t> b(slot, 0);
  bytes::Writer w(b.data(), b.size());
  w.u8(len).u8(5).u8(VMC_TYPE_QRESP).u8(VMC_CLASS_DEV).le16(0x0022).le16(0);
  for (uint8_t ch = 'A'; w.pos() < len && w.pos() < slot; ch++) w.u8(ch);
  return b;
}
std::vector<uint8_t> other_cmd(uint8_t len, size_t slot) {
  std::vector<uint8_t> b(slot, 0);
  bytes::Writer w(b.data(), b.size());
  w.u8(len).u8(0).u8(VMC_TYPE_RESP).u8(VMC_CLASS_DEV).le16(0x0010).le16(0);
  return b;
}

// The hook's walk over a reply message, each message ending where an
// unreadable page begins: a read past it faults.
TEST_F(Dsp, ReplyWalkStaysInsideTheMessage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> fifo;
    uint32_t delivered;  // bytes copied to the waiter; 0: none
  } cases[] = {
      {"a 9-byte reply in 10 bytes", reply_cmd(9, 10), 9},
      {"a 9-byte reply in its footprint", reply_cmd(9, 12), 9},
      {"an 11-byte reply after another command", cat({other_cmd(10, 12), reply_cmd(11, 12), {0, 0, 0, 0}}), 11},
      {"several commands, the reply last", cat({other_cmd(8, 8), other_cmd(12, 12), reply_cmd(10, 10)}), 10},
      {"a zero length", cat({{0, 0, 0, 0}, reply_cmd(10, 12)}), 0},
      {"a length past the end", reply_cmd(200, 12), 0},
      {"a later length past the end", cat({other_cmd(10, 12), reply_cmd(30, 12)}), 0},
  };
  g_valWaitGtlResp = UT_CreateAVLTree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GtlWaiter w{};
    w.sem = UT_SemInit(0);
    w.ucIndex = 5;
    w.ucClass = VMC_CLASS_DEV;
    w.usFcode = 0x0022;
    ASSERT_EQ(UT_AddToAVLTree(g_valWaitGtlResp, 0x0022 | 5 << 16, &w), 0);
    dsp_testing::Guarded g(c.fifo);
    auto size = static_cast<uint32_t>(g.size());
    GtlMsg m{kGtlMsgCmd, static_cast<uint16_t>(size), 0xFFFF, 0, size, g.words()};
    EXPECT_EQ(vp_gtlReadCB(0, &m), c.delivered ? 1 : 0);
    EXPECT_EQ(w.uiReplyLen, c.delivered);
    EXPECT_EQ(UT_SemWait(w.sem, 0), c.delivered ? 0 : -1);
    if (c.delivered) {
      EXPECT_EQ(w.aucReply[8], 'A');
    }
    UT_RemFromAVLTree(g_valWaitGtlResp, 0x0022 | 5 << 16);
    UT_SemDestroy(w.sem);
  }
}

// A reply of odd length from the processor, through the transport and its
// receive thread to the waiting caller.
TEST_F(Dsp, OddLengthReplyReachesItsCaller) {
  open_device();
  sim::mp_drop(0x0022);  // the test answers in the processor's place
  g_msgIndex = 7;
  uint8_t reply[64] = {};
  uint32_t n = 0;
  int rc = -9;
  std::thread caller([&] {
    rc = vmp_sendPassThruRaw(0, VMC_CLASS_DEV, VMC_TYPE_QUERY, kVmcDevChannel, 0x0022, nullptr, 0, reply,
                             sizeof reply, &n);
  });
  ASSERT_TRUE(sim::mp_wait_commands(1, 10000));
  EXPECT_EQ(sim::mp_commands()[0].index, 7);
  ASSERT_EQ(dsp_testing::send_words(mce::kKindCommand, kVmcDevChannel, 7, 9, VMC_CLASS_DEV, VMC_TYPE_QRESP, 0x0022,
                                    {0, 'Q'}),
            0);
  caller.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(n, 9u);
  EXPECT_EQ(reply[8], 'Q');
}

// --- request tracking ---

class Requests : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    GlobalInit();
    pstTree_g = UT_CreateAVLTree();
    std::memset(bAppSwitch, 0, sizeof bAppSwitch);
    for (int i = 0; i < 32; i++) iT38LocalSwitchReqId[i] = iT38RemSwitchReqId[i] = -1;
    std::memset(pstT38Thread, 0, sizeof pstT38Thread);
  }
  void TearDown() override {
    for (auto& t : pstT38Thread)
      if (t) pthread_join(t, nullptr), t = 0;
    VP_RequestTrackingClose();
  }
  uint32_t track(uint32_t conn, uint8_t level) {
    VmpRequestInfo info{};
    InitRequestStruct(&info, CheckResult_PEP, 0);
    ResultNode* n = nullptr;
    AddResNode(&n, conn, level, info.uiReqId, nullptr);
    EXPECT_NE(n, nullptr);
    return info.uiReqId;
  }
  // The T.38 set-up thread writes the TCF word of its fax options row
  // before anything else reaches the DSP; the mark shows it has not run.
  static constexpr uint16_t kNotRun = 0xFFFF;
  static void mark() { PassThru_SetWord(T38_FAXOPT, 4, kNotRun); }
  static bool t38_ran() { return PassThru_GetWord(T38_FAXOPT, 4) != kNotRun; }
  voice_test::PassThruRowsSaved rows_;
};

TEST_F(Requests, IdsAndCallbacks) {
  VmpRequestInfo a{}, b{};
  InitRequestStruct(&a, CheckResult_PEP, 0);
  InitRequestStruct(&b, CheckResult_PEP, 1);
  EXPECT_EQ(a.uiReqId, 1u);
  EXPECT_EQ(b.uiReqId, 2u);
  EXPECT_EQ(a.pfnCompCallback, nullptr) << "synchronous unless the flag is 1";
  EXPECT_EQ(b.pfnCompCallback, &CheckResult_PEP);
}

TEST_F(Requests, CompletionRemovesTheNodeOnce) {
  uint32_t id = track(3, 0);
  EXPECT_EQ(VP_PendingRequests(), 1);
  CheckResult_PEP(3, 0, 0, nullptr, 0, id);
  EXPECT_EQ(VP_PendingRequests(), 0);
  EXPECT_EQ(uiCmdRecvd_g, 1u);
  CheckResult_PEP(3, 0, 0, nullptr, 0, id);  // unknown now: only traced
  CheckResult_PEP(3, 0, 0, nullptr, 0, 999);
  EXPECT_EQ(uiCmdRecvd_g, 1u);
}

TEST_F(Requests, SubmissionOutcomes) {
  struct Case {
    int32_t rc;
    bool async;
    int pending;  // nodes left
  } cases[] = {{0, false, 0}, {-68012, false, 0}, {-68012, true, 1}, {-68002, false, 0}, {-66005, true, 0}};
  for (const Case& c : cases) {
    GlobalInit();
    pstTree_g = UT_CreateAVLTree();
    VmpRequestInfo info{};
    InitRequestStruct(&info, CheckResult_PEP, c.async);
    ResultNode* n = nullptr;
    AddResNode(&n, 1, 0, info.uiReqId, nullptr);
    VP_Submitted(n, 1, 0, c.rc, c.async);
    EXPECT_EQ(VP_PendingRequests(), c.pending) << c.rc << " " << c.async;
  }
}

TEST_F(Requests, T38SwitchEnd) {
  struct Case {
    const char* what;
    int32_t result;
    bool remote;  // the id stands as the remote switch id
    bool started;
  } cases[] = {{"local switch done", 0, false, true},
               {"remote switch done", 0, true, true},
               {"unexpected response", -68013, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int port = 5;
    mark();
    uint32_t id = track(port, 0);
    bAppSwitch[port] = 1;
    (c.remote ? iT38RemSwitchReqId : iT38LocalSwitchReqId)[port] = static_cast<int32_t>(id);
    CheckResult_PEP(port, 0, c.result, nullptr, 0, id);
    if (pstT38Thread[port]) pthread_join(pstT38Thread[port], nullptr), pstT38Thread[port] = 0;
    EXPECT_EQ(t38_ran(), c.started);
    EXPECT_EQ(bAppSwitch[port], c.started ? 0u : 1u);
    int32_t left = (c.remote ? iT38RemSwitchReqId : iT38LocalSwitchReqId)[port];
    EXPECT_EQ(left, c.started ? -1 : static_cast<int32_t>(id));
    // A second completion of the same id finds no node and starts nothing.
    mark();
    CheckResult_PEP(port, 0, 0, nullptr, 0, id);
    if (pstT38Thread[port]) pthread_join(pstT38Thread[port], nullptr), pstT38Thread[port] = 0;
    EXPECT_FALSE(t38_ran());
    bAppSwitch[port] = 0;
    iT38LocalSwitchReqId[port] = iT38RemSwitchReqId[port] = -1;
  }
}

}  // namespace
