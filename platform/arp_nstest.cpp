// The ARP engine against the LAN host's kernel, replies crafted with scapy,
// and the kernel ARP table of the gateway namespace.
#include "platform/arp.h"
#include "platform/netraw.h"
#include "platform/testing/nstest_net.h"

using namespace nstest;

namespace {

// Runs the ARP calls on a live test network: a capture records the frames sent, and a Python
// script started on the LAN side forges replies. Lookups by text address go through one helper,
// which hands back the result code and the MAC as text, so cases compare strings. The gateway
// cache, the default route and the kernel's neighbour entries outlive a single call, so the steps
// inside a test depend on their order.
const std::string kSilent = "198.18.0.77";  // nobody has it
// A claimed sender that differs from the Ethernet source of the frames carrying it.
const std::string kStranger = "02:da:00:00:00:99";

// The script is found beside this source through __FILE__, so the source tree must still be where
// the compiler saw it when the test runs.
std::string injector() {
  std::string f = __FILE__;
  return "/usr/bin/python3 " + f.substr(0, f.rfind('/')) + "/testing/inject.py";
}

std::string lookup(int flags, const std::string& target, int* rc, int timeout = 1000) {
  // Zeroed first, so a call that fills in no MAC reads back as 00:00:00:00:00:00; the send-only
  // case below relies on this.
  uint8_t mac[6] = {};
  // inet_addr gives network order, and ntohl turns it into the host order that sin_of is given
  // throughout these tests.
  sockaddr_in t = sin_of(ntohl(inet_addr(target.c_str())));
  *rc = gethwaddress(0, &t, mac, flags, timeout);
  return mac_text(mac);
}

TEST(ArpLookup, RequestFrameAndTheLanHostsReply) {
  Capture cap("arp");
  ASSERT_TRUE(cap.ready());
  int rc;
  EXPECT_EQ(lookup(ARP_WAIT, env("DAXL_LAN_IP"), &rc), env("DAXL_LAN_MAC"));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(lookup(ARP_WAIT, env("DAXL_GW_IP"), &rc), env("DAXL_GW_MAC")) << "own address, nothing sent";
  EXPECT_EQ(rc, 0);
  // ARP_SEND asks without waiting for the reply: the result is 0 and the MAC stays zero, although
  // this host does answer.
  EXPECT_EQ(lookup(ARP_SEND, env("DAXL_LAN_IP"), &rc), "00:00:00:00:00:00");
  EXPECT_EQ(rc, 0);
  cap.stop();
  // Opcode 1 selects requests, so the LAN host's replies in the same capture are not counted.
  auto rows = cap.fields({"frame.len", "eth.dst", "eth.src", "eth.type", "arp.hw.type", "arp.proto.type",
                          "arp.hw.size", "arp.proto.size", "arp.src.hw_mac", "arp.src.proto_ipv4",
                          "arp.dst.hw_mac", "arp.dst.proto_ipv4", "eth.padding"},
                         "arp.opcode == 1");
  ASSERT_EQ(rows.size(), 2u) << "the lookup and the send-only request; none for the own address";
  for (auto& r : rows) {
    // The frame is 14 bytes of Ethernet header, 28 of ARP and 18 of zero padding, 60 in all. The
    // target hardware address is expected as broadcast, not zero.
    EXPECT_EQ(r, (std::vector<std::string>{"60", "ff:ff:ff:ff:ff:ff", env("DAXL_GW_MAC"), "0x0806", "1",
                                           "0x0800", "6", "4", env("DAXL_GW_MAC"), env("DAXL_GW_IP"),
                                           "ff:ff:ff:ff:ff:ff", env("DAXL_LAN_IP"),
                                           "000000000000000000000000000000000000"}));
  }
}

TEST(ArpLookup, SilentTargetTimesOut) {
  int rc;
  auto t0 = std::chrono::steady_clock::now();
  lookup(ARP_WAIT, kSilent, &rc, 300);
  auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(rc, -7);
  // Only the lower bound is checked here, since a loaded machine may return later than 300 ms.
  EXPECT_GE(spent, std::chrono::milliseconds(300));
  t0 = std::chrono::steady_clock::now();
  lookup(ARP_WAIT, kSilent, &rc, 0);
  EXPECT_EQ(rc, -7);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250)) << "time-out 0 waits 1 ms";
}

