// Received LLDPDUs: counters and errors of malformed frames, the neighbour
// cache (one entry per MSAP, bounded, aged by ticks only), and when a
// network policy in a frame is taken.
#include <gtest/gtest.h>

#include "core/base/gw_initval.h"
#include "lldp/testing/lldp_fixture.h"
#include "platform/kpriv.h"

namespace {

using namespace lldp_testing;

// Feeds hand-built LLDPDUs to a test port and checks the counters, the neighbour cache and the
// global voice policy values. The table of malformed frames calls lldp_read and rxProcessFrame
// itself to see the error count; the other tests use port_.receive and port_.tick and look at what
// remains. Tests that inspect msap_cache directly take g_mtxLldpPortData first.
const Bytes kVoice100 = policy(1, hex("40c96e"));  // tagged, VLAN 100, priority 5, DSCP 46

class LldpReceive : public LldpTest {
 protected:
  void SetUp() override {
    LldpTest::SetUp();
    med(true);
    port_.start();
  }
  // All three values must match, and the tests first set them to 4, 0 and 0xFFFF, so a policy left
  // by an earlier case cannot pass for a new one.
  bool policy_taken() { return g_ucDSCP == 46 && g_oPriorityTag == 5 && g_usLLDPNetVLAN == 100; }
  TestPort port_;
};

// A frame and what it should cause: the return value of rxProcessFrame, the counter increases, the
// cache size and whether the policy was taken. discarded is checked against both the discarded and
// the in-errors counter, which rise together.
struct FrameCase {
  const char* name;
  Bytes frame;
  int recvsize;  // 0: the whole frame
  uint8_t errors;
  uint64_t in, discarded;
  size_t neighbours;
  bool policy;
};

// Shows that errors and caching are separate: most damaged frames still leave a neighbour, while
// the policy needs a frame without errors. "header only" gives 2 errors, one for the missing first
// TLV type and one for the TLV that cannot be read.
TEST_F(LldpReceive, FramesCountedAndTakenAsTheyAreMade) {
  const Bytes whole = lldpdu(kVoice100);
  const FrameCase cases[] = {
      {"well formed", whole, 0, 0, 1, 0, 1, true},
      {"to another group address", lldpdu(kVoice100, 120, hex("0180c2000003")), 0, 1, 0, 0, 1, false},
      {"TTL second", cat({eth(), chassis(), ttl(120), portid(), kVoice100, end()}), 0, 2, 1, 2, 1, false},
      {"no chassis ID", cat({eth(), portid(), ttl(120), kVoice100, end()}), 0, 3, 1, 3, 0, false},
      {"TTL of three bytes", cat({eth(), chassis(), portid(), tlv(3, hex("000078")), kVoice100, end()}), 0, 1, 1, 0,
       1, false},
      {"policy TLV past the frame", cat({eth(), chassis(), portid(), ttl(120), hex("fe20 0012bb02 0140c96e")}), 0, 1,
       1, 0, 1, false},
      {"frame cut inside the policy", whole, static_cast<int>(whole.size()) - 5, 1, 1, 0, 1, false},
      {"oversized port description", lldpdu(cat({tlv(4, Bytes(300, 'x')), kVoice100})), 0, 1, 1, 0, 1, false},
      {"empty organizationally specific TLV", lldpdu(cat({tlv(127, {}), kVoice100})), 0, 1, 1, 0, 1, false},
      {"End with a length", cat({eth(), chassis(), portid(), ttl(120), kVoice100, hex("0001 00")}), 0, 1, 1, 0, 1,
       false},
      {"no End", cat({eth(), chassis(), portid(), ttl(120), kVoice100}), 0, 1, 1, 0, 1, false},
      {"header only", eth(), 0, 2, 1, 1, 0, false},
      {"shutdown (TTL 0)", lldpdu(kVoice100, 0), 0, 0, 1, 0, 1, false},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_ucDSCP = 4;
    g_oPriorityTag = 0;
    g_usLLDPNetVLAN = 0xFFFF;
    // The port and its counters live through all cases, so each case compares differences.
    uint64_t in0 = port_->statsFramesInTotal, disc0 = port_->statsFramesDiscardedTotal;
    uint64_t err0 = port_->statsFramesInErrorsTotal;
    Bytes f = c.frame;
    if (c.recvsize) f.resize(static_cast<size_t>(c.recvsize));
    port_.inject(f);
    ASSERT_EQ(lldp_read(port_.get()), static_cast<int>(f.size()));
    ASSERT_EQ(rxProcessFrame(port_.get()), c.errors);
    // rx_do_rx_frame normally wipes the buffer; calling rxProcessFrame directly skips that, and
    // bytes of this frame would otherwise lie behind a shorter next one.
    std::memset(port_->rx.frame.data(), 0, f.size());
    EXPECT_EQ(port_->statsFramesInTotal - in0, c.in);
    EXPECT_EQ(port_->statsFramesDiscardedTotal - disc0, c.discarded);
    EXPECT_EQ(port_->statsFramesInErrorsTotal - err0, c.discarded);
    EXPECT_EQ(port_.neighbours(), c.neighbours);
    EXPECT_EQ(policy_taken(), c.policy);
    std::lock_guard<std::mutex> g(g_mtxLldpPortData);
    // The frames share one MSAP, so without this a case that should give no neighbour would find
    // the previous one.
    port_->msap_cache.clear();
  }
}

TEST_F(LldpReceive, TlvsBeforeABrokenOneStayInTheEntry) {
  // The last header, 0a40, means type 5 with 64 bytes, but a single byte follows. The walk stops
  // there, leaving chassis ID, port ID, TTL and the first system name: four TLVs.
  port_.receive(cat({eth(), chassis(), portid(), ttl(120), tlv(5, Bytes{'s', 'w'}), hex("0a40 61")}));
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  ASSERT_EQ(port_->msap_cache.size(), 1u);
  EXPECT_EQ(port_->msap_cache.front().tlv_list.size(), 4u);
  EXPECT_EQ(port_->msap_cache.front().msap_id, cat({kSwitchMac, Bytes{'g', 'i', '1', '/', '0', '/', '1'}}));
}

// Each refused case differs from the accepted one in a single point: the application type, the top
// policy bit (c0 instead of 40) or the LLDP-MED switch.
TEST_F(LldpReceive, PolicyOnlyForVoiceKnownAndWithMedOn) {
  struct Case {
    const char* name;
    uint8_t app;
    const char* bits;
    bool med_on;
    bool taken;
  } cases[] = {
      {"voice", 1, "40c96e", true, true},
      {"voice signalling", 2, "40c96e", true, false},
      {"unknown bit set", 1, "c0c96e", true, false},
      {"LLDP-MED off", 1, "40c96e", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_ucDSCP = 4;
    g_oPriorityTag = 0;
    g_usLLDPNetVLAN = 0xFFFF;
    med(c.med_on);
    port_.receive(lldpdu(policy(c.app, hex(c.bits))));
    EXPECT_EQ(policy_taken(), c.taken);
  }
}

TEST_F(LldpReceive, TheVlanGoesToEth0AndAnUntaggedPolicyRemovesIt) {
  // Starts without a tag, so the tag read back below must come from the received policy.
  resetvlantag(0);
  port_.receive(lldpdu(kVoice100));
  uint8_t prio = 0;
  uint16_t vlan = 0;
  ASSERT_EQ(getvlantag(0, &prio, &vlan), 0);
  EXPECT_EQ(prio, 5);
  EXPECT_EQ(vlan, 100);
  // The last six bits of 2e are DSCP 46, and the tagged bit is clear: the DSCP still applies while
  // the VLAN goes back to 0xFFFF.
  port_.receive(lldpdu(policy(1, hex("00002e"))));  // untagged, DSCP 46
  EXPECT_EQ(getvlantag(0, &prio, &vlan), -3) << "untagged";
  EXPECT_EQ(g_usLLDPNetVLAN, 0xFFFF);
  EXPECT_EQ(g_ucDSCP, 46);
}

TEST_F(LldpReceive, OneEntryPerNeighbourHoldingItsLastFrame) {
  port_.receive(lldpdu(tlv(5, {'a'}), 120));
  port_.receive(lldpdu(cat({tlv(5, {'b'}), tlv(6, {'c'})}), 90));
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  ASSERT_EQ(port_->msap_cache.size(), 1u);
  const MsapEntry& e = port_->msap_cache.front();
  EXPECT_EQ(e.rxInfoTTL, 90);
  // Chassis ID, port ID, TTL, types 5 and 6, and End: the second frame's list replaces the first
  // instead of being added to it.
  ASSERT_EQ(e.tlv_list.size(), 6u);
  EXPECT_EQ(e.tlv_list[3].value, Bytes{'b'});
}

TEST_F(LldpReceive, FramesInQuickSuccessionAreEachTaken) {
  // Two neighbours within one tick: the second frame is not lost while
  // the machine passes UPDATE_INFO.
  port_.receive(lldpdu());
  // Another chassis ID makes another MSAP, so this frame needs its own entry.
  port_.receive(cat({eth(), chassis(hex("02aa00000009")), portid(), ttl(120), end()}));
  EXPECT_EQ(port_.neighbours(), 2u);
  EXPECT_EQ(port_->statsFramesInTotal.load(), 2u);
}

TEST_F(LldpReceive, TtlZeroRemovesTheNeighbourOnTheNextRun) {
  port_.receive(lldpdu());
  port_.receive(lldpdu({}, 0));
  // The shutdown frame sets the entry's TTL to 0, but the machine is still in RX_FRAME; the tick
  // below moves it to DELETE_INFO.
  EXPECT_EQ(port_.neighbours(), 1u);
  port_.tick();
  EXPECT_EQ(port_.neighbours(), 0u);
}

// The life of 3 goes to 2, 1 and 0 on three ticks, and the fourth run deletes the entry. The ten
// frames in between cause machine runs without a tick, so they must not count.
TEST_F(LldpReceive, AgingCountsTicksNotFrames) {
  port_.receive(lldpdu({}, 3));
  // Frames of another neighbour do not shorten this one's life.
  for (int i = 0; i < 10; i++) port_.receive(cat({eth(), chassis(hex("02aa00000009")), portid(), ttl(120), end()}));
  EXPECT_EQ(port_.neighbours(), 2u);
  port_.tick();
  port_.tick();
  EXPECT_EQ(port_.neighbours(), 2u);
  port_.tick();  // the third tick ends its life; the next run removes it
  port_.tick();
  EXPECT_EQ(port_.neighbours(), 1u);
}

// The neighbour report over a list of two ports, one without neighbours;
// the tick behind the frame passes UPDATE_INFO, which leaves the entry as
// the frame made it.
TEST_F(LldpReceive, NeighbourReport) {
  // In 00140004 the first two bytes are the capabilities present, bridge (04) and router (10), and
  // the last two those enabled, bridge alone.
  port_.receive(cat({eth(), chassis(), portid(), ttl(120), tlv(5, {'s', 'w'}), tlv(7, hex("00140004")), end()}));
  port_.tick();
  EXPECT_EQ(port_->rx.state, RX_UPDATE_INFO);
  TestPort other(1500, "lldpt1");
  other->next = port_.get();
  // The entry's own countdown shows 119 after one tick, while the TTL TLV keeps the 120 that was
  // received.
  EXPECT_EQ(lldp_neighbor_information(other.get()),
            "lldpt1 (index 5): 0 neighbour(s)\n"
            "lldpt0 (index 5): 1 neighbour(s)\n"
            "MSAP 02 aa 00 00 00 01 67 69 31 2f 30 2f 31 (rxInfoTTL 119)\n"
            "Chassis ID:\tMAC address: 02 aa 00 00 00 01 \n"
            "Port ID:\tInterface name: gi1/0/1\n"
            "Time To Live:\t120 seconds\n"
            "System Name:\tsw\n"
            "System Capabiltiies:\n\t\t\t\tBridge/Switch (enabled)\n\t\t\t\tRouter (disabled)\n"
            "End Of LLDPDU:\t\n");
  port_.tick();
  EXPECT_EQ(port_->rx.state, RX_WAIT_FOR_FRAME);
  EXPECT_EQ(lldp_neighbor_information(nullptr), "");

  // A long identifier is shown whole.
  port_.receive(cat({eth(), chassis(Bytes(250, 0xcd)), portid("p"), ttl(120), end()}));
  // 250 chassis bytes and "p" (70) make 251 bytes, or 753 characters of hex, far more than the
  // report's line buffer holds.
  std::string report = lldp_neighbor_information(port_.get());
  std::string id;
  for (int i = 0; i < 250; i++) id += "cd ";
  EXPECT_NE(report.find("MSAP " + id + "70 (rxInfoTTL 120)\n"), std::string::npos) << report;
}

TEST_F(LldpReceive, TheCacheIsBounded) {
  // 19 different neighbours for 16 places: the first 16 stay and the last three are counted as
  // drops.
  for (size_t i = 0; i < kMsapCacheMax + 3; i++)
    port_.receive(cat({eth(), chassis(cat({hex("02aa000001"), Bytes{static_cast<uint8_t>(i)}})), portid(), ttl(120), end()}));
  EXPECT_EQ(port_.neighbours(), kMsapCacheMax);
  EXPECT_EQ(port_->statsRemoteTablesDrops.load(), 3u);
  // A known neighbour is still updated.
  port_.receive(cat({eth(), chassis(hex("02aa00000100")), portid(), ttl(50), end()}));
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  bool found = false;
  // Looks for the neighbour made with i = 0, whose chassis ID ends in 01 00. Its TTL of 50 shows
  // that the full cache still took the update.
  for (const MsapEntry& e : port_->msap_cache)
    if (e.msap_id[5] == 0 && e.msap_id[4] == 0x01) found = found || e.rxInfoTTL == 50;
  EXPECT_TRUE(found);
}

}  // namespace
