// Tests: the registration schedule, registration and the call-ID set.
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/gw_register.h"
#include "line/line_tick.h"
#include "voice/vp_ports.h"

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/gw_polling.h"
#include "core/gw_restart.h"
#include "core/testing/peer_queues.h"
#include "platform/config.h"
#include "voice/voice_if.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peer_test::msg;

// The last byte drives the schedule tests: without remote mode the first delay is 100 + (last byte
// mod 5) * 100 ticks, so 2 gives 300.
const uint8_t kOwnMac[6] = {0x02, 0xda, 0x00, 0x00, 0x00, 0x02};
// The same six bytes are spelled out in IE 0x23 of ack_ies and as hex text in local_static_direct.
// Change all three together, or acknowledgements will seem to come from a different peer.
const uint8_t kPeerMac[6] = {0x02, 0xda, 0x00, 0x00, 0x00, 0x01};

// The simulated board's identity: DAXL8, LCF board, 198.18.0.2, peer
// 198.18.0.1 known from the store, no direct sending.
class Registration : public testing_board::BoardTest {
 protected:
  // Every test starts unregistered, with a stored peer address and a sender that agree. Tests of
  // other senders or of an unknown peer override just that part.
  void SetUp() override {
    peer_test::reset_peer_state();  // a DAXL8, unregistered, no direct sending
    std::memcpy(g_oMacAddress, kOwnMac, 6);
    g_dwLocalIpAddr = inet_addr("198.18.0.2");
    g_dwLocalNetMask = inet_addr("255.255.255.0");
    g_dwRouterIpAddr = inet_addr("198.18.0.254");
    peer("198.18.0.1");
    // The sender is set in host order, hence the ntohl, while the global addresses above keep the
    // network order that inet_addr returns.
    IpktsSetSender(ntohl(inet_addr("198.18.0.1")));  // messages come from the peer
  }
  // Keeps the text and binary forms of the peer address in step. An empty string stands for no
  // known peer and stores 0, without passing the empty text to inet_addr.
  void peer(const char* ip) {
    std::strcpy(g_szHUBPIpAddr, ip);
    g_dwHUBPIpAddr = ip[0] ? inet_addr(ip) : 0;
  }
  // Turns on direct sending and fills in the peer's MAC as both bytes and hex text, so that an
  // acknowledgement from kPeerMac matches the stored peer. DHCP and remote mode are left as they
  // are.
  void local_static_direct() {
    g_blUseDirectSend = 1;
    std::memcpy(g_oHUBPMacAddr, kPeerMac, 6);
    std::strcpy(g_szHUBPMacAddr, "02da00000001");
  }
  // The acknowledgement the peer sends: own MAC, 8 call IDs, nation code,
  // the peer's MAC and address.
  static Bytes ack_ies(uint16_t nation = 0x82FF) {
    Bytes ies(kOwnMac, kOwnMac + 6);
    // The IE header goes in front of the MAC already in the list, so the MAC takes bytes 2 to 7. A
    // test below alters byte 7 to make it another gateway's.
    ies.insert(ies.begin(), {0x01, 6});
    ies.push_back(0x03);
    // The length covers eight entries of five bytes: a leading 0, then the four bytes expected in
    // g_dwCallID[k].
    ies.push_back(40);
    for (int k = 0; k < 8; k++) {
      uint8_t e[5] = {0, 0xC0, 0x00, 0x01, static_cast<uint8_t>(k)};
      ies.insert(ies.end(), e, e + 5);
    }
    // IE 0x48 must stay last and IE 0x24 just before it: a later test finds the address value by
    // counting 8 bytes back from the end, 4 for the address and 4 for IE 0x48.
    Bytes rest = {0x12, 2, static_cast<uint8_t>(nation >> 8), static_cast<uint8_t>(nation),
                  0x23, 6, 0x02, 0xda, 0, 0, 0, 1,
                  0x24, 4, 198, 18, 0, 1,
                  0x48, 2, 0x00, 0x05};
    ies.insert(ies.end(), rest.begin(), rest.end());
    return ies;
  }
  void ack(const Bytes& ies, uint8_t slot = 3) {
    CallID_Set_Ack(0, slot, ies.data(), static_cast<int>(ies.size()));
  }
  // Ticks of the schedule until the next attempt; returns the tick count.
  int ticks_to_attempt(int limit = 20000) {
    // RetrySec counts down between attempts and is raised again by an attempt, so a rise marks the
    // tick on which one was made. The tick of the attempt is counted too, and -1 means that none
    // came within the limit.
    for (int t = 1; t <= limit; t++) {
      int before = RetrySec;
      Process_DAXLRegIPKTS();
      if (RetrySec > before) return t;
    }
    return -1;
  }
};