// Replies injected from the LAN side for an address nobody else answers.
TEST(ArpLookup, InjectedRepliesUnderTheFlags) {
  // The first four texts describe the forged frame, asked is the address looked up. mac is
  // compared only when rc is 0, so refused cases leave it empty.
  struct Case {
    const char* what;
    std::string eth_src, sender_mac, sender_ip, target_ip;
    int flags, rc;
    std::string mac;
    std::string asked;
  };
  const std::string gw = env("DAXL_GW_IP"), lanmac = env("DAXL_LAN_MAC");
  // The two stranger cases send the same frame and differ only in ARP_STRICT, which turns 0 into
  // -7. With ARP_OWNADDR the mismatch is refused even without ARP_STRICT.
  const std::vector<Case> cases = {
      {"good reply", lanmac, lanmac, kSilent, gw, ARP_WAIT | ARP_STRICT, 0, lanmac, kSilent},
      {"addressed to another host", lanmac, lanmac, kSilent, "198.18.0.9", ARP_WAIT, -7, "", kSilent},
      {"sender MAC not the Ethernet source, strict", lanmac, kStranger, kSilent, gw, ARP_WAIT | ARP_STRICT, -7,
       "", kSilent},
      {"sender MAC not the Ethernet source, lax", lanmac, kStranger, kSilent, gw, ARP_WAIT, 0, kStranger,
       kSilent},
      {"from the other sender", lanmac, lanmac, "198.18.0.78", gw, ARP_WAIT, -7, "", kSilent},
      {"own address in use, consistent", lanmac, lanmac, gw, gw, ARP_WAIT | ARP_OWNADDR, 0, lanmac, gw},
      {"own address in use, inconsistent", lanmac, kStranger, gw, gw, ARP_WAIT | ARP_OWNADDR, -7, "", gw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Background inj(in_lan(injector() + " arp lan0 " + env("DAXL_GW_MAC") + " " + c.eth_src + " " +
                          c.sender_mac + " " + c.sender_ip + " " + c.target_ip));
    // Without this wait the outcome could hang on how fast Python starts instead of on the flags.
    ASSERT_TRUE(inj.wait_for("ready")) << inj.output();
    int rc;
    // An ignored reply ends like silence, with the time-out result -7.
    std::string mac = lookup(c.flags, c.asked, &rc, 1000);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(mac, c.mac);
    }
  }
}

TEST(ArpLookup, ArgumentErrors) {
  sockaddr_in t = sin_of(lan_ip());
  uint8_t mac[6];
  // The other arguments are usable, so -4 comes from the first one alone.
  EXPECT_EQ(gethwaddress(2, &t, mac, ARP_WAIT, 10), -4);
  EXPECT_EQ(gethwaddress(-1, &t, mac, ARP_WAIT, 10), -4);
}

TEST(ArpLookup, BySourceUsesTheGivenSenderAddress) {
  Capture cap("arp");
  ASSERT_TRUE(cap.ready());
  sockaddr_in t = sin_of(lan_ip()), src = sin_of(ntohl(inet_addr("198.18.0.3")));
  uint8_t mac[6];
  // ARP_SEND is enough here: only the outgoing request matters, and its sender address is read
  // from the capture.
  EXPECT_EQ(gethwaddressbysrc(0, &t, mac, ARP_SEND, 10, &src), 0);
  cap.stop();
  auto rows = cap.fields({"arp.src.proto_ipv4"}, "arp.opcode == 1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "198.18.0.3");
}

TEST(GatewayCache, DefaultGatewayFromTheRoutingTable) {
  // The cache belongs to the process; an address left in slot 0 would be returned without a look
  // at the routing table.
  std::memset(xarp::_gateway, 0, sizeof xarp::_gateway);
  EXPECT_EQ(gw_getip(0), lan_ip()) << "the sandbox's default route is via the LAN host";
  EXPECT_EQ(gw_getip(2), 0u) << "no eth1";
  EXPECT_EQ(gw_getip(3), 0u);
  // Cached: a new default route is not seen.
  ASSERT_EQ(std::system("ip route replace default via 198.18.0.5"), 0);
  EXPECT_EQ(gw_getip(0), lan_ip());
  // Puts the route back, as the namespace is shared with the tests that follow.
  ASSERT_EQ(std::system("ip route replace default via 198.18.0.1"), 0);
  uint32_t a;
  EXPECT_EQ(gw_gethwaddr(0, &a, nullptr), -1) << "address known, MAC not";
}

TEST(KernelArpTable, SetGetDelete) {
  const uint32_t addr = ntohl(inet_addr("198.18.0.50"));
  uint8_t mac[6] = {0x02, 0xda, 0, 0, 0, 0x50}, got[6] = {};
  // Asks the ip tool, so setarpentry is checked against the kernel's own view and not only through
  // getarpentry.
  auto neigh = [] { return run("ip neigh show 198.18.0.50 dev eth0"); };
  EXPECT_EQ(setarpentry(0, addr, mac, 1), 0);
  EXPECT_NE(neigh().find("lladdr 02:da:00:00:00:50 PERMANENT"), std::string::npos) << neigh();
  EXPECT_EQ(getarpentry(0, addr, got), 0);
  EXPECT_EQ(mac_text(got), "02:da:00:00:00:50");
  // A new last byte shows that the second set replaces the entry; its final argument 0 must also
  // drop the PERMANENT state that 1 gave.
  mac[5] = 0x51;
  EXPECT_EQ(setarpentry(0, addr, mac, 0), 0);
  std::string n = neigh();
  EXPECT_NE(n.find("lladdr 02:da:00:00:00:51"), std::string::npos) << n;
  EXPECT_EQ(n.find("PERMANENT"), std::string::npos) << n;
  EXPECT_EQ(delarpentry(0, addr), 0);
  EXPECT_EQ(getarpentry(0, addr, got), -4);
  // The entry is already gone, so a second delete reports -ENXIO, while a get of a missing entry
  // reports -4.
  EXPECT_EQ(delarpentry(0, addr), -ENXIO);

  // Bad arguments have separate codes per call: a refused first argument is -1000 for set and
  // delete but -1 for get.
  EXPECT_EQ(setarpentry(2, addr, mac, 0), -1000);
  EXPECT_EQ(setarpentry(0, addr, nullptr, 0), -1001);
  EXPECT_EQ(getarpentry(2, addr, got), -1);
  EXPECT_EQ(getarpentry(0, addr, nullptr), -2);
  EXPECT_EQ(delarpentry(2, addr), -1000);
}

}  // namespace
