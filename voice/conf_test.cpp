// Conferences against the simulated media processor and the relay model: a
// port's room with its line and two far ends built and torn down with the
// numbering the peer relies on, the room freed and the peer's tone given
// back to the port's own channel unless the peer stopped it, rooms of other ports, the full house, and the key
// rules of IE 110.
#include <gtest/gtest.h>

#include "core/base/gw_send.h"
#include "voice/relay.h"
#include "voice/testing/voice_dsp.h"
#include "voice/vp_channel.h"
#include "voice/vp_conf.h"
#include "voice/vp_ports.h"
#include "voice/vp_tonecmd.h"

namespace {

using voice_test::VoiceDsp;

constexpr uint32_t kFar = 0x7F000005;  // 127.0.0.5
constexpr uint32_t kFar2 = 0x7F000006;

// An IE list of a conference connect or disconnect.
std::vector<uint8_t> ies(uint32_t key, uint32_t far, uint16_t rtp, uint8_t index, uint8_t dir, uint8_t pt = 0) {
  std::vector<uint8_t> v;
  auto add = [&v](uint8_t id, std::initializer_list<uint8_t> b) {
    v.push_back(id);
    v.push_back(static_cast<uint8_t>(b.size()));
    v.insert(v.end(), b);
  };
  const auto* k = reinterpret_cast<const uint8_t*>(&key);  // as the peer sent it
  add(IPS_IE_FANQ_ROOM_NUM, {k[0], k[1], k[2], k[3]});
  add(IPS_IE_IP_ADDR, {uint8_t(far >> 24), uint8_t(far >> 16), uint8_t(far >> 8), uint8_t(far)});
  add(IPS_IE_RTP_PORT, {uint8_t(rtp >> 8), uint8_t(rtp)});
  add(IPS_IE_RTP_PORT_IDX, {index, dir});
  add(IPS_IE_RTP_CODEC_TYPE, {pt});
  add(IPS_IE_MAC_ADDR, {0x02, 0xDA, 0, 0, 0, 0x05});
  return v;
}

class Conf : public VoiceDsp {
 protected:
  static constexpr int kPort = 5;
  static constexpr uint32_t kKey = 0x44332211;  // the port's call ID as stored
  void SetUp() override {
    VoiceDsp::SetUp();
    g_dwCallID[kPort] = kKey;
    g_dwCallID[6] = 0x88776655;
  }
  void connect(int port, uint32_t far, uint16_t rtp, uint8_t index, uint8_t dir, uint8_t pt = 0,
               uint32_t key = kKey) {
    auto v = ies(key, far, rtp, index, dir, pt);
    Dev_Connect_Conference(port, v.data(), static_cast<int>(v.size()));
  }
  void disconnect(int port, uint8_t index, uint8_t dir, uint32_t key = kKey) {
    auto v = ies(key, 0, 0, index, dir);
    Dev_Disconnect_Conference(port, v.data(), static_cast<int>(v.size()));
  }
  // Participant channels of the processor's conferences.
  static size_t parts() {
    auto st = sim::mp_state();
    size_t n = 0;
    for (const auto& [no, c] : st.confs) n += c.parts.size();
    return n;
  }
  static size_t confs() { return sim::mp_state().confs.size(); }
  // Message 68 for the port: tone id and on flag in IE 28.
  static void tone(uint8_t id, uint8_t on) {
    const uint8_t msg[] = {IPKTS_TONE_RING, 0, 4, IPS_IE_TONE_RING_TYPE, 2, id, on};
    Cmd_ToneRingCmdSvc(kPort, msg, sizeof msg);
  }
  // The processor's channel of the port's own line (-1 none) and of its
  // conference line participant.
  static int channel_of(bool conf) {
    for (const auto& [no, ch] : sim::mp_state().channels)
      if (ch.timeslot == kPort && (ch.conf >= 0) == conf && (!conf || ch.side == 0)) return no;
    return -1;
  }
  static int own_channel() { return channel_of(false); }
  static int part_channel() { return channel_of(true); }
  // Tone starts received on a channel since the log was cleared.
  static int starts(int channel) {
    int n = 0;
    for (const auto& f : sim::mp_log())
      if (f.rx && f.channel == channel)
        for (const auto& r : f.recs) n += r.fcode == 0x8009;
    return n;
  }
  static int count(uint16_t fcode) {
    int n = 0;
    for (const auto& r : sim::mp_commands()) n += r.fcode == fcode;
    return n;
  }
  static constexpr uint8_t kTone = 12;
};

TEST_F(Conf, PortWithTwoFarEndsBuildsAndTearsDown) {
  connect(kPort, kFar, 7000, 1, 1);
  ASSERT_EQ(IsConfRoom(kKey), 1);
  const ConfRoom& r = g_stConfRoom[1];
  EXPECT_EQ(r.ConfRoomPort, kPort);
  EXPECT_EQ(r.oMemCnt, 0);
  EXPECT_NE(DMGR_GetConfById(1001), nullptr) << "DSP conference 1001";
  EXPECT_NE(DMGR_GetConnection(3005), nullptr) << "line participant 3005";
  EXPECT_EQ(g_VoiceConnectedChan[kPort], 1);
  EXPECT_EQ(IsMemberConfRoom(kPort), 3005u);
  EXPECT_EQ(IsMemberConfRoom(6), 0u);
  EXPECT_EQ(confs(), 1u);
  EXPECT_EQ(parts(), 1u);

  connect(kPort, kFar, 7000, 1, 2);
  EXPECT_EQ(r.oMemCnt, 1);
  EXPECT_EQ(r.adwPartId[0], 2010u);
  ASSERT_NE(DMGR_GetConnection(2010), nullptr) << "IP participant of leg 1";
  EXPECT_EQ(parts(), 2u);
  connect(kPort, kFar2, 7100, 2, 1);
  connect(kPort, kFar2, 7100, 2, 2);
  EXPECT_EQ(r.oMemCnt, 2);
  EXPECT_EQ(r.adwPartId[1], 2011u);
  EXPECT_EQ(parts(), 3u);
  // A repeated TX connect of a leg adds nothing.
  sim::mp_log_clear();
  connect(kPort, kFar, 7000, 1, 2);
  EXPECT_EQ(r.oMemCnt, 2);
  EXPECT_EQ(parts(), 3u);
  EXPECT_EQ(g_oConnectedConfRxTx[kPort][0], 3);
  EXPECT_EQ(g_oConnectedConfRxTx[kPort][1], 3);

  disconnect(kPort, 1, 1);
  EXPECT_NE(DMGR_GetConnection(2010), nullptr) << "the leg still transmits";
  disconnect(kPort, 1, 2);
  EXPECT_EQ(DMGR_GetConnection(2010), nullptr);
  EXPECT_EQ(r.adwPartId[0], 0u);
  EXPECT_EQ(r.oMemCnt, 1);
  EXPECT_EQ(IsConfRoom(kKey), 1) << "leg 2 keeps the room";
  disconnect(kPort, 2, 1);
  disconnect(kPort, 2, 2);
  EXPECT_EQ(IsConfRoom(kKey), 0);
  EXPECT_EQ(r.dwKey, 0u);
  EXPECT_EQ(DMGR_GetConnection(2011), nullptr);
  EXPECT_EQ(DMGR_GetConnection(3005), nullptr);
  EXPECT_EQ(DMGR_GetConfById(1001), nullptr);
  EXPECT_EQ(confs(), 0u);
  EXPECT_EQ(g_VoiceConnectedChan[kPort], 0);
  EXPECT_EQ(IsMemberConfRoom(kPort), 0u);
  EXPECT_EQ(g_uiConId[kPort], -1) << "no tone to give back: no channel";
}

// A tone the peer plays into the conference (message 68) comes back on the
// port's own channel when the room goes, and the peer's tone off then
// stops it there; a tone the peer stopped in the conference stays stopped.
TEST_F(Conf, ToneOfTheRoomGoesBackToThePortUntilThePeerStopsIt) {
  struct Case {
    const char* what;
    bool stopped_in_room;
  } cases[] = {{"tone playing when the room goes", false}, {"tone stopped in the room", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connect(kPort, kFar, 7000, 1, 1);
    connect(kPort, kFar, 7000, 1, 2);
    ASSERT_EQ(IsMemberConfRoom(kPort), 3005u);
    tone(kTone, 1);
    ASSERT_EQ(starts(part_channel()), 1) << "played on the line participant";
    if (c.stopped_in_room) tone(kTone, 0);
    sim::mp_log_clear();
    disconnect(kPort, 1, 1);
    disconnect(kPort, 1, 2);
    ASSERT_EQ(IsConfRoom(kKey), 0);
    const int own = own_channel();
    if (c.stopped_in_room) {
      EXPECT_EQ(own, -1) << "no channel made for a tone";
      EXPECT_EQ(count(0x8009), 0) << "no tone started";
      continue;
    }
    ASSERT_GE(own, 0) << "the port has its own channel again";
    EXPECT_EQ(starts(own), 1);
    EXPECT_EQ(sim::mp_state().channels[static_cast<uint16_t>(own)].last[0x8009].at(0) & 1, 0)
        << "towards the line";
    // The peer's tone off reaches the port's channel.
    sim::mp_log_clear();
    tone(kTone, 0);
    EXPECT_EQ(count(0x8014), 1) << "tone stopped";
    Cmd_CloseRtpPort(kPort, nullptr, 0);
  }
}

TEST_F(Conf, RelayOfTheLegsFollowsTheConnects) {
  connect(kPort, kFar, 7000, 1, 1);
  connect(kPort, kFar, 7000, 1, 2);
  // Each direction of leg 1 went into the relay; the teardown removes both.
  const DspInfo* d = va_getDspInfo(kPort);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->astLeg[RelayRec(0, 0)].dwDirBits, 3u);
  EXPECT_EQ(d->astLeg[RelayRec(0, 0)].dwRemoteIp, kFar);
  EXPECT_EQ(d->astLeg[RelayRec(0, 0)].wRemotePort, 7000);
  disconnect(kPort, 1, 1);
  disconnect(kPort, 1, 2);
  EXPECT_EQ(d->astLeg[RelayRec(0, 0)].dwDirBits, 0u);
  EXPECT_EQ(IsConfRoom(kKey), 0);
}

TEST_F(Conf, MessagesOfOtherPortsAndCodecs) {
  connect(kPort, kFar, 7000, 1, 1);
  ASSERT_EQ(IsConfRoom(kKey), 1);
  // Port 6 names port 5's room: dropped.
  {
    auto v = ies(kKey, kFar, 7000, 1, 1);
    uint32_t k = 0;
    EXPECT_EQ(ConfKeyOfMessage(6, v.data(), static_cast<int>(v.size()), 0, &k), -1);
    EXPECT_EQ(ConfKeyOfMessage(6, v.data(), static_cast<int>(v.size()), 1, &k), -1);
    Dev_Connect_Conference(6, v.data(), static_cast<int>(v.size()));
    EXPECT_EQ(g_oConnectedConfRxTx[6][0], 0);
  }
  struct Key {
    const char* what;
    int port;
    uint32_t key;
    int disconnect;
    int want;
  } keys[] = {
      {"own key, room open: connect", kPort, kKey, 0, 1},
      {"own key, room open: disconnect", kPort, kKey, 1, 1},
      {"own key, no room: connect opens one", 6, 0x88776655, 0, 1},
      {"own key, no room: disconnect is a call's", 6, 0x88776655, 1, 0},
      {"another key, no room: a call's", 6, 0x12345678, 0, 0},
      {"key 0: a call's", kPort, 0, 0, 0},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.what);
    auto v = ies(k.key, kFar, 7000, 1, 1);
    uint32_t got = 1;
    EXPECT_EQ(ConfKeyOfMessage(k.port, v.data(), static_cast<int>(v.size()), k.disconnect, &got), k.want);
    EXPECT_EQ(got, k.want == 1 ? k.key : 0u);
  }
  // Only G.711 is conferenced: the port's own channel goes, nothing more.
  g_dwCallID[6] = 0x88776655;
  g_uiConId[6] = 6;
  connect(6, kFar, 7000, 1, 1, 18, 0x88776655);
  EXPECT_EQ(IsConfRoom(0x88776655), 0);
  EXPECT_EQ(g_uiConId[6], -1);
  EXPECT_EQ(g_oConnectedConfRxTx[6][0], 0);
}