// The whole list is compared byte for byte, so the order of the IEs is tested as well as their
// values. The two later variants patch a copy of the first list by index; inserting or resizing an
// IE in it shifts those indexes.
TEST_F(Registration, MessageCarriesTheBoardsIEs) {
  uint8_t out[128];
  int n = Reg_BuildIEs(out, sizeof out, 0);
  const Bytes daxl8 = {0x01, 6, 0x02, 0xda, 0, 0, 0, 0x02,  // MAC
                       0x02, 4, 198, 18, 0, 2,              // own address
                       0x06, 1, 119,                        // device id
                       0x07, 2, 0x15, 0xD4,                 // 5588
                       0x08, 1, 8,                          // ports
                       0x1b, 1, 0,                          // codec
                       0x2c, 4, 1, 20, 2, 20,               // packetization
                       0x32, 1, 0,                          // start point
                       0x43, 1, 8,                          // CPU type
                       0x3f, 2, 0, 0,                       // sub device
                       0x0e, 4, 0, 0, 0, 1,                 // IP mode: no direct sending
                       0x56, 1, 0x19,                       // IPsec
                       0x24, 4, 198, 18, 0, 1,              // peer
                       0x38, 4, 198, 18, 0, 254};           // router
  EXPECT_EQ(Bytes(out, out + n), daxl8);

  // DAXL4 on a SLX board in DHCP mode with direct sending, after a restart
  // command with a call on port 5.
  g_bDaxl4 = 1;
  // Ports count from 4 here, so the call on port 5 is the second port of the board. That matches
  // the 1 in the second value byte of IE 0x77 below.
  g_START_PORT_NO = 4;
  g_bNewBoard = 1;
  g_bDhcpMode = 1;
  g_blUseDirectSend = 1;
  g_ulSoftRestartChan = 1u << 5;
  g_VoiceConnectedChan[5] = 1;
  n = Reg_BuildIEs(out, sizeof out, 3);
  Bytes daxl4 = daxl8;
  daxl4[23] = 4;  // ports
  daxl4[35] = 3;  // start point
  daxl4[42] = 8;  // SLX
  daxl4[48] = 2;  // IP mode: DHCP, direct sending
  Bytes soft = {0x77, 4, 0, 1, 0, 0};
  daxl4.insert(daxl4.end(), soft.begin(), soft.end());
  EXPECT_EQ(Bytes(out, out + n), daxl4);

  // DAXL32 in remote mode: device 120, no IP mode IE.
  g_bDaxl4 = 0;
  g_START_PORT_NO = 0;
  g_cMaxChannel = 32;
  g_cDevID = 4;
  g_bNewBoard = 0;
  g_bDhcpMode = 0;
  g_bRemoteMode = 1;
  // Both the restart mask and the connected channel are cleared again, since the expected list for
  // this variant has no IE 0x77.
  g_ulSoftRestartChan = 0;
  g_VoiceConnectedChan[5] = 0;
  n = Reg_BuildIEs(out, sizeof out, 99);
  Bytes daxl32 = daxl8;
  daxl32[16] = 120;
  daxl32[23] = 32;
  daxl32[35] = 99;
  daxl32[41] = 2;
  // Bytes 43 to 48 are the six bytes of IE 0x0e, header included. The erase comes after the
  // indexed changes, which all lie before it.
  daxl32.erase(daxl32.begin() + 43, daxl32.begin() + 49);
  EXPECT_EQ(Bytes(out, out + n), daxl32);
}

