// The packet counters of the statistics service against the kernel's own
// view of the namespace's eth0, read independently: sysfs and `ip -s link`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/gw_stats.h"

namespace {

uint64_t sysfs(const char* name) {
  std::ifstream f(std::string("/sys/class/net/eth0/statistics/") + name);
  uint64_t v = 0;
  f >> v;
  return v;
}

struct Counters {
  uint64_t rx_packets, rx_bytes, rx_errors, multicast, tx_packets, tx_bytes, tx_errors, collisions;
};
Counters read_sysfs() {
  return {sysfs("rx_packets"), sysfs("rx_bytes"), sysfs("rx_errors"), sysfs("multicast"),
          sysfs("tx_packets"), sysfs("tx_bytes"), sysfs("tx_errors"), sysfs("collisions")};
}

// Bytes and packets of the RX and TX lines of `ip -s link show eth0`.
bool read_ip(uint64_t* rx_bytes, uint64_t* rx_packets, uint64_t* tx_bytes, uint64_t* tx_packets) {
  FILE* p = popen("ip -s link show eth0", "r");
  if (!p) return false;
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  std::istringstream in(out);
  std::string line;
  int found = 0;
  while (std::getline(in, line)) {
    bool rx = line.find("RX:") != std::string::npos, tx = line.find("TX:") != std::string::npos;
    if (!rx && !tx) continue;
    if (!std::getline(in, line)) break;
    std::istringstream nums(line);
    if (rx) nums >> *rx_bytes >> *rx_packets;
    else nums >> *tx_bytes >> *tx_packets;
    found++;
  }
  return found == 2;
}

// Traffic both ways: datagrams to the LAN side and pings from it.
void make_traffic() {
  const char* lan = std::getenv("DAXL_LAN_IP");
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, lan, &to.sin_addr);
  char data[300] = {};
  for (int i = 0; i < 20; i++) sendto(s, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
  std::string ping = std::string("ip netns exec ") + std::getenv("DAXL_LAN_NS") + " ping -q -c 3 -i 0.2 " +
                     std::getenv("DAXL_GW_IP") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(ping.c_str()), 0);
}

struct IpView {
  uint64_t rxb = 0, rxp = 0, txb = 0, txp = 0;
  bool operator==(const IpView&) const = default;
};

TEST(PacketCounters, MatchTheNamespaceEth0) {
  ASSERT_NE(std::getenv("DAXL_LAN_NS"), nullptr) << "run inside the sandbox";
  make_traffic();
  // Readings taken while no packet passes (the tools' view equal before
  // and after ours) must agree exactly; try a few times.
  bool quiet = false;
  for (int attempt = 0; attempt < 10 && !quiet; attempt++) {
    IpView ip0, ip1;
    Counters s0 = read_sysfs();
    ASSERT_TRUE(read_ip(&ip0.rxb, &ip0.rxp, &ip0.txb, &ip0.txp));
    NmsPacketData = {};
    getPacketStat();
    const NmsPacketCounters c = NmsPacketData;
    ASSERT_TRUE(read_ip(&ip1.rxb, &ip1.rxp, &ip1.txb, &ip1.txp));
    Counters s1 = read_sysfs();
    if (!(ip0 == ip1) || s0.rx_packets != s1.rx_packets || s0.tx_packets != s1.tx_packets) {
      usleep(100000);
      continue;
    }
    quiet = true;
    EXPECT_GE(c.RxPkts, 3u);
    EXPECT_GE(c.TxPkts, 23u);
    EXPECT_EQ(c.RxBytes, ip0.rxb);
    EXPECT_EQ(c.RxPkts, ip0.rxp);
    EXPECT_EQ(c.TxBytes, ip0.txb);
    EXPECT_EQ(c.TxPkts, ip0.txp);
    EXPECT_EQ(c.RxBytes, s0.rx_bytes);
    EXPECT_EQ(c.TxBytes, s0.tx_bytes);
    EXPECT_EQ(c.RxErrs, s0.rx_errors);
    EXPECT_EQ(c.RxMulticast, s0.multicast);
    EXPECT_EQ(c.TxErrs, s0.tx_errors);
    EXPECT_EQ(c.TxColls, s0.collisions);
  }
  EXPECT_TRUE(quiet) << "eth0 never stood still";
}

}  // namespace
