// Tones, caller ID, conferences and the T.38 switch-over through the
// library's operations against the simulated media processor: the commands
// each call sends, in order and byte-exact, the refusals that send nothing,
// and what the library's records keep afterwards.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "dsp/gtl.h"
#include "dsp/testing/collected.h"
#include "dsp/testing/conn_fixture.h"
#include "dsp/testing/driven_clock.h"
#include "dsp/testing/mp_raw.h"
#include "dsp/ut_list.h"
#include "dsp/ut_osw.h"
#include "dsp/vmc_event.h"
#include "dsp/vmc_media.h"

namespace {

using dsp_testing::b2;
using dsp_testing::params;

struct Done {
  uint32_t id;
  int32_t status;
};
dsp_testing::Collected<Done> g_done;
void on_done(uint32_t id, uint8_t, int32_t status, void*, uint32_t, uint32_t) { g_done.push({id, status}); }
const VmpRequestInfo kAsync{1, on_done};

struct Ev {
  uint32_t code;
  VmpEventData data;
};
dsp_testing::Collected<Ev> g_events;
void on_event(uint32_t code, VmpEventData* d) { g_events.push({code, *d}); }

class Media : public dsp_testing::ConnTest {
 protected:
  void SetUp() override {
    g_done.clear();
    g_events.clear();
    ConnTest::SetUp();
  }
  void TearDown() override {
    // The test's conferences go before the device, with their participants
    // unlinked (a device close frees whatever conference is left).
    for (uint32_t id : {60u, 61u, 62u})
      if (VmcConf* c = DMGR_GetConfById(id)) {
        for (VmcChnl*& p : c->apstPart) {
          if (p) p->pstConf = nullptr;  // its channel closes with the device
          p = nullptr;
        }
        VMC_FreeConf(c);
      }
    for (int i = 0; i < kVmpCountries; i++) astCountryInfoList_g[i] = DMGR_CountryDefaults(i);
    ConnTest::TearDown();
  }
  // Bring-up and connections on their own timeslots, log cleared.
  void ready(std::initializer_list<uint32_t> ids) {
    bring_up();
    for (uint32_t id : ids) create(id, static_cast<uint16_t>(id));
    sim::mp_log_clear();
  }
  sim::MpRecord only(uint16_t fcode) {
    auto c = cmds();
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.empty() ? 0 : c[0].fcode, fcode);
    return c.empty() ? sim::MpRecord{} : c[0];
  }
};

using MediaConcurrency = Media;

// ---- tones ----

TEST_F(Media, ToneStartIsByteExactAndBadDefinitionsSendNothing) {
  ready({4});
  VmpToneDef& t = astCountryInfoList_g[0].astToneDefs[5];
  t = VmpToneDef{};
  t.ucOption1 = 0x11;
  t.usOption2 = 0x2233;
  t.ucOption3 = 0x44;
  t.usOption4 = 0x5566;
  t.ucMode = 2;
  t.ucFlag = 1;
  t.ucRepetition = 0xFF;
  t.ucSegments = 3;
  t.astSegment[0] = {350, 100, 440, 100, 300, 200};
  t.astSegment[1] = {480, 212, 0, 0, 500, 0};
  t.astSegment[2] = {4000, 692, 4000, 692, 1, 2};
  ASSERT_EQ(VMP_StartTone(4, 1, 5, 0, nullptr), 0);
  auto c = only(0x8009);
  EXPECT_EQ(c.cls, 2);
  EXPECT_EQ(c.length, 24 + 3 * 16);
  const std::vector<uint16_t> want = {0xFF0D, 0x11, 0x2233, 0x44, 0x5566, 0, 0, 0,  // direction 1, mode 2, flag 1
                                      350, 100, 440, 100, 300, 200, 0, 0,
                                      480, 212, 0, 0, 500, 0, 0, 0,
                                      4000, 692, 4000, 692, 1, 2, 0, 0};
  EXPECT_EQ(params(c), want);
  EXPECT_EQ(t.ucDirection, 0) << "the table keeps its definition; the request had a copy";

  struct Bad {
    const char* what;
    std::function<void(VmpToneDef&)> edit;
  } bad[] = {
      {"five segments", [](VmpToneDef& d) { d.ucSegments = 5; }},
      {"level 693", [](VmpToneDef& d) { d.astSegment[1].usLevel2 = 693; }},
      {"frequency 4001", [](VmpToneDef& d) { d.astSegment[2].usFreq1 = 4001; }},
      {"mode 4", [](VmpToneDef& d) { d.ucMode = 4; }},
  };
  for (auto& b : bad) {
    SCOPED_TRACE(b.what);
    VmpToneDef keep = t;
    b.edit(t);
    sim::mp_log_clear();
    EXPECT_EQ(VMP_StartTone(4, 0, 5, 0, nullptr), -68004);
    // The queue goes on with the next request.
    EXPECT_EQ(VMP_StopTone(4, 0, nullptr), 0);
    auto s = only(0x8014);
    EXPECT_EQ(params(s), std::vector<uint16_t>{0});
    t = keep;
  }
  // A tone of row 1 without segments is a 24-byte command.
  sim::mp_log_clear();
  ASSERT_EQ(VMP_StartTone(4, 0, 10, 1, nullptr), 0);
  EXPECT_EQ(only(0x8009).length, 24);
  // Refused by the call itself.
  sim::mp_log_clear();
  EXPECT_EQ(VMP_StartTone(4, 0, 84, 0, nullptr), -68004);
  EXPECT_EQ(VMP_StartTone(4, 2, 5, 0, nullptr), -68004);
  EXPECT_EQ(VMP_StartTone(4, 0, 5, 2, nullptr), -68004);
  EXPECT_EQ(VMP_StartTone(9, 0, 5, 0, nullptr), -68002);
  EXPECT_TRUE(cmds().empty());
  // What the processor refuses is the request's status.
  sim::mp_refuse(0x8014, 7);
  EXPECT_EQ(VMP_StopTone(4, 3, nullptr), -7);
}

