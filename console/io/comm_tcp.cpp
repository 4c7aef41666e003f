// TCP line callbacks of a remote console line: the context is the
// connected, non-blocking socket. Sends never raise SIGPIPE (a client that
// went away is found by the line monitor's connection check) and never wait
// long: a client that takes nothing for 100 ms loses the rest of a block.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "console/io/comm.h"
#include "platform/sockwrap.h"

namespace {

int sock_of(void* ctx) {
  int s;
  std::memcpy(&s, ctx, sizeof s);
  return s;
}

constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
constexpr int kSendPatienceMs = 100;

int send_all(int sock, const uint8_t* p, int len) {
  int sent = 0, waited = 0;
  while (sent < len) {
    int w = vm_DataSend(sock, p + sent, len - sent, kSendFlags);
    if (w > 0) {
      sent += w;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return sent > 0 ? sent : -1;
    if (waited >= kSendPatienceMs) break;
    pollfd pf{sock, POLLOUT, 0};
    ::poll(&pf, 1, 10);
    waited += 10;
  }
  return sent;
}

}  // namespace

int ETHER_Recv_Char(uint8_t* out, void* ctx) {
  int r = vm_DataRecv(sock_of(ctx), out, 1, MSG_DONTWAIT);
  if (r > 0) return 1;
  return r == 0 ? 0 : -1;  // 0: nothing yet, or the peer closed
}

int ETHER_Recv_Packet(uint8_t* buf, int size, void* ctx) { return vm_DataRecv(sock_of(ctx), buf, size, MSG_DONTWAIT); }

int ETHER_Send_Char(uint8_t c, void* ctx) { return send_all(sock_of(ctx), &c, 1); }

int ETHER_Send_Packet(const uint8_t* data, int len, void* ctx, LineFunc*) { return send_all(sock_of(ctx), data, len); }

int ETHER_Check_Rx_Bytes(void* ctx, LineFunc*) {
  int s = sock_of(ctx);
  if (s < 0) return 0;
  if (s >= FD_SETSIZE) {  // beyond select's set: ask poll
    pollfd pf{s, POLLIN, 0};
    return ::poll(&pf, 1, 0) > 0 ? 1 : 0;
  }
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(s, &rd);
  return vm_DataSelect(s + 1, &rd, nullptr, nullptr, 0) > 0 ? 1 : 0;
}

void ETHER_Close(void* ctx, LineFunc*) { vm_DataCloseSocket(sock_of(ctx)); }

int ETHER_Wait_Fd(void* ctx) { return sock_of(ctx); }
