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
// The server is the harness's sockets on loopback port 21 (passive data on
// port 1025 of the same address), run on the client's own thread at each
// of its waits (sim::set_wait_hook): each wait takes the script on to its
// next send, or as far as it can go without the client (a command line not
// yet sent, a data connection not yet made, a full socket wait for the
// client's next turn, 50 turns at most); once the script is done, each
// wait moves the driven clock on. Loopback delivers within the send (and a
// connect to a listener within the call), so no wait needs host time: the
// client only looks at its sockets.
//
// Input: a set-up byte (bit 0 passive, bit 1 slot 1 runs, bit 2 board issue
// 5), then records (fuzz::records); the control byte's bits 0-1 say what
// the server does: 0 sends the bytes on the control connection (after
// reading the client's next command line when bit 2 is set), 1 sends them
// on the data connection (opening it first), 2 ends the data
// connection, 3 closes the control connection.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/base/gw_initval.h"
#include "fuzz/fw_board.h"
#include "platform/config.h"
#include "web/ftpcli.h"

namespace {

constexpr uint32_t kServer = 0x7F000001;  // 127.0.0.1
constexpr uint16_t kPassivePort = 1025;
constexpr int kStalls = 50;  // the client's turns a step may wait for it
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
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = addr(kServer, port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) std::abort();
  return fd;
}

int take(int listening) { return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }

// The server's side of the input, played at the client's waits.
struct Step {
  uint8_t k;
  const uint8_t* p;
  size_t n;
};
struct Server {
  std::vector<Step> script;
  size_t at = 0;     // the step under way
  size_t sent = 0;   // its bytes sent
  bool line = false; // its command line read
  int stalls = 0;    // the client's turns it has waited
  bool passive = false;
  uint32_t own = 0;  // the client's address
  int c = -1, d = -1;
  std::vector<int> ended;
} g_srv;

// One more turn of waiting for the client; false once the step waited
// its share and goes on without it.
bool stall() { return ++g_srv.stalls <= kStalls; }

// Reads the client's next command line: true when its LF came.
bool read_line(int fd) {
  char ch;
  while (::recv(fd, &ch, 1, MSG_DONTWAIT) == 1)
    if (ch == '\n') return true;
  return false;
}

// Sends the rest of the step: true when it all went (or the connection
// failed), false when the socket is full.
bool send_rest(int fd, const Step& st) {
  while (g_srv.sent < st.n) {
    ssize_t k = ::send(fd, st.p + g_srv.sent, st.n - g_srv.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (k <= 0) return true;
    g_srv.sent += static_cast<size_t>(k);
  }
  return true;
}

// Active mode: the server connects to the client's PORT listener. A
// loopback connect to a listener with room completes within the call; one
// whose backlog is full (the client takes one data connection at a time)
// would wait seconds for the SYN's retries: it is given up, and tried again
// at the client's next turn.
int connect_data() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in me = addr(kServer, 0), to = addr(g_srv.own, kFtpDataPort);
  ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (errno != EINPROGRESS || ::poll(&p, 1, 0) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// The step under way: kWait while it waits for the client, kNext when
// done, kTurn when done with a send (the client reads each send apart,
// unless a step holds several replies).
enum Played { kWait, kNext, kTurn };
Played play(const Step& st) {
  Server& v = g_srv;
  switch (st.k & 3) {
    case 0:
      if ((st.k & 4) && !v.line) {
        if (!read_line(v.c) && stall()) return kWait;
        v.line = true;
      }
      return send_rest(v.c, st) || !stall() ? kTurn : kWait;
    case 1:
      if (v.d < 0) v.d = v.passive ? take(g_passive) : connect_data();
      if (v.d < 0) return stall() ? kWait : kNext;
      return send_rest(v.d, st) || !stall() ? kTurn : kWait;
    case 2:
      // Its end of the stream; kept open so that what the client still
      // sends draws no reset.
      if (v.d >= 0) ::shutdown(v.d, SHUT_WR), v.ended.push_back(v.d), v.d = -1;
      return kNext;
    default:
      ::shutdown(v.c, SHUT_RDWR);
      return kNext;
  }
}

// Reads what the client sent.
void drain(int fd) {
  char buf[4096];
  while (fd >= 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

bool on_wait(uint64_t) {
  Server& v = g_srv;
  if (v.c < 0) {
    v.c = take(g_control);
    if (v.c < 0) {
      if (stall()) return true;
      v.at = v.script.size();  // the client never connected
    }
    v.stalls = 0;
  }
  while (v.at < v.script.size()) {
    Played p = play(v.script[v.at]);
    if (p == kWait) return true;
    v.at++;
    v.sent = 0;
    v.line = false;
    v.stalls = 0;
    if (p == kTurn) return true;
  }
  // The script is done: the client's waits are in board time. A client
  // that never ends is libFuzzer's time-out.
  drain(v.c);
  drain(v.d);
  fuzz::advance_ms(5000);
  return true;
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
  fwboard::board(false, ctl & 2, ctl & 4, false);
  // An own address of its own per input: the closed control connection of
  // the one before stays in TIME_WAIT.
  g_round++;
  Server& v = g_srv;
  v = Server{};
  v.passive = ctl & 1;
  v.own = 0x7F010000u | (g_round & 0xFFFF);
  g_dwLocalIpAddr = htonl(v.own);
  fuzz::records(data + 1, size - 1, [&](uint8_t k, const uint8_t* p, size_t n) { v.script.push_back({k, p, n}); }, 64);
  FtpClientState& s = strFTPCliSocket;
  _FTPCliSocketClose();
  s.upgradeDone = 0;
  s.passive = v.passive;
  s.staging = g_buffer.data();
  s.server = addr(kServer, kFtpServerPort);
  sim::set_wait_hook(on_wait);
  if (_FTPOpenControl()) _FTPCLI_ProcessCMD();
  _FTPCliSocketClose();
  sim::set_wait_hook(nullptr);
  if (v.c < 0) v.c = take(g_control);  // a connection the script never took
  for (int fd : {v.c, v.d}) if (fd >= 0) ::close(fd);
  for (int e : v.ended) ::close(e);
  // A passive connection the server never took.
  for (int extra; (extra = take(g_passive)) >= 0;) ::close(extra);
  fwboard::after();
  return 0;
}