// ---- caller ID ----

TEST_F(Media, CallerIdSetsUpSendsTheMessageAndCompletesOnTheEvent) {
  ready({4});
  ASSERT_EQ(VMP_StartCallerId(4, "0123", 0, 0, &kAsync), -68012);
  ASSERT_TRUE(sim::mp_wait_commands(2, 3000));
  // The request waits for the complete event; nothing completes before.
  EXPECT_FALSE(g_done.wait(1, 100));
  auto c = cmds();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].fcode, 0x803A);
  EXPECT_EQ(c[0].length, 50);
  const std::vector<uint16_t> items = {
      b2(1, 8),  b2(182, 0),   b2(1, 0x01),  b2(0x2C, 0),  b2(0, 0xB4),                 // item 1
      b2(2, 6),  b2(0xD4, 1),  b2(0, 0),     b2(0x64, 0),                               // item 2
      b2(3, 10), b2(0x08, 0x52), b2(0x0A, 0xBE), b2(0x50, 0), b2(0xD4, 0), b2(0xD4, 0),  // item 3
      b2(4, 10), b2(0x61, 0x64), b2(0x28, 0), b2(0xC8, 0), b2(1, 1), b2(0x2C, 0),     // item 4
  };
  EXPECT_EQ(params(c[0]), items);
  EXPECT_EQ(c[1].fcode, 0x803B);
  EXPECT_EQ(c[1].length, 12);
  EXPECT_EQ(params(c[1]), (std::vector<uint16_t>{b2('0', '1'), b2('2', '3')}));
  ASSERT_EQ(sim::mp_cid_done(conn(4)->usMspChnl, 0), 0);
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, 0);

  // Off-hook kind with an odd message: 0x8039, the flag byte first.
  sim::mp_log_clear();
  g_done.clear();
  ASSERT_EQ(VMP_StartCallerId(4, "abc", 1, 0, &kAsync), -68012);
  ASSERT_TRUE(sim::mp_wait_commands(2, 3000));
  auto g = cmds()[1];
  EXPECT_EQ(g.fcode, 0x8039);
  EXPECT_EQ(g.length, 12);
  EXPECT_EQ(params(g), (std::vector<uint16_t>{b2(0, 'a'), b2('b', 'c')}));
  // Other events do not end it; the complete event does.
  ASSERT_EQ(sim::mp_event(conn(4)->usMspChnl, 0x8010, {1}), 0);
  EXPECT_FALSE(g_done.wait(1, 100));
  ASSERT_EQ(sim::mp_cid_done(conn(4)->usMspChnl, 0), 0);
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, 0);
}

TEST_F(Media, CallerIdRefusalsSendNothing) {
  ready({4});
  EXPECT_EQ(VMP_StartCallerId(4, std::string(256, 'x').c_str(), 0, 0, nullptr), -68004) << "not cut to 255";
  EXPECT_EQ(VMP_StartCallerId(4, nullptr, 0, 0, nullptr), -68004);
  EXPECT_EQ(VMP_StartCallerId(4, "1", 0, 2, nullptr), -68004);
  EXPECT_EQ(VMP_StartCallerId(4, "", 0, 0, nullptr), -68004) << "the builder refuses length 0";
  EXPECT_EQ(VMP_StartCallerId(8, "1", 0, 0, nullptr), -68002);
  EXPECT_TRUE(cmds().empty());
  // A record's length is one byte: 247 message bytes fit; more are
  // refused by the transport, and the request ends with that error.
  EXPECT_NE(VMP_StartCallerId(4, std::string(255, 'y').c_str(), 0, 0, nullptr), 0);
  sim::mp_log_clear();
  ASSERT_EQ(VMP_StartCallerId(4, std::string(247, 'y').c_str(), 0, 0, &kAsync), -68012);
  ASSERT_TRUE(sim::mp_wait_commands(2, 3000));
  EXPECT_EQ(cmds()[1].length, 8 + 247);
  ASSERT_EQ(VMP_StopCallerId(4, &kAsync), -68012);  // queued behind the running one
  ASSERT_EQ(sim::mp_cid_done(conn(4)->usMspChnl, 0), 0);
  ASSERT_TRUE(g_done.wait(2));
  EXPECT_EQ(cmds().back().fcode, 0x803C);
}

