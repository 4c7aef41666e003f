// Tests: IGMP multicast MAC mapping.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

#include "platform/icmp.h"

namespace {

// Only the low 23 bits of the group are kept behind 01:00:5e, so 129 becomes 129 & 0x7f = 1.
TEST(IgmpMulticastMac, Rfc1112Mapping) {
  struct Case {
    const char* group;
    const char* mac;
  } cases[] = {
      {"224.0.0.1", "01:00:5e:00:00:01"},
      {"224.0.0.251", "01:00:5e:00:00:fb"},
      {"239.129.2.3", "01:00:5e:01:02:03"},  // bit 23 dropped
      {"239.255.255.255", "01:00:5e:7f:ff:ff"},
  };
  for (auto& c : cases) {
    uint8_t m[6];
    // The group is passed in host order.
    xxx_convmcaddr(ntohl(inet_addr(c.group)), m);
    // Six hex pairs, five colons and the terminating null make 18.
    char t[18];
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    EXPECT_EQ(std::string(t), c.mac) << c.group;
  }
}

}  // namespace
