// Port DSP channels against the simulated media processor and the relay
// model: the set-up rows of a new channel, a refused creation, the teardown
// with everything on it, the destroy-failure count, tones held back while a
// digit is detected, the RTP destination and the SSRC of a port.
#include <arpa/inet.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "line/line_tick.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/testing/voice_port.h"
#include "voice/voice_if.h"
#include "voice/vp_channel.h"
#include "voice/vp_ports.h"
#include "voice/vp_tonecmd.h"

namespace {

using voice_test::VoicePort;
using Words = std::vector<uint16_t>;

class Channel : public VoicePort {};

TEST_F(Channel, OpeningSendsTheSetUpRowsByPortKind) {
  struct Case {
    const char* what;
    bool data_port;
    Words want;
  } cases[] = {
      // after the library's own creation: rows 7 76 35 6 (voice echo
      // canceller), gain, rows 55 73 74
      {"voice port", false, {0x8000, 0x8090, 0x8006, 0x8000, 0x8005, 0x805B, 0x8034, 0x8021}},
      // fax echo canceller: rows 86 and 85
      {"data port", true, {0x8090, 0x8006, 0x8005, 0x805B, 0x8034, 0x8021}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dsp_.reset();
    reset_ports();
    dsp_ = std::make_unique<voice_test::DspUp>();
    g_blDataSecurity[3] = c.data_port;
    EXPECT_EQ(Vmp_Create_Channel(3), 0);
    EXPECT_EQ(g_uiConId[3], 3);
    Words f = fcodes();
    EXPECT_EQ(count(0x0010), 1);
    ASSERT_GE(f.size(), c.want.size());
    EXPECT_EQ(Words(f.end() - static_cast<long>(c.want.size()), f.end()), c.want);
    EXPECT_EQ(last(3, 0x8005), (Words{0, 0})) << "neutral gain, index 34";
    EXPECT_EQ(last(3, 0x805B).at(0), 0x001F) << "fax tone detection on";
    EXPECT_EQ(g_bEchoCancelDisabled[3], c.data_port ? 2 : 1);
  }
  // Opening again: the library keeps the one connection; the rows whose
  // state did not change (echo canceller) are not sent again.
  sim::mp_log_clear();
  EXPECT_EQ(Vmp_Create_Channel(3), 0);
  EXPECT_EQ(channels(), 1);
  EXPECT_EQ(fcodes(), (Words{0x8005, 0x805B, 0x8034, 0x8021}));
}

TEST_F(Channel, ARefusedCreationLeavesNoIdAndSendsNothing) {
  sim::mp_refuse(0x0010, sim::kMpNoResource);
  EXPECT_LT(Vmp_Create_Channel(2), 0);
  EXPECT_EQ(g_uiConId[2], -1);
  EXPECT_EQ(count(0x0010), 1);
  EXPECT_EQ(fcodes().back(), 0x0010) << "no row follows";
  const size_t sent = fcodes().size();
  EXPECT_EQ(Set_PassThru_Cmd(2, VOIP_VOICE_OPT_ENABLE), 0);
  EXPECT_EQ(fcodes().size(), sent);
  EXPECT_EQ(VP_PendingRequests(), 0);
}

// The spare connection maker: ids from a running count modulo 32 on the
// timeslot of the same number; -1 and the failure lines when the library
// refuses, the count moving on all the same.
TEST_F(Channel, PotsEndPointsTakeTheNextIdOfTheCount) {
  constexpr uint32_t kKeep = 0xFFFFFFFF;
  struct Case {
    const char* what;
    uint32_t count;    // the count before the call (kKeep: as the last left it)
    uint8_t async;
    bool refuse;       // the media processor refuses the creation
    int32_t want;
    const char* trace;
  } cases[] = {
      {"the first", kKeep, 0, false, 0, "CreatePOTSEndPoint :EXIT with SUCCESS"},
      {"the next", kKeep, 0, false, 1, "CreatePOTSEndPoint :EXIT with SUCCESS"},
      {"asynchronous: pending counts as made", kKeep, 1, false, 2, "CreatePOTSEndPoint :EXIT with SUCCESS"},
      {"refused by the processor", kKeep, 0, true, -1, "CreatePOTSEndPoint :EXIT with FAILURE"},
      {"the count moved on", kKeep, 0, false, 4, "CreatePOTSEndPoint :EXIT with SUCCESS"},
      {"the last id", 31, 0, false, 31, "CreatePOTSEndPoint :EXIT with SUCCESS"},
      {"wrapped onto id 0, still open", kKeep, 0, false, -1, "CreatePOTSEndPoint : Unable to create connection"},
      {"then id 1, also open", kKeep, 0, false, -1, "CreatePOTSEndPoint :EXIT with FAILURE"},
      {"past the wrap, a free id", 37, 0, false, 5, "CreatePOTSEndPoint :EXIT with SUCCESS"},
  };
  aucSeverity_g[LOG_MOD_GW] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.count != kKeep) g_uiPotsConnCount = c.count;
    if (c.refuse) sim::mp_refuse(0x0010, sim::kMpNoResource);
    testing::internal::CaptureStdout();
    int32_t id = CreatePOTSEndPoint(g_uiDevID, c.async, 2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(id, c.want);
    EXPECT_NE(out.find("**********ENABLE_REG_EVT_CBK"), std::string::npos) << out;
    EXPECT_NE(out.find(c.trace), std::string::npos) << out;
    if (id < 0) continue;
    auto st = sim::mp_state();
    bool found = false;
    for (const auto& [n, ch] : st.channels) found |= ch.timeslot == id && ch.type == 2;
    EXPECT_TRUE(found) << "a voice channel on timeslot " << id;
  }
  aucSeverity_g[LOG_MOD_GW] = 6;
  EXPECT_EQ(End_Mix_Voice(-68002), -68002);
}

// A command on a connection the library does not know fails with its
// -68002, and the senders that trace a failure say so; on the port's own
// channel the same commands succeed.
TEST_F(Channel, CommandsOnAConnectionTheLibraryDoesNotKnowFail) {
  ASSERT_EQ(Vmp_Create_Channel(1), 0);
  g_uiConId[5] = 5;  // an id without a connection of the library
  struct Case {
    const char* what;
    std::function<int()> send;  // the status, where the sender gives one
    int want;
    const char* trace;          // the failure line, or none
  } cases[] = {
      {"row on connection 2999", [] { return Set_PassThru_Cmd_ConID(2999, VOIP_VOICE_ENA_DISABLE); },
       VMP_ERR_INVALID_CONN, "Set_PassThru_Cmd_ConID : FAIL = -68002 !!!!!!"},
      {"receive gain on a port without a channel", [] { return Set_PassThru_Gain(4, 30); }, VMP_ERR_INVALID_CONN,
       nullptr},
      {"row on a port whose id has no connection", [] { return Set_PassThru_Cmd(5, VOIP_VOICE_OPT_ENABLE); },
       VMP_ERR_INVALID_CONN, "Set_PassThru_Cmd : FAIL = -68002 !!!!!!"},
      {"transmit gain there (no status)", [] {
         Set_PassThru_TxGain(5, 30, 1);
         return 0;
       },
       0, "Set_PassThru_TxGain Failed"},
      {"row on the port's channel", [] { return Set_PassThru_Cmd(1, VOIP_VOICE_OPT_ENABLE); }, 0, nullptr},
      {"gain on the port's channel", [] { return Set_PassThru_Gain(1, 30); }, 0, nullptr},
  };
  aucSeverity_g[LOG_MOD_GW] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    int rc = c.send();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.want);
    if (c.trace)
      EXPECT_NE(out.find(c.trace), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  }
  aucSeverity_g[LOG_MOD_GW] = 6;
}

