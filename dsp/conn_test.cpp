// Device bring-up, connection creation, destruction, enabling, the setters
// and pass-through, through the library's operations against the simulated
// media processor's log: the commands each call sends, in order, with
// their words, and what the library's records keep afterwards.
#include <atomic>
#include <cstring>
#include <functional>

#include "dsp/testing/collected.h"
#include "dsp/testing/conn_fixture.h"
#include "dsp/ut_osw.h"
#include "dsp/vmc_event.h"
#include "dsp/vmp_defaults.h"

namespace {

using dsp_testing::b2;
using dsp_testing::params;

// Copy of one completion. The bytes are copied out because the record is read later by the test
// body, after the callback has returned.
struct Done {
  uint32_t id;
  int32_t status;
  std::vector<uint8_t> data;
};
dsp_testing::Collected<Done> g_done;
// Completion callback given to requests that are not waited for. A null data pointer leaves the
// byte vector empty; tests call g_done.wait() before reading what was pushed here.
void on_done(uint32_t id, uint8_t, int32_t status, void* data, uint32_t len, uint32_t) {
  Done d{id, status, {}};
  if (data) d.data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
  g_done.push(std::move(d));
}

class Conn : public dsp_testing::ConnTest {
 protected:
  void SetUp() override {
    // g_done outlives each test, so a completion left from an earlier one would satisfy wait(1) at
    // once and be read as this test's result.
    g_done.clear();
    ConnTest::SetUp();
  }
  // Bring-up, connection 4 on timeslot 4 with its IP header, log cleared.
  void ready(uint32_t id = 4) {
    // ASSERT_EQ in a helper returns only from the helper: if the header is refused, the test body
    // still runs, with the log not cleared.
    bring_up();
    create(id, static_cast<uint16_t>(id));
    // Addresses and ports are in network byte order in a little-endian integer: 0x0501000A goes
    // out as the bytes 10, 0, 1, 5 and the port 0x421F as 0x1F, 0x42. The first address and port
    // are the far end's, the second pair our own.
    VmpConnIpParams ip{0x01000010, 0x50C3, 0x0501000A, 0x421F};
    ASSERT_EQ(VMP_SetConnIpParams(id, &ip, nullptr), 0);
    sim::mp_log_clear();
  }
  // The voice-path modes (w4) of the 0x8000 commands received, in order.
  std::vector<uint16_t> vopena_modes() {
    // In these tests mode 0 closes the voice path, 1 opens it and 10 opens it for a TDM-side
    // participant, so {0, 1} reads as closed, then reopened.
    std::vector<uint16_t> m;
    for (auto& r : cmds())
      if (r.fcode == 0x8000) m.push_back(r.w(4));
    return m;
  }
};

// The requests that move between the device channel's queue and a
// connection's (creation, destruction, loopback) run under the thread
// sanitizer too.
using ConnConcurrency = Conn;

// The order matters: the creation test compares it with the log command by command, and its table
// of lengths and words follows the same order.
const std::vector<uint16_t> kVoipSetup = {0x8001, 0x8000, 0x8090, 0x8005, 0x805B, 0x8002, 0x8092};

TEST_F(Conn, DeviceBringUpSendsTdmEthernetHeaderAndAddress) {
  // Static so that the hook, a lambda without captures, can read a value the test changes between
  // calls.
  static uint16_t vlan;
  // With 0xFFFF the Ethernet header goes out without a VLAN tag. Later 100 with priority 5 gives
  // the tag word 5 << 13 | 100 = 0xA064, sent as b2(0xA0, 0x64) after b2(0x81, 0x00).
  vlan = 0xFFFF;
  VMC_SetVlanHook([](uint16_t* v, uint8_t* p) {
    *v = vlan;
    *p = 5;
  });
  VmpTdmParams t{};
  t.usBusMode = 1;
  t.ucBusCount = 1;
  // The eight flags become the high byte of the first word: the first and last set give 0x81, and
  // 255 fills the low byte, hence 0x81FF.
  t.astBus[0] = {0, {1, 0, 0, 0, 0, 0, 0, 1}, 255, 1, 0, 0x0401, 7, {}};
  ASSERT_EQ(VMP_SetTDMParams(0, &t, nullptr), 0);
  VmpDeviceIpInfo early{1, 0, {kDevIp}, 1, 2};
  EXPECT_EQ(VMP_SetDeviceIPAddr(0, &early, nullptr), -68014) << "no address before the device's Ethernet header";
  ASSERT_EQ(VMP_SetEthMac(0, 1, kSrc, kDst, nullptr), 0);
  vlan = 100;
  ASSERT_EQ(VMP_SetEthMac(0, 1, kSrc, kDst, nullptr), 0);
  VmpDeviceIpInfo ip{1, 0, {kDevIp, 0}, 1, 2};
  ASSERT_EQ(VMP_SetDeviceIPAddr(0, &ip, nullptr), 0);
  ip.auiIp[0] = 0x0301000A;
  ASSERT_EQ(VMP_SetDeviceIPAddr(0, &ip, nullptr), 0);
  auto c = cmds();
  const std::vector<uint16_t> macs = {1, b2(0x00, 0x1a), b2(0x1b, 0x1c), b2(0x1d, 0x1e),
                                      b2(0x02, 0xda), b2(0x00, 0x00), b2(0x01, 0x01)};
  // Appends the part that differs to a copy of the seven words both Ethernet headers share.
  // Lengths are 8 bytes plus 2 for each word: untagged 8 words make 24, tagged 10 words make 28.
  auto with = [&](std::vector<uint16_t> tail) {
    auto w = macs;
    w.insert(w.end(), tail.begin(), tail.end());
    return w;
  };
  struct Want {
    uint16_t fcode;
    uint8_t len;
    std::vector<uint16_t> words;
  } want[] = {
      {0x0417, 10, {1}},
      {0x0405, 10, {1}},
      {0x0407, 16, {0x81FF, 0x4801, 7, 0}},
      {0x0100, 24, with({b2(0x08, 0x00)})},
      {0x0100, 28, with({b2(0x81, 0x00), b2(0xA0, 0x64), b2(0x08, 0x00)})},
      {0x0302, 10, {0x0201}},
      {0x0303, 12, {b2(10, 0), b2(1, 2)}},
      {0x0303, 12, {b2(10, 0), b2(1, 3)}},  // the second address skips 0x0302
  };
  // The refused address request sent nothing.
  ASSERT_EQ(c.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    EXPECT_EQ(c[i].cls, 6) << i;
    EXPECT_EQ(c[i].fcode, want[i].fcode) << i;
    EXPECT_EQ(c[i].length, want[i].len) << i;
    EXPECT_EQ(params(c[i]), want[i].words) << i;
  }
  EXPECT_EQ(dev_->ulEthHdrSet, 1u);
  EXPECT_EQ(dev_->ulIpMode, 1u);
  EXPECT_EQ(dev_->ulAddrMode, 2u);
  // The record holds the latest address exactly as the caller passed it, though the command
  // carried it as the words b2(10, 0), b2(1, 3).
  EXPECT_EQ(dev_->ulIpAddr, 0x0301000Au);
  EXPECT_TRUE(sim::mp_state().ip_service);
}

TEST_F(Conn, TdmBusesAreSentInOrderAndBadRecordsSendNothing) {
  VmpTdmParams t{};
  t.usBusMode = 4;
  t.ucBusCount = 4;
  // With no flags set, the first word of each 0x0407 is just 10 + i, so the simulator's bus list
  // shows both which bus arrived and in what order.
  for (uint8_t i = 0; i < 4; i++) t.astBus[i] = {i, {}, static_cast<uint16_t>(10 + i), 0, 0, 0, 0, {}};
  ASSERT_EQ(VMP_SetTDMParams(0, &t, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x0417, 0x0405, 0x0407, 0x0407, 0x0407, 0x0407}));
  auto buses = sim::mp_state().tdm_buses;
  ASSERT_EQ(buses.size(), 4u);
  for (uint16_t i = 0; i < 4; i++) EXPECT_EQ(buses[i][0], 10 + i);
  sim::mp_log_clear();
  // Mode 2 with three buses is refused as a whole: not even the leading 0x0417 goes out, so the
  // processor is never left with half a configuration.
  t.usBusMode = 2;
  t.ucBusCount = 3;
  EXPECT_EQ(VMP_SetTDMParams(0, &t, nullptr), -68004);
  EXPECT_TRUE(cmds().empty());
  EXPECT_EQ(VMP_SetTDMParams(0, nullptr, nullptr), -68004);
  EXPECT_EQ(VMP_SetTDMParams(5, &t, nullptr), -68001);
}