// The complete event never comes: the response time-out, 30 s on the
// library's clock from the message's reply, ends the request with -68006;
// a synchronous caller returns then, and the request queued behind it goes.
TEST_F(MediaConcurrency, ACallerIdWithoutItsCompleteEventTimesOut) {
  ready({4});
  dsp_testing::DrivenClock clock;
  std::atomic<int32_t> rc{1};
  std::thread caller([&rc] { rc = VMP_StartCallerId(4, "0123", 0, 0, nullptr); });
  // Its third step (the message's reply handled) awaits the event.
  auto awaits_event = [this] {
    VmcChnl* ch = conn(4);
    UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
    auto* head = static_cast<VmcRequest*>(UT_GetFrontNode(ch->pstReqList));
    bool at3 = head && head->usState == 3;
    UT_SemPost(ch->pstReqListSem);
    return at3;
  };
  for (int i = 0; i < 1000 && !awaits_event(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(awaits_event());
  ASSERT_EQ(VMP_StopTone(4, 0, &kAsync), -68012);  // queued behind it
  clock.advance(29);
  EXPECT_FALSE(g_done.wait(1, 300)) << "ended before its time-out";
  EXPECT_EQ(rc, 1);
  clock.advance(2);
  for (int i = 0; i < 2000 && rc == 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool ended = rc != 1;
  if (!ended) sim::mp_cid_done(conn(4)->usMspChnl, 0);  // else the caller would wait for ever
  caller.join();
  EXPECT_TRUE(ended) << "no time-out";
  EXPECT_EQ(rc, -68006);
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x803A, 0x803B, 0x8014}));
}

TEST_F(Media, CallerIdWithAlertToneSendsItem5) {
  ready({4});
  CountryInfo& row = astCountryInfoList_g[0];
  row.stCallerIdParams.ulAlertTone = 1;
  VmpToneDef& a = row.astToneDefs[25];
  a = VmpToneDef{};
  a.ucMode = 1;
  a.ucFlag = 1;
  a.ucRepetition = 2;
  a.ucOption1 = 0x12;
  a.usOption2 = 0x3456;
  a.ucSegments = 1;
  a.astSegment[0] = {2130, 100, 2750, 100, 80, 0};
  ASSERT_EQ(VMP_StartCallerId(4, "1", 1, 0, &kAsync), -68012);
  ASSERT_TRUE(sim::mp_wait_commands(1, 3000));
  auto c = cmds()[0];
  EXPECT_EQ(c.length, 86);
  auto p = params(c);
  ASSERT_EQ(p.size(), 39u);
  const std::vector<uint16_t> item5 = {b2(5, 34), b2(0x0A, 2), b2(0, 0x12), b2(0x34, 0x56), 0, 0, 0, 0, 0,
                                       b2(0x08, 0x52), b2(0, 100), b2(0x0A, 0xBE), b2(0, 100), b2(0, 80), 0,
                                       0, 0, b2(40, 0)};
  EXPECT_EQ(std::vector<uint16_t>(p.begin() + 21, p.end()), item5);
  ASSERT_EQ(sim::mp_cid_done(conn(4)->usMspChnl, 0), 0);
  ASSERT_TRUE(g_done.wait(1));
}

TEST_F(Media, CallerIdDetectionModesInOrder) {
  ready({4});
  struct Case {
    uint8_t mode;
    std::vector<uint16_t> fcodes, ctl;
  } cases[] = {
      {0, {0x80B1, 0x80AE}, {1}},
      {1, {0x80B1, 0x80AE}, {3}},
      {5, {0x80B1, 0x80B1, 0x80AE}, {1, 3}},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.mode);
    sim::mp_log_clear();
    ASSERT_EQ(VMP_EnableCIDDetection(4, 0, k.mode, nullptr), 0);
    EXPECT_EQ(fcodes(), k.fcodes);
    std::vector<uint16_t> ctl;
    for (auto& r : cmds())
      if (r.fcode == 0x80B1) ctl.push_back(r.w(4));
    EXPECT_EQ(ctl, k.ctl);
    auto set = cmds().back();
    EXPECT_EQ(set.length, 42);
    const std::vector<uint16_t> items = {b2(1, 2), b2(2, 0), b2(2, 6), b2(0, 0), b2(192, 0), b2(96, 0),
                                         b2(3, 4), b2(0, 24), b2(0, 112), b2(4, 2), b2(0, 0),
                                         b2(5, 6), b2(13, 20), b2(60, 0), b2(0, 0), b2(6, 2), b2(k.mode, 0)};
    EXPECT_EQ(params(set), items);
  }
  sim::mp_refuse(0x80B1, 9);
  sim::mp_log_clear();
  EXPECT_EQ(VMP_EnableCIDDetection(4, 0, 5, nullptr), -9);
  EXPECT_EQ(fcodes(), std::vector<uint16_t>{0x80B1}) << "a refusal ends it";
  dev_->ucSpuState = 2;
  EXPECT_EQ(VMP_EnableCIDDetection(4, 0, 1, nullptr), -68029);
}