TEST_F(Channel, TeardownRemovesEverythingAndResetsThePort) {
  struct Case {
    const char* what;
    uint8_t modem;
    uint16_t tone_word;
  } cases[] = {{"voice port", 0, 0x0001}, {"modem port", 1, 0x001F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Vmp_Create_Channel(4), 0);
    // Both directions of leg 1 and receive of leg 2 relayed.
    const uint8_t mac[6] = {2, 0xDA, 0, 0, 0, 5};
    va_updateRelay(4, htonl(relay_test::kFar), htons(4000), mac, 1, 1, 1, 0x1234);
    va_updateRelay(4, htonl(relay_test::kFar), htons(4000), mac, 1, 2, 1, kRelayNoSsrc);
    va_updateRelay(4, htonl(relay_test::kFar), htons(4002), mac, 2, 1, 1, kRelayNoSsrc);
    g_oConnectedRxTx[4][0] = 3;
    g_oConnectedRxTx[4][1] = 1;
    SrtpInfo s{4, relay_test::kFar, 4000, 0x55, {}, {}};
    ASSERT_EQ(vm_CallSrtpSetup(&s, 1, 2, SRTP_ADD), 0);
    ASSERT_FALSE(entries().empty());
    ASSERT_EQ(sim::netc_state().srtp.size(), 1u);
    g_ModemFlag[4] = c.modem;
    g_oBlkChannel[4] = 1;
    g_ulSoftRestartChan = 1u << 4 | 1u << 5;
    g_VoiceConnectedChan[4] = g_IPEnable[4] = 1;
    g_uSetCodecType[4] = 18;
    g_oRsvdTone[4] = 7;
    pxCidInfo[4] = {3, 77, 1, 1, 1, 5};
    sim::mp_log_clear();

    Vmp_Destroy_Channel(4);
    EXPECT_EQ(g_uiConId[4], -1);
    EXPECT_EQ(channels(), 0);
    Words f = fcodes();
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ((Words{f[f.size() - 2], f.back()}), (Words{0x8000, 0x0011})) << "disable, destroy";
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(sim::netc_state().srtp.empty());
    EXPECT_EQ(SavedSrtp[4][0].UseFlag, 0u);
    EXPECT_EQ(g_oConnectedRxTx[4][0] | g_oConnectedRxTx[4][1], 0);
    EXPECT_EQ(g_wToneCtrl_Fifo4[4], c.tone_word);
    EXPECT_EQ(g_ModemFlag[4], 0);
    EXPECT_EQ(g_oBlkChannel[4], 2) << "block requested while busy becomes blocked";
    EXPECT_EQ(g_ulSoftRestartChan, 1u << 5);
    EXPECT_EQ(g_VoiceConnectedChan[4] | g_IPEnable[4], 0);
    EXPECT_EQ(g_uSetCodecType[4], 255);
    EXPECT_EQ(g_oRsvdTone[4], 255);
    EXPECT_EQ(g_bEchoCancelDisabled[4], 255);
    EXPECT_EQ(pxCidInfo[4].CidState | pxCidInfo[4].CliRcvBit | pxCidInfo[4].CliSndBit, 0);
    EXPECT_EQ(pxCidInfo[4].bCidSending, 1) << "left as it is";
    EXPECT_EQ(g_oDestroyErrCnt, 0);
  }
}