TEST_F(ConnConcurrency, FirstConnectionTurnsOnMultiCommandsAndSpuThenSetsUpTheChannel) {
  bring_up();
  create(4, 4);
  create(5, 5);
  create(6, 6, VMC_CONN_FOIP);
  auto c = cmds();
  // The device-wide commands 0x010A and 0x0013 appear only ahead of the first connection. The log
  // then holds 3 + 7 commands for connection 4, 1 + 7 for 5 and 3 for 6, which is where the fixed
  // indexes below come from: set-up at 3 to 9, FoIP at 18 to 20.
  std::vector<uint16_t> first = {0x010A, 0x0013, 0x0010};
  first.insert(first.end(), kVoipSetup.begin(), kVoipSetup.end());
  std::vector<uint16_t> second = {0x0010};
  second.insert(second.end(), kVoipSetup.begin(), kVoipSetup.end());
  std::vector<uint16_t> want = first;
  want.insert(want.end(), second.begin(), second.end());
  want.insert(want.end(), {0x0010, 0x8003, 0x8026});
  EXPECT_EQ(fcodes(), want);
  ASSERT_EQ(c.size(), want.size());
  EXPECT_EQ(params(c[0]), (std::vector<uint16_t>{1})) << "enable multi-commands";
  EXPECT_EQ(params(c[1]), (std::vector<uint16_t>{4}));
  EXPECT_EQ(params(c[2]), (std::vector<uint16_t>{2, 4})) << "VoIP on timeslot 4";
  // The set-up: seven commands in one message, the default words.
  struct Want {
    uint8_t len;
    std::vector<uint16_t> words;
  } setup[] = {
      {14, {0x1439, 0x7C00, 4}},
      {22, {1, b2(0x80, 0x00), 0, 0, 0, b2(0x12, 0x34), b2(0x56, 0x78)}},
      {20, {0, 200, 0, 10000, 0, 500}},
      {12, {0, 0}},
      {10, {0x0001}},
      {10, {0x0030}},
      {10, {0}},
  };
  for (size_t i = 0; i < 7; i++) {
    EXPECT_EQ(c[3 + i].length, setup[i].len) << i;
    EXPECT_EQ(params(c[3 + i]), setup[i].words) << i;
    // The seven commands share one message, so the index on the first stands for the whole message
    // and the rest carry 0.
    EXPECT_EQ(c[3 + i].index, i == 0 ? 1 : 0) << "only the first command carries the index";
  }
  EXPECT_EQ(params(c[18]), (std::vector<uint16_t>{7, 6})) << "FoIP on timeslot 6";
  EXPECT_EQ(params(c[19]), (std::vector<uint16_t>{0x2300, 0x00FF, 0}));
  EXPECT_EQ(params(c[20]), (std::vector<uint16_t>{10}));
  // One frame for each set-up, on the new channel.
  auto log = sim::mp_log();
  // Counts received frames holding exactly seven records. The two VoIP connections give one each;
  // the FoIP set-up has only two commands and does not count.
  size_t setups = 0;
  for (auto& f : log)
    if (f.rx && f.recs.size() == 7) {
      setups++;
      EXPECT_NE(f.channel, 0xFFFF);
    }
  EXPECT_EQ(setups, 2u);
  EXPECT_EQ(sim::mp_state().violations, 0) << "no multi-command message before 0x010A";
  // The library's records.
  EXPECT_EQ(dev_->ucSpuState, 1);
  ASSERT_NE(conn(4), nullptr);
  EXPECT_EQ(conn(4)->usMspChnl, 0);
  EXPECT_EQ(conn(5)->usMspChnl, 1);
  EXPECT_EQ(voip(4)->stVopena.uVoiceOperation, 1u);
  EXPECT_EQ(voip(4)->stVceOpt.ucAuLaw, 1);
  EXPECT_EQ(sim::mp_state().channels.size(), 3u);
}