// ---- conferences ----

TEST_F(Media, ConferenceCreateWithAndWithoutDts) {
  ready({});
  const uint32_t cp[2] = {0, 1};
  ASSERT_EQ(VMP_CreateConference(0, 60, cp, 0, nullptr, nullptr), 0);
  auto c = only(0x9310);
  EXPECT_EQ(params(c), std::vector<uint16_t>{2});
  VmcConf* conf = DMGR_GetConfById(60);
  ASSERT_NE(conf, nullptr);
  EXPECT_EQ(conf->usConfNo, 0);
  EXPECT_EQ(VMP_CreateConference(0, 60, cp, 0, nullptr, nullptr), -68023);
  EXPECT_EQ(VMP_CreateConference(0, 61, nullptr, 0, nullptr, nullptr), -68004);
  EXPECT_EQ(VMP_CreateConference(3, 61, cp, 0, nullptr, nullptr), -68001);
  // DTS flag without parameters: the defaults, the send switch forced on.
  sim::mp_log_clear();
  const uint32_t cp2[2] = {1, 1};
  ASSERT_EQ(VMP_CreateConference(0, 61, cp2, 1, nullptr, nullptr), 0);
  auto d = cmds();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].fcode, 0x9310);
  EXPECT_EQ(d[0].w(4), 3);
  EXPECT_EQ(d[1].fcode, 0x9316);
  EXPECT_EQ(d[1].length, 32);
  std::vector<uint16_t> want = {1, 1};
  for (int i = 2; i < 12; i++) want.push_back(stConfParams_g.ausDts[i]);
  EXPECT_EQ(params(d[1]), want);
  // A refused DTS leaves the conference registered.
  sim::mp_refuse(0x9316, 3);
  uint16_t dts[12] = {0, 0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(VMP_CreateConference(0, 62, cp, 1, dts, nullptr), -3);
  EXPECT_NE(DMGR_GetConfById(62), nullptr);
  EXPECT_EQ(cmds().back().w(6), 5);
}

// A conference destroy that the transport refuses to send (the device
// closed in it) ends the request at once with the refusal, and the
// conference is unregistered, as every failed destruction leaves it.
TEST_F(Media, AConferenceDestroyTheTransportRefusesEndsAtOnce) {
  ready({});
  const uint32_t cp[2] = {0, 1};
  ASSERT_EQ(VMP_CreateConference(0, 61, cp, 0, nullptr, nullptr), 0);
  ASSERT_EQ(GTL_Close(0), 0);
  EXPECT_EQ(VMP_DestroyConference(61, &kAsync), GTL_ERR_NOT_OPEN);
  EXPECT_EQ(DMGR_GetConfById(61), nullptr);
  EXPECT_FALSE(g_done.wait(1, 100)) << "refused within its first step: no callback";
  ASSERT_EQ(GTL_Open(0), 0);
  ASSERT_EQ(VMP_CreateConference(0, 61, cp, 0, nullptr, nullptr), 0);
  EXPECT_EQ(VMP_DestroyConference(61, nullptr), 0);
}