TEST_F(Registration, LocalDirectScheduleAlternatesUnicastAndMulticast) {
  // Valid queue IDs are needed because a direct-sending gateway whose queues did not open resets
  // itself in a later cycle instead of going on with its attempts.
  g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = 1;  // taken as open
  g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = 4 << 16 | 2;
  g_blUseDirectSend = 1;
  g_oMacAddress[5] = 0x07;  // 7 mod 5 = 2: first attempt after 300 ticks
  Reg_InitSchedule();
  struct Step {
    int ticks;
    uint8_t unicast;
  };
  // Each step holds the wait before an attempt and the way that attempt is sent. One cycle is
  // unicast, multicast, multicast, followed by waits of 7000, 8000 and 9000 ticks; the fourth
  // attempt starts the next cycle with unicast again.
  const Step want[] = {{300, 1}, {7000, 0}, {8000, 0}, {9000, 1}, {7000, 0}};
  for (const auto& s : want) {
    // Set before each attempt, as the flags would otherwise still be 0 from the previous one and
    // the check for clearing would prove nothing.
    g_bSetCallID = g_bSetCadence = 1;
    EXPECT_EQ(ticks_to_attempt(), s.ticks);
    EXPECT_EQ(g_bUniCast, s.unicast);
    EXPECT_EQ(g_bSetCallID, 0) << "every attempt clears the flags";
    EXPECT_EQ(g_bSetCadence, 0);
  }
}

TEST_F(Registration, RemoteAndIndirectModesRetryEveryFiveSeconds) {
  for (int remote : {1, 0}) {
    g_bRemoteMode = static_cast<uint8_t>(remote);
    g_blUseDirectSend = static_cast<uint8_t>(remote);
    // The attempt counter is a global that the first round has moved on, so the second round needs
    // it back at 0 to start a fresh cycle.
    g_iRetryCnt = 0;
    Reg_InitSchedule();
    // Remote mode waits 10 ticks whatever the MAC is. The other round gives 100 + 2 * 100 = 300.
    EXPECT_EQ(ticks_to_attempt(), remote ? 10 : 100 + (kOwnMac[5] % 5) * 100);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(ticks_to_attempt(), 500);
      EXPECT_EQ(g_bUniCast, 1);
    }
  }
}

TEST_F(Registration, QueuesThatDidNotOpenEndInAReset) {
  g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = -1;
  g_blUseDirectSend = 1;
  g_iRetryCnt = 0;
  RetrySec = 10;
  Process_DAXLRegIPKTS();  // first cycle: no reset yet
  g_iRetryCnt = 1;
  // Both calls start from the same RetrySec, so the attempt counter decides: at 0 the tick returns
  // normally, at 1 it ends the process with the reboot code. EXPECT_EXIT runs the second call in a
  // child process, so the test program survives.
  RetrySec = 10;
  EXPECT_EXIT(Process_DAXLRegIPKTS(), testing::ExitedWithCode(bsp::kExitReboot), "");
}

TEST_F(Registration, AttemptsGoToThePeerOrToAllModules) {
  peer_test::Queues q;
  NEED_QUEUES(q);
  Reg_IPKTS_Msg(1, 0);
  Reg_IPKTS_Msg(0, 0);
  peer("");  // no stored peer address
  Reg_IPKTS_Msg(1, 0);
  // The queue is read once after all three calls, so the indexes below follow the order of the
  // calls. Sub-queue 1 carries unicast and 3 carries multicast.
  auto sent = q.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].sub, 1u);
  EXPECT_EQ(sent[1].sub, 3u);
  EXPECT_EQ(sent[2].sub, 3u) << "no peer address: multicast, not an empty unicast address";
  for (const auto& s : sent) {
    EXPECT_EQ(s.code(), 31);
    EXPECT_EQ(Bytes(s.msg.begin(), s.msg.begin() + 4), (Bytes{0xFE, 0xFE, 0xFE, 0xFE}));
  }
}

