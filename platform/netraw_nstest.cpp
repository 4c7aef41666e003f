// The raw sender on the wire: frames checked by tshark in the LAN
// namespace, datagrams reassembled and received by the LAN host's kernel.
#include <map>
#include <poll.h>

#include "platform/netraw.h"
#include "platform/testing/nstest_net.h"

using namespace nstest;

namespace {

constexpr uint16_t kRxPort = 40000, kTxPort = 40001;

// The bind runs in the LAN host's namespace when lan is set, otherwise in the test's own. Returns
// -1 after closing the socket when the bind fails, so callers only ever close a bound one.
int udp_bound(uint32_t host, uint16_t port, bool lan = false) {
  int s = lan ? lan_socket(AF_INET, SOCK_DGRAM, 0) : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int big = 1 << 20;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in a = sin_of(host, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// A timeout gives "(nothing)" while an empty datagram gives "", which is how the zero-length case
// shows that something really arrived. The 70000-byte buffer exceeds the largest UDP payload, so
// no datagram is cut short.
std::string recv_one(int s, int ms = 2000) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return "(nothing)";
  std::string buf(70000, '\0');
  ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

// Mixing n into each byte makes neighbouring lengths differ from their first byte: 1472 starts
// with 192 and 1473 with 193. A fragment put back at the wrong place also shows, since a shift of
// 1480 bytes changes each value by 120 modulo 256.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i * 7 + n);
  return s;
}

// Returning 0 is what reports an active tag; priority and VLAN number stay unwritten.
int tagged(int, uint8_t*, uint16_t*) { return 0; }

struct VlanOn {
  explicit VlanOn(bool on) { g_pfnXSendVlanTag = on ? tagged : getvlantag_default(); }
  ~VlanOn() { g_pfnXSendVlanTag = getvlantag_default(); }
  // The static keeps whatever probe is installed at the first call. That call has to come before
  // any override, or the destructor would put the override back as the default.
  static XSendVlanProbe getvlantag_default() {
    static XSendVlanProbe d = g_pfnXSendVlanTag;
    return d;
  }
};

class RawSender : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captures the real probe before a test constructs VlanOn.
    VlanOn::getvlantag_default();
    ASSERT_EQ(xxx_initXSend(), 0);
    parse_mac(env("DAXL_LAN_MAC"), lanmac_);
    dst_ = sin_of(lan_ip(), kRxPort);
  }
  // Reads the identification the next eth0 datagram will carry, so call it before sending to
  // predict the id, or around a refused send to show that none was used.
  uint16_t next_id() { return g_tblXSend->dev[0]->ipid; }
  int send(int sock, const std::string& d, int iface = 0) {
    return sendtomac(sock, iface, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&dst_), sizeof dst_,
                     lanmac_);
  }
  uint8_t lanmac_[6];
  sockaddr_in dst_;
};

struct Frag {
  int frame_len, ip_len, offset, mf;  // offset in 8-byte units
};