TEST_F(ConnConcurrency, RefusedSpuFeatureStillCreatesAndFailedCreateLeavesNothing) {
  bring_up();
  // The refusal of 0x0013 is only remembered in ucSpuState; the creation goes on and still
  // succeeds.
  sim::mp_refuse(0x0013, 0x0042);
  create(4, 4);
  EXPECT_EQ(dev_->ucSpuState, 2);
  EXPECT_NE(conn(4), nullptr);
  sim::mp_refuse(0x0010, 0x0006);
  VmpRequestInfo info{77, on_done};
  EXPECT_EQ(VMP_CreateConnection(0, 5, 2, 5, 0, &info, nullptr), VMP_ERR_PENDING);
  // The request returned pending, so the records may be checked only after the callback. The
  // status is the processor's code negated: 0x0006 arrives as -6.
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, -6);
  EXPECT_EQ(conn(5), nullptr);
  EXPECT_EQ(VMP_CreateConnection(0, 4, 2, 4, 0, nullptr, nullptr), -68002) << "the id exists";
  EXPECT_EQ(VMP_CreateConnection(0, 6, 2, 6, 2, nullptr, nullptr), -68004) << "A-law/mu-law selector";
  EXPECT_EQ(VMP_CreateConnection(3, 6, 2, 6, 0, nullptr, nullptr), -68001);
}

TEST_F(Conn, IpHeaderTowardsTheRelayTakesTheDscp) {
  VmpConnIpParams ip{0x01000010, 0x50C3, 0x0501000A, 0x421F};
  // Before the device's IP service: refused, nothing sent.
  VmpTdmParams t{1, 1, 0, {}};
  // The device is configured here by hand, TDM only, because bring_up() would also start the IP
  // service whose absence is being tested.
  t.astBus[0].usT = 255;
  ASSERT_EQ(VMP_SetTDMParams(0, &t, nullptr), 0);
  create(4, 4);
  sim::mp_log_clear();
  EXPECT_EQ(VMP_SetConnIpParams(4, &ip, nullptr), -68014);
  EXPECT_TRUE(cmds().empty());
  EXPECT_EQ(conn(4)->bIpHdrSet, 0u);

  ASSERT_EQ(VMP_SetEthMac(0, 1, kSrc, kDst, nullptr), 0);
  VmpDeviceIpInfo dip{1, 0, {kDevIp}, 1, 2};
  ASSERT_EQ(VMP_SetDeviceIPAddr(0, &dip, nullptr), 0);
  sim::mp_log_clear();
  // The DSCP fills the upper six bits of the type-of-service byte: 46 << 2 = 184 = 0xB8, the
  // second byte of the header and the value kept in ucTos.
  g_ucDSCP = 46;
  ASSERT_EQ(VMP_SetConnIpParams(4, &ip, nullptr), 0);
  ASSERT_EQ(VMP_SetConnIpParams(4, &ip, nullptr), 0) << "a second call sends it again";
  auto c = cmds();
  ASSERT_EQ(c.size(), 2u);
  // After the leading 0x0100 comes an IPv4 and UDP header: time to live 128, protocol 17, then
  // source before destination, the reverse of the order in VmpConnIpParams. Lengths and checksums
  // are sent as zero.
  std::vector<uint16_t> want = {0x0100,         b2(0x45, 0xB8),  0, 0, b2(0x40, 0), b2(128, 17), 0,
                                b2(10, 0),      b2(1, 5),        b2(16, 0),       b2(0, 1),
                                b2(0x1F, 0x42), b2(0xC3, 0x50), 0, 0};
  EXPECT_EQ(c[0].fcode, 0x9000);
  EXPECT_EQ(params(c[0]), want);
  EXPECT_EQ(conn(4)->bIpHdrSet, 1u);
  EXPECT_EQ(voip(4)->stIpHdr.ucTos, 0xB8);
  EXPECT_EQ(sim::mp_state().channels[conn(4)->usMspChnl].last[0x9000], want);
  EXPECT_EQ(VMP_SetConnIpParams(4, nullptr, nullptr), -68004);
  EXPECT_EQ(VMP_SetConnIpParams(9, &ip, nullptr), -68002);
}

