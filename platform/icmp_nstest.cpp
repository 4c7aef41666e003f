// ICMP echo and IGMP query on the wire: the LAN host's kernel answers,
// tshark checks the frames, scapy injects replies that must be ignored.
#include "platform/arp.h"
#include "platform/icmp.h"
#include "platform/netif.h"
#include "platform/testing/nstest_net.h"

using namespace nstest;

namespace {

// Ethernet source for injected replies that carry the LAN host's IP address but not its MAC. The
// leading 02 marks it as a locally administered unicast address.
const std::string kStranger = "02:da:00:00:00:99";

// The script is found from the path this source was compiled under: "platform/icmp_nstest.cpp"
// becomes "platform/testing/inject.py". A relative path therefore ties the test to its working
// directory.
std::string injector() {
  std::string f = __FILE__;
  return "/usr/bin/python3 " + f.substr(0, f.rfind('/')) + "/testing/inject.py";
}

// inet_addr() yields network order while sin_of() is handed host order, hence the ntohl(). A
// non-null elapsed must point to two values.
int ping_to(const std::string& ip, int timeout, int noproxy = 1, uint32_t* elapsed = nullptr) {
  sockaddr_in t = sin_of(ntohl(inet_addr(ip.c_str())));
  return ping(0, &t, timeout, noproxy, elapsed);
}

// The LAN host stops answering echo requests while this lives.
struct SilentLan {
  SilentLan() { std::system(in_lan("sysctl -qw net.ipv4.icmp_echo_ignore_all=1").c_str()); }
  // Writes 0 instead of a saved setting, so two of these must not overlap: the first to end would
  // let the host answer again.
  ~SilentLan() { std::system(in_lan("sysctl -qw net.ipv4.icmp_echo_ignore_all=0").c_str()); }
};

TEST(IcmpEcho, RequestFrameAndReply) {
  Capture cap("icmp");
  ASSERT_TRUE(cap.ready());
  g_ucDSCP = 46;
  // A ping uses the counter's next value, so the expected number is taken before the first call.
  uint16_t seq = static_cast<uint16_t>(g_seqIcmpReq + 1);
  // Preset to 99 so that the zero expected in elapsed[0] proves ping() wrote it.
  uint32_t elapsed[2] = {99, 99};
  EXPECT_EQ(ping_to(env("DAXL_LAN_IP"), 1000, 1, elapsed), 0);
  EXPECT_EQ(elapsed[0], 0u);
  EXPECT_LT(elapsed[1], 1000000u);
  EXPECT_EQ(ping_to(env("DAXL_LAN_IP"), 1000, 0), 0);
  // The DSCP is a global shared with the other tests in this process, so it is put back.
  g_ucDSCP = 0;
  cap.stop();
  auto rows = cap.fields({"frame.len", "eth.dst", "eth.src", "ip.dsfield", "ip.len", "ip.id", "ip.flags",
                          "ip.ttl", "ip.proto", "ip.src", "ip.dst", "ip.checksum.status", "icmp.code",
                          "icmp.checksum.status", "icmp.ident", "icmp.seq", "data.data"},
                         "icmp.type == 8");
  ASSERT_EQ(rows.size(), 2u);
  for (int i = 0; i < 2; i++) {
    char id[8];
    std::snprintf(id, sizeof id, "0x%04x", seq + i);
    // 74 is 14 bytes of Ethernet plus 60 of IP, and 60 is 20 + 8 + 32 data bytes (a to w, then a
    // to i). DSCP 46 shifted left by 2 gives 0xb8, and 62810 is identifier 0xF55A. The IP id and
    // the ICMP sequence carry the same number.
    EXPECT_EQ(rows[i], (std::vector<std::string>{
                           "74", env("DAXL_LAN_MAC"), env("DAXL_GW_MAC"), "0xb8", "60", id, "0x00", "128", "1",
                           env("DAXL_GW_IP"), env("DAXL_LAN_IP"), "1", "0", "1", "62810",
                           std::to_string(seq + i), "6162636465666768696a6b6c6d6e6f707172737475767761626364656667"
                                                    "6869"}));
  }
  // The next hop went into the kernel's ARP table.
  EXPECT_NE(run("ip neigh show " + env("DAXL_LAN_IP") + " dev eth0").find("lladdr " + env("DAXL_LAN_MAC")),
            std::string::npos);
}

TEST(IcmpEcho, SilentAndUnknownHosts) {
  SilentLan quiet;
  auto t0 = std::chrono::steady_clock::now();
  // Only echo is muted. ARP still resolves the host, so the request goes out and the wait ends in
  // -6, not in the -4 of an unresolved next hop.
  EXPECT_EQ(ping_to(env("DAXL_LAN_IP"), 300), -6);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(ping_to("198.18.0.77", 300), -4) << "no MAC for the next hop";
  sockaddr_in t = sin_of(lan_ip());
  EXPECT_EQ(ping(2, &t, 10, 1, nullptr), -2);
}

// Echo replies crafted on the LAN side while the host itself is silent.
TEST(IcmpEcho, InjectedRepliesMustMatch) {
  // Without this the host's own kernel would send a matching reply, and the cases expecting -6
  // would return 0.
  SilentLan quiet;
  struct Case {
    const char* what;
    std::string eth_src;
    int ident, seqdelta, noproxy, rc;
  };
  const std::string lanmac = env("DAXL_LAN_MAC");
  // The mismatching rows change one reply field at a time. The last two send the same stranger's
  // MAC and differ only in noproxy, which decides whether that MAC is accepted.
  const std::vector<Case> cases = {
      {"matching reply", lanmac, 0xF55A, 0, 1, 0},
      {"another identifier", lanmac, 0x1234, 0, 1, -6},
      {"another sequence value", lanmac, 0xF55A, 1, 1, -6},
      {"another MAC, no proxy ARP", kStranger, 0xF55A, 0, 1, -6},
      {"another MAC, proxy ARP allowed", kStranger, 0xF55A, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken afresh in each pass because a ping advances the counter. With the counter at 10 the
    // matching reply carries 11, and a seqdelta of 1 makes it 12.
    int seq = static_cast<uint16_t>(g_seqIcmpReq + 1) + c.seqdelta;
    Background inj(in_lan(injector() + " icmp lan0 " + env("DAXL_GW_MAC") + " " + c.eth_src + " " +
                          env("DAXL_LAN_IP") + " " + env("DAXL_GW_IP") + " " + std::to_string(c.ident) + " " +
                          std::to_string(seq)));
    // The ping starts only once the script is up, so Python's start-up time does not eat into the
    // 1000 ms timeout.
    ASSERT_TRUE(inj.wait_for("ready")) << inj.output();
    EXPECT_EQ(ping_to(env("DAXL_LAN_IP"), 1000, c.noproxy), c.rc);
  }
}

// Off-subnet targets: eth0 is narrowed to a /25 so that 198.18.0.200 (an
// address of the LAN host) lies behind the default gateway.
class IcmpNextHop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system(in_lan("ip addr add 198.18.0.200/24 dev lan0").c_str()), 0);
    // Deleting the address also drops the routes that depend on it, so the default route is set
    // again afterwards. The /25 spans .0 to .127: .1 stays on-link and .200 does not.
    ASSERT_EQ(std::system("ip addr del 198.18.0.2/24 dev eth0 && ip addr add 198.18.0.2/25 dev eth0 && "
                          "ip route replace default via 198.18.0.1"),
              0);
    // Start with no cached gateway, or the ARP lookups these tests count would not happen.
    std::memset(xarp::_gateway, 0, sizeof xarp::_gateway);
  }
  // googletest runs this even after a failed assertion in SetUp(), so the commands are joined with
  // semicolons and a failing one does not stop those after it.
  void TearDown() override {
    std::system("ip route replace default via 198.18.0.1");
    std::system("ip addr del 198.18.0.2/25 dev eth0; ip addr add 198.18.0.2/24 dev eth0; "
                "ip route replace default via 198.18.0.1");
    std::system(in_lan("ip addr del 198.18.0.200/24 dev lan0").c_str());
    std::memset(xarp::_gateway, 0, sizeof xarp::_gateway);
  }
};

