// The command builders against the simulated media processor's log: the
// words of the commands whose layout depends on their input, the range
// checks, the multi-command form, and reading caller-built commands back
// into the channel's record.
#include "dsp/mspcmds.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "dsp/testing/conn_fixture.h"
#include "dsp/vmc_hdlr.h"
#include "dsp/vmc_media.h"
#include "dsp/vmp_defaults.h"

namespace {

using dsp_testing::b2;
using dsp_testing::params;

// Drives the command builders and compares what the simulated processor logged, word by word, with
// hand-worked values. The fixture gives each test a VoIP and a FoIP channel whose records are its
// own members, refilled from the defaults, so a test may change them freely. Most tests build a
// command, fetch it with sent_one, which also empties the log for the next one, and check class,
// function code, length or parameters. Builders given a GtlMsg append to it instead of sending,
// and those tests inspect the message itself.
class MspCmds : public dsp_testing::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    voip_ = stVoipDefaultParams_g;
    foip_ = stFoipDefaultParams_g;
    vch_ = channel(3, 30, VMC_CONN_VOIP, &voip_);
    fch_ = channel(4, 40, VMC_CONN_FOIP, &foip_);
    ASSERT_NE(vch_, nullptr);
    ASSERT_NE(fch_, nullptr);
  }
  void TearDown() override {
    // The records are the test's.
    vch_->pvParams = nullptr;
    // Must come before the base TearDown, so that it finds no pointer into voip_ or foip_.
    fch_->pvParams = nullptr;
    ConnTest::TearDown();
  }
  // Registers a channel under number n and connection id; rec stays owned by the caller and has to
  // outlive the channel's use of it.
  VmcChnl* channel(uint16_t n, uint32_t id, uint16_t type, void* rec) {
    VmcChnl t{};
    t.uiConnId = id;
    t.usConnType = type;
    t.pvParams = rec;
    return VMC_InitChannel(dev_, n, &t);
  }
  // The one command sent since the log was cleared.
  sim::MpRecord sent_one() {
    // Waits for the command to reach the log before counting, since a count taken too early could
    // find none.
    EXPECT_TRUE(sim::mp_wait_commands(1, 3000));
    auto c = cmds();
    EXPECT_EQ(c.size(), 1u);
    // Cleared so that the next call counts its own command and not this one as well.
    sim::mp_log_clear();
    // With nothing logged, an empty record lets the caller's expectations fail instead of indexing
    // an empty vector.
    return c.empty() ? sim::MpRecord{} : c[0];
  }
  VmpVoipParams voip_{};
  VmpFoipParams foip_{};
  VmcChnl* vch_ = nullptr;
  VmcChnl* fch_ = nullptr;
};

// Modes 0, 2 and 10 send the mode word alone, even with a CSRC count of 2. Mode 1 adds a 12-byte
// RTP header and 4 bytes per CSRC: 10 + 12 + 4 * 2 = 30 for two. The count also shows in the low
// bits of the first RTP byte, 0x80 becoming 0x82.
TEST_F(MspCmds, VoicePathCommandLengthFollowsModeAndCsrcCount) {
  struct Case {
    uint32_t mode, cc;
    uint8_t len;
    std::vector<uint16_t> words;
  } cases[] = {
      {0, 0, 10, {0}},
      {2, 2, 10, {2}},
      {10, 0, 10, {10}},
      {1, 0, 22, {1, b2(0x80, 0x00), 0, 0, 0, b2(0x12, 0x34), b2(0x56, 0x78)}},
      {1, 1, 26, {1, b2(0x81, 0x00), 0, 0, 0, b2(0x12, 0x34), b2(0x56, 0x78), b2(0xA1, 0xA2), b2(0xA3, 0xA4)}},
      {1, 2, 30,
       {1, b2(0x82, 0x00), 0, 0, 0, b2(0x12, 0x34), b2(0x56, 0x78), b2(0xA1, 0xA2), b2(0xA3, 0xA4), b2(0xB1, 0xB2),
        b2(0xB3, 0xB4)}},
  };
  for (const Case& c : cases) {
    VmpVopena o = voip_.stVopena;
    o.uVoiceOperation = c.mode;
    o.uRtpHeaderCC = c.cc;
    // Both CSRCs are filled in each case, so the shorter commands prove that the count, not the
    // contents, decides what is sent.
    o.auCsrc[0] = 0xA1A2A3A4;
    o.auCsrc[1] = 0xB1B2B3B4;
    ASSERT_EQ(VMC_VoipVopena(vch_, &o), 0);
    sim::MpRecord r = sent_one();
    EXPECT_EQ(r.fcode, 0x8000);
    EXPECT_EQ(r.length, c.len) << "mode " << c.mode << " cc " << c.cc;
    EXPECT_EQ(params(r), c.words) << "mode " << c.mode << " cc " << c.cc;
  }
}