TEST_F(ConnConcurrency, DestroySwitchesTheVoicePathOffThenDestroysOnTheDeviceChannel) {
  ready();
  // Read before the destroy, since conn(4) is null afterwards and the number is needed to check
  // the destroy command's word and the channel the first frame used.
  uint16_t msp = conn(4)->usMspChnl;
  create(5, 5);
  ASSERT_EQ(VMP_DisableConnection(5, nullptr), 0);
  sim::mp_log_clear();
  ASSERT_EQ(VMP_DestroyConnection(4, nullptr), 0);
  auto c = cmds();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].fcode, 0x8000);
  EXPECT_EQ(params(c[0]), (std::vector<uint16_t>{0}));
  EXPECT_EQ(c[1].fcode, 0x0011);
  EXPECT_EQ(params(c[1]), (std::vector<uint16_t>{msp}));
  // The voice path is closed on the connection's own channel; the destroy goes out on the device
  // channel, 0xFFFF, and names the connection's channel in its word.
  EXPECT_EQ(frame_channels(), (std::vector<uint16_t>{msp, 0xFFFF}));
  EXPECT_EQ(conn(4), nullptr);
  EXPECT_EQ(sim::mp_state().channels.count(msp), 0u);

  // Voice path already off (disabled connection 5 keeps it on; switch it
  // off by hand): only the destroy.
  voip(5)->stVopena.uVoiceOperation = 0;
  sim::mp_log_clear();
  VmpRequestInfo info{5, on_done};
  EXPECT_EQ(VMP_DestroyConnection(5, &info), VMP_ERR_PENDING);
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x0011}));
  EXPECT_EQ(conn(5), nullptr);
}

TEST_F(ConnConcurrency, RefusedDestroyLeavesTheConnectionUsable) {
  ready();
  sim::mp_refuse(0x0011, 0x0005);
  EXPECT_EQ(VMP_DestroyConnection(4, nullptr), -5);
  ASSERT_NE(conn(4), nullptr);
  EXPECT_EQ(conn(4)->uiState, 0u) << "the state before the destroy is back";
  // A request while a destroy is in progress is refused; after it, taken.
  sim::mp_delay(0x0011, 500, 1);
  VmpRequestInfo info{1, on_done};
  EXPECT_EQ(VMP_DestroyConnection(4, &info), VMP_ERR_PENDING);
  EXPECT_EQ(VMP_SetRtpSsrcHeader(4, 1, nullptr), -68027);
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(conn(4), nullptr);
}

TEST_F(Conn, EnableAndDisableSendVoiceOptionsThenTheVoicePath) {
  bring_up();
  create(4, 4);
  sim::mp_log_clear();
  EXPECT_EQ(VMP_EnableConnection(4, nullptr), -68022) << "IP mode, no IP header yet";
  EXPECT_TRUE(cmds().empty());
  VmpConnIpParams ip{0x01000010, 0x50C3, 0x0501000A, 0x421F};
  ASSERT_EQ(VMP_SetConnIpParams(4, &ip, nullptr), 0);
  sim::mp_log_clear();
  // Voice path on: disabling sends only the options, with B4 set.
  ASSERT_EQ(VMP_DisableConnection(4, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8001}));
  // The high byte is the packet interval, 0x14 = 20. The disable flag is the fourth bit counted
  // from 1, value 0x0008, so 0x1439 is disabled and 0x1431 enabled.
  EXPECT_EQ(params(cmds()[0])[0], 0x1439) << "B4 (disable) was already 1 by default";
  sim::mp_log_clear();
  // Voice path off: enabling sends the options and opens it, mode 1.
  voip(4)->stVopena.uVoiceOperation = 0;
  ASSERT_EQ(VMP_EnableConnection(4, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8001, 0x8000}));
  EXPECT_EQ(params(cmds()[0])[0], 0x1431) << "B4 cleared";
  EXPECT_EQ(vopena_modes(), (std::vector<uint16_t>{1}));
  // A TDM-side participant opens with mode 10 and stays disabled.
  conn(4)->uiPartSide = VMC_PART_TDM;
  voip(4)->stVopena.uVoiceOperation = 0;
  sim::mp_log_clear();
  // The call succeeds and opens the path, yet the options word keeps the disable bit: 0x1439, not
  // the 0x1431 of an ordinary connection.
  ASSERT_EQ(VMP_EnableConnection(4, nullptr), 0);
  EXPECT_EQ(params(cmds()[0])[0], 0x1439);
  EXPECT_EQ(vopena_modes(), (std::vector<uint16_t>{10}));
  // In alternate mode no IP header is needed.
  conn(4)->uiPartSide = VMC_PART_NONE;
  conn(4)->bIpHdrSet = 0;
  dev_->ulIpMode = 2;
  EXPECT_EQ(VMP_EnableConnection(4, nullptr), 0);
  dev_->ulIpMode = 0;
  EXPECT_EQ(VMP_EnableConnection(4, nullptr), -68022) << "neither IP nor alternate mode";
  EXPECT_EQ(VMP_EnableConnection(9, nullptr), -68002);
}

