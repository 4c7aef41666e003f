// The connect commands against the simulated media processor and the relay
// model: one leg connected direction by direction, a new far end, the
// packet intervals, what the peer sends that selects nothing, gains, the
// conference key, disconnects, a multicast far end, the packet-side mute,
// data calls and the close.
#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "line/line_tick.h"
#include "voice/testing/voice_port.h"
#include "voice/voice_if.h"
#include "voice/vp_conf.h"
#include "voice/vp_ports.h"

namespace {

using voice_test::VoicePort;
using Words = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// The fixture stores the call ID at g_dwCallID[kPort], so the tests count on VP_CallIdIndex
// mapping this port to itself.
constexpr int kPort = 3;
// In network order this is the byte string 1, 2, 3, 4, from which the keys of the conference test
// are built.
constexpr uint32_t kCallId = 0x01020304;

// Builds one IE as identifier, length, value. The length is taken before the two header bytes are
// inserted, so it counts the value alone; it is one byte, which limits a value to 255 bytes.
Bytes ie(uint8_t id, Bytes v) {
  uint8_t n = static_cast<uint8_t>(v.size());
  v.insert(v.begin(), {id, n});
  return v;
}
// Most significant byte first whatever the host's order, as the handlers keep addresses and SSRCs
// as received. Also used for IE 82.
Bytes ip4(uint32_t a) { return {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}; }
Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
// An empty part adds nothing, which lets a caller pass an empty Bytes for an IE that is to be
// absent.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A connect's IE area: far end, RTP port, leg and direction, and extras.
Bytes connect_ies(uint32_t far, uint16_t rtp, uint8_t index, uint8_t dir, std::initializer_list<Bytes> extra = {}) {
  // Without extras the message has no payload type, interval, SSRC or MAC, so connect_parse falls
  // back to g_oBaseCodec, the default interval, SSRC 0 and an all-zero MAC.
  Bytes b = cat({ie(2, ip4(far)), ie(23, be16(rtp)), ie(26, {index, dir})});
  for (auto& e : extra) b.insert(b.end(), e.begin(), e.end());
  return b;
}

// Calls the handlers directly for one port and checks the port's globals, the logged DSP commands
// and the relay entries. The call ID is set in network order because conference_key compares it
// with the raw bytes of IE 110.
class Connect : public VoicePort {
 protected:
  void SetUp() override {
    VoicePort::SetUp();
    g_dwCallID[kPort] = htonl(kCallId);
  }
  static void connect(const Bytes& a) { Dev_Connect_Voice(kPort, a.data(), static_cast<int>(a.size())); }
  static void disconnect(const Bytes& a) { Dev_Disconnect_Voice(kPort, a.data(), static_cast<int>(a.size())); }
  // Unlike connect and disconnect, which take the bare IE area, Cmd_Dev_Rtp_Band takes the whole
  // message and skips its first three bytes, so a header has to be put in front.
  static void band(const Bytes& area) {
    Bytes m = cat({{73, uint8_t(area.size() >> 8), uint8_t(area.size())}, area});
    Cmd_Dev_Rtp_Band(kPort, m.data(), static_cast<int>(m.size()));
  }
  // Relay entries of a kind (netc::kToDsp or kToNetwork).
  static std::vector<netc::RelayEntry> of_kind(uint32_t kind) {
    std::vector<netc::RelayEntry> out;
    for (const auto& e : entries())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  // Sorted, so that a comparison does not depend on the order in which the relay lists its
  // entries.
  static std::vector<uint16_t> dst_ports(uint32_t kind) {
    std::vector<uint16_t> p;
    for (const auto& e : of_kind(kind)) p.push_back(e.dst.port);
    std::sort(p.begin(), p.end());
    return p;
  }
};

// Follows one leg through first use, the second direction and an exact repeat. The order matters:
// the first connect sets g_IPEnable, which makes decide_leg skip the address set-up for the
// second.
TEST_F(Connect, ReceiveThenTransmitOnOneLeg) {
  const uint8_t mac[6] = {2, 0xDA, 0, 0, 0, 5};
  connect(connect_ies(relay_test::kFar, 4000, 1, 1, {ie(27, {0}), ie(44, {20}), ie(82, ip4(0xAABBCCDD))}));
  EXPECT_EQ(g_uiConId[kPort], kPort) << "the connect opened the channel";
  EXPECT_EQ(g_oConnectedRxTx[kPort][0], 1);
  EXPECT_EQ(count(0x9000), 1);
  EXPECT_EQ(count(0x9010), 1);
  // The transmit word starts as 0x001A, mute bit 0x0008 included; 20 ms adds 0x1400 and the TDM
  // codec bit 0x0001, giving 0x141B.
  EXPECT_EQ(last(kPort, 0x8001).at(0), 0x141B) << "20 ms, transmit still muted (0x1A) | TDM codec";
  // The receive word starts as 0xBC00, and clearing the mute bit 0x8000 leaves 0x3C00.
  EXPECT_EQ(last(kPort, 0x8001).at(1), 0x3C00) << "receive unmuted";
  // Receive: both streams towards the DSP, with the DSCP.
  ASSERT_EQ(of_kind(netc::kToDsp).size(), 2u);
  for (const auto& e : of_kind(netc::kToDsp)) EXPECT_EQ(e.tos, 46 << 2);
  EXPECT_EQ(dst_ports(netc::kToDsp), (std::vector<uint16_t>{8014, 8015}));
  // Receive takes the port's own SSRC: the call ID + 1.
  EXPECT_EQ(ntohl(g_uiRTPSSRC[kPort]), kCallId + 1);

  // The baseline for the next connect, which must send exactly one more row 8.
  const int rows8 = count(0x8001);
  // Same far end but another SSRC than the port's, so decide_far_end reports a change. That is
  // what makes row 6 go out again although the payload type is still 0.
  connect(connect_ies(relay_test::kFar, 4000, 1, 2,
                      {ie(27, {0}), ie(44, {20}), ie(82, ip4(0xAABBCCDD)), ie(1, Bytes(mac, mac + 6))}));
  EXPECT_EQ(g_oConnectedRxTx[kPort][0], 3);
  EXPECT_EQ(count(0x9000), 1) << "the addresses are set by the first connect only";
  EXPECT_EQ(count(0x9010), 1);
  EXPECT_EQ(count(0x8001), rows8 + 1);
  // 0x141B without the transmit mute bit 0x0008.
  EXPECT_EQ(last(kPort, 0x8001).at(0), 0x1413) << "transmit unmuted";
  EXPECT_EQ(dst_ports(netc::kToNetwork), (std::vector<uint16_t>{4000, 4001}));
  for (const auto& e : of_kind(netc::kToNetwork)) {
    EXPECT_EQ(e.dst.ip, relay_test::kFar);
    EXPECT_EQ(e.dst.mac_len, 6);
    EXPECT_EQ(e.tos, 46 << 2);
  }
  // The transmit SSRC of IE 82 goes out with row 6 (words 9 and 10).
  Words r6 = last(kPort, 0x8000);
  ASSERT_GE(r6.size(), 7u);
  // Payload type 0 gives 0 << 8 | 0x80 = 0x0080. The SSRC bytes AA BB CC DD are packed low byte
  // first, hence 0xBBAA and 0xDDCC.
  EXPECT_EQ((Words{r6[1], r6[5], r6[6]}), (Words{0x0080, 0xBBAA, 0xDDCC}));
  // The same transmit connect again: nothing new.
  sim::mp_log_clear();
  // The SSRC now matches the stored one, the direction bit is set and the codec is equal, so
  // apply_leg returns before any gain, relay or row. The four entries are two for each direction.
  connect(connect_ies(relay_test::kFar, 4000, 1, 2,
                      {ie(27, {0}), ie(44, {20}), ie(82, ip4(0xAABBCCDD)), ie(1, Bytes(mac, mac + 6))}));
  EXPECT_TRUE(fcodes().empty());
  EXPECT_EQ(entries().size(), 4u);
}

TEST_F(Connect, ANewFarEndPortSetsTheAddressesAgainAndReplacesTheEntries) {
  connect(connect_ies(relay_test::kFar, 4000, 1, 1));
  connect(connect_ies(relay_test::kFar, 4000, 1, 2));
  ASSERT_EQ(count(0x9000), 1);
  // The port differs from the recorded one while a channel exists, so apply_far_end clears
  // g_IPEnable and decide_leg sees a first use again. Only the transmit direction is passed to the
  // relay, which is why the receive entries remain.
  connect(connect_ies(relay_test::kFar, 4010, 1, 2));
  EXPECT_EQ(count(0x9000), 2);
  EXPECT_EQ(g_IPEnable[kPort], 1);
  EXPECT_EQ(dst_ports(netc::kToNetwork), (std::vector<uint16_t>{4010, 4011}));
  EXPECT_EQ(of_kind(netc::kToDsp).size(), 2u) << "receive stays";
}

TEST_F(Connect, PacketIntervals) {
  // The defaults differ from each other, so the resulting interval shows which of them was taken.
  g_oCompCodecPacketizaton = 30;
  g_o711Packetizaton = 20;
  g_o723Packetizaton = 60;
  // The two commands choose differently. A connect gives 20 to payload types 0 and 8 and 30 to
  // others, and treats an interval of 0 as absent. A codec change gives 60 to type 4 and 20 to
  // others, type 18 included, and keeps a 0 that was sent.
  struct Case {
    const char* what;
    bool connect;
    uint8_t pt;
    int interval;  // IE 44, -1 absent
    int want;
  } cases[] = {
      {"connect G.711u", true, 0, -1, 20},       {"connect G.711a", true, 8, -1, 20},
      {"connect G.729", true, 18, -1, 30},       {"connect G.729 with 0", true, 18, 0, 30},
      {"connect with 40", true, 18, 40, 40},     {"codec change G.729", false, 18, -1, 20},
      {"codec change G.723", false, 4, -1, 60},  {"codec change 0 stays 0", false, 18, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes codec = ie(27, {c.pt});
    Bytes pk = c.interval < 0 ? Bytes{} : ie(44, {uint8_t(c.interval)});
    if (c.connect) {
      connect(connect_ies(relay_test::kFar, 4000, 1, 2, {codec, pk}));
    } else {
      // A codec change does not open a channel itself, as a connect does.
      ASSERT_EQ(Vmp_Create_Channel(kPort), 0);
      // Direction 2 is needed here: the receive branch of Cmd_Dev_Rtp_Band writes only the receive
      // word, which carries no interval.
      band(cat({ie(26, {1, 2}), codec, pk}));
    }
    // The interval is the high byte of the transmit word.
    EXPECT_EQ(g_wPacket_Tx_Fifo4[kPort] >> 8, c.want);
    Words r8 = last(kPort, 0x8001);
    ASSERT_FALSE(r8.empty());
    EXPECT_EQ(r8[0] >> 8, c.want) << "row 8 carries it";
    EXPECT_EQ(g_uSetCodecType[kPort], c.pt);
    Vmp_Destroy_Channel(kPort);
  }
}

TEST_F(Connect, WhatSelectsNothingIsRefusedBeforeAnyTable) {
  // A valid address, so that the refusal comes from IE 26 and not from the address check that
  // precedes it.
  const Bytes far = ie(2, ip4(relay_test::kFar));
  // Direction 3 is refused although 3 is a legal value of the stored mask: a message names one
  // direction, 1 or 2. In the 3-byte address case IE 26 is valid, so the disconnect gets past
  // leg_of and stops because the leg has no direction connected.
  struct Case {
    const char* what;
    Bytes area;
  } cases[] = {
      {"no IE 26", cat({far, ie(23, be16(4000))})},
      {"connect index 0", cat({far, ie(26, {0, 1})})},
      {"connect index 3", cat({far, ie(26, {3, 2})})},
      {"connect index 255", cat({far, ie(26, {255, 1})})},
      {"direction 0", cat({far, ie(26, {1, 0})})},
      {"direction 3", cat({far, ie(26, {2, 3})})},
      {"IE 26 of one byte", cat({far, ie(26, {1})})},
      {"address of 3 bytes", cat({ie(2, {127, 0, 0}), ie(26, {1, 1})})},
      {"IE 26 running past the area", cat({far, Bytes{26, 9, 1, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connect(c.area);
    disconnect(c.area);
    EXPECT_EQ(g_uiConId[kPort], -1);
    EXPECT_TRUE(fcodes().empty());
    EXPECT_TRUE(entries().empty());
    // Dev_Connect_Voice records the connect index only after the whole parse has succeeded, so a
    // refused message leaves it at 0.
    EXPECT_EQ(g_uConnectPort[kPort], 0);
    EXPECT_EQ(g_dwDestChanIpAddr[kPort], 0u);
  }
  // A disconnect that names no leg leaves a connected one alone.
  connect(connect_ies(relay_test::kFar, 4000, 1, 1));
  // Index 3 would mean leg 2, while a port has legs 0 and 1 only.
  disconnect(cat({ie(26, {3, 1})}));
  EXPECT_EQ(g_oConnectedRxTx[kPort][0], 1);
  EXPECT_EQ(of_kind(netc::kToDsp).size(), 2u);
}

TEST_F(Connect, GainIndexesAreClampedToTheTable) {
  // Indexes above 46 are cut to 46, so 47, 200 and 255 must all yield the last table entry, 60.
  // The indexes inside the table show that smaller values pass unchanged.
  struct Case {
    uint8_t dir, gain;
    size_t word;  // 0 receive, 1 transmit
    int16_t want;
  } cases[] = {{1, 200, 0, 60}, {1, 47, 0, 60}, {1, 21, 0, -130}, {2, 255, 1, 60}, {2, 34, 1, 0}, {2, 30, 1, -40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << int(c.dir) << " gain " << int(c.gain));
    connect(connect_ies(relay_test::kFar, 4000, 1, c.dir, {ie(25, {c.gain})}));
    Words g = last(kPort, 0x8005);
    ASSERT_EQ(g.size(), 2u);
    // The logged words are unsigned; -130, for example, is held as 0xFF7E.
    EXPECT_EQ(static_cast<int16_t>(g[c.word]), c.want);
    // The first two cases clamp to the same gain. With the receive direction still connected, the
    // second would count as a repeat and send no gain.
    Vmp_Destroy_Channel(kPort);
  }
}

TEST_F(Connect, TheConferenceKeyIsFourBytesAtMost) {
  // Keys are compared after copying at most 4 bytes into a zeroed word: 1 2 3 4 9 9 becomes 1 2 3
  // 4 and matches the call ID, 9 9 1 2 3 4 becomes 9 9 1 2, and 1 2 becomes 1 2 0 0. A key that
  // differs and names no room is cleared, and the message goes on as a call.
  struct Case {
    const char* what;
    Bytes key;
    bool call;  // connected as a call
  } cases[] = {
      {"the port's call ID with two more bytes: a conference", {1, 2, 3, 4, 9, 9}, false},
      {"another key whose tail is the call ID: cleared", {9, 9, 1, 2, 3, 4}, true},
      {"the call ID's first two bytes: another key, cleared", {1, 2}, true},
      {"a key of 0: none", {0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connect(connect_ies(relay_test::kFar, 4000, 1, 1, {ie(110, c.key)}));
    // A conference leaves this mask at 0, since Dev_Connect_Voice hands the message over before
    // any step of a call leg.
    EXPECT_EQ(g_oConnectedRxTx[kPort][0], c.call ? 1 : 0);
    EXPECT_EQ(g_uiConId[kPort], c.call ? kPort : -1);
    if (c.call) {
      Vmp_Destroy_Channel(kPort);
    } else {
      // The conference's own disconnect frees the room for the next case.
      disconnect(cat({ie(26, {1, 1}), ie(110, c.key)}));
      EXPECT_EQ(IsMemberConfRoom(kPort), 0u);
    }
  }
}

// The mute bit belongs to the port, not to a leg, so it may be set only when neither leg has the
// direction left; the relay entries go leg by leg.
TEST_F(Connect, DisconnectMutesOnlyWhenNoLegStillUsesTheDirection) {
  connect(connect_ies(relay_test::kFar, 4000, 1, 2));
  connect(connect_ies(relay_test::kFar, 4002, 2, 2));
  // The second connect moves the port's recorded far end to 4002, yet the entries of leg 1 stay
  // until that leg is disconnected.
  ASSERT_EQ(dst_ports(netc::kToNetwork), (std::vector<uint16_t>{4000, 4001, 4002, 4003}));
  sim::mp_log_clear();
  disconnect(cat({ie(26, {1, 2})}));
  EXPECT_EQ(g_oConnectedRxTx[kPort][0], 0);
  EXPECT_EQ(g_wPacket_Tx_Fifo4[kPort] & 8, 0) << "leg 2 still transmits";
  EXPECT_EQ(count(0x8001), 0);
  EXPECT_EQ(dst_ports(netc::kToNetwork), (std::vector<uint16_t>{4002, 4003}));
  disconnect(cat({ie(26, {2, 2})}));
  EXPECT_EQ(g_wPacket_Tx_Fifo4[kPort] & 8, 8);
  // One row 8 in all since the log was cleared: the first disconnect changed no option word and
  // sent none.
  EXPECT_EQ(count(0x8001), 1);
  EXPECT_TRUE(entries().empty());
  // A disconnect of a leg with nothing connected does nothing.
  sim::mp_log_clear();
  disconnect(cat({ie(26, {2, 2})}));
  EXPECT_TRUE(fcodes().empty());
  // The channel stays until the port is closed.
  EXPECT_EQ(g_uiConId[kPort], kPort);
  Bytes close = {65, 0, 0};
  Cmd_CloseRtpPort(kPort, close.data(), 3);
  EXPECT_EQ(g_uiConId[kPort], -1);
  EXPECT_EQ(channels(), 0);
}

TEST_F(Connect, AMulticastFarEnd) {
  const uint32_t group = 0xEF010203;  // 239.1.2.3
  // For a group's transmit side decide_leg leaves out the ordinary relay update, and
  // csp_allocRelay_MC makes the single multicast relay checked below.
  connect(connect_ies(group, 5004, 1, 2));
  EXPECT_TRUE(of_kind(netc::kToNetwork).empty()) << "the multicast relay carries it";
  auto mcs = sim::netc_state().mcs;
  ASSERT_EQ(mcs.size(), 1u);
  Words ip = last(kPort, 0x9000);
  ASSERT_GE(ip.size(), 13u);
  // The address bytes EF 01 02 03 are packed low byte first into 0x01EF and 0x0302.
  EXPECT_EQ((Words{ip[9], ip[10]}), (Words{0x01EF, 0x0302})) << "the DSP sends to the group";
  // The receive side asks the DSP for the group once.
  sim::mp_log_clear();
  connect(connect_ies(group, 5004, 1, 1));
  // Another payload type on the same direction. Vmp_Join_Paging is called for each of these
  // connects, so the count below shows that the repeat does not ask again.
  connect(connect_ies(group, 5004, 1, 1, {ie(27, {8})}));
  EXPECT_EQ(count(0x0111), 1);
}

// Leaving a group for a unicast far end: the channel goes with the group's
// relay, and the new one follows the new far end from nothing (its RTP
// addresses, the codec and the leg's directions set anew).
TEST_F(Connect, LeavingAGroupMakesANewChannel) {
  const uint32_t group = 0xEF010203;  // 239.1.2.3
  connect(connect_ies(group, 5004, 1, 2, {ie(27, {8})}));
  auto mcs = sim::netc_state().mcs;
  ASSERT_EQ(mcs.size(), 1u);
  // A group's MAC is 01:00:5E followed by the low 23 bits of the address, here 01 02 03.
  const uint8_t group_mac[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
  EXPECT_EQ(Bytes(mcs[0].arg.group.mac, mcs[0].arg.group.mac + 6), Bytes(group_mac, group_mac + 6));
  ASSERT_EQ(g_uSetCodecType[kPort], 8);

  sim::mp_log_clear();
  // The old address is a group and a channel exists, so decide_far_end plans both destroy and
  // create.
  connect(connect_ies(relay_test::kFar, 4000, 1, 2, {ie(27, {8})}));
  EXPECT_TRUE(sim::netc_state().mcs.empty()) << "the group's relay went with the old channel";
  EXPECT_EQ(g_uiConId[kPort], kPort);
  EXPECT_EQ(channels(), 1);
  // Depends on the leg being decided after the far end is applied: a plan made earlier would still
  // see g_IPEnable set and leave the addresses out.
  EXPECT_EQ(count(0x9000), 1) << "the new channel's RTP addresses";
  Words r6 = last(kPort, 0x8000);
  ASSERT_GE(r6.size(), 2u);
  // 8 << 8 | 0x80 = 0x0880.
  EXPECT_EQ(r6[1], 0x0880) << "row 6 on the new channel, payload type 8";
  EXPECT_EQ(g_uSetCodecType[kPort], 8);
  EXPECT_EQ(g_oConnectedRxTx[kPort][0], 2);
  EXPECT_EQ(dst_ports(netc::kToNetwork), (std::vector<uint16_t>{4000, 4001}));
}

TEST_F(Connect, PacketSideMuteLeavesCompressedCodecsAlone) {
  ASSERT_EQ(Vmp_Create_Channel(kPort), 0);
  // SetPacketSideCtrl tells the codecs apart by bits of the payload type: 4 has 0x04 and 18 has
  // both 0x02 and 0x10, so they are not muted; 0 and 8 have neither pattern.
  struct Case {
    uint8_t pt;
    int dir;
    uint16_t bit;
    bool muted;
  } cases[] = {{0, 1, 0x8000, true}, {8, 2, 0x0008, true}, {4, 1, 0x8000, false}, {18, 2, 0x0008, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "payload type " << int(c.pt));
    g_uSetCodecType[kPort] = c.pt;
    // Both words start at 0, so a mute bit found afterwards can come only from the call under
    // test.
    g_wPacket_Rx_Fifo5[kPort] = g_wPacket_Tx_Fifo4[kPort] = 0;
    sim::mp_log_clear();
    // Mode 1 disables the direction; the 0 further down enables it and clears the bit for every
    // codec.
    SetPacketSideCtrl(kPort, c.dir, 1);
    uint16_t w = c.dir == 1 ? g_wPacket_Rx_Fifo5[kPort] : g_wPacket_Tx_Fifo4[kPort];
    EXPECT_EQ((w & c.bit) != 0, c.muted);
    EXPECT_EQ(count(0x8001), 1) << "row 8 in every case";
    SetPacketSideCtrl(kPort, c.dir, 0);
    w = c.dir == 1 ? g_wPacket_Rx_Fifo5[kPort] : g_wPacket_Tx_Fifo4[kPort];
    EXPECT_EQ(w & c.bit, 0);
  }
}

TEST_F(Connect, DataCalls) {
  // What each mode leaves: data treatment, echo-canceller state, T.38 armed.
  struct Mode {
    uint8_t data_mode, echo;
    uint32_t armed;
  };
  // An echo value of 255 is the one preset in the loop, so kNone means that no mode was applied.
  const Mode kNone{0, 255, 0}, kVoice{0, 1, 0}, kG711{1, 2, 0}, kT38{1, 2, 1}, kModem{1, 0, 0};
  // The inputs are the two body bytes, the port's modem flag, T.38 enable and a digit in progress;
  // then come the mode and the flags expected. A modem port takes the modem mode even with T.38
  // enabled. During a digit only a reservation flag is set and the mode is not applied. Kind 3
  // ignores the flag byte, hence the 7.
  struct Case {
    const char* what;
    uint8_t kind, flag, modem, t38, digit;
    Mode mode;
    uint8_t r711, rt38, data, modem_after;
  } cases[] = {
      {"back to voice", 1, 1, 0, 0, 0, kVoice, 0, 0, 0, 0},
      {"fax, G.711", 1, 0, 0, 0, 0, kG711, 0, 0, 1, 0},
      {"fax, T.38", 1, 0, 0, 1, 0, kT38, 0, 0, 1, 0},
      {"fax on a modem port", 1, 0, 1, 1, 0, kModem, 0, 0, 1, 1},
      {"fax, G.711, digit in progress", 1, 0, 0, 0, 1, kNone, 1, 0, 1, 0},
      {"fax, T.38, digit in progress", 1, 0, 0, 1, 1, kNone, 0, 1, 1, 0},
      {"modem", 3, 0, 0, 1, 0, kModem, 0, 0, 0, 1},
      {"modem, digit in progress", 3, 7, 0, 0, 1, kNone, 1, 0, 0, 1},
      {"another kind", 2, 0, 0, 0, 0, kNone, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ModemFlag[kPort] = c.modem;
    g_T38Enable = c.t38;
    g_aucDtmfTone[kPort] = c.digit;
    g_o711RsvdFlag[kPort] = g_oT38RsvdFlag[kPort] = 0;
    g_bNonAdaptJitterSet[kPort] = 0;
    g_bEchoCancelDisabled[kPort] = 255;
    bAppSwitch[kPort] = 0;
    usAppSwitchMask_g[kPort] = 0;
    // Starts at 1 for the return to voice, so that the expected 0 shows it was cleared.
    g_blDataSecurity[kPort] = c.kind == 1 && c.flag ? 1 : 0;
    const uint8_t body[2] = {c.kind, c.flag};
    Set_Echo_Cancel(kPort, body, 2);
    EXPECT_EQ(g_o711RsvdFlag[kPort], c.r711);
    EXPECT_EQ(g_oT38RsvdFlag[kPort], c.rt38);
    EXPECT_EQ(g_blDataSecurity[kPort], c.data);
    EXPECT_EQ(g_ModemFlag[kPort], c.modem_after);
    EXPECT_EQ(g_bNonAdaptJitterSet[kPort], c.mode.data_mode);
    EXPECT_EQ(g_bEchoCancelDisabled[kPort], c.mode.echo);
    EXPECT_EQ(bAppSwitch[kPort], c.mode.armed);
  }
  const uint8_t one[1] = {1};
  Set_Echo_Cancel(kPort, one, 1);  // a body of one byte: nothing
}

TEST_F(Connect, CloseOfAUkPort) {
  // Closing touches the two FSK flags only under this nation code.
  g_usNationCode = 0x44FF;
  // The fail flag is set for states 2 to 4, so the cases sit on both sides of each limit. The flag
  // is not reset between cases, and the last one shows that a close also clears it.
  struct Case {
    uint8_t cid_state, fail;
  } cases[] = {{1, 0}, {2, 1}, {4, 1}, {5, 0}};
  for (const Case& c : cases) {
    Bytes open = {64, 0, 0};
    Cmd_OpenRtpPort(kPort, open.data(), 3);
    ASSERT_EQ(g_uiConId[kPort], kPort);
    pxCidInfo[kPort].CidState = c.cid_state;
    Bytes close = {65, 0, 0};
    Cmd_CloseRtpPort(kPort, close.data(), 3);
    EXPECT_EQ(g_oFskSendFailFlag[kPort], c.fail) << int(c.cid_state);
    // Set to 250 on this close whatever the caller ID state was.
    EXPECT_EQ(g_oFskSendReadyFlag[kPort], 250);
    EXPECT_EQ(g_uiConId[kPort], -1);
  }
}

}  // namespace
