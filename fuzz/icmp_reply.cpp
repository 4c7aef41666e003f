// Frames on the ping's packet socket as the ICMP engine reads them while
// it waits for its echo reply (xicmp_recvEchoReply): Ethernet addresses and
// type, the IPv4 header (its length, protocol, source) and the ICMP echo
// reply's type, id and sequence number.
//
// Input: a control byte (bit 0: the reply must come from the next hop's
// MAC), then one frame. The frame is queued on a local datagram socket
// standing for the packet socket, followed by the awaited reply, so every
// wait ends at once.
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz.h"
#include "platform/icmp.h"

namespace {

const uint8_t kOwnMac[6] = {0x02, 0xda, 0, 0, 0, 0x02};
const uint8_t kHopMac[6] = {0x02, 0xda, 0, 0, 0, 0x01};
constexpr uint32_t kTarget = 0xC6120001;  // host order
constexpr uint16_t kSeq = 7;
int g_in = -1, g_out = -1;

// The reply the engine waits for.
void awaited(uint8_t* f) {
  std::memset(f, 0, 42);
  std::memcpy(f, kOwnMac, 6);
  std::memcpy(f + 6, kHopMac, 6);
  f[12] = 0x08;
  f[14] = 0x45;
  f[23] = 1;  // ICMP
  for (int i = 0; i < 4; i++) f[26 + i] = static_cast<uint8_t>(kTarget >> (24 - 8 * i));
  f[34] = 0;  // echo reply
  f[38] = static_cast<uint8_t>(kIcmpEchoId >> 8);
  f[39] = static_cast<uint8_t>(kIcmpEchoId);
  f[41] = kSeq;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  g_in = sv[0];
  g_out = sv[1];
  ::fcntl(g_in, F_SETFL, O_NONBLOCK);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || g_in < 0) return -1;
  uint8_t reply[42];
  awaited(reply);
  if (::send(g_out, data + 1, size - 1, 0) < 0 || ::send(g_out, reply, sizeof reply, 0) < 0) return -1;
  XIcmpDevice dev{};
  dev.sock = g_in;
  std::memcpy(dev.mac, kOwnMac, 6);
  uint8_t buf[256];
  xicmp_recvEchoReply(&dev, buf, kTarget, (data[0] & 1) ? kHopMac : nullptr, kSeq, 1000);
  uint8_t drain[512];
  while (::recv(g_in, drain, sizeof drain, 0) > 0) {
  }
  return 0;
}