TEST_F(Conn, SetterArgumentsAreCheckedBeforeAnythingIsSent) {
  ready();
  uint8_t rsp[64];
  uint16_t fifo[8] = {10, 0x0200, 0x8026, 0, 3};
  // Sizes in these messages: the second field is the command length rounded up to a multiple of 4,
  // and the fifth is that plus 4. Here 10 becomes 12 and 16.
  GtlMsg pass{kGtlMsgCmd, 12, 0, 0, 16, fifo};
  GtlMsg shortmsg{kGtlMsgCmd, 0, 0, 0, 4, fifo};
  uint32_t n = sizeof rsp;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t want;
  } cases[] = {
      {"interval 25", [] { return VMP_SetPacketInterval(4, 25, nullptr); }, -68004},
      {"interval 5 on codec 0 (20-30)", [] { return VMP_SetPacketInterval(4, 5, nullptr); }, -68004},
      {"interval 40 on codec 0", [] { return VMP_SetPacketInterval(4, 40, nullptr); }, -68004},
      {"interval, no connection", [] { return VMP_SetPacketInterval(9, 20, nullptr); }, -68002},
      {"codec 32", [] { return VMP_SetCodecType(4, 32, nullptr); }, -68004},
      {"codec 3 unsupported", [] { return VMP_SetCodecType(4, 3, nullptr); }, -68004},
      {"payload codec 32", [] { return VMP_SetPayloadType(4, 32, 0, 0, nullptr); }, -68004},
      {"payload direction 3", [] { return VMP_SetPayloadType(4, 0, 0, 3, nullptr); }, -68004},
      {"payload codec 3 unsupported", [] { return VMP_SetPayloadType(4, 3, 0, 0, nullptr); }, -68004},
      {"Ethernet level 2", [&] { return VMP_SetEthMac(4, 2, kSrc, kDst, nullptr); }, -68004},
      {"Ethernet no MAC", [&] { return VMP_SetEthMac(4, 0, nullptr, kDst, nullptr); }, -68005},
      {"address list after single", [] {
         VmpDeviceIpInfo ip{1, 1, {kDevIp}, 1, 2};
         return VMP_SetDeviceIPAddr(0, &ip, nullptr);
       }, -68004},
      {"zero address", [] {
         VmpDeviceIpInfo ip{1, 0, {0, kDevIp}, 1, 2};
         return VMP_SetDeviceIPAddr(0, &ip, nullptr);
       }, -68004},
      {"pass-through 4 bytes", [&] { return VMP_PassThru(4, 0, &shortmsg, nullptr, rsp, &n); }, -68004},
      {"pass-through level 3", [&] { return VMP_PassThru(4, 3, &pass, nullptr, rsp, &n); }, -68004},
      {"pass-through no conference", [&] { return VMP_PassThru(7, 2, &pass, nullptr, rsp, &n); }, -68023},
      {"loopback no second", [] { return VMP_Loopback(4, 9, 5, nullptr); }, -68002},
      {"destroy unknown", [] { return VMP_DestroyConnection(9, nullptr); }, -68002},
  };
  // The log is checked once, after the loop: a case that sent anything before its refusal would
  // show there, though without saying which case it was.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
  EXPECT_TRUE(cmds().empty());
  // Accepted at the limits: 60 ms on codec 4 (ranges 30 and 60), a zero
  // second address in single mode (only the first counts).
  voip(4)->uCurrentCodec = 4;
  EXPECT_EQ(VMP_SetPacketInterval(4, 60, nullptr), 0);
  VmpDeviceIpInfo ip{1, 0, {kDevIp, 0}, 1, 2};
  EXPECT_EQ(VMP_SetDeviceIPAddr(0, &ip, nullptr), 0);
}