TEST_F(Registration, AcknowledgementSetsCallIdsNationAndPeer) {
  peer_test::Queues q;
  RetrySec = 100;
  peer("");
  // With this MAC already remembered, a single acknowledgement is enough. Otherwise the first one
  // from a new peer is merely noted, as the next test shows.
  std::memcpy(g_oTempHUBPMacAddr, kPeerMac, 6);  // this peer answered before
  ack(ack_ies(0x61FF), 7);
  EXPECT_EQ(g_bSetCallID, 1);
  EXPECT_EQ(g_oSlot, 7);
  const uint8_t slot[2] = {0x00, 0x05};
  const uint16_t slot_word = g_wSlot;
  // Compared as memory, not as a number: the value keeps the byte order of the message, whatever
  // the byte order of the host. The call IDs below are compared the same way.
  EXPECT_EQ(std::memcmp(&slot_word, slot, 2), 0);
  EXPECT_EQ(g_oStartPoint, 99);
  EXPECT_EQ(RetrySec, 12100);
  for (int k = 0; k < 8; k++) {
    const uint8_t want[4] = {0xC0, 0x00, 0x01, static_cast<uint8_t>(k)};
    EXPECT_EQ(std::memcmp(&g_dwCallID[k], want, 4), 0) << k;
  }
  // The message carries eight call IDs, so the entry after them must stay untouched.
  EXPECT_EQ(g_dwCallID[8], 0u);
  EXPECT_EQ(g_usNationCode, 0x61FF);
  EXPECT_STREQ(g_szHUBPIpAddr, "198.18.0.1");
  EXPECT_EQ(g_dwHUBPIpAddr, inet_addr("198.18.0.1"));
  EXPECT_STREQ(g_szHUBPMacAddr, "02da00000001");
  EXPECT_EQ(std::memcmp(g_oHUBPMacAddr, kPeerMac, 6), 0);
  char v[32];
  if (ConfigGetParam("HUBPIPADDRESS", v, sizeof v) == 0) {  // once the store exists
    EXPECT_STREQ(v, "198.18.0.1");
    ASSERT_EQ(ConfigGetParam("HUBPMACADDRESS", v, sizeof v), 0);
    EXPECT_STREQ(v, "02da00000001");
  }
  // The status reply can be seen only where message queues are available; elsewhere the rest of
  // the test still counts.
  if (q.ok()) {
    auto sent = q.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().code(), 0) << "the status answers the acknowledgement";
  }
}

TEST_F(Registration, AcknowledgementsThatAreNotForUsAreIgnored) {
  // Another gateway's MAC, and a MAC IE too short to compare.
  Bytes other = ack_ies();
  // Byte 7 is the last byte of the MAC, so five of its six bytes still match and a comparison of
  // just the leading bytes would wrongly accept it.
  other[7] = 0x99;
  ack(other);
  EXPECT_EQ(g_bSetCallID, 0);
  Bytes short_mac = {0x01, 5, 0x02, 0xda, 0, 0, 0};
  ack(short_mac);
  EXPECT_EQ(g_bSetCallID, 0);

  // A different peer is ignored once and taken when it answers again.
  peer("198.18.0.9");
  // Address and MAC of the stored peer both differ from those in the acknowledgement. The first
  // answer leaves the gateway unregistered with RetrySec at 1000; the identical second one is
  // accepted and replaces the stored address.
  std::memset(g_oHUBPMacAddr, 0x11, 6);
  ack(ack_ies());
  EXPECT_EQ(g_bSetCallID, 0);
  EXPECT_EQ(RetrySec, 1000);
  ack(ack_ies());
  EXPECT_EQ(g_bSetCallID, 1);
  EXPECT_STREQ(g_szHUBPIpAddr, "198.18.0.1");
}

