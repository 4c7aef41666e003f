// Fax, modem and T.38 switching against the simulated media processor: the
// armed port's switch started once by the peer's fax-tone messages, its
// commands on the voice channel, the device and the new fax channel, the
// fax channel's set-up thread with the TCF and ECM options, event 74, and
// the messages that start nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/gw_peervals.h"
#include "dsp/vmc_engine.h"
#include "voice/passthru_table.h"
#include "voice/testing/voice_dsp.h"
#include "voice/voice_if.h"
#include "voice/vp_fax.h"
#include "voice/vp_ports.h"

namespace {

using voice_test::VoiceDsp;

class Fax : public VoiceDsp {
 protected:
  static constexpr int kPort = 5;
  void tone(uint8_t t) { Cmd_Fax_Tone(kPort, &t, 1); }
  // Waits until the set-up thread's last command has reached the processor.
  bool wait_fax_setup() {
    uint16_t last = fc(FOIP_UDPTL_ENCAPS);
    bool ok = sim::mp_wait(
        [last](const std::vector<sim::MpFrame>& l) {
          for (const auto& f : l)
            for (const auto& r : f.recs)
              if (f.rx && r.fcode == last) return true;
          return false;
        },
        5000);
    // The receive thread starts the set-up thread after the last row.
    for (int i = 0; i < 500; i++) {
      if (pthread_t t = VP_TakeT38Thread(kPort)) {
        pthread_join(t, nullptr);
        break;
      }
      bsp::sleep_ms(2);
    }
    join_t38();
    return ok;
  }
};

TEST_F(Fax, ArmedPortSwitchesOnceWithTheFaxChannelSetUp) {
  struct Case {
    const char* what;
    uint8_t tcf, ecm, codec;
    uint16_t faxopt_w4, tx_word;
  } cases[] = {
      {"defaults", 0, 0, 1, 0x2300, 0x1413},
      {"TCF and ECM on, codec 0", 1, 1, 0, 0x2301, 0x1412},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_port(kPort);
    g_blDataSecurity[kPort] = 1;
    g_uConnectPort[kPort] = 2;
    g_oTCFEnable = c.tcf;
    g_FaxEcmMode = c.ecm;
    g_TDMCodec = c.codec;
    SetT38FaxOption(kPort);
    EXPECT_EQ(usAppSwitchMask_g[kPort], 0x15);
    EXPECT_EQ(bAppSwitch[kPort], 1u);
    EXPECT_EQ(g_bNonAdaptJitterSet[kPort], 1);
    EXPECT_EQ(g_bEchoCancelDisabled[kPort], 2) << "fax echo canceller";
    uint16_t voice_ch = conn(kPort)->usMspChnl;
    queues_.sent();
    sim::mp_log_clear();

    tone(FAX_TONE_ANS);  // the switch
    ASSERT_TRUE(wait_fax_setup());
    tone(FAX_TONE_COMPLETE);  // finds the port in fax mode: nothing
    tone(FAX_TONE_V21);
    EXPECT_EQ(g_bFaxMode[kPort], 1);
    EXPECT_EQ(bAppSwitch[kPort], 0u);
    EXPECT_EQ(iT38LocalSwitchReqId[kPort], -1);
    EXPECT_EQ(VP_PendingRequests(), 0);
    EXPECT_EQ(events(kEvtFaxTone), (std::vector<uint8_t>{FAX_EVT_DATA_ANS, FAX_EVT_SWITCHED}))
        << "an answer tone on a T.38 data port, then the switch";

    // The switch on the voice channel and the device, then the set-up on
    // the new fax channel.
    // (The fax channel may take the number the voice channel left.)
    uint16_t fax_ch = conn(kPort)->usMspChnl;
    EXPECT_EQ(conn(kPort)->usConnType, VMC_CONN_FOIP);
    std::vector<uint16_t> want = {0x8000, 0x0011, 0x0010, 0x8003, 0x8026,  // switch
                                  fc(T38_FAXOPT), fc(T38_FAXLVL), fc(FOIP_FAXSPLOPT)};
    std::vector<uint16_t> got;
    std::vector<sim::MpRecord> recs;
    std::vector<uint16_t> chans;
    for (const auto& f : sim::mp_log())
      if (f.rx)
        for (const auto& r : f.recs) {
          got.push_back(r.fcode);
          recs.push_back(r);
          chans.push_back(f.channel);
        }
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<uint16_t>(got.begin(), got.begin() + static_cast<long>(want.size())), want);
    EXPECT_EQ(chans[0], voice_ch);
    EXPECT_EQ(chans[1], 0xFFFF);
    EXPECT_EQ(chans[2], 0xFFFF);
    for (size_t i = 3; i < chans.size(); i++) EXPECT_EQ(chans[i], fax_ch) << i;
    EXPECT_EQ(recs[5].w(4), c.faxopt_w4);
    // The tail: the addresses, ECM rows when on, the voice options, UDPTL.
    std::vector<uint16_t> tail(got.end() - (c.ecm ? 4 : 2), got.end());
    std::vector<uint16_t> want_tail = {fc(VOIP_VOICE_OPT_ENABLE), fc(FOIP_UDPTL_ENCAPS)};
    if (c.ecm) want_tail.insert(want_tail.begin(), {fc(FOIP_FAXOPT_ECM_ON), fc(FOIP_SET_DATAGRAM)});
    EXPECT_EQ(tail, want_tail);
    const sim::MpRecord& opt = recs[recs.size() - 2];
    EXPECT_EQ(opt.w(4), c.tx_word);
    EXPECT_EQ(opt.w(5), 0x3C00);
    // The fax channel sends to the relay's DSP-side port of leg 2.
    sim::MpState st = sim::mp_state();
    const auto& last = st.channels[fax_ch].last;
    bool found = false;
    for (const auto& [fcode, words] : last)
      for (size_t i = 0; i + 1 < words.size(); i++)
        if (words[i] == htons(50000 + 4 * kPort + 2)) found = true;
    EXPECT_TRUE(found) << "no command carried the DSP-side relay port";

    ASSERT_EQ(VMP_DestroyConnection(kPort, nullptr), 0);
    reset_ports();
  }
}

