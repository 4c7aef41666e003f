// Relay control against the relay model: the requests it sends with their
// records, and what the model holds afterwards.
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>
#include <fcntl.h>

#include "board/sim/netc.h"
#include "core/gw_linectl.h"
#include "voice/testing/relay_board.h"

using namespace relay_test;
using netc::RelayAddr;

namespace {

void expect_addr(const RelayAddr& a, uint32_t ip, uint16_t port, const uint8_t* mac, uint8_t mac_len) {
  EXPECT_EQ(a.ip, ip);
  EXPECT_EQ(a.port, port);
  EXPECT_EQ(a.mac_len, mac_len);
  if (mac && mac_len) {
    EXPECT_EQ(0, std::memcmp(a.mac, mac, 6));
  }
  EXPECT_EQ(a.rsvd0, 0);
  EXPECT_EQ(a.rsvd1, 0);
}

class Relay : public RelayBoard {};

// Start on an 8-port board: the init ranges, then eight binds per port in
// the fixed order, each socket distinct and held by the model.
TEST_F(Relay, StartBindsEightSocketsPerPortInOrder) {
  sim::netc_log_clear();
  csp_initRelay(8);
  auto l = log();
  ASSERT_EQ(l.size(), 1u + 8 * 8);
  auto init = rec<netc::RelayInitArg>(l[0]);
  EXPECT_EQ(l[0].req, netc::IOCTL_INIT_RELAY);
  EXPECT_EQ(init.count, 2u);
  EXPECT_EQ(init.range[0].ip, 0x10000001u);
  EXPECT_EQ(init.range[0].first, 50000);
  EXPECT_EQ(init.range[0].last, 50031);
  EXPECT_EQ(init.range[1].ip, kOwn);
  EXPECT_EQ(init.range[1].first, 8002);
  EXPECT_EQ(init.range[1].last, 8033);

  // Port 3: DSP RTP/RTCP leg 0, leg 1, then the network side likewise.
  const struct {
    uint32_t ip;
    uint16_t port;
    uint32_t stream;
  } want[8] = {{0x10000001, 50012, 0x20}, {0x10000001, 50013, 0x30}, {0x10000001, 50014, 0x20},
               {0x10000001, 50015, 0x30}, {kOwn, 8014, 0x20},         {kOwn, 8015, 0x30},
               {kOwn, 8016, 0x20},         {kOwn, 8017, 0x30}};
  std::set<int> socks;
  for (int i = 0; i < 8; i++) {
    const auto& r = l[1 + 3 * 8 + i];
    ASSERT_EQ(r.req, netc::IOCTL_BIND_RELAY);
    EXPECT_EQ(r.err, 0);
    auto b = rec<netc::RelayBindArg>(r);
    EXPECT_EQ(b.stream, want[i].stream);
    expect_addr(b.addr, want[i].ip, want[i].port, netc::kRelayMac, 6);
  }
  for (const auto& r : l)
    if (r.req == netc::IOCTL_BIND_RELAY) socks.insert(rec<netc::RelayBindArg>(r).sock);
  EXPECT_EQ(socks.size(), 64u);
  EXPECT_EQ(sim::netc_state().binds.size(), 64u);
  EXPECT_EQ(dsp_sock(3, 1, 1), rec<netc::RelayBindArg>(l[1 + 3 * 8 + 3]).sock);
  EXPECT_EQ(leg(3, 0, 1).iSock, rec<netc::RelayBindArg>(l[1 + 3 * 8 + 6]).sock);
  EXPECT_EQ(g_tblDspInfo[3].astDsp[RelayRec(1, 1)].iPort, 50015);

  EXPECT_EQ(csp_getRelayPort(3, 1, 1), 50015);
  EXPECT_EQ(csp_getRelayPort_Remote(3, 0, 1), 8016);
  EXPECT_EQ(csp_getRelayPort_Remote(31, 1, 1), 8129);
  EXPECT_EQ(va_getDspInfo(8), nullptr);
  EXPECT_EQ(va_getDspInfo(7)->iDspId, 7);
}

// TX: entries on the DSP-side sockets towards the far end (RTCP one port
// up); the destination MAC only when the far end's MAC is known.
TEST_F(Relay, TransmitEntriesCarryTheFarEnd) {
  const struct {
    const char* what;
    const uint8_t* mac;
    uint8_t mac_len;
  } cases[] = {{"known MAC", kFarMac, 6}, {"no MAC", nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::netc_log_clear();
    va_updateRelay(3, htonl(kFar), htons(9000), c.mac, 2, RELAY_DIR_TX, 1, kRelayNoSsrc);
    auto adds = of(netc::IOCTL_ADD_RELAY);
    ASSERT_EQ(adds.size(), 2u);
    for (int rtcp = 0; rtcp < 2; rtcp++) {
      auto e = rec<netc::RelayEntry>(adds[rtcp]);
      EXPECT_EQ(adds[rtcp].err, 0);
      EXPECT_EQ(e.sock, dsp_sock(3, rtcp, 1));
      EXPECT_EQ(e.rtcp, static_cast<uint32_t>(rtcp));
      expect_addr(e.src, kOwn, static_cast<uint16_t>(8016 + rtcp), kOwnMac, 6);
      expect_addr(e.dst, kFar, static_cast<uint16_t>(9000 + rtcp), c.mac, c.mac_len);
      EXPECT_EQ(e.tos, 46 * 4);
      EXPECT_EQ(e.fixed, 0x80);
      EXPECT_EQ(e.rsvd, 0);
      EXPECT_EQ(e.kind, netc::kToNetwork);
      EXPECT_EQ(entries_on(e.sock).size(), 1u);
    }
    EXPECT_EQ(leg(3, 0, 1).dwDirBits, static_cast<uint32_t>(RELAY_DIR_TX));
    va_updateRelay(3, 0, 0, nullptr, 2, RELAY_DIR_TX, 0, kRelayNoSsrc);
    EXPECT_TRUE(sim::netc_state().entries.empty());
  }
}

// Re-adding a direction removes its old entries first, by the far end the
// records hold; the model never holds two entries of one leg and direction.
TEST_F(Relay, ReAddingRemovesTheOldEntries) {
  va_updateRelay(1, htonl(kFar), htons(9000), kFarMac, 1, RELAY_DIR_TX, 1, kRelayNoSsrc);
  va_updateRelay(1, htonl(kFar), htons(9000), nullptr, 1, RELAY_DIR_RX, 1, 0x11111111);
  sim::netc_log_clear();
  va_updateRelay(1, htonl(kOther), htons(9100), kFarMac, 1, RELAY_DIR_TX, 1, kRelayNoSsrc);
  va_updateRelay(1, htonl(kOther), htons(9100), nullptr, 1, RELAY_DIR_RX, 1, 0x22222222);
  using namespace netc;
  EXPECT_EQ(numbers(), (std::vector<unsigned long>{
                           IOCTL_DEL_RELAY, IOCTL_DEL_RELAY, IOCTL_ADD_RELAY, IOCTL_ADD_RELAY,  // TX
                           IOCTL_DEL_RELAY, IOCTL_GET_RELAY, IOCTL_SET_RELAY,                   // RX RTP off
                           IOCTL_DEL_RELAY, IOCTL_GET_RELAY, IOCTL_SET_RELAY,                   // RX RTCP off
                           IOCTL_GET_RELAY, IOCTL_SET_SSRC, IOCTL_SET_RELAY, IOCTL_ADD_RELAY,   // RX RTP
                           IOCTL_GET_RELAY, IOCTL_SET_SSRC, IOCTL_SET_RELAY, IOCTL_ADD_RELAY}));
  auto l = log();
  for (const auto& r : l) EXPECT_EQ(r.err, 0) << r.req;
  auto del = rec<RelayDelArg>(l[0]);
  EXPECT_EQ(del.sock, dsp_sock(1, 0, 0));
  expect_addr(del.dst, kFar, 9000, nullptr, 0);
  auto rxdel = rec<RelayDelArg>(l[4]);
  EXPECT_EQ(rxdel.sock, leg(1, 0, 0).iSock);
  expect_addr(rxdel.dst, kOwn, 8006, nullptr, 0);
  EXPECT_EQ(rec<RelayModeSetArg>(l[6]).mode, 0u);  // check off before the new one
  EXPECT_EQ(rec<RelaySsrcArg>(l[11]).ssrc, 0x22222222u);
  EXPECT_EQ(rec<RelayModeSetArg>(l[12]).mode, kModeSsrcCheck);
  auto rx = rec<RelayEntry>(l[13]);
  EXPECT_EQ(rx.sock, leg(1, 0, 0).iSock);
  expect_addr(rx.src, 0x10000001, 50004, netc::kRelayMac, 6);
  expect_addr(rx.dst, kOwn, 8006, kOwnMac, 6);
  EXPECT_EQ(rx.kind, kToDsp);

  auto st = sim::netc_state();
  EXPECT_EQ(st.entries.size(), 4u);
  EXPECT_EQ(entries_on(dsp_sock(1, 0, 0)).front().dst.ip, kOther);
  for (const auto& b : st.binds)
    if (b.sock == leg(1, 0, 0).iSock) {
      EXPECT_EQ(b.mode, kModeSsrcCheck);
      EXPECT_EQ(b.ssrc, 0x22222222u);
    }
}

// An RX add without an SSRC leaves the relay mode alone; the removal of RX
// always ends the SSRC check; the removal of TX forgets the far end's MAC.
TEST_F(Relay, RemovalEndsEntriesAndTheSsrcCheck) {
  va_updateRelay(2, htonl(kFar), htons(9000), nullptr, 1, RELAY_DIR_RX, 1, kRelayNoSsrc);
  EXPECT_EQ(numbers(), (std::vector<unsigned long>{netc::IOCTL_ADD_RELAY, netc::IOCTL_ADD_RELAY}));
  va_updateRelay(2, htonl(kFar), htons(9000), kFarMac, 1, RELAY_DIR_TX, 1, kRelayNoSsrc);
  va_updateRelay(2, 0, 0, nullptr, 1, RELAY_DIR_RX, 0, kRelayNoSsrc);
  va_updateRelay(2, 0, 0, nullptr, 1, RELAY_DIR_TX, 0, kRelayNoSsrc);
  for (const auto& r : log()) EXPECT_EQ(r.err, 0) << r.req;
  EXPECT_TRUE(sim::netc_state().entries.empty());
  EXPECT_EQ(leg(2, 0, 0).dwDirBits, 0u);
  EXPECT_EQ(leg(2, 0, 0).dwRemoteMacKnown, 0u);
  EXPECT_EQ(leg(2, 1, 0).dwRemoteMacKnown, 0u);
}

// A refused request is reported and the records still change, so the later
// removal names the entry that was meant; a failed mode read or SSRC set
// ends the RX add, a failed mode write does not.
TEST_F(Relay, RefusedRequestsKeepTheRecords) {
  const struct {
    const char* what;
    unsigned long req;
    bool added;
  } cases[] = {{"mode read", netc::IOCTL_GET_RELAY, false},
               {"SSRC set", netc::IOCTL_SET_SSRC, false},
               {"mode write", netc::IOCTL_SET_RELAY, true},
               {"entry", netc::IOCTL_ADD_RELAY, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::netc_log_clear();
    sim::netc_fail(c.req, EIO, 1);
    va_updateRelay(4, htonl(kFar), htons(9000), nullptr, 1, RELAY_DIR_RX, 1, 0x1234);
    EXPECT_EQ(leg(4, 0, 0).dwDirBits, static_cast<uint32_t>(RELAY_DIR_RX));
    EXPECT_EQ(leg(4, 0, 0).wLocalPort, 8018);
    EXPECT_EQ(entries_on(leg(4, 0, 0).iSock).size(), c.added ? 1u : 0u);
    va_updateRelay(4, 0, 0, nullptr, 1, RELAY_DIR_RX, 0, kRelayNoSsrc);
    EXPECT_TRUE(sim::netc_state().entries.empty());
    sim::netc_fail_clear();
  }
}

// Without the leg's local port (status never built) nothing is added.
TEST_F(Relay, NullAddressAddsNothing) {
  g_wLocalRTPPort[5][0] = 0;
  va_updateRelay(5, htonl(kFar), htons(9000), nullptr, 1, RELAY_DIR_RX, 1, kRelayNoSsrc);
  EXPECT_TRUE(of(netc::IOCTL_ADD_RELAY).empty());
  va_updateRelay(5, 0, 0, nullptr, 1, RELAY_DIR_TX, 1, kRelayNoSsrc);  // no far end
  EXPECT_TRUE(of(netc::IOCTL_ADD_RELAY).empty());
  // Connect indexes and directions outside 1-2 touch nothing.
  sim::netc_log_clear();
  va_updateRelay(5, htonl(kFar), htons(9000), nullptr, 3, RELAY_DIR_TX, 1, kRelayNoSsrc);
  va_updateRelay(5, htonl(kFar), htons(9000), nullptr, 1, 3, 1, kRelayNoSsrc);
  EXPECT_TRUE(log().empty());
}

// Two ports on one group and port share a socket; their RTP entries use it
// and no RTCP entry is made; only the last one out frees the relay.
TEST_F(Relay, MulticastPortsShareOneSocket) {
  const uint32_t group = htonl(0xEF140001);  // 239.20.0.1
  const uint8_t gmac[6] = {0x01, 0x00, 0x5E, 0x14, 0x00, 0x01};
  EXPECT_EQ(csp_allocRelay_MC(1, group, htons(7000), gmac, RELAY_DIR_RX, 0), 0);
  EXPECT_EQ(csp_allocRelay_MC(2, group, htons(7000), gmac, RELAY_DIR_TX, 1), 0);
  int s = g_stRelayMC[1].iSock;
  EXPECT_GE(s, 0);
  EXPECT_EQ(g_stRelayMC[2].iSock, s);
  auto adds = of(netc::IOCTL_ADD_RELAY_MC);
  ASSERT_EQ(adds.size(), 2u);
  auto rx = rec<netc::RelayMcArg>(adds[0]), tx = rec<netc::RelayMcArg>(adds[1]);
  EXPECT_EQ(rx.tx, netc::kMcRx);
  expect_addr(rx.group, 0xEF140001, 7000, gmac, 6);
  expect_addr(rx.src, 0, 0, nullptr, 0);
  EXPECT_EQ(tx.tx, netc::kMcTx);
  expect_addr(tx.src, kOwn, 8012, kOwnMac, 6);

  sim::netc_log_clear();
  va_updateRelay(1, group, htons(7000), gmac, 1, RELAY_DIR_RX, 1, kRelayNoSsrc);
  va_updateRelay(2, group, htons(7000), gmac, 2, RELAY_DIR_TX, 1, kRelayNoSsrc);
  auto entries = of(netc::IOCTL_ADD_RELAY);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& r : entries) {
    EXPECT_EQ(rec<netc::RelayEntry>(r).sock, s);
    EXPECT_EQ(rec<netc::RelayEntry>(r).rtcp, 0u);
  }
  va_updateRelay(2, 0, 0, nullptr, 2, RELAY_DIR_TX, 0, kRelayNoSsrc);
  EXPECT_EQ(of(netc::IOCTL_DEL_RELAY).size(), 1u);

  sim::netc_log_clear();
  EXPECT_EQ(csp_freeRelay_MC(1), 0);
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(g_stRelayMC[1].iSock, -1);
  EXPECT_EQ(csp_freeRelay_MC(2), 0);
  auto frees = of(netc::IOCTL_FREE_RELAY_MC);
  ASSERT_EQ(frees.size(), 1u);
  auto f = rec<netc::RelayMcFreeArg>(frees[0]);
  EXPECT_EQ(f.sock, s);
  EXPECT_EQ(f.tx, netc::kMcTx);
  expect_addr(f.src, kOwn, 8012, kOwnMac, 6);
  EXPECT_EQ(fcntl(s, F_GETFD), -1) << "socket closed";
  EXPECT_EQ(g_stRelayMC[2].iSock, -1);
  EXPECT_EQ(g_stRelayMC[2].dwGroupIp, 0u);
  EXPECT_TRUE(sim::netc_state().mcs.empty());
  EXPECT_TRUE(sim::netc_state().entries.empty());
}

// The console loopback sends the leg's media back to the far end from the
// network-side socket; the next change of the leg ends it.
TEST_F(Relay, LoopbackIsRemovedWithTheLeg) {
  va_updateRelay(6, htonl(kFar), htons(9000), kFarMac, 1, RELAY_DIR_RX, 1, kRelayNoSsrc);
  va_updateRelay(6, htonl(kFar), htons(9000), kFarMac, 1, RELAY_DIR_TX, 1, kRelayNoSsrc);
  sim::netc_log_clear();
  va_updateRelay_loopback(6, htonl(kFar), htons(9000), kFarMac, 1, RELAY_DIR_RX, 0, kRelayNoSsrc);
  auto adds = of(netc::IOCTL_ADD_RELAY);
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(of(netc::IOCTL_DEL_RELAY).size(), 4u);
  auto e = rec<netc::RelayEntry>(adds[0]);
  EXPECT_EQ(e.sock, leg(6, 0, 0).iSock);
  expect_addr(e.src, kOwn, 8026, kOwnMac, 6);
  expect_addr(e.dst, kFar, 9000, kFarMac, 6);
  EXPECT_EQ(e.kind, netc::kToNetwork);
  EXPECT_EQ(sim::netc_state().entries.size(), 2u);

  // A packet from the far end goes straight back to it.
  auto out = sim::netc_packet(true, udp_frame(kFar, 9000, kOwn, 8026, 7));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[14 + 16], 127);
  EXPECT_EQ(out[14 + 19], 5);

  va_updateRelay(6, 0, 0, nullptr, 1, RELAY_DIR_RX, 0, kRelayNoSsrc);
  va_updateRelay(6, 0, 0, nullptr, 1, RELAY_DIR_TX, 0, kRelayNoSsrc);
  EXPECT_TRUE(sim::netc_state().entries.empty());
}

// An RX entry with an SSRC takes that stream alone, from whatever address
// and port it comes (a far end behind NAT); without one, every stream. TX
// goes to the far end with the DSCP.
TEST_F(Relay, ReceiveTakesTheConnectsStreamFromAnySource) {
  va_updateRelay(0, htonl(kFar), htons(9000), nullptr, 1, RELAY_DIR_RX, 1, 0xABCD0001);
  va_updateRelay(0, htonl(kFar), htons(9000), kFarMac, 1, RELAY_DIR_TX, 1, kRelayNoSsrc);
  va_updateRelay(1, htonl(kFar), htons(9010), nullptr, 1, RELAY_DIR_RX, 1, kRelayNoSsrc);
  const struct {
    const char* what;
    uint32_t src;
    uint16_t sport, dport;
    uint32_t ssrc;
    bool passes;
  } cases[] = {{"far end, its stream", kFar, 9000, 8002, 0xABCD0001, true},
               {"far end, another stream", kFar, 9000, 8002, 0x99999999, false},
               {"a stranger, another stream", kOther, 9000, 8002, 0x12345678, false},
               {"far end from another port, its stream", kFar, 41234, 8002, 0xABCD0001, true},
               {"no SSRC check: any stream from anywhere", kOther, 5000, 8006, 0x12345678, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = sim::netc_packet(true, udp_frame(c.src, c.sport, kOwn, c.dport, c.ssrc));
    ASSERT_EQ(!out.empty(), c.passes);
    if (!c.passes) continue;
    // Towards the DSP: from the relay's DSP-side port to the DSP's address.
    EXPECT_EQ(out[14 + 12], 16);
    EXPECT_EQ(out[14 + 20] << 8 | out[14 + 21], c.dport == 8002 ? 50000 : 50004);
    EXPECT_EQ(out[14 + 22] << 8 | out[14 + 23], c.dport);
  }
  auto st = sim::netc_state();
  EXPECT_EQ(st.rx, 3u);
  EXPECT_EQ(st.drop_ssrc, 2u);
  EXPECT_EQ(st.drop, 0u);

  auto out = sim::netc_packet(false, udp_frame(kOwn, 8002, 0x10000001, 50000, 1));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(0, std::memcmp(&out[0], kFarMac, 6));
  EXPECT_EQ(out[14 + 1], 46 * 4);
  EXPECT_EQ(out[14 + 19], 5);
  EXPECT_EQ(out[14 + 22] << 8 | out[14 + 23], 9000);

  // The removal ends the entry: nothing passes any more.
  va_updateRelay(0, 0, 0, nullptr, 1, RELAY_DIR_RX, 0, kRelayNoSsrc);
  EXPECT_TRUE(sim::netc_packet(true, udp_frame(kFar, 9000, kOwn, 8002, 0xABCD0001)).empty());
}

TEST_F(Relay, ClearSsrcTurnsTheCheckOffOnTheLegsSocket) {
  va_updateRelay(7, htonl(kFar), htons(9000), nullptr, 2, RELAY_DIR_RX, 1, 0x5555);
  sim::netc_log_clear();
  va_updateRealyClearSSRC(7, 2);
  auto l = log();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(rec<netc::RelayModeGetArg>(l[0]).sock, leg(7, 0, 1).iSock);
  EXPECT_EQ(rec<netc::RelayModeSetArg>(l[1]).mode, 0u);
  EXPECT_EQ(entries_on(leg(7, 0, 1).iSock).size(), 1u) << "the entry stays";
}

// Connected calls leave nothing behind in the relay after a disconnect of
// each direction, a channel teardown (close) or a forced release.
TEST_F(Relay, NoStaleEntriesAfterDisconnectCloseOrForcedRelease) {
  uint8_t key[24];
  for (int i = 0; i < 24; i++) key[i] = static_cast<uint8_t>(i + 1);
  auto connect = [&](int port, int index, int dir) {
    uint32_t ip = dir == RELAY_DIR_RX ? kOwn : kFar;
    const uint16_t far_port = static_cast<uint16_t>(9000 + 10 * index);
    uint16_t up = dir == RELAY_DIR_RX ? csp_getRelayPort_Remote(port, 0, index - 1) : far_port;
    va_updateRelay(port, htonl(kFar), htons(far_port), kFarMac, index, dir, 1, dir == RELAY_DIR_RX ? 0x77 : kRelayNoSsrc);
    va_SetupIpsec(port, index - 1, dir, ip, up, 2, 0x1000 + static_cast<uint32_t>(port), key, 1);
    SrtpInfo info{static_cast<uint8_t>(port), ip, up, 0x77, {}, {}};
    vm_CallSrtpRefresh(port, index, dir, &info);
    g_oConnectedRxTx[port][index - 1] |= static_cast<uint8_t>(dir);
  };
  auto port_empty = [&](int port) {
    auto st = sim::netc_state();
    for (const auto& e : st.entries)
      for (int i = 0; i < 4; i++) {
        EXPECT_NE(e.sock, leg(port, i / 2, i % 2).iSock) << "stale RX entry";
        EXPECT_NE(e.sock, dsp_sock(port, i / 2, i % 2)) << "stale TX entry";
      }
    EXPECT_TRUE(st.sas.empty());
    EXPECT_TRUE(st.srtp.empty());
    for (const auto& b : st.binds)
      if (b.sock == leg(port, 0, 0).iSock || b.sock == leg(port, 0, 1).iSock) {
        EXPECT_EQ(b.mode, 0u);
      }
  };

  {
    SCOPED_TRACE("disconnect");
    connect(3, 1, RELAY_DIR_RX);
    connect(3, 1, RELAY_DIR_TX);
    for (int dir = RELAY_DIR_RX; dir <= RELAY_DIR_TX; dir++) {
      va_updateRelay(3, 0, 0, nullptr, 1, dir, 0, kRelayNoSsrc);
      va_SetupIpsec(3, 0, dir, 0, 0, 0, 0, nullptr, 0);
      vm_CallSrtpDeleteSaved(3, 1, dir, nullptr);
    }
    port_empty(3);
  }
  {
    SCOPED_TRACE("close");
    for (int index = 1; index <= 2; index++)
      for (int dir = RELAY_DIR_RX; dir <= RELAY_DIR_TX; dir++) connect(4, index, dir);
    g_uiConId[4] = 4;
    Vmp_Destroy_Channel(4);
    port_empty(4);
  }
  {
    SCOPED_TRACE("forced release");
    for (int index = 1; index <= 2; index++)
      for (int dir = RELAY_DIR_RX; dir <= RELAY_DIR_TX; dir++) connect(5, index, dir);
    g_uiConId[5] = 5;
    forcedCallRelease(5);
    port_empty(5);
  }
  EXPECT_TRUE(sim::netc_state().entries.empty());
  for (const auto& r : log()) EXPECT_EQ(r.err, 0) << r.req;
}

}  // namespace

class RelayConcurrency : public Relay {};

// The LLDP agent's thread stores a new DSCP from a network policy while the
// main loop builds a relay entry: the entry's ToS is a DSCP the agent stored,
// shifted whole.
TEST_F(RelayConcurrency, EntriesReadTheDscpBesideTheLldpAgentsStore) {
  std::atomic<bool> stop{false};
  std::thread agent([&stop] {
    for (uint8_t d = 0; !stop.load(); d = static_cast<uint8_t>((d + 1) & 0x3F)) DscpStore(d);
  });
  for (int i = 0; i < 100; i++) {
    sim::netc_log_clear();
    ASSERT_EQ(va_updateRelay(3, htonl(kFar), htons(9000), kFarMac, 2, RELAY_DIR_TX, 1, kRelayNoSsrc), 0);
    auto adds = of(netc::IOCTL_ADD_RELAY);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(rec<netc::RelayEntry>(adds[0]).tos & 3, 0) << "the DSCP shifted into the ToS";
    va_updateRelay(3, 0, 0, nullptr, 2, RELAY_DIR_TX, 0, kRelayNoSsrc);
  }
  stop = true;
  agent.join();
}