TEST_F(Conn, ConnectionEthernetHeaderRestoresTheVoicePathWhateverHappens) {
  ready();
  // Creation leaves the disable flag set even though the voice path is open. Enabling clears it;
  // otherwise the header would go out alone, as at the end of this test.
  ASSERT_EQ(VMP_EnableConnection(4, nullptr), 0);
  sim::mp_log_clear();
  // Level 0 addresses a connection, level 1 the device. The path is closed, the header sent, and
  // the path reopened in mode 1.
  ASSERT_EQ(VMP_SetEthMac(4, 0, kSrc, kDst, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8000, 0x9010, 0x8000}));
  EXPECT_EQ(vopena_modes(), (std::vector<uint16_t>{0, 1}));
  sim::mp_log_clear();
  // Refused header: the voice path is back on and the refusal reported.
  sim::mp_refuse(0x9010, 0x0003);
  // The reopening is sent in spite of the refusal, and the caller gets the header's error, not the
  // success of the reopening that followed it.
  EXPECT_EQ(VMP_SetEthMac(4, 0, kSrc, kDst, nullptr), -3);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8000, 0x9010, 0x8000}));
  EXPECT_EQ(voip(4)->stVopena.uVoiceOperation, 1u);
  sim::mp_log_clear();
  // A disabled connection (B4) gets only the header.
  voip(4)->stVceOpt.ucDisable = 1;
  ASSERT_EQ(VMP_SetEthMac(4, 0, kSrc, kDst, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x9010}));
}

TEST_F(Conn, RefusedPacketIntervalKeepsTheOldOneAndTheVoicePath) {
  ready();
  // Cleared directly in the record so that the change closes and reopens the voice path without an
  // enable adding commands to the log.
  voip(4)->stVceOpt.ucDisable = 0;
  ASSERT_EQ(VMP_SetPacketInterval(4, 30, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8000, 0x8001, 0x8000}));
  EXPECT_EQ(params(cmds()[1])[0] >> 8, 30);
  EXPECT_EQ(voip(4)->stVceOpt.ucPacketInterval, 30);
  sim::mp_log_clear();
  sim::mp_refuse(0x8001, 0x0003);
  // The refused options are still followed by the reopening. The record stays at 30, so later
  // commands built from it do not carry the 20 the processor turned down.
  EXPECT_EQ(VMP_SetPacketInterval(4, 20, nullptr), -3);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8000, 0x8001, 0x8000}));
  EXPECT_EQ(voip(4)->stVceOpt.ucPacketInterval, 30) << "the refused interval is not kept";
  EXPECT_EQ(voip(4)->stVopena.uVoiceOperation, 1u);
  EXPECT_EQ(vopena_modes(), (std::vector<uint16_t>{0, 1}));
}

TEST_F(Conn, CodecChangeReopensTheVoicePathWithTheNewPayloadType) {
  ready();
  // Connection 4 still has its disable flag set here, yet the path is closed and reopened: a codec
  // change goes by uVoiceOperation alone, unlike the Ethernet header, which also looks at the
  // flag.
  ASSERT_EQ(VMP_SetCodecType(4, 8, nullptr), 0);  // codec 8: payload type 8
  auto c = cmds();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].w(4), 0);
  EXPECT_EQ(c[1].w(4), 1);
  // The high byte 0x80 is the first byte of the RTP header, version 2; the low byte is the payload
  // type.
  EXPECT_EQ(c[1].w(5), b2(0x80, 8));
  EXPECT_EQ(voip(4)->uCurrentCodec, 8u);
  sim::mp_log_clear();
  // Refused reopening: the old payload type goes out again.
  sim::mp_refuse(0x8000, 0x0003, 1);
  sim::mp_log_clear();
  voip(4)->stVopena.uVoiceOperation = 1;
  // Codec and payload type both stay at 8, so the record keeps matching what the processor last
  // accepted.
  ASSERT_EQ(VMP_SetCodecType(4, 0, nullptr), -3);
  EXPECT_EQ(voip(4)->stVopena.uRtpHeaderPT, 8u);
  EXPECT_EQ(voip(4)->uCurrentCodec, 8u);
  sim::mp_log_clear();
  // Voice path off: nothing is sent; the next opening carries the type.
  voip(4)->stVopena.uVoiceOperation = 0;
  ASSERT_EQ(VMP_SetCodecType(4, 18, nullptr), 0);
  EXPECT_TRUE(cmds().empty());
  EXPECT_EQ(voip(4)->uCurrentCodec, 18u);
  ASSERT_EQ(VMP_EnableConnection(4, nullptr), 0);
  ASSERT_EQ(vopena_modes(), (std::vector<uint16_t>{1}));
  // Command 0 is the voice options and command 1 the opening, which is the first to carry payload
  // type 18.
  EXPECT_EQ(cmds()[1].w(5), b2(0x80, 18));
}