TEST_F(RawSender, FramesFragmentsAndVlanRoomOnTheWire) {
  struct Case {
    size_t len;
    bool vlan;
    bool nocheck;
    std::vector<Frag> frags;
  };
  // Expected sizes follow from data plus 8 UDP bytes, with each fragment but the last a multiple
  // of 8. For 1473 that is 1481 bytes: 1480 in the first frame (offset 185 for the next) and 1
  // left, so 20 + 1 = 21 and 35 with Ethernet. Tagged, 1496 - 20 = 1476 rounds down to 1472, hence
  // offset 184 and 1477 - 1472 = 5 bytes left. For 3000 the pieces are 1480, 1472 and 56.
  const std::vector<Case> cases = {
      {1472, false, false, {{1514, 1500, 0, 0}}},
      {1473, false, false, {{1514, 1500, 0, 1}, {35, 21, 185, 0}}},
      {1468, true, false, {{1510, 1496, 0, 0}}},
      {1469, true, false, {{1506, 1492, 0, 1}, {39, 25, 184, 0}}},
      {200, false, true, {{242, 228, 0, 0}}},
      {0, false, false, {{42, 28, 0, 0}}},
      {3000, false, false, {{1514, 1500, 0, 1}, {1506, 1492, 185, 1}, {90, 76, 369, 0}}},
  };
  Capture cap("ip src " + env("DAXL_GW_IP") + " and ip proto 17");
  ASSERT_TRUE(cap.ready());
  int rx = udp_bound(lan_ip(), kRxPort, true);
  ASSERT_GE(rx, 0);
  int tx = udp_bound(gw_ip(), kTxPort);
  ASSERT_GE(tx, 0);
  // Neither value is a socket default, so finding them on the wire proves they were read from the
  // caller's socket; txnc keeps the defaults and must show 0x00 and 64.
  int tos = 0xB8, ttl = 7;
  ASSERT_EQ(::setsockopt(tx, IPPROTO_IP, IP_TOS, &tos, sizeof tos), 0);
  ASSERT_EQ(::setsockopt(tx, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl), 0);
  int txnc = udp_bound(gw_ip(), kTxPort + 1);
  int one = 1;
  ASSERT_EQ(::setsockopt(txnc, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one), 0);

  std::map<int, size_t> by_id;  // IP id -> case
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE("length " + std::to_string(c.len) + (c.vlan ? " tagged" : ""));
    VlanOn v(c.vlan);
    // Recorded before the send, because the send advances the counter. Fragments of one datagram
    // share the id, so it maps each captured frame back to its case.
    by_id[next_id()] = i;
    std::string d = pattern(c.len);
    // A successful send returns the length of the last frame, not the data length: 35 for 1473
    // bytes.
    EXPECT_EQ(send(c.nocheck ? txnc : tx, d), c.frags.back().frame_len);
    EXPECT_EQ(recv_one(rx), d) << "the LAN host's kernel did not deliver the datagram whole";
  }
  cap.stop();

  // Reassembly is off so that each fragment keeps its own row and its own IP fields.
  auto rows = cap.fields({"ip.id", "frame.len", "ip.len", "ip.frag_offset", "ip.flags.mf", "eth.src", "eth.dst",
                          "eth.type", "ip.dsfield", "ip.ttl", "ip.checksum.status", "ip.hdr_len", "udp.srcport",
                          "udp.dstport", "udp.length", "udp.checksum"},
                         "", "-o ip.defragment:FALSE");
  std::map<size_t, std::vector<std::vector<std::string>>> frames;
  for (auto& r : rows) {
    // Base 0 accepts the id in hexadecimal with a prefix as well as in decimal.
    int id = static_cast<int>(std::strtol(r[0].c_str(), nullptr, 0));
    ASSERT_TRUE(by_id.count(id)) << "unexpected IP id " << r[0];
    frames[by_id[id]].push_back(r);
  }
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE("length " + std::to_string(c.len) + (c.vlan ? " tagged" : ""));
    auto& f = frames[i];
    ASSERT_EQ(f.size(), c.frags.size());
    for (size_t k = 0; k < f.size(); k++) {
      const auto& r = f[k];
      EXPECT_EQ(std::stoi(r[1]), c.frags[k].frame_len);
      EXPECT_EQ(std::stoi(r[2]), c.frags[k].ip_len);
      EXPECT_EQ(std::stoi(r[3]), c.frags[k].offset);
      EXPECT_EQ(r[4] == "1" || r[4] == "True", c.frags[k].mf == 1) << r[4];
      EXPECT_EQ(r[5], env("DAXL_GW_MAC"));
      EXPECT_EQ(r[6], env("DAXL_LAN_MAC"));
      EXPECT_EQ(r[7], "0x0800");
      EXPECT_EQ(r[8], c.nocheck ? "0x00" : "0xb8");
      EXPECT_EQ(r[9], c.nocheck ? "64" : "7");
      EXPECT_EQ(r[10], "1") << "IP header checksum";
      EXPECT_EQ(r[11], "20");
      if (k == 0) {
        EXPECT_EQ(r[12], std::to_string(c.nocheck ? kTxPort + 1 : kTxPort));
        EXPECT_EQ(r[13], std::to_string(kRxPort));
        EXPECT_EQ(r[14], std::to_string(c.len + 8)) << "the UDP length covers the whole datagram";
        if (c.nocheck) {
          EXPECT_EQ(r[15], "0x0000");
        }
      } else {
        EXPECT_EQ(r[12], "") << "later fragments carry no UDP header";
      }
    }
  }
  // With reassembly, tshark validates the UDP checksum over each datagram.
  auto sums = cap.fields({"ip.id", "udp.checksum.status"}, "udp");
  ASSERT_EQ(sums.size(), cases.size());
  for (auto& r : sums) {
    const Case& c = cases[by_id[static_cast<int>(std::strtol(r[0].c_str(), nullptr, 0))]];
    // In tshark's status codes 1 means good and 3 means not present, the latter for the sender
    // with SO_NO_CHECK.
    EXPECT_EQ(r[1], c.nocheck ? "3" : "1") << "UDP checksum of length " << c.len;
  }
  ::close(rx);
  ::close(tx);
  ::close(txnc);
}

TEST_F(RawSender, LargestDatagramReassembledAndOverlongRefused) {
  int rx = udp_bound(lan_ip(), kRxPort + 2, true);
  int tx = udp_bound(gw_ip(), kTxPort + 2);
  ASSERT_GE(rx, 0);
  dst_.sin_port = htons(kRxPort + 2);
  std::string big = pattern(kUdpMaxData);
  EXPECT_GT(send(tx, big), 0);
  EXPECT_EQ(recv_one(rx), big);
  // Taken after the large send, so a change can only come from the refused one.
  uint16_t id = next_id();
  std::string over = pattern(kUdpMaxData + 1);
  EXPECT_EQ(send(tx, over), -12);
  EXPECT_EQ(next_id(), id) << "a refused datagram takes no identification";
  EXPECT_EQ(recv_one(rx, 300), "(nothing)");
  ::close(rx);
  ::close(tx);
}

