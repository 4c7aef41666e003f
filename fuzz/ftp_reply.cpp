// What an FTP server sends during the firmware download, as one attempt of
// the download thread reads it (_FTPOpenControl, _FTPCLI_ProcessCMD): the
// control replies (codes, multi-line replies, several replies in one read,
// the "150" size word, the "227" data address), the table's steps and their
// mismatches, the data connection in active mode (the server connects to
// the module's PORT listener) or passive mode (the module connects and sends
// its MAC digits), data short of, at and beyond the announced size, either
// connection closed early, the 30-second time-outs; then the installer on
// the file received (see fw_container).
//
// The server is the harness's thread on loopback port 21 (passive data on
// port 1025 of the same address); while the client is quiet it moves the
// driven clock on.
//
// Input: a set-up byte (bit 0 passive, bit 1 slot 1 runs, bit 2 board issue
// 5), then records (fuzz::records); the control byte's bits 0-1 say what
// the server does: 0 sends the bytes on the control connection (after
// reading the client's next command line when bit 2 is set), 1 sends them
// on the data connection (opening it first), 2 ends the data
// connection, 3 closes the control connection.
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/gw_initval.h"
#include "fuzz/fw_board.h"
#include "platform/config.h"
#include "web/ftpcli.h"

namespace {

constexpr uint32_t kServer = 0x7F000001;  // 127.0.0.1
constexpr uint16_t kPassivePort = 1025;
int g_control = -1, g_passive = -1;
std::vector<uint8_t> g_buffer;
uint32_t g_round = 0;

sockaddr_in addr(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

int listener(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = addr(kServer, port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) std::abort();
  return fd;
}

int accept_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0 ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// Reads what the client sent; true when something came.
bool drain(const int* fds, int n, int ms) {
  pollfd p[2];
  for (int i = 0; i < n; i++) p[i] = {fds[i], POLLIN, 0};
  if (::poll(p, static_cast<nfds_t>(n), ms) <= 0) return false;
  char buf[4096];
  bool any = false;
  for (int i = 0; i < n; i++)
    if (p[i].revents & POLLIN)
      while (::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) > 0) any = true;
  return any;
}

// The client's next command line, waited for a short real time.
void read_line(int fd) {
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0 || ::recv(fd, &c, 1, 0) != 1 || c == '\n') return;
  }
}

void send_all(int fd, const uint8_t* p, size_t n) {
  for (size_t at = 0; at < n;) {
    pollfd w{fd, POLLOUT, 0};
    if (::poll(&w, 1, 50) <= 0) return;
    ssize_t k = ::send(fd, p + at, n - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k <= 0) return;
    at += static_cast<size_t>(k);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fwboard::start();
  config_testing::forget();
  ConfigParamInit();
  const uint8_t mac[6] = {0x02, 0xda, 0x00, 0x00, 0x00, 0x02};
  std::memcpy(g_oMacAddress, mac, 6);
  g_control = listener(kFtpServerPort);
  g_passive = listener(kPassivePort);
  g_buffer.assign(kFtpBufferSize, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return -1;
  const uint8_t ctl = data[0];
  const bool passive = ctl & 1;
  fwboard::board(false, ctl & 2, ctl & 4, false);
  // An own address of its own per input: the closed control connection of
  // the one before stays in TIME_WAIT.
  g_round++;
  const uint32_t own = 0x7F010000u | (g_round & 0xFFFF);
  g_dwLocalIpAddr = htonl(own);
  std::atomic<bool> done{false};
  std::thread server([&] {
    int c = accept_within(g_control, 2000), d = -1;
    std::vector<int> ended;
    if (c >= 0) fuzz::records(data + 1, size - 1, [&](uint8_t k, const uint8_t* p, size_t n) {
      switch (k & 3) {
        case 0:
          if (k & 4) read_line(c);
          if (c >= 0) send_all(c, p, n);
          break;
        case 1:
          if (d < 0 && passive) {
            d = accept_within(g_passive, 50);
          } else if (d < 0) {
            d = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in me = addr(kServer, 0), to = addr(own, kFtpDataPort);
            ::bind(d, reinterpret_cast<sockaddr*>(&me), sizeof me);
            bool up = false;
            for (int i = 0; i < 25 && !up; i++) {
              up = ::connect(d, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
              if (!up) ::usleep(2000);
            }
            if (!up) ::close(d), d = -1;
          }
          if (d >= 0) send_all(d, p, n);
          break;
        case 2:
          // Its end of the stream; kept open so that what the client still
          // sends draws no reset.
          if (d >= 0) ::shutdown(d, SHUT_WR), ended.push_back(d), d = -1;
          break;
        case 3:
          if (c >= 0) ::shutdown(c, SHUT_RDWR);
          break;
      }
    }, 64);
    // The client answers within microseconds: a quiet millisecond means it
    // waits, and its waits are in board time. A client that never ends is
    // libFuzzer's time-out.
    while (!done) {
      int fds[2] = {c, d};
      if (!drain(fds, (c >= 0) + (d >= 0), 1)) fuzz::advance_ms(5000);
    }
    if (d >= 0) ::close(d);
    for (int e : ended) ::close(e);
    if (c >= 0) ::close(c);
  });
  FtpClientState& s = strFTPCliSocket;
  _FTPCliSocketClose();
  s.upgradeDone = 0;
  s.passive = passive;
  s.staging = g_buffer.data();
  s.server = addr(kServer, kFtpServerPort);
  if (_FTPOpenControl()) _FTPCLI_ProcessCMD();
  _FTPCliSocketClose();
  done = true;
  server.join();
  // A passive connection the server never took.
  for (int extra; (extra = accept_within(g_passive, 0)) >= 0;) ::close(extra);
  fwboard::after();
  return 0;
}
