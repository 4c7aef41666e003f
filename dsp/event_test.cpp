// Receive classification and event decoding against the simulated media
// processor: every event code with its record fields, the callback chosen
// (connection, device, library-wide), alerts at both levels, the automatic
// T.38 switch on fax tones, invalid and alert messages, the link state.
#include "dsp/vmc_event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "board/abi/mce.h"
#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "dsp/dmgr.h"
#include "dsp/testing/collected.h"
#include "dsp/testing/mp_raw.h"
#include "dsp/ut_list.h"
#include "dsp/vmp_api.h"
#include "dsp/vmp_defaults.h"
#include "dsp/vmp_params.h"

namespace {

struct Got {
  char who;  // 'c' connection, 'd' device, 'g' library-wide
  uint32_t code;
  VmpEventData data;
  std::vector<uint16_t> cid_words;  // what event 11's pointer showed during the callback
};
dsp_testing::Collected<Got> g_got;

void keep(char who, uint32_t code, VmpEventData* e) {
  Got g{who, code, *e, {}};
  if (code == eVMP_CALLER_ID_DETECTED_EVENT && e->stCidDet.pusData)
    g.cid_words.assign(e->stCidDet.pusData, e->stCidDet.pusData + 2);
  g_got.push(g);
}
void conn_cb(uint32_t code, VmpEventData* e) { keep('c', code, e); }
void dev_cb(uint32_t code, VmpEventData* e) { keep('d', code, e); }
void lib_cb(uint32_t code, VmpEventData* e) { keep('g', code, e); }

bool wait_got(size_t n, int ms = 3000) { return g_got.wait(n, ms); }
std::vector<Got> got() { return g_got.all(); }

std::atomic<int> g_link{-1};
void link_hook(uint8_t s) { g_link = s; }
// What reached the application's hook: class << 8 | type.
dsp_testing::Collected<int> g_roads;
int record_hook(uint32_t, GtlMsg* m) {
  g_roads.push(VMC_CmdClass(m) << 8 | VMC_CmdType(m));
  return 0;
}
std::atomic<int> g_hooked{0};
int count_hook(uint32_t, GtlMsg* m) {
  if (VMC_CmdType(m) == VMC_TYPE_ALERT) g_hooked++;
  return 0;
}

class EventConcurrency : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    sim::mp_reset();
    g_got.clear();
    g_link = -1;
    g_hooked = 0;
    ASSERT_EQ(VMP_Init(), 0);
    ASSERT_EQ(VMP_OpenDevice(0, dev_cb), 0);
    VmcChnl t{};
    t.uiConnId = 77;
    t.usConnType = VMC_CONN_VOIP;
    t.pfnEventCallback = conn_cb;
    auto* p = static_cast<VmpVoipParams*>(std::malloc(sizeof(VmpVoipParams)));
    DMGR_SetVoIPDefaults(p);
    t.pvParams = p;
    ch_ = VMC_InitChannel(DMGR_GetDevice(0), 5, &t);
    ASSERT_NE(ch_, nullptr);
    VMC_SetLinkHook(link_hook);
    VMC_SetGtlReadHook(count_hook);
  }
  void TearDown() override {
    VMP_Close();
    VMC_SetLinkHook(nullptr);
    VMC_SetGtlReadHook(nullptr);
    sim::mp_reset();
  }
  VmpVoipParams* voip() { return static_cast<VmpVoipParams*>(ch_->pvParams); }
  VmcChnl* ch_ = nullptr;
};

