// Interfaces, routes and stack settings in the sandbox's namespace, checked
// with iproute2 and /proc/sys of the namespace.
#include "platform/netif.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"

namespace {

// Runs a shell command and returns its text with stderr merged in. The exit status is dropped, so
// setup steps compare the result with "": a working ip command prints nothing, while an error
// message makes the comparison fail and appears in it.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

// Matches at line starts, so an address inside another route's line does not count. A prefix is
// enough because ip appends fields such as the scope that the tests leave open.
bool has_line_starting(const std::string& text, const std::string& prefix) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // compare clamps the length to the text that is left, so a prefix longer than the last line is
    // a mismatch and not an overrun.
    if (text.compare(pos, prefix.size(), prefix) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// getline takes the first line without its newline, which is the whole value of a single-number
// /proc/sys entry. A file that cannot be opened gives "".
std::string slurp_trim(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// Address literals for the tests in host byte order. Bad text fails the running test and names the
// text, but the caller carries on.
uint32_t ip(const char* t) {
  uint32_t a = 0;
  EXPECT_EQ(ipv4_inet_atoh(t, &a), 1) << t;
  return a;
}

// How `ip route` shows a route read with get_route.
std::string ip_route_text(const struct rtentry& e) {
  // The kernel's rtentry holds socket addresses in network order; the mask and popcount work below
  // needs host order.
  auto addr = [](const struct sockaddr& sa) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr.s_addr);
  };
  uint32_t dst = addr(e.rt_dst), mask = addr(e.rt_genmask), gw = addr(e.rt_gateway);
  std::string t;
  if (mask == 0 && dst == 0) {
    t = "default";
  } else {
    t = ipv4_inet_htoa(dst);
    // The count of one bits is the prefix length, so 0xFFFFFF00 gives "/24". ip leaves out "/32"
    // for a host route, hence the exception.
    if (mask != 0xFFFFFFFFu) t += "/" + std::to_string(__builtin_popcount(mask));
  }
  if (gw) t += std::string(" via ") + ipv4_inet_htoa(gw);
  // The trailing space ends the interface name, so "dev eth0 " cannot match a longer name that
  // begins with eth0.
  return t + " dev " + e.rt_dev + " ";
}

// Tests here change real kernel state in the sandbox's namespace, and one test's leftovers are
// visible to the next. They therefore remove the routes and links they add, or put back what they
// took away.
class NetifNs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no route or link command is
    // issued without the sandbox's variable.
    ASSERT_NE(std::getenv("DAXL_LAN_NS"), nullptr) << "run inside tools/sandbox";
    // The socket serves as the handle for add_route and del_route requests; no packet is sent or
    // read through it.
    sock_ = ::socket(AF_PACKET, SOCK_DGRAM, 0);
    ASSERT_GE(sock_, 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and sock_ is then still -1.
    if (sock_ >= 0) ::close(sock_);
  }
  testing_board::BoardRoot board_;
  int sock_ = -1;
};

