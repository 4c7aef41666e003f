// Restarts, peer information and MAC changes; resets run in a child process
// and leave their traces in the store and the boot environment.
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/gw_restart.h"
#include "voice/vp_ports.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "board/bsp.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/gw_register.h"
#include "core/testing/boot_env.h"
#include "platform/config.h"
#include "platform/ptmsg.h"
#include "sigproto/ptstun.h"

namespace {

// Drives the restart and MAC handlers with hand-built element lists and checks globals, store and
// boot environment. The fixture starts every case as a registered gateway whose messages come from
// its peer. A soft restart shows in RetrySec, the start point and the cleared flags, an ignored
// message in their staying as set. Handlers that end in a reset run in a forked child, so what
// they did can be seen in stored values but not in this process's globals.
const uint8_t kOwnMac[6] = {2, 0xda, 0, 0, 0, 0x25};
const uint8_t kPeerMac[6] = {2, 0xda, 0, 0, 0, 1};

class Restart : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this board root
    config_testing::forget();
    test_bootenv::use(board_, {{"ipaddr", "198.18.0.2"}, {"mac", "02:da:00:00:00:25"}});
    ConfigParamInit();
    ConfigSetParam("RESETCOUNT", "0000");
    std::memcpy(g_oMacAddress, kOwnMac, 6);
    g_dwLocalIpAddr = inet_addr("198.18.0.2");
    g_dwRouterIpAddr = inet_addr("198.18.0.1");
    std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
    g_dwHUBPIpAddr = inet_addr("198.18.0.1");
    std::strcpy(g_szHUBPMacAddr, "02da00000001");
    g_bRemoteMode = g_bDhcpMode = 0;
    g_blUseDirectSend = 1;
    g_bDaxl4 = 0;
    g_cMaxChannel = 8;
    // No channel is open, so a restart stays soft unless a case opens one.
    for (auto& c : g_uiConId) c = -1;
    g_bSetCallID = g_bSetCadence = 1;
    // A value that soft restarts by Cmd_Restart replace with 1, so 300 afterwards shows that the
    // message was ignored.
    RetrySec = 300;
    IpktsSetSender(ntohl(inet_addr("198.18.0.1")));
  }
  static std::string key(const char* name) {
    char v[100];
    return ConfigGetParam(name, v, sizeof v) == CONFIG_OK ? v : "<missing>";
  }
  // Drops what this process holds in memory first, which is needed to see what a child wrote;
  // key() reads without that.
  static std::string stored(const char* name) {
    config_testing::forget();
    return key(name);
  }
  static void run(void (*h)(int, const uint8_t*, int), const std::vector<uint8_t>& ie) {
    h(0, ie.data(), static_cast<int>(ie.size()));
  }
};

// Elements are id, length, value: 45 with value 2 selects identification by address, 36 carries
// the peer's address. Further elements go behind these two.
std::vector<uint8_t> by_address(std::vector<uint8_t> more = {}) {
  std::vector<uint8_t> ie = {45, 1, 2, 36, 4, 198, 18, 0, 1};
  ie.insert(ie.end(), more.begin(), more.end());
  return ie;
}

// Bytes 1, 0, 1 mark ports 0 and 2, giving 0x5. Port 1 has a call and loses it; port 2 has none,
// yet its bit is set.
TEST_F(Restart, KeepsTheMarkedCallsAndReRegistersOnTheNextTick) {
  g_uiConId[0] = 0;
  g_uiConId[1] = 1;
  run(Cmd_Restart, by_address({119, 3, 1, 0, 1}));
  EXPECT_EQ(g_uiConId[0], 0);
  EXPECT_EQ(g_uiConId[1], -1);
  EXPECT_EQ(g_ulSoftRestartChan, 0x5u);
  EXPECT_EQ(RetrySec, 1);
  EXPECT_EQ(g_oStartPoint, 1);
  EXPECT_EQ(g_bSetCallID, 0);
  EXPECT_EQ(g_bSetCadence, 0);
}