TEST_F(EventConcurrency, EveryEventCodeWithItsRecord) {
  struct Case {
    const char* what;
    uint16_t channel, fcode;
    std::vector<uint16_t> w;  // w4...
    uint32_t code;
    char who;
    std::function<void(const VmpEventData&)> check;
  } cases[] = {
      {"SPI", 0xFFFF, 0x9305, {0x1111, 0x2222}, eVMP_SPI_EVENT, 'd',
       [](const VmpEventData& e) {
         EXPECT_EQ(e.stSpi.uiDevId, 0u);
         EXPECT_EQ(e.stSpi.uiData, 0x22221111u);
       }},
      {"tone detect", 5, 0x800D, {3, 0x5678, 0x1234, 9}, eVMP_TONE_DETECT_EVENT, 'c',
       [](const VmpEventData& e) {
         EXPECT_EQ(e.stTone.uiConnId, 77u);
         EXPECT_EQ(e.stTone.usTone, 3);
         EXPECT_EQ(e.stTone.usW7, 9);
         EXPECT_EQ(e.stTone.uiTimeStamp, 0x12345678u);
       }},
      {"tone generation done", 5, 0x8010, {4}, eVMP_TONE_GEN_CMPLT_EVENT, 'c',
       [](const VmpEventData& e) {
         EXPECT_EQ(e.stConnWord.uiConnId, 77u);
         EXPECT_EQ(e.stConnWord.usWord, 4);
       }},
      {"payload type change", 5, 0x800F, {18}, eVMP_PT_CHANGE_EVENT, 'c',
       [](const VmpEventData& e) { EXPECT_EQ(e.stConnValue.uiValue, 18u); }},
      {"SSRC change", 5, 0x800E, {0xBEEF, 0xDEAD}, eVMP_SSRC_CHANGE_EVENT, 'c',
       [](const VmpEventData& e) { EXPECT_EQ(e.stConnValue.uiValue, 0xDEADBEEFu); }},
      {"SSRC violation", 5, 0x8027, {2, 1}, eVMP_SSRC_VIOLATION_EVENT, 'c',
       [](const VmpEventData& e) { EXPECT_EQ(e.stConnValue.uiValue, 0x00010002u); }},
      {"NTE sent", 5, 0x801F, {}, eVMP_NTE_TRANSMIT_COMPLETE_EVENT, 'c',
       [](const VmpEventData& e) { EXPECT_EQ(e.stNteTx.uiConnId, 77u); }},
      {"NTE received", 5, 0x8020, {0x0001, 0x0002, 7, 101, 0xAAAA, 0xBBBB}, eVMP_NTE_RECVD_EVENT, 'c',
       [](const VmpEventData& e) {
         EXPECT_EQ(e.stNteRx.uiPayload, 0x00010002u);
         EXPECT_EQ(e.stNteRx.usPtOverride, 7);
         EXPECT_EQ(e.stNteRx.usPayloadType, 101);
         EXPECT_EQ(e.stNteRx.uiSsrc, 0xAAAABBBBu);
       }},
      {"caller ID done", 5, 0x803D, {2}, eVMP_CALLER_ID_CMPLT_EVENT, 'c',
       [](const VmpEventData& e) { EXPECT_EQ(e.stConnWord.usWord, 2); }},
      {"G.711 decoder", 5, 0x8017, {0x44}, eVMP_G711_CONCURRENT_DECODER_EVENT, 'c',
       [](const VmpEventData& e) { EXPECT_EQ(e.stConnWord.usWord, 0x44); }},
      {"pass-through decoder", 5, 0x8017, {0x47}, eVMP_PASSTHRU_CONCURRENT_DECODER_EVENT, 'c',
       [](const VmpEventData& e) { EXPECT_EQ(e.stConnWord.usWord, 0x47); }},
      {"caller ID detected", 5, 0x80AD, {6, 0x4142, 0x4344}, eVMP_CALLER_ID_DETECTED_EVENT, 'c',
       [](const VmpEventData& e) {
         EXPECT_EQ(e.stCidDet.usW4, 6);
         EXPECT_EQ(e.stCidDet.ucW5High, 0x41);
       }},
      {"remote detection", 5, 0x805C, {0x2003, 0x0102}, eVMP_REMOTE_DETECT_EVENT, 'c',
       [](const VmpEventData& e) {
         EXPECT_EQ(e.stRemDet.ucEvent, 0x20);
         EXPECT_EQ(e.stRemDet.ucPktType, 0x03);
         EXPECT_EQ(e.stRemDet.usW5, 0x0102);
       }},
      {"decoder, other value", 5, 0x8017, {0x41}, eVMP_UNDEFINED_EVENT, 'c',
       [](const VmpEventData& e) {
         EXPECT_EQ(e.stUndef.ucLevel, 0);
         EXPECT_EQ(e.stUndef.uiId, 77u);
         EXPECT_EQ(e.stUndef.usFcode, 0x8017);
         EXPECT_EQ(e.stUndef.ucClass, 2);
         EXPECT_EQ(e.stUndef.ucType, 3);
         ASSERT_EQ(e.stUndef.usCount, 3);  // w3, w4 and the padding word
         EXPECT_EQ(e.stUndef.ausWords[1], 0x41);
       }},
      {"undefined on the device", 0xFFFF, 0x8123, {1, 2, 3}, eVMP_UNDEFINED_EVENT, 'd',
       [](const VmpEventData& e) {
         EXPECT_EQ(e.stUndef.ucLevel, 1);
         EXPECT_EQ(e.stUndef.uiId, 0u);
         EXPECT_EQ(e.stUndef.ausWords[3], 3);
       }},
  };
  size_t n = 0;
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(sim::mp_event(k.channel, k.fcode, k.w, k.channel == 0xFFFF ? 6 : 2), 0);
    ASSERT_TRUE(wait_got(++n));
    Got g = got().back();
    EXPECT_EQ(g.code, k.code);
    EXPECT_EQ(g.who, k.who);
    k.check(g.data);
    if (k.code == eVMP_CALLER_ID_DETECTED_EVENT) {
      EXPECT_EQ(g.cid_words, (std::vector<uint16_t>{0x4142, 0x4344}));
    }
  }
}

