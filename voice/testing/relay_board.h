// Test fixture of the relay control: a fresh board root with the relay
// model opened and built for an 8-port board, and readers of the model's
// request log.
#pragma once

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/abi/netc.h"
#include "board/bsp.h"
#include "board/sim/netc.h"
#include "board/testing/test_board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_diffserv.h"
#include "core/base/gw_initval.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/vp_ports.h"

namespace relay_test {

// The addresses are in host byte order: SetUp converts kOwn with htonl, while udp_frame takes them
// unconverted and shifts the bytes out itself.
constexpr uint32_t kOwn = 0xC6120002;      // 198.18.0.2
constexpr uint32_t kFar = 0x7F000005;      // 127.0.0.5: connectable in any namespace
constexpr uint32_t kOther = 0x7F000006;    // 127.0.0.6
constexpr uint8_t kOwnMac[6] = {0x02, 0xDA, 0, 0, 0, 0x02};
constexpr uint8_t kFarMac[6] = {0x02, 0xDA, 0, 0, 0, 0x05};
// Both keys have 24 characters; SetUp copies exactly 24 bytes, leaving out the terminating zero.
constexpr char kTransportKey[] = "0123456789abcdefghijklmn";
constexpr char kSharedKey[] = "ABCDEFGHIJKLMNOPQRSTUVWX";

// Reads a logged request's bytes back as the structure T, which must be trivially copyable. A size
// mismatch fails the test, yet the copy is limited to the shorter length, so neither buffer is
// overrun.
template <typename T>
T rec(const sim::NetcRequest& r) {
  T v{};
  EXPECT_EQ(r.rec.size(), sizeof v);
  std::memcpy(&v, r.rec.data(), std::min(sizeof v, r.rec.size()));
  return v;
}

// Gives each test the same starting state: globals the relay code reads are set by hand, since
// they outlive a test within one process, and the relay is then built on the simulated device. The
// static readers return copies of the model's log or entries, so a result stays valid when later
// requests arrive.
class RelayBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cMaxChannel = 8;
    g_dwLocalIpAddr = htonl(kOwn);
    std::memcpy(g_oMacAddress, kOwnMac, 6);
    g_ucDSCP = 46;
    // Each port takes four numbers, two per leg: port 0 gets 8002 and 8004, port 1 gets 8006 and
    // 8008, up to 8128 for port 31. The odd numbers between stay free, and the values are stored
    // in network byte order.
    for (int p = 0; p < 32; p++)
      for (int leg = 0; leg < 2; leg++) g_wLocalRTPPort[p][leg] = htons(static_cast<uint16_t>(8002 + 4 * p + 2 * leg));
    std::memset(g_adwIPSecDefaultKey, 0, sizeof g_adwIPSecDefaultKey);
    std::memset(g_adwIPSecSharedKey, 0, sizeof g_adwIPSecSharedKey);
    std::memcpy(g_adwIPSecDefaultKey, kTransportKey, 24);
    std::memcpy(g_adwIPSecSharedKey, kSharedKey, 24);
    // A UseFlag left by an earlier test would make vm_CallSrtpRefresh compare or remove instead of
    // add.
    std::memset(SavedSrtp, 0, sizeof SavedSrtp);
    std::memset(SavedConfSrtp, 0, sizeof SavedConfSrtp);
    std::memset(g_oConnectedRxTx, 0, sizeof g_oConnectedRxTx);
    for (int32_t& c : g_uiConId) c = -1;
    g_fdIpFilter = bsp::dev_open(netc::kDevice, O_RDWR | O_NONBLOCK);
    // A fatal assertion leaves SetUp here, so the relay is not built on an invalid descriptor.
    ASSERT_GE(g_fdIpFilter, 0);
    csp_initRelay(8);
    // Comes last, so the log a test reads starts with its own requests and not those of the
    // set-up.
    sim::netc_log_clear();
  }
  void TearDown() override {
    bsp::dev_close(g_fdIpFilter);
    g_fdIpFilter = -1;
  }

  static std::vector<sim::NetcRequest> log() { return sim::netc_log(); }
  // The request codes alone, in log order, for checking a sequence of calls.
  static std::vector<unsigned long> numbers() {
    std::vector<unsigned long> out;
    for (const auto& r : sim::netc_log()) out.push_back(r.req);
    return out;
  }
  static std::vector<sim::NetcRequest> of(unsigned long req) {
    std::vector<sim::NetcRequest> out;
    for (const auto& r : sim::netc_log())
      if (r.req == req) out.push_back(r);
    return out;
  }
  // The model's entries on one socket.
  static std::vector<netc::RelayEntry> entries_on(int sock) {
    // Taken from the model's current state, not its log, so entries show what is in force after
    // all requests so far.
    std::vector<netc::RelayEntry> out;
    for (const auto& e : sim::netc_state().entries)
      if (e.sock == sock) out.push_back(e);
    return out;
  }
  static const RelayLeg& leg(int port, int rtcp, int l) { return g_tblDspInfo[port].astLeg[RelayRec(rtcp, l)]; }
  static int dsp_sock(int port, int rtcp, int l) { return g_tblDspInfo[port].astDsp[RelayRec(rtcp, l)].iSock; }

  testing_board::BoardRoot board_;
};

// Ethernet + IPv4 + UDP frame with an RTP-like payload carrying the SSRC.
inline std::vector<uint8_t> udp_frame(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, uint32_t ssrc,
                                      size_t extra = 20) {
  // Twelve bytes of RTP header plus filler. With the default extra of 20 the payload is 32 bytes,
  // the UDP length 40, the IP total 60 and the whole frame 74.
  std::vector<uint8_t> pl(12 + extra, 0x55);
  pl[0] = 0x80;
  pl[1] = 0x00;
  // The SSRC sits in bytes 8-11 of the RTP header, most significant byte first: 0x11223344 puts
  // 0x11 in byte 8.
  for (int i = 0; i < 4; i++) pl[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  // Both MAC addresses stay zero; setting byte 12 to 0x08 gives the EtherType 0x0800, IPv4.
  std::vector<uint8_t> f(14, 0);
  f[12] = 0x08;
  uint16_t total = static_cast<uint16_t>(28 + pl.size());
  // 0x45 is version 4 with a header of five 32-bit words, 64 the time to live and 17 the protocol
  // number of UDP. The header checksum is left at 0, so the frame suits only a receiver that does
  // not verify it.
  const uint8_t ip[20] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0, 1, 0, 0, 64, 17, 0, 0,
                          static_cast<uint8_t>(src >> 24), static_cast<uint8_t>(src >> 16), static_cast<uint8_t>(src >> 8),
                          static_cast<uint8_t>(src), static_cast<uint8_t>(dst >> 24), static_cast<uint8_t>(dst >> 16),
                          static_cast<uint8_t>(dst >> 8), static_cast<uint8_t>(dst)};
  f.insert(f.end(), ip, ip + 20);
  uint16_t ulen = static_cast<uint16_t>(8 + pl.size());
  // A UDP checksum of 0 means "not computed" over IPv4, so none has to be worked out here.
  const uint8_t udp[8] = {static_cast<uint8_t>(sport >> 8), static_cast<uint8_t>(sport), static_cast<uint8_t>(dport >> 8),
                          static_cast<uint8_t>(dport), static_cast<uint8_t>(ulen >> 8), static_cast<uint8_t>(ulen), 0, 0};
  f.insert(f.end(), udp, udp + 8);
  f.insert(f.end(), pl.begin(), pl.end());
  return f;
}

}  // namespace relay_test