TEST_F(Fax, MessagesThatStartNoSwitch) {
  struct Case {
    const char* what;
    bool armed, modem, t38, data;
    uint8_t tone;
    uint8_t fax_mode;             // afterwards
    std::vector<uint8_t> events;  // event 74 data
  } cases[] = {
      {"answer tone, not armed, data port", false, false, true, true, FAX_TONE_ANS, 0, {FAX_EVT_DATA_ANS}},
      {"answer tone, not armed, voice port", false, false, true, false, FAX_TONE_ANS, 0, {}},
      {"V.21 flags on an armed modem port", true, true, true, false, FAX_TONE_V21, 1, {}},
      {"complete with T.38 disallowed", true, false, false, false, FAX_TONE_COMPLETE, 1, {}},
      {"calling tone on an armed port", true, false, true, false, FAX_TONE_CNG, 0, {}},
      {"254 on an armed port", true, false, true, false, FAX_TONE_NONE, 0, {}},
      {"unknown 7 on an armed port", true, false, true, false, 7, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_ports();
    open_port(kPort);
    usAppSwitchMask_g[kPort] = c.armed ? 0x15 : 0;
    g_ModemFlag[kPort] = c.modem;
    g_T38Enable = c.t38;
    g_blDataSecurity[kPort] = c.data;
    queues_.sent();
    sim::mp_log_clear();
    tone(c.tone);
    EXPECT_EQ(g_bFaxMode[kPort], c.fax_mode);
    EXPECT_TRUE(sim::mp_commands().empty()) << "nothing reaches the DSP";
    EXPECT_EQ(events(kEvtFaxTone), c.events);
    EXPECT_EQ(VP_PendingRequests(), 0);
    ASSERT_EQ(VMP_DestroyConnection(kPort, nullptr), 0);
  }
}

TEST_F(Fax, RefusedSwitchIsReportedAndLeavesNoRequest) {
  // No connection on the port: the library refuses at once.
  usAppSwitchMask_g[kPort] = 0x15;
  int32_t id = -1;
  EXPECT_EQ(SendSwitchToT38(kPort, &id, 1), -1);
  EXPECT_GT(id, 0);
  EXPECT_EQ(VP_PendingRequests(), 0);
  EXPECT_EQ(events(kEvtFaxTone), std::vector<uint8_t>{FAX_EVT_SWITCHED});
  // Synchronous success completes the request at once.
  open_port(kPort);
  bAppSwitch[kPort] = 0;  // not armed: completion starts no thread
  EXPECT_EQ(SendSwitchToT38(kPort, &id, 0), 0);
  EXPECT_EQ(VP_PendingRequests(), 0);
  EXPECT_EQ(conn(kPort)->usConnType, VMC_CONN_FOIP);
  EXPECT_EQ(pstT38Thread[kPort], 0u);
}

// The receive thread ends a switch (CheckResult_PEP starts the set-up
// thread under mutex_g) just as the main loop closes the port's channel: the
// close waits for the thread being made. A join of a thread whose creation
// has not finished returns at once, so the set-up ran on against a channel
// already gone.
TEST_F(Fax, ChannelCloseWaitsForASetUpThreadBeingStarted) {
  open_port(kPort);
  static std::atomic<bool> setup_done;
  setup_done = false;
  std::atomic<bool> closed{false};
  std::thread closer;
  struct Joiner {
    std::thread& t;
    ~Joiner() {
      if (t.joinable()) t.join();
    }
  } joiner{closer};
  struct Held {  // CheckResult_PEP, about to start the thread
    bool on = true;
    Held() { pthread_mutex_lock(mutex_g); }
    void release() {
      if (on) pthread_mutex_unlock(mutex_g), on = false;
    }
    ~Held() { release(); }
  } held;
  pstT38Thread[kPort] = 0;
  closer = std::thread([&] {
    Vmp_Destroy_Channel(kPort);
    closed = true;
  });
  // The close reaches the port's thread handle meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(pthread_create(
                &pstT38Thread[kPort], nullptr,
                [](void*) -> void* {
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                  setup_done = true;
                  return nullptr;
                },
                nullptr),
            0);
  held.release();
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(setup_done) << "the close returned while the set-up thread ran";
  EXPECT_EQ(pstT38Thread[kPort], 0u);
  EXPECT_EQ(g_uiConId[kPort], -1);
  join_t38();
}