TEST_F(MspCmds, OutOfRangeValuesAreRefusedAndNothingIsSentOrAppended) {
  // The message starts with one valid command, so a refused builder that still wrote something
  // would disturb known contents.
  GtlMsg* m = VMC_AllocMsg(kMspMultiFifo);
  ASSERT_EQ(VMC_VoipDgain(vch_, &voip_.stDgain, m), 0);
  // The struct copy shares the fifo pointer, so the bytes behind it need the separate copy made
  // next.
  GtlMsg before = *m;
  std::vector<uint8_t> fifo(reinterpret_cast<uint8_t*>(m->fifo), reinterpret_cast<uint8_t*>(m->fifo) + 64);
  // Starts from the valid defaults and changes what set changes, so a refusal can be put down to
  // that one field.
  auto vce = [&](auto set) {
    VmpVceOpt o = voip_.stVceOpt;
    set(o);
    return VMC_VoipVceopt(vch_, &o, m);
  };
  auto vop = [&](auto set) {
    VmpVopena o = voip_.stVopena;
    set(o);
    return VMC_VoipVopena(vch_, &o, m);
  };
  VmpTdmParams tdm{};
  tdm.usBusMode = 2;
  tdm.ucBusCount = 1;
  // A zero usT would itself be refused, as the lowest accepted value is 3, and would hide the
  // reason each TDM case is testing.
  tdm.astBus[0].usT = 100;
  // VMC_SelectTdm takes no message, so a case wrongly accepted here would be sent; the later count
  // in sent_one would show it.
  auto sel = [&](auto set) {
    VmpTdmParams t = tdm;
    set(t);
    return VMC_SelectTdm(&dev_->stDevChnl, &t);
  };
  struct Case {
    const char* what;
    std::function<int32_t()> build;
  } cases[] = {
      {"interval 4", [&] { return vce([](VmpVceOpt& o) { o.ucPacketInterval = 4; }); }},
      {"interval 201", [&] { return vce([](VmpVceOpt& o) { o.ucPacketInterval = 201; }); }},
      {"B11 8", [&] { return vce([](VmpVceOpt& o) { o.ucB11 = 8; }); }},
      {"mode 11", [&] { return vop([](VmpVopena& o) { o.uVoiceOperation = 11; }); }},
      {"CC 3", [&] { return vop([](VmpVopena& o) { o.uRtpHeaderCC = 3; }); }},
      {"PT 128", [&] { return vop([](VmpVopena& o) { o.uRtpHeaderPT = 128; }); }},
      {"J4 999", [&] {
         // This label counts from one, so J4 is ausJ[3]; E10, D2 and T3 below are plain indexes.
         VmpJbopt j = voip_.stJbopt;
         j.ausJ[3] = 999;
         return VMC_VoipJbopt(vch_, &j, m);
       }},
      {"gain 61", [&] {
         // The two gain cases put the bad value in different fields, so each field's check is
         // exercised on its own.
         VmpDgain g{61, 0};
         return VMC_VoipDgain(vch_, &g, m);
       }},
      {"gain -141", [&] {
         VmpDgain g{0, -141};
         return VMC_VoipDgain(vch_, &g, m);
       }},
      {"E10 2", [&] {
         VmpEcan e = voip_.stEcan;
         e.aucE[10] = 2;
         return VMC_VoipEchoCancel(vch_, &e, m);
       }},
      {"D2 2", [&] {
         VmpDtmfOpt d = voip_.stDtmfOpt;
         d.aucD[2] = 2;
         return VMC_VoipDtmfOpt(vch_, &d, m);
       }},
      {"T3 2", [&] {
         VmpToneCtrl t = voip_.stToneCtrl;
         t.auT[3] = 2;
         return VMC_SetToneCtrlOptions(vch_, &t, m);
       }},
      {"F10 7", [&] {
         VmpFaxOpt f = voip_.stFaxOpt;
         f.ucF10 = 7;
         return VMC_SetFaxOptions(vch_, &f, m);
       }},
      {"fax level 16", [&] { return VMC_SetFaxLvl(vch_, 16, m); }},
      {"RPPH P4 64", [&] {
         VmpRpph r{{0, 0, 0, 0}, {64, 0, 0, 0, 0}};
         return VMC_VoipRPPH(vch_, &r);
       }},
      {"TDM mode 3", [&] { return sel([](VmpTdmParams& t) { t.usBusMode = 3; }); }},
      {"TDM count above mode", [&] { return sel([](VmpTdmParams& t) { t.ucBusCount = 3; }); }},
      {"TDM bus id 2", [&] { return sel([](VmpTdmParams& t) { t.astBus[0].ucBusId = 2; }); }},
      {"TDM T 2", [&] { return sel([](VmpTdmParams& t) { t.astBus[0].usT = 2; }); }},
      {"TDM T 1024", [&] { return sel([](VmpTdmParams& t) { t.astBus[0].usT = 1024; }); }},
      {"TDM U1 4096", [&] { return sel([](VmpTdmParams& t) { t.astBus[0].usU1 = 4096; }); }},
      {"TDM flag 2", [&] { return sel([](VmpTdmParams& t) { t.astBus[0].aucF[7] = 2; }); }},
      {"11 addresses", [&] {
         // The array really holds eleven entries, so the count, one above the limit of ten, is the
         // sole thing wrong.
         uint32_t ips[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
         return VMC_SetIpAddrList(&dev_->stDevChnl, 11, ips);
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.build(), -68004) << c.what;
  // The byte count, the FIFO length and the first 64 FIFO bytes must all be as they were after the
  // one valid command.
  EXPECT_EQ(m->param1, before.param1);
  EXPECT_EQ(m->fifo_len, before.fifo_len);
  EXPECT_EQ(0, std::memcmp(fifo.data(), m->fifo, fifo.size()));
  VMC_FreeMsg(m);
  // The limits themselves pass, and B4 (disable) has none.
  VmpVceOpt o = voip_.stVceOpt;
  o.ucPacketInterval = 200;
  o.ucDisable = 9;
  EXPECT_EQ(VMC_VoipVceopt(vch_, &o), 0);
  // The interval fills the high byte and the disable value is shifted up by 3: 0xC800 | 0x39 |
  // 0x48 = 0xC879. As sent_one expects exactly one logged command, it also proves that none of the
  // refused calls above sent anything.
  EXPECT_EQ(params(sent_one()), (std::vector<uint16_t>{uint16_t(200 << 8 | 0x39 | 9 << 3), 0x7C00, 4}));
  EXPECT_TRUE(cmds().empty());
}

TEST_F(MspCmds, AppendedCommandsFormOneMessageWhoseFirstCommandCarriesTheIndex) {
  GtlMsg* m = VMC_AllocMsg(kMspMultiFifo);
  // Two different indexes, 7 and later 9, tell whether the first command keeps its early index or
  // follows the channel.
  vch_->ucSeqIndex = 7;
  ASSERT_EQ(VMC_VoipVceopt(vch_, &voip_.stVceOpt, m), 0);
  EXPECT_EQ(VMC_CmdIndex(m), 7);
  vch_->ucSeqIndex = 9;
  ASSERT_EQ(VMC_VoipVopena(vch_, &voip_.stVopena, m), 0);  // mode 1: 22 bytes
  ASSERT_EQ(VMC_SetFaxLvl(vch_, 10, m), 0);
  // Each command is padded to a multiple of 4 in the FIFO while its length byte keeps the true
  // size: 14, 22 and 10 bytes take up 16, 24 and 12.
  EXPECT_EQ(m->param1, 16u + 24u + 12u);
  EXPECT_EQ(m->fifo_len, m->param1);
  // param2 counts the commands in the message.
  EXPECT_EQ(m->param2, 3);
  EXPECT_EQ(m->msg_id, kGtlMsgCmd);
  bytes::Reader r(m->fifo, m->fifo_len);
  EXPECT_EQ(r.u8(), 14);
  // The first command was built under index 7; later appends bring it up to the channel's present
  // 9.
  EXPECT_EQ(r.u8(), 9) << "the channel's current index";
  r.seek(16);
  EXPECT_EQ(r.u8(), 22);
  EXPECT_EQ(r.u8(), 0) << "only the first command carries an index";
  // The third command starts at 16 + 24 = 40, and its function code lies 4 bytes further on.
  r.seek(40);
  EXPECT_EQ(r.le16(), 10);
  r.seek(44);
  EXPECT_EQ(r.le16(), 0x8026);
  EXPECT_TRUE(cmds().empty()) << "appending sends nothing";
  // A message with no room left refuses the command.
  m->param1 = m->fifo_len = kMspMultiFifo - 8;
  // Eight bytes are left and the command needs 10, or 12 with padding. The code differs from the
  // -68004 given for a value out of range.
  EXPECT_EQ(VMC_SetFaxLvl(vch_, 10, m), -68003);
  VMC_FreeMsg(m);
}

TEST_F(MspCmds, EthernetHeaderCarriesTheVlanTagWhenThereIsOne) {
  // Static because a lambda without captures is what converts to a plain function pointer, and
  // such a lambda can still reach statics.
  static uint16_t vlan;
  static uint8_t prio;
  VMC_SetVlanHook([](uint16_t* v, uint8_t* p) {
    *v = vlan;
    *p = prio;
  });
  // The part shared by all cases: the leading 1, then the destination and the source address, two
  // bytes to a word.
  const std::vector<uint16_t> macs = {1,          b2(0x00, 0x1a), b2(0x1b, 0x1c), b2(0x1d, 0x1e),
                                      b2(0x02, 0xda), b2(0x00, 0x00), b2(0x01, 0x01)};
  // The first case has a priority but VLAN 0xFFFF, so no tag may appear and the length stays 24.
  // Priority 7 with VLAN 0x0FFF gives 0xE000 | 0x0FFF = 0xEFFF, the largest VLAN filling its 12
  // bits without touching the priority.
  struct Case {
    uint16_t vlan;
    uint8_t prio;
    VmcChnl* ch;
    uint8_t cls;
    uint16_t fcode;
    uint8_t len;
    std::vector<uint16_t> tail;
  } cases[] = {
      {0xFFFF, 5, &dev_->stDevChnl, 6, 0x0100, 24, {b2(0x08, 0x00)}},
      {100, 5, &dev_->stDevChnl, 6, 0x0100, 28, {b2(0x81, 0x00), b2(0xA0, 0x64), b2(0x08, 0x00)}},
      {100, 5, vch_, 2, 0x9010, 28, {b2(0x81, 0x00), b2(0xA0, 0x64), b2(0x08, 0x00)}},
      {0x0FFF, 7, vch_, 2, 0x9010, 28, {b2(0x81, 0x00), b2(0xEF, 0xFF), b2(0x08, 0x00)}},
  };
  for (const Case& c : cases) {
    // Set before the send, because the builder calls the hook anew for each command.
    vlan = c.vlan;
    prio = c.prio;
    ASSERT_EQ(VMC_SendEthMacAddr(c.ch, kSrc, kDst), 0);
    sim::MpRecord r = sent_one();
    EXPECT_EQ(r.cls, c.cls);
    EXPECT_EQ(r.fcode, c.fcode);
    EXPECT_EQ(r.length, c.len) << "vlan " << c.vlan;
    std::vector<uint16_t> want = macs;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(params(r), want) << "vlan " << c.vlan;
  }
}

TEST_F(MspCmds, IpHeaderTakesTheDscpOnVoipChannelsOnly) {
  // 46 shifted left by 2 is 184, the 0xB8 expected in the ToS byte of VoIP headers.
  g_ucDSCP = 46;
  dev_->ulIpAddr = kDevIp;
  VmcIpUdpInfo info{};
  // Addresses and ports are held in network order, so on a little-endian host the constants read
  // back to front.
  info.uiDestIp = 0x01000010;  // 16.0.0.1
  info.usDestUdp = 0x50C3;     // 50000
  info.usSrcUdp = 0x421F;      // 8002
  info.uiSrcIp = 0x0501000A;   // 10.0.1.5
  // Gives the 15 parameter words of a header from the default record; ToS, addresses and ports are
  // what varies. The fixed ones include version and header length 0x45, TTL 128 and protocol 17,
  // which is UDP.
  auto words = [](uint8_t tos, uint16_t sa, uint16_t sb, uint16_t da, uint16_t db, uint16_t sp, uint16_t dp) {
    return std::vector<uint16_t>{0x0100, b2(0x45, tos), 0, 0, b2(0x40, 0x00), b2(128, 17), 0, sa, sb, da, db, sp, dp,
                                 0, 0};
  };
  ASSERT_EQ(VMC_SetIpHdrChnl(vch_, &info), 0);
  sim::MpRecord r = sent_one();
  EXPECT_EQ(r.fcode, 0x9000);
  EXPECT_EQ(r.length, 38);
  EXPECT_EQ(params(r), words(0xB8, b2(10, 0), b2(1, 5), b2(16, 0), b2(0, 1), b2(0x1F, 0x42), b2(0xC3, 0x50)));
  EXPECT_EQ(voip_.stIpHdr.ucTos, 0xB8) << "the record keeps the TOS sent";

  // The same DSCP of 46 is in force, yet the ToS stays 0, since the builder overwrites it for VoIP
  // alone.
  ASSERT_EQ(VMC_SetIpHdrChnl(fch_, &info), 0);
  EXPECT_EQ(params(sent_one())[1], b2(0x45, 0x00)) << "FoIP sends its own TOS";

  // Without parameters: the device's address and the channel's stored values.
  vch_->stConnIpUdp = {0x02000010, 0x52C3, 0x441F};
  ASSERT_EQ(VMC_SetIpHdrChnl(vch_, nullptr), 0);
  EXPECT_EQ(params(sent_one()), words(0xB8, b2(10, 0), b2(1, 2), b2(16, 0), b2(0, 2), b2(0x1F, 0x44), b2(0xC3, 0x52)));

  // The device channel gets the two addresses and nothing else.
  ASSERT_EQ(VMC_SetIpHdrChnl(&dev_->stDevChnl, &info), 0);
  r = sent_one();
  EXPECT_EQ(r.cls, 6);
  EXPECT_EQ(r.fcode, 0x0300);
  // Seven zero words precede the addresses and four follow, so the device form is as long as the
  // channel form: 8 + 2 * 15 = 38.
  EXPECT_EQ(params(r), (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0, b2(10, 0), b2(1, 5), b2(16, 0), b2(0, 1), 0, 0, 0,
                                              0}));
}

TEST_F(MspCmds, DeviceAndTestPathWords) {
  VmcChnl* d = &dev_->stDevChnl;
  VmpTdmBus bus{};
  bus.ucBusId = 3;
  // The first and last flags set bits 15 and 8, and the low byte of 0x2FF fills the rest: 0x8100 |
  // 0xFF = 0x81FF. The 2 left over from usT goes into the last word beside bus id 3.
  bus.aucF[0] = bus.aucF[7] = 1;
  bus.usT = 0x2FF;
  bus.ucG2 = 1;
  // The low ten bits leave 0x005, the moved pair gives 0xC000 and ucG2 adds 0x0400, together
  // 0xC405.
  bus.usU1 = 0xC05;  // bits 10..11 move to 14..15
  bus.usU2 = 4095;
  uint32_t ips[2] = {kDevIp, 0x0301000A};
  // Builders listed twice show where input changes the command. IP service 3 and 7 are masked to 1
  // and 3, giving 0x0301. Loopback 5 carries its peer, while 9 becomes 0 and drops it. The NTE
  // command grows from 12 to 22 bytes once its fourth argument is not 0.
  struct Case {
    const char* what;
    std::function<int32_t()> build;
    uint8_t len;
    uint16_t fcode;
    std::vector<uint16_t> words;
  } cases[] = {
      {"TDM bus", [&] { return VMC_SetupTdmParam(d, &bus); }, 16, 0x0407, {0x81FF, 0xC405, 4095, 3 << 2 | 2}},
      {"TDM enable", [&] { return VMC_TdmEnableBus(d, 2); }, 10, 0x0405, {2}},
      {"IP service", [&] { return VMC_IpServiceConfig(d, 1, 2); }, 10, 0x0302, {0x0201}},
      {"IP service masked", [&] { return VMC_IpServiceConfig(d, 3, 7); }, 10, 0x0302, {0x0301}},
      {"IP address", [&] { return VMC_SetIpAddr(d, kDevIp); }, 12, 0x0303, {b2(10, 0), b2(1, 2)}},
      {"IP list", [&] { return VMC_SetIpAddrList(d, 2, ips); }, 16, 0x010F,
       {b2(10, 0), b2(1, 2), b2(10, 0), b2(1, 3)}},
      {"ARP", [&] { return VMC_EnableARP(d); }, 10, 0x0105, {1}},
      {"ICMP", [&] { return VMC_EnableICMP(d); }, 10, 0x0304, {0xFF01}},
      {"create", [&] { return VMC_CreateChannel(d, 2, 5); }, 12, 0x0010, {2, 5}},
      {"SPU", [&] { return VMC_SPUFeatureControl(d); }, 10, 0x0013, {4}},
      {"loopback 5", [&] { return VMC_VoIPLoopback(vch_, 5, 4); }, 12, 0x8012, {5, 4}},
      {"loopback 9", [&] { return VMC_VoIPLoopback(vch_, 9, 4); }, 10, 0x8012, {0}},
      {"loopback 3", [&] { return VMC_VoIPLoopback(vch_, 3, 4); }, 10, 0x8012, {3}},
      {"THC mode", [&] { return VMC_ThcModeEnable(vch_); }, 8, 0x9201, {}},
      {"THC redirect", [&] { return VMC_ThcRedirectRx(vch_, 6); }, 10, 0x9200, {6}},
      {"payload 0", [&] { return VMC_PlTypSet(vch_, 6, 18, 0); }, 10, 0x802B, {6 << 8 | 18}},
      {"payload 1", [&] { return VMC_PlTypSet(vch_, 6, 18, 1); }, 10, 0x802D, {6 << 8 | 18}},
      {"NTE short", [&] { return VMC_SendNteCmd(vch_, 0x11112222, 0x33334444, 0, 5, 6); }, 12, 0x801E,
       {0x1111, 0x2222}},
      {"NTE long", [&] { return VMC_SendNteCmd(vch_, 0x11112222, 0x33334444, 7, 5, 6); }, 22, 0x801E,
       {0x1111, 0x2222, 7, 6, 0x3333, 0x4444, 5}},
      {"echo", [&] { return VMC_VoipEchoCancel(vch_, &voip_.stEcan); }, 10, 0x8006, {0x900F}},
      {"fax options", [&] { return VMC_SetFaxOptions(fch_, &foip_.stFaxOpt); }, 14, 0x8003, {0x2300, 0x00FF, 0}},
      {"mute", [&] { return VMC_MuteParticipant(d, 9, 2, 1); }, 14, 0x9314, {9, 2, 1}},
      {"hold", [&] { return VMC_HoldParticipant(d, 9, 2, 2, 8); }, 16, 0x9315, {9, 2, 2, 8}},
      {"destroy part", [&] { return VMC_DestroyPart(d, 9, 2); }, 12, 0x9313, {9, 2}},
  };
  for (const Case& c : cases) {
    // An assertion, because after a failed build there would be no command for sent_one to wait
    // for.
    ASSERT_EQ(c.build(), 0) << c.what;
    sim::MpRecord r = sent_one();
    EXPECT_EQ(r.fcode, c.fcode) << c.what;
    EXPECT_EQ(r.length, c.len) << c.what;
    EXPECT_EQ(params(r), c.words) << c.what;
  }
}

TEST_F(MspCmds, CallerBuiltCommandsAreReadBackIntoTheRecord) {
  // Build from a record of non-default values, read into the defaults.
  VmpVoipParams want = voip_;
  // Each value set here differs from the default, so a field the reader skipped would show up in
  // the comparisons at the end.
  want.stVceOpt.ucPacketInterval = 30;
  want.stVceOpt.ucB1 = 2;
  want.stVceOpt.ucB11 = 3;
  want.stVceOpt.ucB16 = 2;
  want.stVceOpt.ucB19 = 1;
  want.stVopena.uRtpHeaderPT = 18;
  want.stVopena.uRtpHeaderCC = 1;
  want.stVopena.uSSRC = 0xCAFEF00D;
  want.stVopena.auCsrc[0] = 0x01020304;
  want.stJbopt.ausJ[1] = 60;
  want.stDgain = {-6, 4};
  want.stDtmfOpt.aucD[4] = 1;
  want.stEcan.aucE[8] = 1;
  want.stEcan.aucE[10] = 7;
  want.stIpHdr.ucTos = 0xB8;
  want.stIpHdr.usIdent = 0x1234;
  want.stIpHdr.usUdpLen = 0x0A0B;
  // The channel points at want because the IP header builder takes its fields from the channel's
  // record, not from an argument.
  VmcChnl* src = channel(5, 50, VMC_CONN_VOIP, &want);
  GtlMsg* m = VMC_AllocMsg(kMspMultiFifo);
  ASSERT_EQ(VMC_VoipVceopt(src, &want.stVceOpt, m), 0);
  ASSERT_EQ(VMC_VoipVopena(src, &want.stVopena, m), 0);
  ASSERT_EQ(VMC_VoipJbopt(src, &want.stJbopt, m), 0);
  ASSERT_EQ(VMC_VoipDgain(src, &want.stDgain, m), 0);
  ASSERT_EQ(VMC_VoipDtmfOpt(src, &want.stDtmfOpt, m), 0);
  ASSERT_EQ(VMC_VoipEchoCancel(src, &want.stEcan, m), 0);
  // The builder writes the ToS back into the record; 46 << 2 is 0xB8, so want keeps the value set
  // above.
  g_ucDSCP = 46;
  // The IP header command goes alone; its layout is appended by hand.
  ASSERT_EQ(VMC_SetIpHdrChnl(src, nullptr), 0);
  sim::MpRecord ip = sent_one();
  // Writes behind the commands appended so far; 40 is the 38-byte command rounded up to a multiple
  // of 4.
  bytes::Writer w(reinterpret_cast<uint8_t*>(m->fifo) + m->param1, 40);
  // Length 38, then class 2 with type 0, then the function code; the logged words supply the rest.
  w.le16(38).le16(0x0200).le16(0x9000);
  for (uint16_t x : ip.words) w.le16(x);
  // Both lengths move on together, as they do when a builder appends.
  m->param1 = m->fifo_len = m->param1 + 40;
  // The walk uses a copy of the message head, so m reaches VMC_FreeMsg with its own fields
  // unchanged.
  GtlMsg cur = *m;
  // Reads into voip_ through vch_, a different channel from the one that built the commands, so
  // nothing can match by sharing a record.
  for (GtlMsg* c = &cur; c; c = VMC_GetNextMsg(c)) VMC_ExtractVoIPParams(vch_, &voip_, c);
  VMC_FreeMsg(m);
  // want is a local of this test, so the channel must let go of it before the test returns.
  src->pvParams = nullptr;
  // Compares the first 20 bytes and not sizeof, leaving out what follows B19 in the struct.
  EXPECT_EQ(0, std::memcmp(&voip_.stVceOpt, &want.stVceOpt, 20)) << "B0..B19";
  EXPECT_EQ(0, std::memcmp(&voip_.stVopena, &want.stVopena, sizeof want.stVopena));
  EXPECT_EQ(0, std::memcmp(&voip_.stJbopt, &want.stJbopt, sizeof want.stJbopt));
  // -6 travels as the 16 bits 0xFFFA; the cast compares just those, whatever the field holds above
  // them.
  EXPECT_EQ(static_cast<int16_t>(voip_.stDgain.iG0), -6) << "read back as its 16 bits";
  EXPECT_EQ(voip_.stDgain.iG1, 4);
  EXPECT_EQ(0, std::memcmp(&voip_.stDtmfOpt, &want.stDtmfOpt, sizeof want.stDtmfOpt));
  EXPECT_EQ(0, std::memcmp(&voip_.stEcan, &want.stEcan, sizeof want.stEcan));
  EXPECT_EQ(0, std::memcmp(&voip_.stIpHdr, &want.stIpHdr, sizeof want.stIpHdr));
  EXPECT_EQ(vch_->bIpHdrSet, 1u) << "an IP header read back marks the channel";
}

using MspCmdsConcurrency = MspCmds;

// The LLDP agent's thread stores the DSCP (an atomic store) while voice
// channels' IP headers are built: under ThreadSanitizer the builder's read
// of it is no race, and each header carries one whole value.
TEST_F(MspCmdsConcurrency, IpHeaderReadsTheDscpBesideTheLldpAgentsStore) {
  dev_->ulIpAddr = kDevIp;
  VmcIpUdpInfo info{};
  info.uiDestIp = 0x01000010;
  info.usDestUdp = 0x50C3;
  info.usSrcUdp = 0x421F;
  info.uiSrcIp = 0x0501000A;
  std::atomic<bool> stop{false};
  std::thread agent([&stop] {
    // Runs through the 6-bit DSCP values 0 to 63 and wraps, so the value keeps changing while
    // headers are built.
    for (uint8_t d = 0; !stop.load(); d = static_cast<uint8_t>((d + 1) & 0x3F))
      std::atomic_ref<uint8_t>(g_ucDSCP).store(d, std::memory_order_relaxed);
  });
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(VMC_SetIpHdrChnl(vch_, &info), 0);
    // A DSCP shifted left by 2 leaves the two low bits clear; 63, the largest, gives 252 and still
    // fits the byte.
    EXPECT_EQ(voip_.stIpHdr.ucTos & 3, 0) << "the DSCP shifted into the ToS";
  }
  // Has to precede the join, as the agent loops until it sees the flag.
  stop = true;
  agent.join();
}

TEST_F(MspCmds, RefusedDestroySendIsReportedNotSwallowed) {
  // A device the transport never opened: every send is refused.
  VmpDevice ghost{};
  ghost.ulDevId = 9;
  // The device channel inside ghost is set up first, since the destroy commands below are issued
  // on it.
  ASSERT_NE(VMC_InitChannel(&ghost, kVmcDevChannel, nullptr), nullptr);
  EXPECT_NE(VMC_DestroyChannel(&ghost.stDevChnl, 3), 0);
  EXPECT_NE(VMC_DestroyPart(&ghost.stDevChnl, 3, 1), 0);
  EXPECT_NE(VMC_DestroyConf(&ghost.stDevChnl, 1), 0);
  // Closed while ghost still exists, because the channel is a member of that local device.
  VMC_CloseChnl(&ghost.stDevChnl);
}

}  // namespace
