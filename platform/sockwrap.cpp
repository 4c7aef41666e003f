// Socket wrappers: one-to-one calls, except binding in host order, the
// connection check, the 10 ms select unit and the EAGAIN rule of receive.
#include "platform/sockwrap.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include "board/abi/kpriv.h"
#include "board/bsp.h"
#include "platform/netraw.h"

namespace {
// The board kernel's connection state option: bit 0 receive side shut
// down, bit 1 send side.
constexpr socklen_t kAddrLen = 16;
}  // namespace

// SOCK_CLOEXEC keeps the descriptor from leaking into a program started by exec; vm_DataAccept
// asks for the same on accepted sockets.
int vm_DataSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Returning the socket lets the caller use the result as the handle. On -1 the socket stays open,
// and closing it remains the caller's job.
int vm_DataBind(int sock, const vm_DataAddr* addr) {
  if (!addr) return -1;
  sockaddr_in sin{};
  sin.sin_family = addr->family;
  sin.sin_port = htons(addr->port);
  sin.sin_addr.s_addr = htonl(addr->addr);
  return ::bind(sock, reinterpret_cast<sockaddr*>(&sin), kAddrLen) < 0 ? -1 : sock;
}

int vm_DataListen(int sock, int backlog) { return ::listen(sock, backlog); }

int vm_DataAccept(int sock, struct sockaddr* addr, socklen_t* len) { return ::accept4(sock, addr, len, SOCK_CLOEXEC); }

int vm_DataFcntl(int fd, int cmd, long arg) { return ::fcntl(fd, cmd, arg); }

void vm_DataSleep(unsigned ms) { bsp::sleep_ms(ms); }

int vm_DataCloseSocket(int sock) { return ::close(sock); }

int vm_DataIsConnected(int sock) {
  sockaddr_storage peer{};
  socklen_t plen = sizeof peer;
  // First gate: a listening or never connected socket has no peer, so getpeername fails and the
  // answer is 0.
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return 0;
  uint32_t state = 0;
  socklen_t slen = sizeof state;
  // The option counts only when it fills exactly four bytes; otherwise the poll and TCP_INFO route
  // decides.
  if (bsp::sock_getsockopt(sock, SOL_SOCKET, KPRIV_SO_CONN_STATE, &state, &slen) == 0 && slen == sizeof state)
    return (state & 3) ? 0 : 1;
  // Without the board's option: the peer's FIN or a local shut-down of the
  // receive side shows as POLLRDHUP, a shut-down send side in the TCP state.
  pollfd p{sock, POLLRDHUP, 0};
  // Time-out 0 makes this a snapshot that never blocks. POLLHUP and POLLERR are reported without
  // being requested.
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return 0;
  tcp_info ti{};
  socklen_t tlen = sizeof ti;
  if (::getsockopt(sock, IPPROTO_TCP, TCP_INFO, &ti, &tlen) == 0 && ti.tcpi_state != TCP_ESTABLISHED) return 0;
  return 1;
}

// 150 units are 1500000 us, split into 1 s and 500000 us.
struct timeval vm_DataSelectTimeout(int units) {
  long us = static_cast<long>(units) * 10000L;
  timeval tv{};
  tv.tv_sec = us / 1000000L;
  tv.tv_usec = us % 1000000L;
  return tv;
}

// The sets are overwritten with the ready descriptors, so callers must refill them before each
// call. The time-out is rebuilt here each time because Linux select changes it.
int vm_DataSelect(int n, fd_set* rd, fd_set* wr, fd_set* ex, int units) {
  timeval tv = vm_DataSelectTimeout(units);
  return ::select(n, rd, wr, ex, &tv);
}

int vm_DataRecv(int sock, void* buf, int size, int flags) {
  // A negative size becomes 0; cast directly to size_t it would turn into a huge length.
  ssize_t r = ::recv(sock, buf, static_cast<size_t>(size < 0 ? 0 : size), flags);
  // The peer's orderly close also gives 0, so the result alone cannot tell it from "nothing yet";
  // vm_DataIsConnected can.
  if (r == -1 && errno == EAGAIN) return 0;
  return static_cast<int>(r);
}

int vm_DataSend(int sock, const void* data, int len, int flags) {
  return static_cast<int>(::send(sock, data, static_cast<size_t>(len < 0 ? 0 : len), flags));
}

int vm_DataRecvFrom(int sock, void* buf, int size, int flags) {
  sockaddr_storage from{};
  socklen_t flen = sizeof from;
  return static_cast<int>(::recvfrom(sock, buf, static_cast<size_t>(size < 0 ? 0 : size), flags,
                                     reinterpret_cast<sockaddr*>(&from), &flen));
}

// addr must point to at least 16 readable bytes, whatever its family.
int vm_DataSendTo(int sock, const void* data, int len, int flags, const struct sockaddr* addr) {
  return static_cast<int>(::sendto(sock, data, static_cast<size_t>(len < 0 ? 0 : len), flags, addr, kAddrLen));
}

int vm_DataSendToMac(int sock, const void* data, int len, int flags, const struct sockaddr* addr,
                     const uint8_t* mac) {
  return sendtomac(sock, 0, data, static_cast<size_t>(len < 0 ? 0 : len), flags, addr, kAddrLen, mac);
}

int vm_DataGetpeername(int sock, struct sockaddr* addr, socklen_t* len) { return ::getpeername(sock, addr, len); }

int vm_DataAddrCopy(struct sockaddr* dst, const struct sockaddr* src) {
  std::memcpy(dst, src, kAddrLen);
  return kAddrLen;
}

int vm_DataSetkeepalive(int sock, int on) {
  // Any nonzero value switches keep-alive on, so 5 is passed as 1.
  int v = on ? 1 : 0;
  return ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
}
