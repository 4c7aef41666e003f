// The HTTP server's socket helpers, also used by the FTP client.
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "console/io/mt_print.h"
#include "web/http.h"

// Checks that a socket still has a peer before sending, so a send on an unconnected one returns -1
// without reaching send().
uint8_t Is_Connected(int sock) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &n) == 0) return 1;
  int e = errno;
  mt_printf("Is_Connected [%d] error [%s]\r\n", sock, std::strerror(e));
  // Only ENOTCONN means unconnected; another error, such as EBADF, still gives 1.
  return e == ENOTCONN ? 0 : 1;
}

int _HttpSafeSend(int sock, const void* data, int length, int flags) {
  if (!Is_Connected(sock)) return -1;
  // Without MSG_NOSIGNAL a closed peer could raise SIGPIPE; the result may be less than length.
  return static_cast<int>(::send(sock, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}