TEST_F(EventConcurrency, AlertsAtDeviceAndChannelLevel) {
  ASSERT_EQ(sim::mp_alert(-1, 9, 0x0203, 4), 0);
  ASSERT_EQ(sim::mp_alert(5, 8, 0, 0), 0);
  ASSERT_TRUE(wait_got(2));
  auto g = got();
  EXPECT_EQ(g[0].code, eVMP_ALERT_IND);
  EXPECT_EQ(g[0].who, 'd');
  EXPECT_EQ(g[0].data.stAlert.ucLevel, 1);
  EXPECT_EQ(g[0].data.stAlert.uiId, 0u);  // the device id
  EXPECT_EQ(g[0].data.stAlert.usW4, 9);
  EXPECT_EQ(g[0].data.stAlert.ucW5Low, 0x03);
  EXPECT_EQ(g[0].data.stAlert.usW7, 4);
  EXPECT_EQ(g[1].who, 'c');  // w6 names channel 5
  EXPECT_EQ(g[1].data.stAlert.ucLevel, 0);
  EXPECT_EQ(g[1].data.stAlert.uiId, 5u);
}

TEST_F(EventConcurrency, CallbackFallsBackFromConnectionToDeviceToLibrary) {
  ch_->pfnEventCallback = nullptr;
  DMGR_GetChannel(0, 5);  // publishes the change through the index's lock
  ASSERT_EQ(sim::mp_event(5, 0x8010, {1}), 0);
  ASSERT_TRUE(wait_got(1));
  EXPECT_EQ(got()[0].who, 'd');
  DMGR_GetDevice(0)->pfnEventCallback = nullptr;
  DMGR_GetChannel(0, 5);
  ASSERT_EQ(VMP_RegisterEventCallback(0, 2, lib_cb), 0);
  ASSERT_EQ(sim::mp_event(5, 0x8010, {2}), 0);
  ASSERT_TRUE(wait_got(2));
  EXPECT_EQ(got()[1].who, 'g');
  ASSERT_EQ(VMP_RegisterEventCallback(0, 2, nullptr), 0);
  ASSERT_EQ(sim::mp_event(5, 0x8010, {3}), 0);  // none at all: freed silently
  // The device's own channel keeps its callback: a marker behind it.
  ASSERT_EQ(sim::mp_event(0xFFFF, 0x9305, {1, 2}, 6), 0);
  ASSERT_TRUE(wait_got(3));
  EXPECT_EQ(got()[2].who, 'd');
  EXPECT_EQ(got()[2].code, eVMP_SPI_EVENT);
  ASSERT_EQ(VMP_RegisterEventCallback(77, 0, conn_cb), 0);
  ASSERT_EQ(sim::mp_event(5, 0x8010, {4}), 0);
  ASSERT_TRUE(wait_got(4));
  EXPECT_EQ(got()[3].who, 'c');
  EXPECT_EQ(got()[3].data.stConnWord.usWord, 4);
  // Events for channels that do not exist are dropped.
  ASSERT_EQ(sim::mp_event(6, 0x8010, {5}), 0);
  ASSERT_EQ(sim::mp_event(5, 0x8010, {6}), 0);
  ASSERT_TRUE(wait_got(5));
  EXPECT_EQ(got()[4].data.stConnWord.usWord, 6);
  EXPECT_EQ(VMP_RegisterEventCallback(78, 0, conn_cb), VMP_ERR_INVALID_CONN);
  EXPECT_EQ(VMP_RegisterEventCallback(3, 1, dev_cb), VMP_ERR_INVALID_DEVICE);
  EXPECT_EQ(VMP_RegisterEventCallback(77, 3, nullptr), 0);  // any other level: nothing changes
  EXPECT_EQ(ch_->pfnEventCallback, conn_cb);
}