TEST_F(MediaConcurrency, ParticipantsHoldMuteAndDestroyWithTheirConference) {
  ready({4});
  const uint32_t cp[2] = {0, 1};
  ASSERT_EQ(VMP_CreateConference(0, 60, cp, 0, nullptr, nullptr), 0);
  VmcConf* conf = DMGR_GetConfById(60);
  uint16_t no = conf->usConfNo;
  sim::mp_log_clear();
  ASSERT_EQ(VMP_CreateTdmSideParticipant(60, 20, 3, 1, nullptr, on_event), 0);
  ASSERT_EQ(VMP_CreateIpSideParticipant(60, 21, nullptr, on_event), 0);
  auto c = cmds();
  struct Want {
    uint16_t fcode;
    std::vector<uint16_t> head;  // the first parameter words
  } want[] = {{0x9312, {0, 3, no}}, {0x8001, {}}, {0x8000, {10}}, {0x9312, {1, 0, no}}, {0x8001, {}}, {0x8000, {1}}};
  ASSERT_EQ(c.size(), std::size(want));
  for (size_t i = 0; i < c.size(); i++) {
    EXPECT_EQ(c[i].fcode, want[i].fcode) << i;
    auto p = params(c[i]);
    p.resize(want[i].head.size());
    EXPECT_EQ(p, want[i].head) << i;
  }
  VmcChnl* a = conn(20);
  VmcChnl* b = conn(21);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->uiPartSide, VMC_PART_TDM);
  EXPECT_EQ(b->uiPartSide, VMC_PART_IP);
  EXPECT_EQ(conf->apstPart[a->usMspChnl], a);
  EXPECT_EQ(VMC_VceOpt(a)->ucAuLaw, 1);
  EXPECT_EQ(sim::mp_state().confs[no].parts.size(), 2u);
  EXPECT_EQ(VMP_CreateIpSideParticipant(60, 21, nullptr, nullptr), -68002);
  EXPECT_EQ(VMP_CreateIpSideParticipant(99, 22, nullptr, nullptr), -68023);
  EXPECT_EQ(VMP_CreateTdmSideParticipant(60, 22, 3, 2, nullptr, nullptr), -68004);

  // Hold (state 2 names a source) and mute go to the device channel.
  sim::mp_log_clear();
  ASSERT_EQ(VMP_PutParticipantOnHold(20, 2, 21, nullptr), 0);
  ASSERT_EQ(VMP_MuteParticipant(21, 1, nullptr), 0);
  c = cmds();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(params(c[0]), (std::vector<uint16_t>{a->usMspChnl, no, 2, b->usMspChnl}));
  EXPECT_EQ(params(c[1]), (std::vector<uint16_t>{b->usMspChnl, no, 1}));
  EXPECT_EQ(VMP_PutParticipantOnHold(20, 2, 20, nullptr), -68002);
  EXPECT_EQ(VMP_PutParticipantOnHold(20, 3, 21, nullptr), -68004);
  EXPECT_EQ(VMP_PutParticipantOnHold(4, 1, 0, nullptr), -68002);
  EXPECT_EQ(VMP_MuteParticipant(4, 1, nullptr), -68002) << "an ordinary connection";

  // A refused participant destroy keeps the conference and what remains.
  sim::mp_log_clear();
  sim::mp_refuse(0x9313, 7);
  EXPECT_EQ(VMP_DestroyConference(60, nullptr), -7);
  EXPECT_EQ(DMGR_GetConfById(60), conf);
  EXPECT_NE(conn(20), nullptr);
  // Both voice paths on: each is switched off before its destroy.
  sim::mp_log_clear();
  VMC_Vopena(conn(20))->uVoiceOperation = 10;
  uint16_t ca = a->usMspChnl, cb = b->usMspChnl;
  ASSERT_EQ(VMP_DestroyConference(60, nullptr), 0);
  c = cmds();
  const std::vector<uint16_t> order = {0x8000, 0x9313, 0x8000, 0x9313, 0x9311};
  EXPECT_EQ(fcodes(), order);
  ASSERT_EQ(c.size(), order.size());
  EXPECT_EQ(frame_channels(), (std::vector<uint16_t>{ca, 0xFFFF, cb, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(c[0].w(4), 0);
  EXPECT_EQ(params(c[1]), (std::vector<uint16_t>{ca, no}));
  EXPECT_EQ(params(c[4]), std::vector<uint16_t>{no});
  EXPECT_EQ(DMGR_GetConfById(60), nullptr);
  EXPECT_EQ(conn(20), nullptr);
  EXPECT_EQ(conn(21), nullptr);
  EXPECT_TRUE(sim::mp_state().confs.empty());
  EXPECT_EQ(VMP_DestroyConference(60, nullptr), -68002);
  // An empty conference: only 0x9311.
  ASSERT_EQ(VMP_CreateConference(0, 61, cp, 0, nullptr, nullptr), 0);
  sim::mp_log_clear();
  ASSERT_EQ(VMP_DestroyConference(61, nullptr), 0);
  EXPECT_EQ(fcodes(), std::vector<uint16_t>{0x9311});
}

// A participant the processor puts on a channel beyond the conference's
// slots is destroyed again and refused; an undo that is never answered
// times out, and the refused participant's record goes either way.
TEST_F(MediaConcurrency, ParticipantOnAChannelBeyondTheSlotsIsUndone) {
  ready({});
  dsp_testing::DrivenClock clock;
  const uint32_t cp[2] = {0, 0};
  ASSERT_EQ(VMP_CreateConference(0, 60, cp, 0, nullptr, nullptr), 0);
  sim::mp_add_command(6, 0x9312, "create participant at 130",
                      [](sim::MpState&, uint16_t, const sim::MpRecord&, std::vector<uint16_t>& out) {
                        out.push_back(130);
                        return 0;
                      });
  struct Case {
    const char* what;
    bool answered;
    int32_t want;
  } cases[] = {{"undo answered", true, -68004}, {"undo never answered", false, -68006}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    sim::mp_log_clear();
    if (!k.answered) sim::mp_drop(0x9313);
    std::atomic<int32_t> rc{1};
    std::thread caller([&rc] { rc = VMP_CreateTdmSideParticipant(60, 20, 1, 0, nullptr, nullptr); });
    ASSERT_TRUE(sim::mp_wait_commands(2, 3000));
    if (!k.answered) clock.advance(31);
    caller.join();
    EXPECT_EQ(rc, k.want);
    EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x9312, 0x9313}));
    EXPECT_EQ(cmds()[1].w(4), 130);
    EXPECT_EQ(conn(20), nullptr);
    EXPECT_EQ(DMGR_GetChannel(0, 130), nullptr);
  }
}

// ---- T.38 switch-over ----

