// The gateway's LLDPDU byte for byte with LLDP-MED off and on, its padding
// and a small MTU, and when the transmit machine sends it.
#include <gtest/gtest.h>

#include "lldp/testing/lldp_fixture.h"

namespace {

using namespace lldp_testing;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes inventory(uint8_t subtype, const std::string& s) { return tlv(127, cat({hex("0012bb"), {subtype}, text(s)})); }

// The frame as built, up to its send size.
Bytes built(lldp_port* p) {
  mibConstrInfoLLDPDU(p);
  return Bytes(p->tx.frame.begin(), p->tx.frame.begin() + p->tx.sendsize);
}

class LldpTransmit : public LldpTest {};

TEST_F(LldpTransmit, LldpduBytesWithMedOffAndOn) {
  TestPort port;
  txChangeToState(port.get(), TX_IDLE);  // TTL 120
  const Bytes basic = cat({hex("0180c200000e 02da00000002 88cc"),
                           hex("0206 05 01 00000000"),           // chassis: network address, IPv4 0.0.0.0
                           hex("0407 03 02da00000002"),          // port: MAC
                           hex("0602 0078"),                     // TTL 120
                           tlv(4, text("lldpt0")),               // port description: the interface
                           tlv(5, text("DAXL8")),
                           tlv(6, text("eKORA DAXL8-6.1Ga, 26 Jan 2016")),
                           hex("0e04 0020 0020"),                // telephone, enabled
                           hex("100c 05 01 00000000 03 00000005 00")});  // management address, if 5, no OID
  med(false);
  EXPECT_EQ(hexs(built(port.get())), hexs(cat({basic, end()})));

  med(true);
  g_ucDSCP = 46;
  const Bytes med_tlvs = cat({hex("fe09 00120f 01 03 2400 0010"),  // MAC/PHY: autoneg, 0x2400, MAU 16
                              hex("fe07 0012bb 01 0023 02"),      // MED capabilities, class II
                              hex("fe08 0012bb 02 01 00 00 2e"),   // voice policy: untagged, priority 0, DSCP 46
                              inventory(5, "0"), inventory(6, g_aucLLDPFirmRev), inventory(7, "6.1Ga"),
                              inventory(8, "02da00000002"), inventory(9, "Marbowen"), inventory(10, "DAXL8")});
  EXPECT_EQ(hexs(built(port.get())), hexs(cat({basic, med_tlvs, end()})));
  EXPECT_GT(std::strlen(g_aucLLDPFirmRev), 0u);
}

TEST_F(LldpTransmit, ShortFrameIsPaddedTo64) {
  TestPort port(1500, "lld0");  // as long as "eth0"
  g_aucLLDPSysName[0] = 0;  // no System Name and Description TLVs: 63 bytes
  g_aucLLDPSysDesc[0] = 0;
  med(false);
  Bytes f = built(port.get());
  ASSERT_EQ(f.size(), 64u);
  EXPECT_EQ(Bytes(f.begin() + 14, f.begin() + 16), hex("0206"));
  EXPECT_EQ(f[61], 0);  // End, then one byte of padding
  EXPECT_EQ(f[62], 0);
  EXPECT_EQ(f[63], 0);
}

TEST_F(LldpTransmit, SmallMtuLeavesTlvsOutButEndsTheLldpdu) {
  TestPort port(120);  // transmit buffer of 118 bytes
  med(true);
  Bytes f = built(port.get());
  ASSERT_LE(f.size(), 118u);
  // Walk it: whole TLVs, the last one End.
  size_t at = 14, last = 0xFF;
  while (at + 2 <= f.size()) {
    uint8_t type = f[at] >> 1;
    size_t len = (f[at] & 1u) << 8 | f[at + 1];
    ASSERT_LE(at + 2 + len, f.size());
    last = type;
    at += 2 + len;
    if (type == 0) break;
  }
  EXPECT_EQ(last, 0u);
}

TEST_F(LldpTransmit, FirstAtSetUpThenEvery31Ticks) {
  TestPort port;
  startPortMachines(port.get());
  ASSERT_EQ(port.sent().size(), 1u) << "the set-up LLDPDU goes out at once";
  std::vector<int> at;
  for (int tick = 1; tick <= 93; tick++) {
    port.tick();
    if (!port.sent().empty()) at.push_back(tick);
  }
  EXPECT_EQ(at, (std::vector<int>{31, 62, 93}));
  EXPECT_EQ(port->tx.statsFramesOutTotal.load(), 4u);
  EXPECT_EQ(port->tx.txTTL, 120);
}

TEST_F(LldpTransmit, AFailedSendIsCountedAndTheScheduleHolds) {
  TestPort port;
  ::close(port->socket);
  port->socket = -1;
  startPortMachines(port.get());
  for (int tick = 1; tick <= 31; tick++) port.tick();
  EXPECT_EQ(port->tx.statsFramesOutTotal.load(), 2u);
  port->socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // closed by the fixture
}

}  // namespace
