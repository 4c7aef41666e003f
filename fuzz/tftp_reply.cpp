// What a TFTP server sends during the firmware download, as one transfer
// of the download thread reads it (_DownloadImageToFlashWithCRC: the
// per-block CRC variant, or the plain read): DATA blocks with their numbers,
// CRCs and lengths, duplicates, blocks ahead, ERROR packets, other opcodes,
// packets from the request port, the transfer port and another host, the
// re-requests and re-acknowledgements of quiet passes and the time-out;
// then the download of the blocks and, when they end, the installer on the
// file they made (see fw_container).
//
// The server is the harness's sockets on loopback port 69, run on the
// client's own thread at each of its waits (sim::set_wait_hook): the first
// takes the read request and sends the input's packets to the client's
// port; every later one takes what the client sent and moves the driven
// clock on, since the server has nothing more to say.
//
// Input: a set-up byte (bit 0 the plain read, bit 1 the harness writes the
// CRC of every DATA packet, bit 2 slot 1 runs, bit 3 board issue 5), then
// records (fuzz::records) of a packet each; the control byte's bits 0-1
// name its source: the request port, the transfer port, another port of
// another host.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "core/base/gw_board.h"
#include "fuzz/fw_board.h"
#include "web/tftp.h"

int _DownloadImageToFlashWithCRC(uint32_t server, const char* name);
int _TftpDownloadImageToFlash(uint32_t server, const char* name);

namespace {

constexpr uint32_t kServer = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kOther = 0x7F000002;
int g_sock[3] = {-1, -1, -1};  // port 69, the transfer port, another host

int udp(uint32_t ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  int big = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return fd;
}

// Reads what the client sent to any of the sockets.
void drain() {
  uint8_t buf[2048];
  for (int fd : g_sock)
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
}

struct Packet {
  int from;
  std::vector<uint8_t> bytes;
};
std::vector<Packet> g_packets;
bool g_answered;  // the read request came and the packets went

// The server's turn, at each wait of the client. Loopback delivers a
// datagram within sendto, so the packets are there when the wait begins.
bool on_wait(uint64_t) {
  if (!g_answered) {
    sockaddr_in client{};
    socklen_t cl = sizeof client;
    uint8_t rrq[600];
    if (::recvfrom(g_sock[0], rrq, sizeof rrq, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&client), &cl) > 0) {
      g_answered = true;
      for (auto& k : g_packets)
        ::sendto(g_sock[k.from], k.bytes.data(), k.bytes.size(), 0, reinterpret_cast<sockaddr*>(&client),
                 sizeof client);
      return false;
    }
  }
  drain();
  fuzz::advance_ms(3000);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fwboard::start();
  g_sock[0] = udp(kServer, kTftpPort);
  g_sock[1] = udp(kServer, 1069);
  g_sock[2] = udp(kOther, 2069);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 32768) return -1;
  const uint8_t ctl = data[0];
  g_packets.clear();
  fuzz::records(data + 1, size - 1, [&](uint8_t c, const uint8_t* p, size_t n) {
    Packet k{std::min(c & 3, 2), std::vector<uint8_t>(p, p + n)};
    if ((ctl & 2) && n >= 8 && p[0] == 0 && p[1] == TFTP_DATA)
      bytes::Writer(k.bytes.data() + 4, 4).be32(EccCrc32(0, p + 8, n - 8));
    g_packets.push_back(std::move(k));
  }, 64);
  fwboard::board(false, ctl & 4, ctl & 8, false);
  drain();
  g_answered = false;
  // A transfer that never ends is libFuzzer's time-out.
  sim::set_wait_hook(on_wait);
  if (ctl & 1)
    _TftpDownloadImageToFlash(htonl(kServer), FTP_ROM_FILENAME);
  else
    _DownloadImageToFlashWithCRC(htonl(kServer), FTP_ROM_FILENAME);
  sim::set_wait_hook(nullptr);
  fwboard::after();
  return 0;
}
