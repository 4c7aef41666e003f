// vm_DataSendToMac: a datagram sent straight to the LAN host's MAC arrives
// at a receiver in the LAN namespace.
#include "platform/sockwrap.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"

namespace {

// Starts a Python UDP receiver inside the LAN namespace, sends it one datagram through
// vm_DataSendToMac and checks the text and source address it prints. The namespace name and the
// MAC come from the environment, and the MAC text is turned into six bytes first. The receiver's
// output pipe also sets the order: nothing is sent until it has reported that it is bound.
bool parse_mac(const char* text, uint8_t* mac) {
  unsigned b[6];
  if (!text || std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
  for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(b[i]);
  return true;
}

TEST(SockWrapNs, SendToMacReachesTheLanHost) {
  const char* lan_ns = std::getenv("DAXL_LAN_NS");
  ASSERT_NE(lan_ns, nullptr) << "run inside tools/sandbox";
  uint8_t mac[6];
  ASSERT_TRUE(parse_mac(std::getenv("DAXL_LAN_MAC"), mac));
  testing_board::BoardRoot board;

  // socket(2,2) is an IPv4 datagram socket on Linux. The limit of 10 seconds ends a receiver that
  // gets nothing, so the second fgets fails instead of hanging.
  std::string cmd = std::string("ip netns exec ") + lan_ns +
                    " timeout 10 python3 -c \"import socket;s=socket.socket(2,2);"
                    "s.bind(('198.18.0.1',40123));print('ready',flush=True);"
                    "d,a=s.recvfrom(100);print(d.decode(),a[0],flush=True)\"";
  FILE* rx = ::popen(cmd.c_str(), "r");
  ASSERT_NE(rx, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, rx), nullptr);
  // A datagram sent before the receiver is bound would be lost, hence the wait.
  ASSERT_STREQ(line, "ready\n");

  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  // Fixes the source address, which the receiver prints after the text.
  src.sin_addr.s_addr = inet_addr("198.18.0.2");
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(40123);
  dst.sin_addr.s_addr = inet_addr("198.18.0.1");
  EXPECT_GT(vm_DataSendToMac(s, "to-mac", 6, 0, reinterpret_cast<sockaddr*>(&dst), mac), 0);
  ASSERT_NE(std::fgets(line, sizeof line, rx), nullptr);
  EXPECT_STREQ(line, "to-mac 198.18.0.2\n");
  ::pclose(rx);
  ::close(s);
}

}  // namespace