TEST_F(Conf, FullHouseRefusesANewRoom) {
  for (int i = 1; i <= kConfRooms; i++) ASSERT_EQ(SetConfRoom(0x1000 + i, 0), i);
  EXPECT_EQ(SetConfRoom(0x2000, 0), 0);
  ASSERT_EQ(Vmp_Create_Channel(kPort), 0);
  sim::mp_log_clear();
  connect(kPort, kFar, 7000, 1, 1);
  EXPECT_EQ(IsConfRoom(kKey), 0);
  EXPECT_GE(g_uiConId[kPort], 0) << "the refused port keeps its own channel";
  EXPECT_NE(DMGR_GetConnection(kPort), nullptr);
  EXPECT_EQ(g_oConnectedConfRxTx[kPort][0], 0) << "nothing connected";
  EXPECT_EQ(confs(), 0u);
  EXPECT_EQ(DMGR_GetConnection(3005), nullptr);
  EXPECT_EQ(g_stConfRoom[0].dwKey, 0u) << "no room 0";
  const DspInfo* d = va_getDspInfo(kPort);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->astLeg[RelayRec(0, 0)].dwDirBits, 0u) << "no relay entry";
  // A room that frees up takes the next conference.
  g_stConfRoom[7].dwKey = 0;
  connect(kPort, kFar, 7000, 1, 1);
  EXPECT_EQ(IsConfRoom(kKey), 7);
}

}  // namespace