TEST_F(MediaConcurrency, SwitchMovesTheConnectionToANewFoipChannel) {
  ready({4, 5, 6});
  ASSERT_EQ(VMP_DestroyConnection(4, nullptr), 0);  // frees the lowest channel
  VmcChnl* ch = conn(6);
  uint16_t old_no = ch->usMspChnl;
  VmpFaxOpt kept = voip(6)->stFaxOpt;
  sim::mp_log_clear();
  ASSERT_EQ(VMP_SwitchToT38(6, nullptr, &kAsync), -68012);
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, 0);
  auto c = cmds();
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8000, 0x0011, 0x0010, 0x8003, 0x8026}));
  ASSERT_EQ(c.size(), 5u);
  uint16_t n = ch->usMspChnl;
  EXPECT_NE(n, old_no);
  EXPECT_EQ(frame_channels(), (std::vector<uint16_t>{old_no, 0xFFFF, 0xFFFF, n, n}));
  EXPECT_EQ(c[0].w(4), 0);
  EXPECT_EQ(c[1].w(4), old_no);
  EXPECT_EQ(c[2].w(4), VMC_CONN_FOIP);
  EXPECT_EQ(c[2].w(5), 6);
  EXPECT_EQ(c[4].w(4), 10) << "the kept fax level";
  EXPECT_EQ(ch->usConnType, VMC_CONN_FOIP);
  EXPECT_EQ(ch->bIpHdrSet, 0u);
  EXPECT_EQ(conn(6), ch);
  EXPECT_EQ(DMGR_GetChannel(0, n), ch);
  EXPECT_EQ(DMGR_GetChannel(0, old_no), nullptr);
  EXPECT_EQ(std::memcmp(&VMC_Foip(ch)->stFaxOpt, &kept, sizeof kept), 0);
  EXPECT_EQ(sim::mp_state().channels[n].type, VMC_CONN_FOIP);
  // A late reply on the old number finds no channel and is dropped; the
  // connection goes on.
  ASSERT_EQ(dsp_testing::send_record(1, old_no, 1, VMC_CLASS_CHNL, VMC_TYPE_RESP, 0x8000, 0), 0);
  VmpT38Options same{};
  same.stFaxOpt = VMC_Foip(ch)->stFaxOpt;
  same.ucFaxLevel = VMC_Foip(ch)->ucFaxLevel;
  sim::mp_log_clear();
  EXPECT_EQ(VMP_ConfigureT38Options(6, &same, nullptr), 0);
  EXPECT_TRUE(cmds().empty()) << "equal options and level send nothing";
  same.ucFaxLevel = 3;
  EXPECT_EQ(VMP_ConfigureT38Options(6, &same, nullptr), 0);
  EXPECT_EQ(fcodes(), std::vector<uint16_t>{0x8026});
  EXPECT_EQ(VMP_ConfigureT38Options(6, nullptr, nullptr), -68005);
  EXPECT_EQ(VMP_ConfigureT38Options(9, nullptr, nullptr), -68002);
  // A FoIP connection switches no more.
  EXPECT_EQ(VMP_SwitchToT38(6, nullptr, nullptr), -68037);
}

TEST_F(MediaConcurrency, SwitchWithOptionsAndVoicePathOffAndItsFailures) {
  ready({4, 5});
  voip(5)->stVopena.uVoiceOperation = 0;
  VmpT38Options o{};
  o.stFaxOpt.ucF0 = 1;
  o.stFaxOpt.uF4 = 1;
  o.ucFaxLevel = 7;
  sim::mp_log_clear();
  ASSERT_EQ(VMP_SwitchToT38(5, &o, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x0011, 0x0010, 0x8003, 0x8026})) << "no first 0x8000";
  EXPECT_EQ(cmds().back().w(4), 7);
  EXPECT_EQ(cmds()[2].w(4), 0x6000) << "F0 1, F4 1";
  // The VoIP options are kept for a later switch and sent then.
  o.ucFaxLevel = 12;
  o.uAutoFaxSwitch = 1;
  o.usFaxSwitchMask = 1;
  sim::mp_log_clear();
  ASSERT_EQ(VMP_ConfigureT38Options(4, &o, nullptr), 0);
  EXPECT_TRUE(cmds().empty());
  EXPECT_EQ(voip(4)->ucFaxLevel, 12);
  // A refused voice-path off after a launch at submission still calls back.
  ASSERT_EQ(VMP_CreateConnection(0, 7, VMC_CONN_VOIP, 7, 1, nullptr, nullptr), 0);
  sim::mp_refuse(0x8000, 4);
  ASSERT_EQ(VMP_SwitchToT38(7, nullptr, &kAsync), -68012);
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, -4);
  EXPECT_EQ(conn(7)->usConnType, VMC_CONN_VOIP);
  g_done.clear();
  // A refused create ends the switch once; the connection keeps no channel
  // at the processor and the device queue goes on.
  sim::mp_refuse(0x0010, 6);
  ASSERT_EQ(VMP_SwitchToT38(4, nullptr, &kAsync), -68012);
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, -6);
  EXPECT_FALSE(g_done.wait(2, 100));
  tdm_bus();
}