TEST_F(Channel, RefusedDestroysAreCountedAndASuccessClearsTheCount) {
  for (int p = 0; p < 3; p++) {
    ASSERT_EQ(Vmp_Create_Channel(p), 0);
    sim::mp_refuse(0x0011, sim::kMpBusy);
    Vmp_Destroy_Channel(p);
    EXPECT_EQ(g_oDestroyErrCnt, p + 1) << "counted over all ports";
    EXPECT_EQ(g_uiConId[p], -1) << "the port is reset all the same";
  }
  // A port the library holds no connection for is nothing the DSP refused.
  g_uiConId[7] = 7;
  Vmp_Destroy_Channel(7);
  EXPECT_EQ(g_oDestroyErrCnt, 3);
  ASSERT_EQ(Vmp_Create_Channel(6), 0);
  Vmp_Destroy_Channel(6);
  EXPECT_EQ(g_oDestroyErrCnt, 0);
  EXPECT_EQ(VP_PendingRequests(), 0);
}

TEST_F(Channel, TonesWaitForTheDigitInProgress) {
  // A tone on a port without a channel opens it first.
  EXPECT_EQ(Vmp_Start_Tone(5, 12, 0), 0);
  EXPECT_EQ(g_uiConId[5], 5);
  EXPECT_EQ(count(0x8009), 1);
  sim::mp_log_clear();
  g_aucDtmfTone[5] = 3;
  EXPECT_EQ(Vmp_Start_Tone(5, 14, 1), 0);
  EXPECT_EQ(g_oRsvdTone[5], 14);
  EXPECT_EQ(Vmp_Stop_Tone(5), 0);
  EXPECT_EQ(g_oRsvdTone[5], 0) << "the stop is held back too";
  EXPECT_TRUE(fcodes().empty());
  g_aucDtmfTone[5] = 0;
  EXPECT_EQ(Vmp_Stop_Tone(5), 0);
  EXPECT_EQ(count(0x8009), 0);
  EXPECT_EQ(fcodes().size(), 1u) << "tone off";
  // The peer's tone is stopped only when there is one.
  sim::mp_log_clear();
  vmp_currentToneStop(5);
  EXPECT_TRUE(fcodes().empty());
  g_AudioToneIPKTS[5] = 12;
  vmp_currentToneStop(5);
  EXPECT_EQ(fcodes().size(), 1u);
  EXPECT_EQ(g_AudioToneIPKTS[5], 0);
  // No channel: nothing to stop.
  sim::mp_log_clear();
  EXPECT_EQ(Vmp_Stop_Tone(6), 0);
  EXPECT_TRUE(fcodes().empty());
}