// Compares get_route with ip's listing in both directions: equal counts, and a matching line for
// each entry read. Then the two added routes are removed and the count must drop by two.
TEST_F(NetifNs, GetRouteAgreesWithIpRoute) {
  ASSERT_EQ(route(0, ip("198.18.7.7"), 0xFFFFFFFFu), 0);
  ASSERT_EQ(route(0, ip("198.18.9.77"), 0xFFFFFF00u), 0);  // destination & mask
  std::string table = sh("ip -4 route show table main");
  EXPECT_TRUE(has_line_starting(table, "198.18.7.7 dev eth0 ")) << table;
  EXPECT_TRUE(has_line_starting(table, "198.18.9.0/24 dev eth0 ")) << table;

  int n = get_route(-1, nullptr);
  int lines = 0;
  // ip prints one line per route here, so the newlines give the number of routes.
  for (char c : table) lines += c == '\n';
  EXPECT_EQ(n, lines) << table;
  for (int i = 0; i < n; i++) {
    // get_route writes the interface name through rt_dev, so the buffer must be set before the
    // call and outlive the use of e in ip_route_text.
    char dev[IFNAMSIZ] = {};
    struct rtentry e{};
    e.rt_dev = dev;
    ASSERT_EQ(get_route(i, &e), i);
    EXPECT_EQ(e.rt_dst.sa_family, AF_INET);
    EXPECT_TRUE(has_line_starting(table, ip_route_text(e))) << ip_route_text(e) << "\n" << table;
  }
  struct rtentry e{};
  EXPECT_EQ(get_route(n, &e), n);  // past the last: the count

  // Destination, mask and gateway must all be equal. The next two calls change the gateway and
  // then the mask of the same route, and neither may match.
  EXPECT_EQ(checkroutes(ip("198.18.7.7"), 0xFFFFFFFFu, 0), 1);
  EXPECT_EQ(checkroutes(ip("198.18.7.7"), 0xFFFFFFFFu, ip("198.18.0.1")), 0);
  EXPECT_EQ(checkroutes(ip("198.18.7.7"), 0xFFFFFF00u, 0), 0);

  EXPECT_EQ(routedelete(0, ip("198.18.7.7"), 0xFFFFFFFFu), 0);
  EXPECT_EQ(routedelete(0, ip("198.18.9.1"), 0xFFFFFF00u), 0);
  table = sh("ip -4 route show table main");
  EXPECT_EQ(table.find("198.18.7.7"), std::string::npos) << table;
  EXPECT_EQ(table.find("198.18.9.0"), std::string::npos) << table;
  // n was counted with both added routes in the table.
  EXPECT_EQ(get_route(-1, nullptr), n - 2);
  EXPECT_EQ(routedelete(0, ip("198.18.7.7"), 0xFFFFFFFFu), -1);
  EXPECT_EQ(routedelete(3, ip("198.18.7.7"), 0xFFFFFFFFu), -1);
  EXPECT_EQ(route(3, ip("198.18.7.7"), 0xFFFFFFFFu), -1);
}

// routedelete has no metric argument, so it has to find the route by destination and mask although
// its metric is 100.
TEST_F(NetifNs, RouteDeleteOfARouteWithAMetric) {
  ASSERT_EQ(sh("ip route add 10.44.0.0/16 dev eth0 metric 100"), "");
  EXPECT_EQ(routedelete(0, ip("10.44.0.0"), 0xFFFF0000u), 0);
  EXPECT_EQ(sh("ip -4 route show 10.44.0.0/16"), "");
}

// Takes the sandbox's default route out and puts it back through the same gateway. RoutePrint
// expects that route, so the add is also the cleanup.
TEST_F(NetifNs, DefaultRouteThroughAGateway) {
  const uint32_t gw = ip("198.18.0.1");
  struct rtentry def{};
  char dev[IFNAMSIZ];
  def.rt_dev = dev;
  int n = get_route(-1, nullptr), i = 0;
  // Stops at the first entry with mask 0. The break leaves def and dev filled with that route,
  // ready for del_route.
  for (; i < n; i++) {
    ASSERT_EQ(get_route(i, &def), i);
    if (reinterpret_cast<sockaddr_in*>(&def.rt_genmask)->sin_addr.s_addr == 0) break;
  }
  // i equal to n means the loop ended without a match, and def would then hold some other route.
  ASSERT_LT(i, n) << "the sandbox has a default route";
  EXPECT_EQ(del_route(sock_, &def), 0);
  EXPECT_EQ(sh("ip -4 route show default"), "");
  // The entry is unchanged but its route is gone, so the table lookup fails with ESRCH.
  EXPECT_EQ(del_route(sock_, &def), ESRCH);

  // Destination and mask are not used with a gateway.
  EXPECT_EQ(add_route(sock_, "eth0", ip("10.0.0.0"), gw, 0xFF000000u), 0);
  std::string table = sh("ip -4 route show table main");
  EXPECT_TRUE(has_line_starting(table, "default via 198.18.0.1 dev eth0")) << table;
  EXPECT_EQ(table.find("10.0.0.0"), std::string::npos) << table;
  EXPECT_EQ(checkroutes(0, 0, gw), 1);
  EXPECT_EQ(checkroutes(0, 0, ip("198.18.0.3")), 0);
  // add_route returns the kernel's refusal as a positive errno: EEXIST for the same default route
  // again, ENODEV for an unknown interface.
  EXPECT_EQ(add_route(sock_, "eth0", 0, gw, 0), EEXIST);
  EXPECT_EQ(add_route(sock_, "nosuch0", ip("10.1.0.0"), 0, 0xFFFF0000u), ENODEV);
}