// A soft restart runs NAT discovery towards the peer again unless it is
// running, so the next registration carries a fresh mapping.
int g_nat_requests;
uint32_t g_nat_to;
// Stands in for the send port: the address follows the two bytes of id and length, hence offset 2
// and at least 6 bytes.
int count_request(const uint8_t* msg, uint8_t, uint8_t) {
  const uint8_t* ai;
  uint16_t n;
  if (ptMsgQGetParamType3(msg, nullptr, &ai, &n, nullptr, nullptr) == 0 && n >= 6) std::memcpy(&g_nat_to, ai + 2, 4);
  g_nat_requests++;
  return 0;
}
// Hands out a timer id without starting a timer, so discovery stays in the state that its first
// request left.
uint32_t no_timer(uint32_t, uint32_t, int (*)(uint32_t, uint32_t, void*)) { return 1; }
int no_kill(uint32_t) { return 0; }

TEST_F(Restart, SoftRestartRunsNatDiscoveryAgainUnlessItRuns) {
  // The ports are global, so the originals are put back at the end for the cases that follow.
  PtStunPorts saved = g_tPtStunPorts;
  g_tPtStunPorts.send = count_request;
  g_tPtStunPorts.tmr_register = no_timer;
  g_tPtStunPorts.tmr_kill = no_kill;
  g_blPtSTUNEnabled = 1;
  const struct {
    const char* name;
    uint32_t state;
    int requests;
  } cases[] = {
      {"idle", PT_STUN_IDLE, 1}, {"done", PT_STUN_DONE, 1}, {"ended", PT_STUN_ENDED, 1}, {"running", PT_STUN_RUNNING, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Variables are initialised first and the wanted state is set after, or the initialisation
    // would undo it.
    ptPktCmnInitSTUNVars();
    g_auiPtSTUNTestState[PT_STUN_STEPS] = c.state;
    g_nat_requests = 0;
    g_nat_to = 0;
    // The previous round's soft restart cleared both flags.
    g_bSetCallID = g_bSetCadence = 1;
    run(Cmd_Restart, by_address());
    EXPECT_EQ(g_oStartPoint, 1);
    EXPECT_EQ(g_nat_requests, c.requests);
    if (c.requests) {
      EXPECT_EQ(ptPktCmnGetSTUNProcState(), PT_STUN_RUNNING);
      EXPECT_EQ(g_nat_to, ntohl(inet_addr("198.18.0.1"))) << "towards the peer";
    }
  }
  g_blPtSTUNEnabled = 0;
  g_tPtStunPorts = saved;
}

// Each message fails one check, on the own MAC, the restart address, the peer MAC or the sender,
// and must leave the registration alone.
TEST_F(Restart, IdentityTestsIgnoreTheMessage) {
  struct {
    const char* name;
    std::vector<uint8_t> ie;
    uint32_t sender;
  } cases[] = {
      {"other own MAC", by_address({1, 6, 2, 0xda, 0, 0, 0, 0x26}), 0},
      {"other restart address", {45, 1, 2, 36, 4, 198, 18, 0, 9}, 0},
      {"no address", {45, 1, 2}, 0},
      {"other peer MAC", {35, 6, 2, 0xda, 0, 0, 0, 9}, 0},
      {"untrusted sender", by_address(), ntohl(inet_addr("198.18.0.77"))},
      {"unknown sender", by_address(), 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the table 0 stands for the peer and 1 for an unknown sender, passed on as 0; other values
    // are used as they are.
    IpktsSetSender(c.sender == 1 ? 0 : c.sender ? c.sender : ntohl(inet_addr("198.18.0.1")));
    run(Cmd_Restart, c.ie);
    EXPECT_EQ(RetrySec, 300);
    EXPECT_EQ(g_bSetCallID, 1);
  }
}

TEST_F(Restart, HandOverToTheRegionOfTheRestartAddress) {
  // Container 127 holds 16 bytes of addresses, 24 bytes of MACs and the reason, with two bytes of
  // header for each list and three for the whole reason: 47 in all.
  std::vector<uint8_t> sub = {127, 2 + 16 + 2 + 24 + 3, 49, 16};
  for (int r = 0; r < 4; r++) sub.insert(sub.end(), {10, 0, 0, uint8_t(10 + r)});
  sub.insert(sub.end(), {53, 24});
  for (int r = 0; r < 4; r++) sub.insert(sub.end(), {0, 0, 0, 0, 0, uint8_t(0xA0 + r)});
  sub.insert(sub.end(), {51, 1, 1});
  // The restart address is the fourth in the list, so region 3 is chosen, and with it the MAC that
  // ends in 0xA0 + 3.
  std::vector<uint8_t> ie = {45, 1, 2, 36, 4, 10, 0, 0, 13, 38, 4, 255, 255, 0, 0};
  ie.insert(ie.end(), sub.begin(), sub.end());
  run(Cmd_Restart, ie);
  EXPECT_EQ(g_dwHUBPNetMaskAddr, inet_addr("255.255.0.0"));  // the message's peer data, taken after the hand-over
  EXPECT_STREQ(g_szHUBPIpAddr, "10.0.0.13");
  EXPECT_STREQ(g_szHUBPMacAddr, "0000000000a3");
  EXPECT_EQ(g_dwHUBPIpAddr, inet_addr("10.0.0.13"));
  EXPECT_EQ(key("HUBPIPADDRESS"), "10.0.0.13");
  EXPECT_EQ(RetrySec, 1);  // soft restart towards the new peer
  EXPECT_EQ(IpktsSenderTrusted(), 0);  // the old peer is no longer the peer
  // The second address of the list, so it passes through g_geocqyip and not as the peer.
  IpktsSetSender(ntohl(inet_addr("10.0.0.11")));
  EXPECT_EQ(IpktsSenderTrusted(), 1);  // a call manager the peer named
}

TEST_F(Restart, ResetsWithTheirCause) {
  // A new own address: stored and in the boot environment, then the reset.
  EXPECT_EXIT(run(Cmd_Restart, by_address({2, 4, 198, 18, 0, 50})), testing::ExitedWithCode(bsp::kExitReboot), "");
  // The child has ended by now; its globals are gone, and these values can come only from what it
  // committed.
  EXPECT_EQ(stored("IF0IPADDRESS"), "198.18.0.50");
  EXPECT_EQ(stored("RESETCAUSE"), "11");
  EXPECT_EQ(stored("DIRECTSEND"), "YES");
  EXPECT_EQ(test_bootenv::get("ipaddr"), "198.18.0.50");
  // Identified by MAC, no calls kept, a channel open: reset, cause 11.
  g_uiConId[2] = 2;
  // Overwrites the cause left by the first reset, so the last check cannot pass on the old value.
  ConfigSetParam("RESETCAUSE", "NO");
  ConfigCommit();
  // No element 119, so no call is marked, and with port 2 open and the cadence set the message
  // leads to a reset.
  EXPECT_EXIT(run(Cmd_Restart, {35, 6, 2, 0xda, 0, 0, 0, 1}), testing::ExitedWithCode(bsp::kExitReboot), "");
  EXPECT_EQ(stored("RESETCAUSE"), "11");
}

TEST_F(Restart, PeerWideRestart) {
  // The own MAC ends in 0x25: outside 0x10-0x20.
  RetrySec = 7;
  run(HUBP_Restart, by_address({73, 2, 0x10, 0x20}));
  EXPECT_EQ(RetrySec, 7);
  // 0x25 is 37, and 37 % 5 = 2 gives a RetrySec of 300.
  run(HUBP_Restart, by_address({73, 2, 0x20, 0x30}));
  EXPECT_EQ(RetrySec, (0x25 % 5) * 100 + 100);
  EXPECT_EQ(g_oStartPoint, 2);
  EXPECT_EQ(std::memcmp(&g_dwCallID[0], "\xFE\xFE\xFE\xFE", 4), 0);

  // By MAC with the reset count: the same count again is ignored while registered.
  const std::vector<uint8_t> by_mac = {35, 6, 2, 0xda, 0, 0, 0, 1, 43, 2, 0x12, 0x34};
  g_bSetCallID = 1;
  RetrySec = 7;
  // The stored count is 0000 and the message brings 1234, so it restarts although the gateway is
  // registered.
  run(HUBP_Restart, by_mac);
  EXPECT_EQ(RetrySec, 300);
  EXPECT_EQ(stored("RESETCOUNT"), "1234");
  g_bSetCallID = 1;
  RetrySec = 7;
  run(HUBP_Restart, by_mac);
  EXPECT_EQ(RetrySec, 7);
  // With both flags cleared the same count is accepted, and RetrySec goes from 7 to 300.
  g_bSetCallID = g_bSetCadence = 0;
  run(HUBP_Restart, by_mac);
  EXPECT_EQ(RetrySec, 300);
}

TEST_F(Restart, PeerInformationAndPeerMac) {
  IpktsSetSender(ntohl(inet_addr("198.18.0.1")));
  // The sender is checked once, before the walk, so the MAC and mask behind the new address are
  // still taken although the sender is no longer the peer by then.
  run(Parse_HUBP_Info_Set, {36, 4, 198, 18, 0, 3, 35, 6, 2, 0xda, 0, 0, 0, 3, 38, 4, 255, 255, 255, 0});
  EXPECT_STREQ(g_szHUBPIpAddr, "198.18.0.3");
  EXPECT_STREQ(g_szHUBPMacAddr, "02da00000003");
  EXPECT_EQ(g_oHUBPMacAddr[5], 3);
  EXPECT_EQ(g_dwHUBPNetMaskAddr, inet_addr("255.255.255.0"));
  EXPECT_EQ(key("HUBPIPADDRESS"), "198.18.0.3");
  // The new peer is now the trusted sender; the old one is not.
  EXPECT_EQ(IpktsSenderTrusted(), 0);
  IpktsSetSender(ntohl(inet_addr("198.18.0.3")));
  // Element 1 carries the peer's new MAC in this message, while Mac_Change takes the own MAC from
  // the same element.
  run(Set_QYMac_Change, {1, 6, 2, 0xda, 0, 0, 0, 4});
  EXPECT_EQ(stored("HUBPMACADDRESS"), "02da00000004");
}

// All zeros and all ones return without a reset, or the test process itself would end here. The
// valid MAC has to reach both the boot environment and the store.
TEST_F(Restart, OwnMacChange) {
  Mac_Change(std::vector<uint8_t>{1, 6, 0, 0, 0, 0, 0, 0}.data(), 8);
  Mac_Change(std::vector<uint8_t>{1, 6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}.data(), 8);
  EXPECT_EQ(test_bootenv::get("ethaddr"), "02:da:00:00:00:25");
  const std::vector<uint8_t> ie = {1, 6, 2, 0xda, 0, 0, 0, 0x77};
  EXPECT_EXIT(Mac_Change(ie.data(), 8), testing::ExitedWithCode(bsp::kExitReboot), "");
  EXPECT_EQ(test_bootenv::get("ethaddr"), "02:da:00:00:00:77");
  EXPECT_EQ(stored("IF0MAC"), "02:da:00:00:00:77");
}

TEST(Sender, FromTheQueueMessageAddressList) {
  // Layout 3: header, sub, 0, len1, address list {2, 4, addr}{7, 2, port}, 0, len2, payload.
  uint8_t q[64] = {};
  // Copied in host order, which is how IpktsSenderOf hands it back.
  uint32_t host = 0xC6120001;
  uint8_t list[10] = {2, 4, 0, 0, 0, 0, 7, 2, 0x15, 0xB4};
  std::memcpy(list + 2, &host, 4);
  uint16_t l1 = 10, l2 = 2;
  q[0] = 5;
  q[1] = 1;
  q[2] = 0;
  // Counts the bytes behind the four of the header: 28 in all, less 4, is 24.
  q[3] = 12 + 10 + 2;
  std::memcpy(q + 10, &l1, 2);
  std::memcpy(q + 12, list, 10);
  std::memcpy(q + 24, &l2, 2);
  EXPECT_EQ(IpktsSenderOf(q, 28), host);
  // Ten bytes are below the minimum of 16, so the sender is unknown before the list is read.
  EXPECT_EQ(IpktsSenderOf(q, 10), 0u);
}

}  // namespace