TEST_F(IcmpNextHop, GatewayResolvedOnceThenCached) {
  Capture cap("arp or icmp");
  ASSERT_TRUE(cap.ready());
  EXPECT_EQ(ping_to("198.18.0.200", 1000), 0);
  uint32_t gw = 0;
  uint8_t mac[6];
  EXPECT_EQ(gw_gethwaddr(0, &gw, mac), 0);
  EXPECT_EQ(gw, lan_ip());
  EXPECT_EQ(mac_text(mac), env("DAXL_LAN_MAC"));
  EXPECT_EQ(ping_to("198.18.0.200", 1000), 0);
  cap.stop();
  // Filtering on the sender's MAC leaves out ARP requests the LAN host makes itself.
  auto arp = cap.fields({"arp.dst.proto_ipv4"}, "arp.opcode == 1 && arp.src.hw_mac == " + env("DAXL_GW_MAC"));
  ASSERT_EQ(arp.size(), 1u) << "one lookup, of the gateway";
  EXPECT_EQ(arp[0][0], env("DAXL_LAN_IP"));
  auto echo = cap.fields({"eth.dst", "ip.dst"}, "icmp.type == 8");
  ASSERT_EQ(echo.size(), 2u);
  // Routed delivery: the frame goes to the gateway's MAC while the IP destination remains the
  // target.
  for (auto& r : echo) EXPECT_EQ(r, (std::vector<std::string>{env("DAXL_LAN_MAC"), "198.18.0.200"}));
}