TEST_F(EventConcurrency, FaxTonesStartTheAutomaticSwitchOnlyWhenAsked) {
  struct Case {
    const char* what;
    uint32_t autosw;
    uint16_t mask;
    const char* tone;
    bool switched;
    uint32_t fax_event;
  } cases[] = {
      {"CNG, switch off", 0, 3, "cng", false, 0},
      {"CNG, mask 3", 1, 3, "cng", true, eLOCAL_CNG},
      {"V.21, mask 3", 1, 3, "v21", false, 0},
      {"V.21, mask 0x10", 1, 0x10, "v21", true, eLOCAL_V21},
      {"ANS, mask 4", 1, 4, "ans", true, eLOCAL_ANS},
      {"remote CNG, mask 3", 1, 3, "rcng", true, eREM_CNG},
      {"remote ANS, mask 0x0A", 1, 0x0A, "rans", false, 0},  // bit 2 set: only 0x2403 counts
      {"remote ANS, mask 8", 1, 8, "rans", true, eREM_ANS},
      {"UDPTL, mask 0x20", 1, 0x20, "udptl", true, eREM_UDPTL},
  };
  size_t events = 0;
  // As a conference participant the channel refuses the switch at once, so
  // its end is reported before the marker.
  ch_->uiPartSide = VMC_PART_TDM;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    voip()->uAutoFaxSwitch = k.autosw;
    voip()->usFaxSwitchMask = k.mask;
    DMGR_GetChannel(0, 5);  // the device index's lock orders these writes before the receive thread's reads
    uint32_t sent_before = VMC_ReadStat(kStatCompleted);
    ASSERT_EQ(sim::mp_fax(5, k.tone), 0);
    // A marker event behind it shows the tone has been handled.
    ASSERT_EQ(sim::mp_event(5, 0x8010, {0xABC}), 0);
    events += 2;
    ASSERT_TRUE(wait_got(events));
    auto g = got();
    EXPECT_EQ(g.back().data.stConnWord.usWord, 0xABC);
    const Got& e = g[g.size() - 2];
    if (k.switched) {
      // The switch request went to the channel, and the application sees
      // only its end (here the participant's refusal).
      EXPECT_EQ(VMC_ReadStat(kStatCompleted), sent_before + 1);
      EXPECT_EQ(e.code, eVMP_FAX_SWITCH_CMPLT_EVENT);
      EXPECT_EQ(e.data.stFaxSwitch.uiConnId, 77u);
      EXPECT_EQ(e.data.stFaxSwitch.iStatus, VMP_ERR_NOT_VOIP);
      EXPECT_EQ(e.data.stFaxSwitch.uiFaxEvent, k.fax_event);
    } else {
      EXPECT_EQ(VMC_ReadStat(kStatCompleted), sent_before);
      EXPECT_EQ(e.code, k.tone[0] == 'r' || k.tone[0] == 'u' ? eVMP_REMOTE_DETECT_EVENT : eVMP_TONE_DETECT_EVENT);
    }
  }
}