TEST_F(RawSender, OwnAddressGoesThroughTheCallersSocket) {
  int rx = udp_bound(gw_ip(), kRxPort + 3);
  int tx = udp_bound(0, 0);
  ASSERT_GE(rx, 0);
  sockaddr_in own = sin_of(gw_ip(), kRxPort + 3);
  uint16_t id = next_id();
  // The result is 5, the data length given by the kernel's own send, where the raw path would
  // return a frame length. The LAN MAC passed here has no effect.
  EXPECT_EQ(sendtomac(tx, 0, "hello", 5, 0, reinterpret_cast<sockaddr*>(&own), sizeof own, lanmac_), 5);
  EXPECT_EQ(recv_one(rx), "hello");
  EXPECT_EQ(next_id(), id) << "nothing went to the raw socket";
  ::close(rx);
  ::close(tx);
}

TEST_F(RawSender, Refusals) {
  int udp = udp_bound(0, 0);
  int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t id = next_id();
  std::string d = pattern(10);
  EXPECT_EQ(send(tcp, d), -1) << "stream socket";
  // An index out of range and a known index without a device have separate codes, here -7 and -8;
  // getlocaladdress reports the same two conditions as -2 and -3.
  EXPECT_EQ(send(udp, d, 3), -7) << "interface index 3";
  EXPECT_EQ(send(udp, d, 2), -8) << "eth1 does not exist";
  EXPECT_LT(send(-1, d), 0) << "no socket";
  EXPECT_EQ(next_id(), id);
  uint8_t mac[6];
  uint32_t addr = 0;
  EXPECT_EQ(getlocaladdress(0, mac, &addr), 0);
  EXPECT_EQ(addr, gw_ip());
  EXPECT_EQ(mac_text(mac), env("DAXL_GW_MAC"));
  EXPECT_EQ(getlocaladdress(2, mac, &addr), -3);
  EXPECT_EQ(getlocaladdress(3, mac, &addr), -2);
  ::close(udp);
  ::close(tcp);
}

// Identification values count per device: a second interface (a veth
// wan0 made here) starts at 1 while eth0 keeps its own count.
TEST_F(RawSender, IdentificationCountsPerDevice) {
  ASSERT_EQ(std::system("ip link add wan0 type veth peer name wan0p && ip link set wan0p up && ip link set wan0 up"), 0);
  // The fixture already ran this once without wan0; the repeated call must add the new device and
  // leave the eth0 counter running.
  ASSERT_EQ(xxx_initXSend(), 0);
  ASSERT_NE(g_tblXSend->dev[1], nullptr) << "wan0 taken up on a later call";
  Capture lan("ip src " + env("DAXL_GW_IP") + " and ip proto 17");
  Capture wan("ip proto 17", "wan0", false);
  ASSERT_TRUE(lan.ready() && wan.ready());
  int tx = udp_bound(gw_ip(), kTxPort + 4);
  uint16_t first = next_id();
  std::string d = pattern(100);
  EXPECT_GT(send(tx, d, 0), 0);
  EXPECT_GT(send(tx, d, 1), 0);
  EXPECT_GT(send(tx, d, 1), 0);
  EXPECT_GT(send(tx, pattern(2000), 0), 0);
  // Takes addresses and ports directly instead of a socket, yet draws its id from the same eth0
  // counter.
  EXPECT_GT(sendtoraw(0, d.data(), d.size(), gw_ip(), lan_ip(), kTxPort + 4, kRxPort, 0, lanmac_), 0);
  lan.stop();
  wan.stop();
  std::vector<std::string> lan_ids, wan_ids;
  for (auto& r : lan.fields({"ip.id"}, "", "-o ip.defragment:FALSE")) lan_ids.push_back(r[0]);
  for (auto& r : wan.fields({"ip.id"}, "", "-o ip.defragment:FALSE")) wan_ids.push_back(r[0]);
  auto hex = [](int v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04x", v);
    return std::string(b);
  };
  // With first = 5 the LAN side shows 5, 6, 6, 7: the 2000-byte datagram repeats its id over two
  // fragments, and the two wan0 sends in between take nothing from eth0.
  EXPECT_EQ(lan_ids, (std::vector<std::string>{hex(first), hex(first + 1), hex(first + 1), hex(first + 2)}));
  EXPECT_EQ(wan_ids, (std::vector<std::string>{hex(1), hex(2)}));
  auto sums = lan.fields({"udp.checksum.status"}, "udp");
  ASSERT_EQ(sums.size(), 3u);
  EXPECT_EQ(sums[2][0], "1") << "sendtoraw always fills the UDP checksum";
  ::close(tx);
  // Removed so that later tests find only eth0 again.
  std::system("ip link del wan0");
}

}  // namespace