// A device closed while a switch waits on the device channel (the
// connection's original still queued on its own channel, which closes
// first): the switch ends once with -68027 and its copy goes with it.
TEST_F(MediaConcurrency, DeviceCloseDuringASwitchEndsItOnce) {
  ready({5, 6});
  sim::mp_drop(0x0011);  // the old channel's destroy is never answered
  ASSERT_EQ(VMP_SwitchToT38(6, nullptr, &kAsync), -68012);
  ASSERT_TRUE(sim::mp_wait_commands(2, 2000));
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8000, 0x0011}));
  EXPECT_TRUE(g_done.all().empty());
  ASSERT_EQ(VMP_CloseDevice(0, 0), 0);
  ASSERT_EQ(g_done.all().size(), 1u);
  EXPECT_EQ(g_done.all()[0].id, 6u);
  EXPECT_EQ(g_done.all()[0].status, -68027);
  EXPECT_FALSE(g_done.wait(2, 100));
}

// The same while a handler of the device channel is at work on the copy
// (its reply or its time-out, which may end the switch): the close ends
// nothing under it, and ends the switch once after it.
TEST_F(MediaConcurrency, DeviceCloseWaitsForTheDeviceChannelsHandler) {
  ready({5, 6});
  sim::mp_drop(0x0011);
  ASSERT_EQ(VMP_SwitchToT38(6, nullptr, &kAsync), -68012);
  ASSERT_TRUE(sim::mp_wait_commands(2, 2000));
  UT_Sem* handler = dev_->stDevChnl.pstHdlrSem;
  UT_SemWait(handler, UT_WAIT_FOREVER);  // held as a handler holds it
  std::atomic<bool> closed{false};
  std::thread closer([&closed] {
    EXPECT_EQ(VMP_CloseDevice(0, 0), 0);
    closed = true;
  });
  EXPECT_FALSE(g_done.wait(1, 200)) << "the switch ended under the device channel's handler";
  EXPECT_FALSE(closed);
  UT_SemPost(handler);
  closer.join();
  ASSERT_EQ(g_done.all().size(), 1u);
  EXPECT_EQ(g_done.all()[0].status, -68027);
}

// A late reply on the connection's channel while the copy waits on the
// device channel leaves the switch to the device channel: it is not ended
// under its copy, and a close then ends it once.
TEST_F(MediaConcurrency, LateReplyOnTheConnectionLeavesTheSwitchToItsCopy) {
  ready({6});
  sim::mp_drop(0x0011);
  ASSERT_EQ(VMP_SwitchToT38(6, nullptr, &kAsync), -68012);
  ASSERT_TRUE(sim::mp_wait_commands(2, 2000));
  uint16_t no = conn(6)->usMspChnl;
  ASSERT_EQ(dsp_testing::send_record(1, no, conn(6)->ucSeqIndex, VMC_CLASS_CHNL, VMC_TYPE_RESP, 0x8000, 0), 0);
  EXPECT_FALSE(g_done.wait(1, 200)) << "the late reply ended the switch under its copy";
  ASSERT_EQ(VMP_CloseDevice(0, 0), 0);
  ASSERT_EQ(g_done.all().size(), 1u);
  EXPECT_EQ(g_done.all()[0].status, -68027);
}

TEST_F(MediaConcurrency, FaxToneStartsTheAutomaticSwitch) {
  ready({});
  ASSERT_EQ(VMP_CreateConnection(0, 4, VMC_CONN_VOIP, 4, 1, nullptr, on_event), 0);
  VmpT38Options o{};
  o.uiUseDefaults = 1;
  o.uAutoFaxSwitch = 1;
  o.usFaxSwitchMask = 1;
  ASSERT_EQ(VMP_ConfigureT38Options(4, &o, nullptr), 0);
  sim::mp_log_clear();
  ASSERT_EQ(sim::mp_fax(conn(4)->usMspChnl, "cng"), 0);
  auto switched = [] {
    for (auto& e : g_events.all())
      if (e.code == eVMP_FAX_SWITCH_CMPLT_EVENT) return true;
    return false;
  };
  for (int i = 0; i < 100 && !switched(); i++) g_events.wait(g_events.all().size() + 1, 50);
  ASSERT_TRUE(switched());
  for (auto& e : g_events.all())
    if (e.code == eVMP_FAX_SWITCH_CMPLT_EVENT) {
      EXPECT_EQ(e.data.stFaxSwitch.iStatus, 0);
      EXPECT_EQ(e.data.stFaxSwitch.uiFaxEvent, static_cast<uint32_t>(eLOCAL_CNG));
    }
  EXPECT_EQ(conn(4)->usConnType, VMC_CONN_FOIP);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8000, 0x0011, 0x0010, 0x8003, 0x8026}));
}