TEST_F(NetifNs, StaticRoutes) {
  // The link is set up first because the kernel refuses routes on an interface that is down.
  ASSERT_EQ(sh("ip link add wan0 type veth peer name wan0p && ip link set wan0 up"), "");
  // Addresses are host-order numbers, such as 0xC6120001 for 198.18.0.1. The %s in command takes
  // "add" or "del", so one row serves both directions.
  struct Case {
    uint32_t net, mask, gw;
    int wan;
    const char* command;
    const char* shown;
  } cases[] = {
      {0xC0A80100, 0xFFFFFF00, 0, 0, "route %s -net 192.168.1.0 netmask 255.255.255.0 eth0",
       "192.168.1.0/24 dev eth0 "},
      {0xC0A80200, 0xFFFFFF00, 0xC6120001, 0, "route %s -net 192.168.2.0 netmask 255.255.255.0 gw 198.18.0.1 eth0",
       "192.168.2.0/24 via 198.18.0.1 dev eth0 "},
      {0xAC100000, 0xFFF00000, 0, 1, "route %s -net 172.16.0.0 netmask 255.240.0.0 wan0",
       "172.16.0.0/12 dev wan0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Add comes first, so that the delete has a route to remove and the table ends as it began.
    for (int add : {1, 0}) {
      char cmd[160];
      std::snprintf(cmd, sizeof cmd, c.command, add ? "add" : "del");
      testing::internal::CaptureStdout();
      EXPECT_EQ(staticroutes(add, c.net, c.mask, c.gw, c.wan), 0);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Static Routes : ") + cmd + "\r\n");
      EXPECT_EQ(has_line_starting(sh("ip -4 route show table main"), c.shown), add == 1);
      EXPECT_EQ(checkroutes(c.net, c.mask, c.gw), add);
    }
  }
  // Host bits in the network: refused by the kernel, nothing added.
  testing::internal::CaptureStdout();
  EXPECT_EQ(staticroutes(1, 0xC0A80301, 0xFFFFFF00, 0, 0), EINVAL);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sh("ip -4 route show 192.168.3.0/24"), "");
  // Deleting one end of a veth pair removes its peer too.
  sh("ip link del wan0");
}

// routeprint takes a plain function pointer, which cannot carry a capture, so the text is gathered
// in a global that the test clears first.
std::string g_printed;
int collect(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_printed += buf;
  return n;
}

TEST_F(NetifNs, RoutePrint) {
  ASSERT_EQ(route(0, ip("198.18.5.6"), 0xFFFFFFFFu), 0);
  g_printed.clear();
  routeprint(collect);
  const std::string& out = g_printed;
  EXPECT_NE(out.find(" eth0 addr=198.18.5.6 mask=255.255.255.255 gateway=0.0.0.0\n\r"), std::string::npos) << out;
  // The default route is expected as entry 0, at the head of the table.
  EXPECT_NE(out.find(" [0] eth0 addr=0.0.0.0 mask=0.0.0.0 gateway=198.18.0.1\n\r"), std::string::npos) << out;
  EXPECT_EQ(routedelete(0, ip("198.18.5.6"), 0xFFFFFFFFu), 0);
}

