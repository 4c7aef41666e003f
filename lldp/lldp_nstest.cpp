// The agent on a real interface in the sandbox: an eth0 that the test makes
// (one end of a veth pair, the other end the test's wire), LLDP stopped,
// the interface made again with another index, and LLDP started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "lldp/testing/lldp_fixture.h"
#include "platform/fd.h"
#include "platform/testing/nstest_net.h"

namespace {

using namespace lldp_testing;

class LldpNs : public LldpTest {
 protected:
  void SetUp() override {
    LldpTest::SetUp();
    // The sandbox's own eth0 steps aside for the test's.
    ASSERT_EQ(nstest::run("ip link set eth0 down && ip link set eth0 name sbx0 2>&1"), "");
  }
  void TearDown() override {
    stop();
    // The agent's ports live to the process's end; the test's go here.
    for (lldp_port* p = lldp_ports.exchange(nullptr); p;) {
      lldp_port* next = p->next;
      if (p->socket >= 0) ::close(p->socket);
      delete p;
      p = next;
    }
    nstest::run("ip link del eth0 2>/dev/null; ip link set sbx0 name eth0 && ip link set eth0 up");
    LldpTest::TearDown();
  }
  // A new eth0 with its wire, both up; eth0's index.
  uint32_t make_eth0(const std::string& wire) {
    std::string err = nstest::run("ip link add eth0 type veth peer name " + wire + " && ip link set eth0 up && " +
                                  "ip link set " + wire + " up 2>&1");
    EXPECT_EQ(err, "");
    return if_nametoindex("eth0");
  }
  void start() {
    g_ucLLDPEnable = 1;
    ASSERT_EQ(startLLDPService(), 0);
  }
  void stop() {
    g_ucLLDPEnable = 0;
    for (int i = 0; i < 500 && lldpThreadRunning(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(lldpThreadRunning());
  }
};

// The test's end of the wire: every LLDP frame that crosses it.
UniqueFd wire_socket(const std::string& wire) {
  UniqueFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEthTypeLldp)));
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(kEthTypeLldp);
  ll.sll_ifindex = static_cast<int>(if_nametoindex(wire.c_str()));
  if (fd.get() >= 0 && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) fd.reset();
  return fd;
}

// The next frame on it, within 10 s; empty when none came.
Bytes next_frame(const UniqueFd& fd) {
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return {};
  uint8_t buf[2048];
  ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
  return n > 0 ? Bytes(buf, buf + n) : Bytes{};
}

// The management address TLV of an interface without an address: 0.0.0.0,
// the interface's number.
Bytes management(uint32_t index) {
  Bytes number = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                  static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
  return tlv(8, cat({hex("0501 00000000 03"), number, hex("00")}));
}

bool carries(const Bytes& frame, const Bytes& part) {
  return std::search(frame.begin(), frame.end(), part.begin(), part.end()) != frame.end();
}

// A restart after eth0 was made again serves the new interface: the port,
// kept from the first run and served once, takes a new socket bound to the
// new index, and its LLDPDUs leave on the new wire, naming that index.
TEST_F(LldpNs, ARestartServesEth0MadeAgain) {
  uint32_t first = make_eth0("wire0");
  UniqueFd w0 = wire_socket("wire0");
  ASSERT_GE(w0.get(), 0);
  start();
  Bytes f = next_frame(w0);
  ASSERT_FALSE(f.empty()) << "no LLDPDU on the first eth0";
  EXPECT_TRUE(carries(f, management(first))) << hexs(f);
  stop();

  ASSERT_EQ(nstest::run("ip link del eth0 2>&1"), "");
  uint32_t second = make_eth0("wire1");
  ASSERT_NE(second, first);
  UniqueFd w1 = wire_socket("wire1");
  ASSERT_GE(w1.get(), 0);
  start();
  f = next_frame(w1);
  ASSERT_FALSE(f.empty()) << "no LLDPDU on eth0 made again";
  EXPECT_TRUE(carries(f, management(second))) << hexs(f);

  lldp_port* p = lldp_ports.load();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->next, nullptr) << "one port for eth0";
  EXPECT_EQ(p->if_index, second);
  sockaddr_ll bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(::getsockname(p->socket, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  EXPECT_EQ(static_cast<uint32_t>(bound.sll_ifindex), second);
}

}  // namespace