// The peer closes the port while its switch to T.38 is still under way (the
// answer tone, then the close at once): the switch completes on the receive
// thread after the close began and must start no set-up thread, which would
// send on the connection the destroy frees.
TEST_F(Fax, ChannelClosedDuringTheSwitchStartsNoSetUpThread) {
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE(i);
    open_port(kPort);
    g_blDataSecurity[kPort] = 1;
    g_uConnectPort[kPort] = 2;
    SetT38FaxOption(kPort);
    ASSERT_EQ(bAppSwitch[kPort], 1u);
    tone(FAX_TONE_ANS);
    Vmp_Destroy_Channel(kPort);
    for (int w = 0; w < 5000 && VP_PendingRequests() != 0; w++) bsp::sleep_ms(1);
    ASSERT_EQ(VP_PendingRequests(), 0);
    EXPECT_EQ(pstT38Thread[kPort], 0u) << "a set-up thread for a closed port";
    join_t38();
    EXPECT_EQ(DMGR_GetConnection(kPort), nullptr);
  }
}

TEST_F(Fax, ModemAndG711FaxPassThrough) {
  open_port(kPort);
  sim::mp_log_clear();
  SetPassThruModem(kPort);
  EXPECT_EQ(g_bNonAdaptJitterSet[kPort], 1);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{fc(MODEM_VOIP_JB_OPT), fc(VOIP_ECHOCAN_DISABLE)}));
  EXPECT_EQ(g_bEchoCancelDisabled[kPort], 0) << "voice echo canceller off";

  g_bNonAdaptJitterSet[kPort] = 0;
  sim::mp_log_clear();
  SetPassThruG711Fax(kPort);
  EXPECT_EQ(g_bNonAdaptJitterSet[kPort], 1);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{fc(FAX_VOIP_JB_OPT), fc(FAX_VOIP_ECHOCAN_ENABLE)}));
  EXPECT_EQ(g_bEchoCancelDisabled[kPort], 2);
  EXPECT_EQ(usAppSwitchMask_g[kPort], 0) << "pass-through arms no switch";
  ASSERT_EQ(VMP_DestroyConnection(kPort, nullptr), 0);
}

}  // namespace