TEST_F(NetifNs, IfconfigSeenWithIpAddr) {
  ASSERT_EQ(sh("ip link add eth1 type veth peer name eth1p"), "");
  uint32_t a, m;
  // Not in the interface list until it has an address.
  EXPECT_EQ(ipconfig(2, &a, &m, nullptr), -5);
  EXPECT_EQ(ifconfig(2, 0, 0, 0, nullptr), -5);
  EXPECT_EQ(ifconfig(2, 0xFFFFFFFFu, 0, 0, nullptr), -5);
  EXPECT_EQ(sh("ip -4 addr show dev eth1"), "");

  const uint8_t mac[6] = {0x02, 0xda, 0x00, 0x00, 0x00, 0x77};
  // The interface is not listed yet, so this call must succeed from the name alone, without
  // reading existing settings.
  EXPECT_EQ(ifconfig(2, ip("10.9.8.7"), 0xFFFF0000u, ip("10.9.0.1"), mac), 0);
  std::string addr = sh("ip -4 addr show dev eth1");
  EXPECT_NE(addr.find("inet 10.9.8.7/16 brd 10.9.255.255 "), std::string::npos) << addr;
  // The comma picks out the administrative UP flag; a bare "UP" would also match LOWER_UP.
  EXPECT_NE(sh("ip -o link show eth1").find(",UP"), std::string::npos);
  std::string table = sh("ip -4 route show table main");
  EXPECT_TRUE(has_line_starting(table, "10.9.0.0/16 dev eth1 ")) << table;
  // A gateway was passed, yet eth1 gets no default route from it; the eth0 test below expects one.
  EXPECT_FALSE(has_line_starting(table, "default via 10.9.0.1")) << table;

  // Listed now: the MAC is written too, the interface kept up.
  EXPECT_EQ(ifconfig(2, ip("10.9.8.8"), 0xFFFFFF00u, 0, mac), 0);
  std::string link = sh("ip -o link show eth1");
  EXPECT_NE(link.find("link/ether 02:da:00:00:00:77"), std::string::npos) << link;
  EXPECT_NE(link.find(",UP"), std::string::npos) << link;
  addr = sh("ip -4 addr show dev eth1");
  EXPECT_NE(addr.find("inet 10.9.8.8/24 brd 10.9.8.255 "), std::string::npos) << addr;

  uint8_t got[6] = {};
  EXPECT_EQ(ipconfig(2, &a, &m, got), 0);
  EXPECT_EQ(a, ip("10.9.8.8"));
  EXPECT_EQ(m, 0xFFFFFF00u);
  EXPECT_EQ(std::memcmp(got, mac, 6), 0);
  EXPECT_EQ(ipconfig(2, nullptr, nullptr, nullptr), 0);

  // Take down, bring up.
  EXPECT_EQ(ifconfig(2, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(sh("ip -o link show eth1").find(",UP"), std::string::npos);
  // A link that is down keeps its IPv4 address, so bring-up still finds it in the list, unlike the
  // -5 call at the start.
  EXPECT_EQ(ifconfig(2, 0xFFFFFFFFu, 0, 0, nullptr), 0);
  EXPECT_NE(sh("ip -o link show eth1").find(",UP"), std::string::npos);

  EXPECT_EQ(ifconfig(3, ip("10.9.8.8"), 0, 0, nullptr), -1);
  EXPECT_EQ(ipconfig(-1, &a, &m, nullptr), -1);
  sh("ip link del eth1");
}

TEST_F(NetifNs, IfconfigOnEth0AddsTheDefaultRoute) {
  // The same address again: eth0's routes are rebuilt from address, mask
  // and gateway.
  EXPECT_EQ(ifconfig(0, ip("198.18.0.2"), 0xFFFFFF00u, ip("198.18.0.1"), nullptr), 0);
  std::string table = sh("ip -4 route show table main");
  EXPECT_TRUE(has_line_starting(table, "default via 198.18.0.1 dev eth0 ")) << table;
  EXPECT_TRUE(has_line_starting(table, "198.18.0.0/24 dev eth0 ")) << table;
  EXPECT_EQ(table.find("224.0.0.0"), std::string::npos) << table;
  EXPECT_NE(sh("ip -4 addr show dev eth0").find("inet 198.18.0.2/24 brd 198.18.0.255 "), std::string::npos);
  // The add prints nothing only if the kernel had no such route, which confirms that ifconfig left
  // the multicast range alone.
  EXPECT_EQ(sh("ip route add 224.0.0.0/4 dev eth0"), "");
  EXPECT_NE(sh("ip route get 10.20.30.40").find("via 198.18.0.1 dev eth0"), std::string::npos);
}

TEST_F(NetifNs, IfChangeName) {
  // The link is up before the rename, so the UP checks below show that ifchangename restores the
  // state it found.
  ASSERT_EQ(sh("ip link add eth1 type veth peer name eth1p && ip addr add 10.7.0.1/24 dev eth1 && ip link set eth1 up"), "");
  EXPECT_EQ(ifchangename("eth1", "eth9"), 0);
  EXPECT_NE(sh("ip -o link show eth9").find(",UP"), std::string::npos);
  EXPECT_NE(sh("ip -o link show eth1").find("does not exist"), std::string::npos);

  testing::internal::CaptureStdout();
  // lo already exists, so the kernel refuses with EEXIST (17). The result is negative here, unlike
  // the positive errno of the route calls.
  EXPECT_EQ(ifchangename("eth9", "lo"), -EEXIST);
  EXPECT_EQ(ifchangename("nope0", "eth2"), -4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ifchangename: rename if(eth9) err=17!\nifchangename: no if(nope0) exist!\n");
  EXPECT_NE(sh("ip -o link show eth9").find(",UP"), std::string::npos);  // back up after the refusal

  EXPECT_EQ(ifchangename(nullptr, "eth2"), -1);
  EXPECT_EQ(ifchangename("eth9", ""), -1);
  // 19 characters do not fit IFNAMSIZ, which allows 15 and the terminator.
  EXPECT_EQ(ifchangename("eth9", "a-name-far-too-long"), -1);
  sh("ip link del eth9");
}

// ip_default_ttl of the namespace the parent process (the sandbox script)
// runs in, when that is another namespace and may be entered.
std::string outer_ttl() {
  std::string ns = "/proc/" + std::to_string(::getppid()) + "/ns/net";
  struct stat a{}, b{};
  // Equal inode numbers mean the same namespace, where a comparison would show nothing; the empty
  // string tells the caller to skip it.
  if (::stat(ns.c_str(), &a) != 0 || ::stat("/proc/self/ns/net", &b) != 0 || a.st_ino == b.st_ino) return "";
  std::string v = sh("nsenter --net=" + ns + " cat /proc/sys/net/ipv4/ip_default_ttl");
  // sh merges stderr, so a message from nsenter would arrive here as text; anything but digits and
  // newlines counts as no value.
  if (v.empty() || v.find_first_not_of("0123456789\n") != std::string::npos) return "";
  return v.substr(0, v.find('\n'));
}

TEST_F(NetifNs, StackSettingsInTheNamespace) {
  const std::string ttl = "/proc/sys/net/ipv4/ip_default_ttl";
  std::string host_before = outer_ttl();
  EXPECT_EQ(setipoptions(0xB8, 0x14D), 0);  // low byte: 77
  EXPECT_EQ(slurp_trim(ttl), "77");
  if (host_before.empty()) {
    std::printf("note: the outer namespace cannot be entered; host TTL not compared\n");
  } else {
    EXPECT_EQ(outer_ttl(), host_before);
    // If the outer value were already 77, the equality above could not tell an untouched setting
    // from a changed one.
    EXPECT_NE(host_before, "77");
  }
  // The low byte of 0x100 is 0. The refused write leaves 77 in place.
  EXPECT_EQ(setipoptions(0, 0x100), -2);  // TTL 0 is refused
  EXPECT_EQ(slurp_trim(ttl), "77");
  EXPECT_EQ(setipoptions(0, 64), 0);

  EXPECT_EQ(settcpkeepalive(600, 30, 5), 0);
  EXPECT_EQ(slurp_trim("/proc/sys/net/ipv4/tcp_keepalive_time"), "600");
  EXPECT_EQ(slurp_trim("/proc/sys/net/ipv4/tcp_keepalive_intvl"), "30");
  EXPECT_EQ(slurp_trim("/proc/sys/net/ipv4/tcp_keepalive_probes"), "5");
  // 300 is too large for the probes entry. The other two are written independently, so the time
  // becomes 700 and the result is minus the probes bit, 2.
  EXPECT_EQ(settcpkeepalive(700, 40, 300), -2);  // only the probes entry fails
  EXPECT_EQ(slurp_trim("/proc/sys/net/ipv4/tcp_keepalive_time"), "700");
  EXPECT_EQ(slurp_trim("/proc/sys/net/ipv4/tcp_keepalive_probes"), "5");
}

}  // namespace