TEST_F(EventConcurrency, FaxTonesWhileASwitchIsPendingQueueNoMoreSwitches) {
  // The processor answers nothing: the first switch waits for its reply
  // while the tone goes on being reported. Each further tone would queue one
  // more switch on the channel; only the pending one is kept, and its end
  // (after the time-out) is the only event 13.
  stVMPConfig_g.ulRespTimeout = 3;  // whole seconds on a 1 s scan: fires 2 to 4 s after the send
  voip()->uAutoFaxSwitch = 1;
  voip()->usFaxSwitchMask = 3;
  DMGR_GetChannel(0, 5);
  ASSERT_EQ(VMC_ReadStat(kStatQueued), 0u);
  sim::mp_drop(sim::kMpAny, -1);
  constexpr int kTones = 40;
  for (int i = 0; i < kTones; i++) ASSERT_EQ(sim::mp_fax(5, i % 2 ? "rcng" : "cng"), 0);
  ASSERT_EQ(sim::mp_event(5, 0x8010, {0xABC}), 0);  // marker: every tone was handled
  ASSERT_TRUE(wait_got(1, 60000));
  EXPECT_EQ(got()[0].data.stConnWord.usWord, 0xABC);
  EXPECT_EQ(VMC_ReadStat(kStatQueued), 1u);
  sim::mp_faults_clear();
  ASSERT_TRUE(wait_got(2, 60000));
  auto g = got();
  EXPECT_EQ(g[1].code, eVMP_FAX_SWITCH_CMPLT_EVENT);
  EXPECT_NE(g[1].data.stFaxSwitch.iStatus, 0);  // the handler's end of a time-out
  EXPECT_EQ(g[1].data.stFaxSwitch.uiFaxEvent, uint32_t{eLOCAL_CNG});
  for (int i = 0; i < 12000 && VMC_ReadStat(kStatQueued) != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(VMC_ReadStat(kStatQueued), 0u);
  EXPECT_TRUE(UT_IsListEmpty(ch_->pstReqList));
  // A tone after the end starts a switch again.
  sim::mp_drop(sim::kMpAny, 1);
  ASSERT_EQ(sim::mp_fax(5, "cng"), 0);
  ASSERT_EQ(sim::mp_event(5, 0x8010, {0xABD}), 0);
  ASSERT_TRUE(wait_got(3, 60000));
  EXPECT_EQ(VMC_ReadStat(kStatQueued), 1u);
  ASSERT_TRUE(wait_got(4, 60000));
  EXPECT_EQ(got()[3].code, eVMP_FAX_SWITCH_CMPLT_EVENT);
}

TEST_F(EventConcurrency, EachMessageTakesOneRoad) {
  // Events of classes 3 and 4 are responses (the boot ROM's among them); only
  // other classes' type 3 is decoded; type 0x75 goes only to the hook.
  struct Case {
    const char* what;
    uint8_t cls, type;
    bool hooked, event;
  } cases[] = {
      {"channel event", VMC_CLASS_CHNL, VMC_TYPE_EVENT, false, true},
      {"device event", VMC_CLASS_DEV, VMC_TYPE_EVENT, false, true},
      {"class 3, type 3", VMC_CLASS_EVENT, VMC_TYPE_EVENT, true, false},
      {"class 4, type 3", VMC_CLASS_BOOT, VMC_TYPE_EVENT, true, false},
      {"a reply", VMC_CLASS_CHNL, VMC_TYPE_RESP, true, false},
      {"alert message", 0xC1, VMC_TYPE_ALERT, true, false},
  };
  VMC_SetGtlReadHook(record_hook);
  size_t events = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    g_roads.clear();
    ASSERT_EQ(sim::mp_event(5, 0x8123, {1}, k.cls, k.type), 0);
    ASSERT_EQ(sim::mp_event(5, 0x8010, {0xABC}), 0);  // marker
    events += k.event ? 2 : 1;
    ASSERT_TRUE(wait_got(events));
    auto g = got();
    EXPECT_EQ(g.back().data.stConnWord.usWord, 0xABC);
    if (k.event) {
      EXPECT_EQ(g[g.size() - 2].code, eVMP_UNDEFINED_EVENT);
      EXPECT_EQ(g[g.size() - 2].data.stUndef.ucClass, k.cls);
    }
    auto roads = g_roads.all();
    EXPECT_EQ(roads.size(), k.hooked ? 1u : 0u);
    if (!roads.empty()) {
      EXPECT_EQ(roads[0], k.cls << 8 | k.type);
    }
  }
}

TEST_F(EventConcurrency, TheEndOfTheSwitchIsEvent13) {
  VMC_NotifyT38Switchover(77, 0, -68013, nullptr, 0, eREM_CNG);
  ASSERT_EQ(got().size(), 1u);
  EXPECT_EQ(got()[0].code, eVMP_FAX_SWITCH_CMPLT_EVENT);
  EXPECT_EQ(got()[0].data.stFaxSwitch.uiConnId, 77u);
  EXPECT_EQ(got()[0].data.stFaxSwitch.iStatus, -68013);
  EXPECT_EQ(got()[0].data.stFaxSwitch.uiFaxEvent, uint32_t{eREM_CNG});
}

TEST_F(EventConcurrency, InvalidAndAlertMessagesAndTheLinkState) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(dsp_testing::send_record(2, 5, 0, VMC_CLASS_CHNL, VMC_TYPE_EVENT, 0x8010, 1), 0);  // kind 2: not valid
  ASSERT_EQ(sim::mp_alert_msg(0x55), 0);      // type 0x75: only the application's hook
  ASSERT_EQ(sim::mp_link(false), 0);
  ASSERT_EQ(sim::mp_event(5, 0x8010, {7}), 0);
  ASSERT_TRUE(wait_got(1));
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Invalid Message from GTL -> msg_id = 0x1\n"), std::string::npos) << out;
  EXPECT_EQ(VMC_ReadStat(kStatErrorReceived), 1u);
  EXPECT_EQ(got().size(), 1u);  // neither the invalid one nor the alert message reached a callback
  EXPECT_EQ(got()[0].data.stConnWord.usWord, 7);
  EXPECT_EQ(g_hooked, 1);
  EXPECT_EQ(g_link, 0);
  ASSERT_EQ(sim::mp_link(true), 0);
  ASSERT_EQ(sim::mp_event(5, 0x8010, {8}), 0);
  ASSERT_TRUE(wait_got(2));
  EXPECT_EQ(g_link, 1);
}

}  // namespace
