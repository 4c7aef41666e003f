// Paging: the multicast address test, the group's MAC and the DSP's list of
// groups it receives, joined from a connect.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "voice/passthru_table.h"
#include "voice/testing/voice_dsp.h"

namespace {

using voice_test::VoiceDsp;

uint32_t ip(const char* s) { return inet_addr(s); }

TEST(PagingAddress, ClassDIsMulticast) {
  struct Case {
    const char* addr;
    bool group;
  } cases[] = {{"224.0.0.1", true},  {"239.1.2.3", true},    {"230.9.9.9", true},
               {"223.255.255.255", false}, {"240.0.0.1", false}, {"255.1.2.3", false},
               {"255.255.255.255", false}, {"127.0.0.5", false}, {"0.0.0.0", false}};
  for (const Case& c : cases) EXPECT_EQ(IsMulticastAddr(ip(c.addr)), c.group) << c.addr;
}

// Only the low 23 bits of the group address go into the MAC, so the top bit of the second octet is
// lost: 200 is 0xC8 and appears as 0x48.
TEST(PagingAddress, GroupMac) {
  struct Case {
    const char* addr;
    uint8_t mac[6];
  } cases[] = {{"239.1.2.3", {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}},
               {"239.200.1.1", {0x01, 0x00, 0x5E, 0x48, 0x01, 0x01}},
               {"224.0.0.1", {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}}};
  for (const Case& c : cases) {
    uint8_t m[6] = {};
    MulticastMac(ip(c.addr), m);
    EXPECT_EQ(std::memcmp(m, c.mac, 6), 0) << c.addr;
  }
}

using Paging = VoiceDsp;

TEST_F(Paging, ReceiveJoinTellsTheDspOnce) {
  const uint16_t row23 = fc(SUPVSR_SET_MULTICAST_PAGING);
  // Counts over the whole command log, which is not cleared between the joins, so an unchanged 1
  // means the later calls sent nothing more.
  auto joins = [row23] {
    int n = 0;
    for (const auto& r : sim::mp_commands())
      if (r.fcode == row23) n++;
    return n;
  };
  uint8_t mac[6] = {};
  Vmp_Join_Paging(ip("239.200.1.1"), 1, mac);
  EXPECT_EQ(mac[3], 0x48);
  EXPECT_EQ(joins(), 1);
  auto c = sim::mp_commands();
  ASSERT_FALSE(c.empty());
  // MAC bytes 5E 48 and 01 01 travel as words with the first byte low, hence 0x485E.
  EXPECT_EQ(c.back().w(6), 0x485E);
  EXPECT_EQ(c.back().w(7), 0x0101);
  Vmp_Join_Paging(ip("239.200.1.1"), 1, mac);
  EXPECT_EQ(joins(), 1) << "a known group is not sent again";
  Vmp_Join_Paging(ip("239.1.2.3"), 2, mac);
  EXPECT_EQ(joins(), 1) << "sending to a group needs no reception";
  // Unlike IsMulticastAddr, this answers for joined reception only, so the group joined with mode
  // 2 gives 0.
  EXPECT_EQ(IsMulticastIP(ip("239.200.1.1")), 1);
  EXPECT_EQ(IsMulticastIP(ip("239.1.2.3")), 0);
}

}  // namespace