TEST_F(Channel, RtpGoesToTheRelaysDspSideOfTheLeg) {
  ASSERT_EQ(Vmp_Create_Channel(3), 0);
  sim::mp_log_clear();
  EXPECT_EQ(vmp_setUnicastIpParams(3, 2), 0);
  Words ip = last(3, 0x9000);
  ASSERT_GE(ip.size(), 13u);
  auto be = [](uint16_t w) { return static_cast<uint16_t>(w << 8 | w >> 8); };
  EXPECT_EQ((Words{be(ip[7]), be(ip[8])}), (Words{0xC612, 0x0002})) << "own address";
  EXPECT_EQ((Words{be(ip[9]), be(ip[10])}), (Words{0x1000, 0x0001})) << "16.0.0.1";
  EXPECT_EQ(be(ip[11]), 8016) << "port 3, leg 2, network side";
  EXPECT_EQ(be(ip[12]), 50014) << "port 3, leg 2, DSP side";
  EXPECT_EQ(vmp_setMultiTxIpParams(3, 1, htonl(0xEF010203), htons(5004)), 0);
  ip = last(3, 0x9000);
  EXPECT_EQ((Words{be(ip[9]), be(ip[10]), be(ip[11]), be(ip[12])}), (Words{0xEF01, 0x0203, 8014, 5004}));
  EXPECT_EQ(vmp_setEthAddress(3), 0);
  Words eth = last(3, 0x9010);
  ASSERT_GE(eth.size(), 7u);
  EXPECT_EQ((Words{eth[1], eth[2], eth[3]}), (Words{0x0000, 0x0000, 0x0100})) << "to 00:00:00:00:00:01";
  EXPECT_EQ((Words{eth[4], eth[5], eth[6]}), (Words{0xDA02, 0x0000, 0x0200})) << "from the own MAC";
}

TEST_F(Channel, SsrcIsTheCallIdPlusOne) {
  struct Case {
    uint32_t call_id;
    uint32_t want;
  } cases[] = {{0x12345678, 0x12345679}, {0xFFFFFFFF, 0}, {0, 1}};
  for (const Case& c : cases) {
    g_dwCallID[3] = htonl(c.call_id);
    EXPECT_EQ(vmp_getRtpSsrc(3), c.want) << std::hex << c.call_id;
  }
  // The 4-line model counts its call IDs from port 4.
  g_bDaxl4 = 1;
  g_START_PORT_NO = 4;
  g_dwCallID[1] = htonl(41);
  EXPECT_EQ(vmp_getRtpSsrc(5), 42u);
}

}  // namespace