TEST_F(IcmpNextHop, SilentGatewayFallsBackToTheTarget) {
  // .77 lies inside the /25, so the route is accepted, but no host answers ARP for it.
  ASSERT_EQ(std::system("ip route replace default via 198.18.0.77"), 0);
  Capture cap("arp");
  ASSERT_TRUE(cap.ready());
  EXPECT_EQ(ping_to("198.18.0.200", 1000, 0), 0) << "the target answers ARP itself";
  uint32_t gw;
  EXPECT_EQ(gw_gethwaddr(0, &gw, nullptr), -1) << "the silent gateway was not cached";
  EXPECT_EQ(ping_to("198.18.0.201", 300, 0), -4) << "nobody answers for the target either";
  cap.stop();
  auto arp = cap.fields({"arp.dst.proto_ipv4"}, "arp.opcode == 1 && arp.src.hw_mac == " + env("DAXL_GW_MAC"));
  std::vector<std::string> asked;
  for (auto& r : arp) asked.push_back(r[0]);
  // The exact list also shows that a failed lookup is not remembered: the second echo asks for .77
  // again.
  EXPECT_EQ(asked, (std::vector<std::string>{"198.18.0.77", "198.18.0.200", "198.18.0.77", "198.18.0.201"}))
      << "each echo tries the gateway, then the target";
}

TEST(IgmpQuery, QueryFrame) {
  Capture cap("igmp");
  ASSERT_TRUE(cap.ready());
  g_ucDSCP = 10;
  uint16_t seq = static_cast<uint16_t>(g_seqIcmpReq + 1);
  // A zero group makes a general query; the next call names a group. Both go to 224.0.0.1.
  EXPECT_EQ(igmpquery(0, 0, ntohl(inet_addr("224.0.0.1")), 0), 0);
  EXPECT_EQ(igmpquery(0, 0, ntohl(inet_addr("224.0.0.1")), ntohl(inet_addr("224.0.0.251"))), 0);
  // The refused call must send nothing, which the count of two captured rows confirms.
  EXPECT_EQ(igmpquery(2, 0, 0, 0), -2);
  g_ucDSCP = 0;
  cap.stop();
  auto rows = cap.fields({"frame.len", "eth.dst", "eth.src", "ip.dsfield", "ip.len", "ip.id", "ip.ttl",
                          "ip.proto", "ip.src", "ip.dst", "ip.checksum.status", "igmp.type", "igmp.max_resp",
                          "igmp.checksum.status", "igmp.maddr"});
  ASSERT_EQ(rows.size(), 2u);
  const char* groups[] = {"0.0.0.0", "224.0.0.251"};
  for (int i = 0; i < 2; i++) {
    char id[8];
    std::snprintf(id, sizeof id, "0x%04x", seq + i);
    // 42 is 14 + 28, and 28 is a 20-byte IP header plus 8 bytes of IGMP. DSCP 10 shifted left by 2
    // gives 0x28. The MAC follows the IP destination, so it is the same for both groups.
    EXPECT_EQ(rows[i], (std::vector<std::string>{"42", "01:00:5e:00:00:01", env("DAXL_GW_MAC"), "0x28", "28", id,
                                                 "1", "2", env("DAXL_GW_IP"), "224.0.0.1", "1", "0x11", "100",
                                                 "1", groups[i]}));
  }
}

}  // namespace