// A switch whose fax record cannot be made once the FoIP channel exists
// and the connection moved onto it (no FoIP defaults): it fails with
// -68011, and the connection's record names the channel the registry has
// it under, so a destroy afterwards takes it whole.
TEST_F(MediaConcurrency, ASwitchThatCannotMakeItsFaxRecordKeepsRegistryAndRecordTogether) {
  ready({4, 5, 6});
  ASSERT_EQ(VMP_DestroyConnection(4, nullptr), 0);  // frees the lowest channel
  VmcChnl* ch = conn(6);
  uint16_t old_no = ch->usMspChnl;
  VmpFoipParams* foip = stVMPConfig_g.pstFoipDefaults;
  stVMPConfig_g.pstFoipDefaults = nullptr;
  int32_t st = VMP_SwitchToT38(6, nullptr, nullptr);
  stVMPConfig_g.pstFoipDefaults = foip;
  EXPECT_EQ(st, -68011);
  uint16_t n = ch->usMspChnl;
  EXPECT_NE(n, old_no);
  EXPECT_EQ(DMGR_GetChannel(0, n), ch);
  EXPECT_EQ(DMGR_GetChannel(0, old_no), nullptr);
  EXPECT_EQ(conn(6), ch);
  sim::mp_log_clear();
  ASSERT_EQ(VMP_DestroyConnection(6, nullptr), 0);
  EXPECT_EQ(fcodes(), std::vector<uint16_t>{0x0011});
  EXPECT_EQ(cmds()[0].w(4), n);
  EXPECT_EQ(conn(6), nullptr);
  EXPECT_EQ(DMGR_GetChannel(0, n), nullptr);
}

// Options of a FoIP connection: what the builder or the processor refuses,
// and a time-out, leave the stored options and level as they were; the
// stored ones change only once the processor took them. Options equal
// field by field are equal whatever the padding bytes of the caller's
// record hold, and send nothing.
TEST_F(Media, T38OptionsOfAFoipConnectionAreKeptOnceTaken) {
  ready({});
  create(7, 7, VMC_CONN_FOIP);
  auto* f = static_cast<VmpFoipParams*>(conn(7)->pvParams);
  const VmpFaxOpt kept = f->stFaxOpt;
  const uint8_t level = f->ucFaxLevel;
  // The caller's record: every byte 0xA5 but the fields set.
  auto opts = [&](uint8_t f0, uint8_t lvl) {
    VmpT38Options o;
    std::memset(&o, 0xA5, sizeof o);
    o.uiUseDefaults = 0;
    o.stFaxOpt.ucF0 = f0;
    o.stFaxOpt.uF4 = kept.uF4;
    o.stFaxOpt.ucF8 = kept.ucF8;
    o.stFaxOpt.ucF9 = kept.ucF9;
    o.stFaxOpt.ucF10 = kept.ucF10;
    o.stFaxOpt.ucF11 = kept.ucF11;
    o.stFaxOpt.ucF12 = kept.ucF12;
    o.stFaxOpt.ucF13 = kept.ucF13;
    o.stFaxOpt.ucF14 = kept.ucF14;
    o.ucFaxLevel = lvl;
    return o;
  };
  struct Case {
    const char* what;
    uint8_t f0, level;
    void (*fault)();
    int32_t want;
    std::vector<uint16_t> sent;
  } refused[] = {
      {"F0 out of range", 4, level, nullptr, -68004, {}},
      {"level out of range", kept.ucF0, 16, nullptr, -68004, {}},
      {"options refused by the processor", 1, level, [] { sim::mp_refuse(0x8003, 5); }, -5, {0x8003}},
      {"level refused by the processor", kept.ucF0, 3, [] { sim::mp_refuse(0x8026, 5); }, -5, {0x8026}},
      {"the same options, other padding", kept.ucF0, level, nullptr, 0, {}},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    sim::mp_log_clear();
    if (k.fault) k.fault();
    VmpT38Options o = opts(k.f0, k.level);
    EXPECT_EQ(VMP_ConfigureT38Options(7, &o, nullptr), k.want);
    EXPECT_EQ(fcodes(), k.sent);
    EXPECT_TRUE(f->stFaxOpt == kept);
    EXPECT_EQ(f->ucFaxLevel, level);
  }
  sim::mp_log_clear();
  VmpT38Options o = opts(1, 3);
  ASSERT_EQ(VMP_ConfigureT38Options(7, &o, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x8003, 0x8026}));
  EXPECT_EQ(f->stFaxOpt.ucF0, 1);
  EXPECT_EQ(f->ucFaxLevel, 3);
}

TEST_F(Media, ParticipantSwitchIsRefusedAndSendsNothing) {
  ready({});
  const uint32_t cp[2] = {0, 0};
  ASSERT_EQ(VMP_CreateConference(0, 60, cp, 0, nullptr, nullptr), 0);
  ASSERT_EQ(VMP_CreateTdmSideParticipant(60, 20, 1, 0, nullptr, nullptr), 0);
  sim::mp_log_clear();
  EXPECT_EQ(VMP_SwitchToT38(20, nullptr, nullptr), -68037);
  EXPECT_EQ(VMP_SwitchToT38(20, nullptr, &kAsync), -68037);
  EXPECT_TRUE(cmds().empty());
  EXPECT_FALSE(g_done.wait(1, 100)) << "refused at once: no callback";
  ASSERT_EQ(VMP_DestroyConference(60, nullptr), 0);
}

}  // namespace
