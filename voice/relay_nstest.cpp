// The relay in the sandbox: its network-side sockets really bound on the
// own address, media from and to a host of the LAN namespace, seen by ss
// and tshark.
#include <poll.h>
#include <sys/socket.h>

#include "board/sim/board.h"
#include "board/testing/openssl_cli.h"
#include "platform/testing/nstest_net.h"
#include "voice/relay.h"
#include "voice/testing/relay_board.h"

using namespace nstest;

namespace {

class RelaySandbox : public relay_test::RelayBoard {
 protected:
  void SetUp() override {
    lan_ = lan_ip();
    parse_mac(env("DAXL_LAN_MAC"), lan_mac_);
    // The fixture builds the relay on the sandbox's own address.
    ASSERT_EQ(gw_ip(), relay_test::kOwn);
    relay_test::RelayBoard::SetUp();
  }
  void TearDown() override {
    for (int s : lan_socks_) ::close(s);
    relay_test::RelayBoard::TearDown();
  }
  // A UDP socket of the LAN host on its own address and the port.
  int lan_udp(uint16_t port) {
    int s = lan_socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(s, 0);
    sockaddr_in a = sin_of(lan_, port);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
    lan_socks_.push_back(s);
    return s;
  }
  void send_to_gw(int s, uint16_t port, const std::string& data) {
    sockaddr_in to = sin_of(gw_ip(), port);
    ASSERT_EQ(::sendto(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
  }
  // A datagram within ms, with its source; "" when none came.
  static std::string recv_within(int s, int ms, sockaddr_in* from) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return "";
    char buf[2048];
    socklen_t fl = sizeof *from;
    ssize_t n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(from), &fl);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  static uint64_t rx_count() { return sim::netc_state().rx; }
  // An RTP packet of that stream with the text as payload.
  static std::string rtp(uint32_t ssrc, const std::string& text) {
    std::string p("\x80\x00\x00\x01\x00\x00\x00\xa0", 8);
    for (int shift = 24; shift >= 0; shift -= 8) p += static_cast<char>(ssrc >> shift);
    return p + text;
  }
  // Waits until the relay counted n packets towards the DSP (5 s at most).
  static bool wait_rx(uint64_t n) {
    for (int i = 0; i < 500 && rx_count() < n; i++) usleep(10000);
    return rx_count() >= n;
  }

  uint32_t lan_ = 0;
  uint8_t lan_mac_[6] = {};
  std::vector<int> lan_socks_;
};

TEST_F(RelaySandbox, NetworkSideSocketsAreBoundOnTheOwnAddress) {
  std::string ss = run("ss -Hnuln");
  for (int port = 8002; port <= 8033; port++)
    EXPECT_NE(ss.find("198.18.0.2:" + std::to_string(port) + " "), std::string::npos) << port;
  EXPECT_EQ(ss.find("16.0.0.1"), std::string::npos) << "the DSP side stays inside the relay";
}

// The console loopback sends what the far end sends straight back to it,
// from the leg's local port and with the DSCP.
TEST_F(RelaySandbox, LoopbackReflectsTheFarEndsMedia) {
  Capture cap("udp port 8006");
  ASSERT_TRUE(cap.ready());
  int far = lan_udp(9000);
  va_updateRelay_loopback(1, htonl(lan_), htons(9000), lan_mac_, 1, RELAY_DIR_RX, 0, kRelayNoSsrc);
  const std::string media("\x80\x00\x00\x01loopback media", 18);
  send_to_gw(far, 8006, media);
  sockaddr_in from{};
  EXPECT_EQ(recv_within(far, 2000, &from), media);
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), gw_ip());
  EXPECT_EQ(ntohs(from.sin_port), 8006);
  cap.stop();
  auto rows = cap.fields({"ip.src", "udp.srcport", "ip.dst", "udp.dstport", "ip.dsfield.dscp"}, "ip.src == 198.18.0.2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"198.18.0.2", "8006", "198.18.0.1", "9000", "46"}));
}

// An RX entry with an SSRC takes the far end's stream from whatever port it
// comes (a far end behind NAT) and nothing of another stream: a stranger's
// packets are dropped by the SSRC check. The capture of relay_dump shows
// the frame that came.
TEST_F(RelaySandbox, ReceiveTakesTheStreamNotTheSourcePort) {
  int stranger = lan_udp(9002), nat = lan_udp(41000);
  va_updateRelay(2, htonl(lan_), htons(9000), nullptr, 1, RELAY_DIR_RX, 1, 0xABCD0001);
  send_to_gw(stranger, 8010, rtp(0x12345678, "from a stranger"));
  for (int i = 0; i < 500 && sim::netc_state().drop_ssrc < 1; i++) usleep(10000);
  EXPECT_EQ(sim::netc_state().drop_ssrc, 1u) << "another stream: dropped";
  EXPECT_EQ(rx_count(), 0u);

  FILE* f = bsp::fopen(netc::kProcDump, "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "ip=%x port=%d dest dir=rx no", gw_ip(), 8010);
  std::fclose(f);
  const std::string media = rtp(0xABCD0001, "from the far end");
  send_to_gw(nat, 8010, media);
  ASSERT_TRUE(wait_rx(1));
  std::string dump = testing_board::slurp(board_.host(netc::kProcDump));
  size_t at = dump.find("packet:");
  ASSERT_NE(at, std::string::npos) << dump;
  EXPECT_EQ(dump.substr(dump.size() - 2 * media.size()),
            testing_board::hex(reinterpret_cast<const uint8_t*>(media.data()), media.size()));
  EXPECT_NE(dump.find("c6120001c6120002a0281f4a", at), std::string::npos) << "198.18.0.1:41000 -> :8010";

  // After the removal nothing is taken, also of the far end's stream.
  va_updateRelay(2, 0, 0, nullptr, 1, RELAY_DIR_RX, 0, kRelayNoSsrc);
  send_to_gw(nat, 8010, media);
  usleep(200000);
  EXPECT_EQ(rx_count(), 1u);
}

// A receive connect without the far end's RTP port (no IE 23) ties neither
// socket of the leg: the far end's RTP and RTCP both come through.
TEST_F(RelaySandbox, ReceiveWithoutTheFarEndsPortTakesRtpAndRtcp) {
  int far_rtp = lan_udp(9000), far_rtcp = lan_udp(9001);
  va_updateRelay(4, htonl(lan_), 0, nullptr, 1, RELAY_DIR_RX, 1, kRelayNoSsrc);
  send_to_gw(far_rtp, 8018, rtp(0x11112222, "rtp"));
  ASSERT_TRUE(wait_rx(1));
  const std::string rr("\x81\xc9\x00\x01\x11\x11\x22\x22", 8);  // an empty receiver report
  send_to_gw(far_rtcp, 8019, rr);
  EXPECT_TRUE(wait_rx(2)) << "the far end's RTCP relayed";
}

// What the DSP sends on a TX leg reaches the far end from the leg's local
// port, with the DSCP of the entry.
TEST_F(RelaySandbox, TransmitReachesTheFarEnd) {
  Capture cap("udp port 9000");
  ASSERT_TRUE(cap.ready());
  int far = lan_udp(9000);
  va_updateRelay(3, htonl(lan_), htons(9000), lan_mac_, 1, RELAY_DIR_TX, 1, kRelayNoSsrc);
  auto out = sim::netc_packet(false, relay_test::udp_frame(gw_ip(), 8014, netc::kRelayIp, 50012, 0x1234, 40));
  ASSERT_FALSE(out.empty());
  sockaddr_in from{};
  std::string got = recv_within(far, 2000, &from);
  ASSERT_EQ(got.size(), 52u);
  EXPECT_EQ(ntohs(from.sin_port), 8014);
  EXPECT_EQ(static_cast<uint8_t>(got[8]), 0x00);
  EXPECT_EQ(static_cast<uint8_t>(got[11]), 0x34);
  cap.stop();
  auto rows = cap.fields({"ip.src", "udp.srcport", "ip.dsfield.dscp", "eth.dst"}, "");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "198.18.0.2");
  EXPECT_EQ(rows[0][1], "8014");
  EXPECT_EQ(rows[0][2], "46");
  EXPECT_EQ(rows[0][3], env("DAXL_LAN_MAC"));
}

}  // namespace
