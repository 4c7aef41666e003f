// The peer identity the other threads read: every handler that changes the
// peer publishes it, and a reader never sees one peer's address with
// another's MAC.
#include "core/base/gw_peerid.h"
#include "core/base/gw_send.h"
#include "voice/vp_ports.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/gw_dispatch.h"
#include "core/gw_register.h"
#include "core/testing/peer_queues.h"
#include "platform/config.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kOwnMac[6] = {2, 0xda, 0, 0, 0, 0x25};

class PeerId : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    peer_test::reset_peer_state();
    ConfigParamInit();
    ConfigSetParam("RESETCOUNT", "0000");
    std::memcpy(g_oMacAddress, kOwnMac, 6);
    g_dwLocalIpAddr = inet_addr("198.18.0.2");
    g_bRemoteMode = 1;
    for (auto& c : g_uiConId) c = -1;
    PeerSetAddressText("198.18.0.1");
    PeerSetMac("02da00000001");
    PeerIdentityPublish();
  }
  static void deliver(uint8_t code, const Bytes& area) {
    auto q = peer_test::queued(peer_test::msg(kCallIdWildcard, code, area));
    Process_IPKTS_Msg(q.data(), static_cast<int>(q.size()));
  }
  static void expect_published(const char* ip, const char* mac) {
    PeerIdentity p = PeerIdentityGet();
    EXPECT_STREQ(p.ip, ip);
    EXPECT_EQ(p.ip_net, inet_addr(ip));
    EXPECT_STREQ(p.mac_text, mac);
    uint8_t bytes[6];
    MacStrtoHex(bytes, mac);
    EXPECT_EQ(std::memcmp(p.mac, bytes, 6), 0);
    // ... and it is what the main loop holds.
    EXPECT_STREQ(g_szHUBPIpAddr, ip);
    EXPECT_STREQ(g_szHUBPMacAddr, mac);
  }
};

TEST_F(PeerId, EveryHandlerThatChangesThePeerPublishesIt) {
  const Bytes new_peer = {IPS_IE_HUBP_MAC_ADDR, 6, 2, 0xda, 0, 0, 0, 5, IPS_IE_HUBP_IP_ADDR, 4, 198, 18, 0, 5};
  struct Case {
    const char* name;
    bool registered;
    uint8_t code;
    Bytes area;
    const char *ip, *mac;
  } cases[] = {
      // A registration acknowledgement of another peer is taken the second time.
      {"registration data", false, IPKTS_REGISTER, new_peer, "198.18.0.5", "02da00000005"},
      {"peer information", true, IPKTS_HUBP_INFO, new_peer, "198.18.0.5", "02da00000005"},
      {"peer MAC", true, IPKTS_QY_MAC_CHANGE, {IPS_IE_MAC_ADDR, 6, 2, 0xda, 0, 0, 0, 9}, "198.18.0.1",
       "02da00000009"},
      {"hand-over to a central call manager", true, IPKTS_RESTART,
       {IPS_IE_IDENTIFICATION, 1, 2, IPS_IE_HUBP_IP_ADDR, 4, 198, 18, 0, 6, IPS_IE_SUB_IE, 17,
        IPS_SUB_IE_CQY_SERVER_IP, 4, 198, 18, 0, 6, IPS_SUB_IE_CQY_SERVER_MAC_ADDR, 6, 2, 0xda, 0, 0, 0, 6,
        IPS_SUB_IE_RESET_REASON, 1, 1},
       "198.18.0.6", "02da00000006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    g_bSetCallID = g_bSetCadence = c.registered;
    deliver(c.code, c.area);
    if (c.code == IPKTS_REGISTER) deliver(c.code, c.area);
    expect_published(c.ip, c.mac);
  }
}

// Readers on other threads while the main loop moves the gateway between
// two peers: the MAC they get always belongs to the address they asked for.
TEST(PeerIdentityConcurrency, ReadersSeeOneWholeIdentity) {
  const uint8_t mac_a[6] = {2, 0xda, 0, 0, 0, 0xA}, mac_b[6] = {2, 0xda, 0, 0, 0, 0xB};
  uint32_t a = ntohl(inet_addr("198.18.0.10")), b = ntohl(inet_addr("198.18.0.11"));
  PeerSetAddressText("198.18.0.10");
  PeerSetMac("02da0000000a");
  PeerIdentityPublish();
  g_bDirectSend = 1;
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, answers{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; t++)
    readers.emplace_back([&] {
      while (!stop) {
        uint8_t mac[6];
        if (GetHubm_MacSearch(&a, mac) == 1) {
          answers++;
          if (std::memcmp(mac, mac_a, 6) != 0) mixed++;
        }
        if (GetHubm_MacSearch(&b, mac) == 1) {
          answers++;
          if (std::memcmp(mac, mac_b, 6) != 0) mixed++;
        }
      }
    });
  // The main loop moves the gateway back and forth until the readers have
  // asked often enough.
  for (int i = 0; i < 2000 || answers.load() < 1000; i++) {
    bool to_b = i % 2 == 0;
    PeerSetAddressText(to_b ? "198.18.0.11" : "198.18.0.10");
    PeerSetMac(to_b ? "02da0000000b" : "02da0000000a");
    PeerIdentityPublish();
  }
  stop = true;
  for (auto& r : readers) r.join();
  g_bDirectSend = 0;
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