TEST_F(Conn, PayloadTypeBothDirectionsStopsAtTheFirstRefusal) {
  ready();
  // Direction 2 sends both commands, 0x802B first. The word joins the device's coding number and
  // the payload type: 6 << 8 | 120 = 0x0678.
  ASSERT_EQ(VMP_SetPayloadType(4, 4, 120, 2, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x802B, 0x802D}));
  EXPECT_EQ(params(cmds()[0]), (std::vector<uint16_t>{6 << 8 | 120})) << "device coding of codec 4 is 6";
  EXPECT_EQ(voip(4)->astPayloadType[4], 120u);
  sim::mp_log_clear();
  sim::mp_refuse(0x802B, 0x0003);
  // The table follows 0x802B. Once that is refused, 0x802D is not sent and the entry stays at 120,
  // so the two directions do not drift apart.
  EXPECT_EQ(VMP_SetPayloadType(4, 4, 121, 2, nullptr), -3);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x802B}));
  EXPECT_EQ(voip(4)->astPayloadType[4], 120u);
  sim::mp_log_clear();
  ASSERT_EQ(VMP_SetPayloadType(4, 4, 122, 1, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x802D}));
  EXPECT_EQ(voip(4)->astPayloadType[4], 120u) << "the receive direction alone keeps the table";
}