// While registered, an acknowledgement counts only from the peer, the local
// call manager or a listed call manager, as they stood before it: sender
// and IE 36 both; nothing of any other is taken.
TEST_F(Registration, SecondAcknowledgementMustComeFromAKnownServer) {
  // An acknowledgement from addr with IE 36 = named, and sub-IEs.
  auto from = [](const char* named, Bytes sub = {}) {
    Bytes ies = ack_ies();
    in_addr a{};
    inet_pton(AF_INET, named, &a);
    // The position is counted from the end of the list, so this must happen before the 0x7f block
    // is appended.
    std::memcpy(&ies[ies.size() - 8], &a, 4);  // IE 36's value
    if (!sub.empty()) {
      ies.push_back(0x7f);
      ies.push_back(static_cast<uint8_t>(sub.size()));
      ies.insert(ies.end(), sub.begin(), sub.end());
    }
    return ies;
  };
  // Sub-IEs 50 and 49 carry the stranger's own address as local call manager and as call manager.
  // If they were applied before the sender is checked, the stranger would make itself known by its
  // own message.
  const Bytes self_as_lqy = {50, 4, 198, 18, 0, 9};
  const Bytes self_as_cqy = {49, 4, 198, 18, 0, 9};
  const struct {
    const char* name;
    const char* sender;
    Bytes ies;
    bool taken;
  } cases[] = {
      {"the peer", "198.18.0.1", from("198.18.0.1"), true},
      {"a listed call manager", "198.18.77.1", from("198.18.77.1"), true},
      {"the local call manager", "198.18.0.50", from("198.18.0.50"), true},
      {"a stranger", "198.18.0.9", from("198.18.0.9"), false},
      {"a stranger naming itself local call manager", "198.18.0.9", from("198.18.0.9", self_as_lqy), false},
      {"a stranger naming itself a call manager", "198.18.0.9", from("198.18.0.9", self_as_cqy), false},
      {"a stranger giving the peer's address", "198.18.0.9", from("198.18.0.1"), false},
      {"the peer naming a stranger", "198.18.0.1", from("198.18.0.9"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All the state that an acknowledgement may change is set again for each case, so that an
    // accepted one cannot influence the next. A start point of 7 and the two address texts serve
    // as markers that a refused message must leave alone.
    g_bSetCallID = 1;
    g_oStartPoint = 7;
    std::memcpy(g_oHUBPMacAddr, kPeerMac, 6);
    std::memset(g_geocqyip, 0, sizeof g_geocqyip);
    // The listed address sits at index 2 with empty entries before it, so the search must not stop
    // at the first empty one.
    std::strcpy(g_geocqyip[2], "198.18.77.1");
    std::strcpy(g_szCQYIpAddr, "10.0.0.1");
    std::strcpy(g_szLQYIpAddr, "198.18.0.50");
    std::memset(g_dwCallID, 0, sizeof g_dwCallID);
    IpktsSetSender(ntohl(inet_addr(c.sender)));
    ack(c.ies);
    // The call IDs were zeroed above and the first one sent is C0 00 01 00, so a value other than
    // 0 proves that the message was applied.
    EXPECT_EQ(g_dwCallID[0] != 0, c.taken);
    if (!c.taken) {
      EXPECT_STREQ(g_szLQYIpAddr, "198.18.0.50");
      EXPECT_STREQ(g_szCQYIpAddr, "10.0.0.1");
      EXPECT_STREQ(g_geocqyip[0], "");
      EXPECT_EQ(g_oStartPoint, 7);
      EXPECT_EQ(IpktsSenderTrusted(), 0) << "nor trusted afterwards";
    }
  }
}

TEST_F(Registration, NationCodeSelectsPatchesAndCoefficients) {
  struct Case {
    uint16_t nation;
    const char* text;
    uint16_t idp;
  };
  // 0x86FF and 0x7FFF print the same text but set different durations, 41 and 15, so the text
  // alone does not tell which branch ran.
  const Case cases[] = {
      {0x86FF, "Nation Code : default, KOR\r\n", 41},
      {0x7FFF, "Nation Code : default, KOR\r\n", 15},
      {0x64FF, "Nation Code : New Zealand\r\n", 0},
      {0xB27F, "Nation Code : QUAVIS is same with South Africa\r\n", 0},
      {0xB61F, "Nation Code : Australia\r\n", 0},
      {0x44FF, "Nation Code : EU\r\n", 0},
      {0x82FF, "Nation Code : Korea, USA\r\n", 0},
  };
  std::memcpy(g_oTempHUBPMacAddr, kPeerMac, 6);
  for (const auto& c : cases) {
    // Preset to values that the other nation codes must leave in place: a duration of 0, and 0xFF
    // in SltType, whose first entry becomes 0 for 0x86FF alone.
    tmIdpDuration = 0;
    std::memset(SltType, 0xFF, sizeof SltType);
    // Back to unregistered, so each round is handled as a first acknowledgement. The remembered
    // peer MAC lets it through at once.
    g_bSetCallID = 0;
    testing::internal::CaptureStdout();
    ack(ack_ies(c.nation));
    std::string out = testing::internal::GetCapturedStdout();
    char head[32];
    std::snprintf(head, sizeof head, "Nation Code : %04x\r\n", c.nation);
    EXPECT_NE(out.find(head), std::string::npos) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << std::hex << c.nation << out;
    EXPECT_EQ(tmIdpDuration, c.idp) << std::hex << c.nation;
    EXPECT_EQ(SltType[0], c.nation == 0x86FF ? 0 : 0xFF);
  }
  // Read after the loop because the template words are not reset between rounds; they hold what
  // all seven acknowledgements left behind.
  EXPECT_EQ(PassThru_GetWord(73, 7), 280);
  EXPECT_EQ(PassThru_GetWord(81, 5), 162);
}

TEST_F(Registration, TargetSystemPatchesFaxTemplates) {
  g_bSetCallID = 1;
  std::memcpy(g_oHUBPMacAddr, kPeerMac, 6);
  g_bFaxEchoCanConfig = 0;
  // No IE 1 is present, which is allowed: a message counts as another gateway's only if it carries
  // a MAC. As the gateway is registered, IE 0x24 must name a known server. IE 0x70 gives system 7,
  // and the sub-IE inside 0x7f switches T.38 on.
  Bytes ies = {0x24, 4, 198, 18, 0, 1, 0x70, 1, 7, 0x7f, 3, 0x01, 1, 1};
  ack(ies);
  EXPECT_EQ(g_System_Id, 7);
  EXPECT_EQ(PassThru_GetWord(74, 4), 45);
  for (int w = 4; w < 7; w++) EXPECT_EQ(PassThru_GetWord(86, w), 60);
  EXPECT_EQ(PassThru_GetWord(85, 4), 0xD447);
  EXPECT_EQ(g_T38Enable, 1);
}

TEST_F(Registration, OwnAddressChangesOnlyInLocalStaticDirectMode) {
  std::memcpy(g_oTempHUBPMacAddr, kPeerMac, 6);
  Bytes ies = ack_ies();
  // Host 7 instead of the current 2, as the message has to ask for a real change of address.
  Bytes own = {0x02, 4, 198, 18, 0, 7};
  ies.insert(ies.end(), own.begin(), own.end());
  g_bDhcpMode = 1;
  g_blUseDirectSend = 1;
  ack(ies);
  EXPECT_EQ(g_dwLocalIpAddr, inet_addr("198.18.0.2")) << "DHCP mode: unchanged";

  g_bDhcpMode = 0;
  // The first acknowledgement registered the gateway, so the flag is cleared to send the same
  // message down the same path. Only DHCP mode differs now, and the change of address ends in a
  // reset.
  g_bSetCallID = 0;
  EXPECT_EXIT(ack(ies), testing::ExitedWithCode(bsp::kExitReboot), "");
}

TEST_F(Registration, MissingMasksAndNetworksChangeNothing) {
  // Local static direct mode, an acknowledgement without private network
  // or masks: no netmask 0, no route to network 0.
  local_static_direct();
  std::memcpy(g_oTempHUBPMacAddr, kPeerMac, 6);
  testing::internal::CaptureStdout();
  ack(ack_ies());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_bSetCallID, 1);
  EXPECT_EQ(g_dwLocalNetMask, inet_addr("255.255.255.0"));
  EXPECT_EQ(out.find("Static Routes"), std::string::npos) << out;

  // With a private network elsewhere a route to it is added.
  Bytes ies = ack_ies();
  Bytes priv = {0x04, 4, 255, 255, 255, 0, 0x05, 4, 10, 1, 2, 0, 0x26, 4, 255, 255, 255, 0};
  ies.insert(ies.end(), priv.begin(), priv.end());
  g_bSetCallID = 0;
  testing::internal::CaptureStdout();
  ack(ies);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Static Routes : route add -net 10.1.2.0 netmask 255.255.255.0 eth0"), std::string::npos)
      << out;
  EXPECT_EQ(g_dwLocalNetMask, inet_addr("255.255.255.0")) << "own address outside the private network";
}

}  // namespace