TEST_F(Conn, PassThroughFollowsWhatTheCallerToldTheProcessor) {
  ready();
  // A voice-options command with interval 40: the record follows, the
  // response comes back to a buffer large enough.
  uint16_t fifo[12] = {14, 0x0200, 0x8001, 0, 40 << 8 | 0x39, 0x7C00, 4, 0, 0, 0};
  GtlMsg m{kGtlMsgCmd, 16, 0, 0, 20, fifo};
  uint8_t rsp[64] = {};
  uint32_t n = sizeof rsp;
  ASSERT_EQ(VMP_PassThru(4, 0, &m, nullptr, rsp, &n), 0);
  EXPECT_EQ(voip(4)->stVceOpt.ucPacketInterval, 40);
  EXPECT_EQ(n, 12u);
  bytes::Reader r(rsp, n);
  // Skips the length word and the word after it; the function code comes third.
  r.skip(4);
  EXPECT_EQ(r.le16(), 0x8001);
  EXPECT_EQ(params(cmds()[0]), (std::vector<uint16_t>{40 << 8 | 0x39, 0x7C00, 4}));
  // Too small a buffer: left as it was.
  uint32_t small = 4;
  uint8_t tiny[4] = {9, 9, 9, 9};
  // A response that does not fit is dropped without failing the request: the call returns 0, and
  // neither the buffer nor the size is changed.
  ASSERT_EQ(VMP_PassThru(4, 0, &m, nullptr, tiny, &small), 0);
  EXPECT_EQ(small, 4u);
  EXPECT_EQ(tiny[0], 9);
  sim::mp_log_clear();
  // An indication completes at once, with nothing to wait for.
  uint16_t ind[6] = {8, 0x0205, 0x9402, 0x1234};
  GtlMsg im{kGtlMsgCmd, 8, 0, 0, 12, ind};
  VmpRequestInfo info{3, on_done};
  // Returns 0 rather than pending although a callback was given. The call does not wait for the
  // processor, so the test must wait for the command to arrive before reading the log.
  EXPECT_EQ(VMP_PassThru(4, 0, &im, &info, nullptr, nullptr), 0);
  ASSERT_TRUE(sim::mp_wait_commands(1, 3000));
  EXPECT_EQ(cmds()[0].type, 5);
  EXPECT_EQ(cmds()[0].w(3), 0) << "w3 cleared";
  EXPECT_FALSE(g_done.wait(1, 200)) << "no callback";
  // The device's address set by pass-through is the device record's.
  uint16_t addr[8] = {12, 0x0600, 0x0303, 0, b2(10, 0), b2(1, 9)};
  GtlMsg am{kGtlMsgCmd, 12, 0, 0, 16, addr};
  ASSERT_EQ(VMP_PassThru(0, 1, &am, nullptr, nullptr, nullptr), 0);
  // The address words b2(10, 0), b2(1, 9) are put back into the record's byte order, giving
  // 0x0901000A; the address mode is left alone.
  EXPECT_EQ(dev_->ulIpAddr, 0x0901000Au);
  EXPECT_EQ(dev_->ulAddrMode, 2u);
  // A conference command other than DTS is refused, param2 set first.
  VmcConf* conf = DMGR_AddConf(dev_, 3, 70);
  ASSERT_NE(conf, nullptr);
  conf->pstDev = dev_;
  conf->usConfNo = 3;
  uint16_t cf[8] = {10, 0x0600, 0x9310, 0, 1};
  GtlMsg cm{kGtlMsgCmd, 12, 5, 0, 16, cf};
  EXPECT_EQ(VMP_PassThru(70, 2, &cm, nullptr, nullptr, nullptr), -68007);
  EXPECT_EQ(cm.param2, 0xFFFF);
  cf[2] = 0x9316;
  sim::mp_log_clear();
  EXPECT_EQ(VMP_PassThru(70, 2, &cm, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(cmds()[0].w(4), 3) << "the conference's processor number";
  DMGR_RemoveConf(dev_, 3);  // conferences outlive their device
}

TEST_F(Conn, SourceAndDestinationTogetherSendTheHeader) {
  ready();
  // ready() has already stored both ends, so they are wiped; otherwise the first setter would find
  // the pair complete and send at once.
  conn(4)->stConnIpUdp = {};
  EXPECT_EQ(VMP_SetConnDestIpUdp(4, 0x01000010, 0x50C3, nullptr), -68019);
  EXPECT_TRUE(cmds().empty());
  // Completes the pair begun by the refused call above, which kept the destination although it
  // returned -68019. An address of 0 stands for the device's own.
  EXPECT_EQ(VMP_SetConnSrcUdp(4, 0x421F, 0, nullptr), 0);
  ASSERT_EQ(fcodes(), (std::vector<uint16_t>{0x9000}));
  auto p = params(cmds()[0]);
  EXPECT_EQ(p[7], b2(10, 0));
  EXPECT_EQ(p[8], b2(1, 2)) << "the device's own address";
  EXPECT_EQ(p[11], b2(0x1F, 0x42));
  EXPECT_EQ(p[12], b2(0xC3, 0x50));
  conn(4)->stConnIpUdp = {};
  // The same in the other order: with no destination stored, the source alone is not enough and
  // has its own error code.
  EXPECT_EQ(VMP_SetConnSrcUdp(4, 0x421F, 0, nullptr), -68020);
}

TEST_F(ConnConcurrency, LoopbackThroughTheHostAndBetweenChannels) {
  ready(4);
  create(5, 5);
  uint16_t a = conn(4)->usMspChnl, b = conn(5)->usMspChnl;
  sim::mp_log_clear();
  // Type 7 sends 0x9201 to each connection, then 0x9200 on the first. Type 5 below needs one
  // command each, naming the other's channel, and type 2 concerns the first connection only, so
  // the second id may be 0.
  ASSERT_EQ(VMP_Loopback(4, 5, 7, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x9201, 0x9201, 0x9200}));
  EXPECT_EQ(frame_channels(), (std::vector<uint16_t>{a, b, a}));
  EXPECT_EQ(params(cmds()[2]), (std::vector<uint16_t>{5})) << "the second connection's timeslot";
  sim::mp_log_clear();
  ASSERT_EQ(VMP_Loopback(4, 5, 5, nullptr), 0);
  EXPECT_EQ(frame_channels(), (std::vector<uint16_t>{a, b}));
  EXPECT_EQ(params(cmds()[0]), (std::vector<uint16_t>{5, b}));
  EXPECT_EQ(params(cmds()[1]), (std::vector<uint16_t>{5, a}));
  sim::mp_log_clear();
  ASSERT_EQ(VMP_Loopback(4, 0, 2, nullptr), 0);
  EXPECT_EQ(params(cmds()[0]), (std::vector<uint16_t>{2}));
  sim::mp_log_clear();
  // The host path wants both voice paths open with the same G.711 coding.
  voip(5)->stVopena.uRtpHeaderPT = 18;
  EXPECT_EQ(VMP_Loopback(4, 5, 7, nullptr), -68014);
  // Payload type 8 is G.711 again, so now only the differing law setting causes the refusal.
  voip(5)->stVopena.uRtpHeaderPT = 8;
  voip(5)->stVceOpt.ucAuLaw = 0;
  EXPECT_EQ(VMP_Loopback(4, 5, 7, nullptr), -68014);
  EXPECT_TRUE(cmds().empty());
  // A refusal on the second connection completes the first request.
  voip(5)->stVceOpt.ucAuLaw = 1;
  sim::mp_refuse(0x9201, 0x0003);  // the first one: on A
  EXPECT_EQ(VMP_Loopback(4, 5, 7, nullptr), -3);
  // Taken with the two ids swapped; it leaves both voice paths recorded as closed.
  EXPECT_EQ(VMP_Loopback(5, 4, 11, nullptr), 0);
  EXPECT_EQ(voip(4)->stVopena.uVoiceOperation, 0u);
  EXPECT_EQ(voip(5)->stVopena.uVoiceOperation, 0u);
}

TEST_F(Conn, ParticipantHoldAndMuteGoToTheDeviceChannel) {
  bring_up();
  // The hold words are not in the order of the struct: {2, 9, 1, 8} goes out as {9, 1, 2, 8}. The
  // mute words keep theirs.
  VmcHoldParams hold{2, 9, 1, 8};
  VmcMuteParams mute{9, 1, 1};
  struct Case {
    VmcReqHandler h;
    void* params;
    uint16_t fcode;
    std::vector<uint16_t> words;
  } cases[] = {
      {VMC_PutParticipantOnHold, VMP_ParamsCopy(&hold, sizeof hold, sizeof hold), 0x9315, {9, 1, 2, 8}},
      {VMC_MutePartId, VMP_ParamsCopy(&mute, sizeof mute, sizeof mute), 0x9314, {9, 1, 1}},
  };
  for (const Case& c : cases) {
    // The processor knows no such participant.
    EXPECT_EQ(VMP_SubmitRequest(&dev_->stDevChnl, VMP_NewRequest(0, 0, c.h, c.params), nullptr), -5);
    auto r = cmds().back();
    EXPECT_EQ(r.fcode, c.fcode);
    EXPECT_EQ(params(r), c.words);
  }
  // The exact match works because bring_up() leaves the log empty and each handler sends a single
  // frame, even when refused.
  EXPECT_EQ(frame_channels(), (std::vector<uint16_t>{0xFFFF, 0xFFFF}));
}

}  // namespace
