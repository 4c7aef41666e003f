// Socket wrappers against a real TCP peer on the loopback interface.
#include "platform/sockwrap.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Exercises the wrappers with real kernel sockets, mostly over a loopback TCP connection that Pair
// builds and tears down. The tests act on the plain client end and observe the accepted server end
// through the wrappers. Since effects on one end reach the other asynchronously, they poll for
// data or a hang-up before checking the result.
constexpr uint32_t kLoopback = 0x7F000001;

// A listening wrapper socket on an ephemeral loopback port and one
// connection to it: `client` is a plain socket, `server` the accepted end.
struct Pair {
  // -1 marks an end that is not open; the destructor skips it.
  int listener = -1, client = -1, server = -1;
  Pair() {
    listener = vm_DataSocket();
    // Port 0 lets the kernel pick a free port, which getsockname then reads back for the connect.
    vm_DataAddr a{AF_INET, 0, kLoopback};
    EXPECT_EQ(vm_DataBind(listener, &a), listener);
    EXPECT_EQ(vm_DataListen(listener, 4), 0);
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the connection from the listen backlog, so one thread can connect first
    // and accept afterwards.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    server = vm_DataAccept(listener, reinterpret_cast<sockaddr*>(&peer), &plen);
    EXPECT_GE(server, 0);
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), kLoopback);
  }
  ~Pair() {
    for (int fd : {listener, client, server})
      if (fd >= 0) ::close(fd);
  }
  void close_client() {
    ::close(client);
    // Keeps the destructor from closing the same number again, which by then may belong to another
    // descriptor.
    client = -1;
  }
};

// Blocks until the FIN (or reset) of the other side has arrived.
void await_hangup(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  // The 5 s limit turns a missing hang-up into a failure rather than a hang. ASSERT_EQ returns
  // only from this helper, so the calling test goes on.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
}

TEST(SockWrap, BindInHostOrderReturnsTheSocket) {
  int s = vm_DataSocket();
  vm_DataAddr a{AF_INET, 0, kLoopback};
  EXPECT_EQ(vm_DataBind(s, &a), s);
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&sin), &len), 0);
  EXPECT_EQ(sin.sin_addr.s_addr, htonl(kLoopback));

  int t = vm_DataSocket();
  vm_DataAddr same{AF_INET, ntohs(sin.sin_port), kLoopback};
  // The first socket still holds this address and port.
  EXPECT_EQ(vm_DataBind(t, &same), -1);  // port in use
  vm_DataAddr foreign{AF_INET, 0, 0xC6336401};  // 198.51.100.1, not ours
  EXPECT_EQ(vm_DataBind(t, &foreign), -1);
  EXPECT_EQ(vm_DataCloseSocket(t), 0);
  EXPECT_EQ(vm_DataCloseSocket(s), 0);
}

TEST(SockWrap, ReceiveNothingYetIsZero) {
  Pair p;
  // Without O_NONBLOCK the receive below would block, as nothing has been sent.
  ASSERT_EQ(vm_DataFcntl(p.server, F_SETFL, O_NONBLOCK), 0);
  char buf[16];
  EXPECT_EQ(vm_DataRecv(p.server, buf, sizeof buf, 0), 0);
  ASSERT_EQ(::send(p.client, "abc", 3, 0), 3);
  pollfd pf{p.server, POLLIN, 0};
  // Waits for the bytes to arrive; an early receive would return 0 and look like "nothing yet".
  ASSERT_EQ(::poll(&pf, 1, 5000), 1);
  EXPECT_EQ(vm_DataRecv(p.server, buf, sizeof buf, 0), 3);
  EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
  EXPECT_EQ(vm_DataSend(p.server, "xy", 2, 0), 2);
  EXPECT_EQ(::recv(p.client, buf, sizeof buf, 0), 2);
  p.close_client();
  await_hangup(p.server);
  EXPECT_EQ(vm_DataRecv(p.server, buf, sizeof buf, 0), 0);  // the peer's close
  EXPECT_EQ(vm_DataRecv(-1, buf, sizeof buf, 0), -1);      // other failures pass through
}

TEST(SockWrap, ConnectionCheck) {
  // The lambdas capture nothing, so they convert to the plain function pointer act.
  struct Case {
    const char* name;
    void (*act)(Pair&);
    int connected;
  } cases[] = {
      {"connected", [](Pair&) {}, 1},
      {"connected, unread data", [](Pair& p) {
         ::send(p.client, "z", 1, 0);
         // Makes sure the byte is queued at the server, so the check really runs with unread data.
         pollfd pf{p.server, POLLIN, 0};
         ::poll(&pf, 1, 5000);
       }, 1},
      {"peer closed", [](Pair& p) { p.close_client(); await_hangup(p.server); }, 0},
      {"peer half-closed", [](Pair& p) { ::shutdown(p.client, SHUT_WR); await_hangup(p.server); }, 0},
      {"peer reset", [](Pair& p) {
         // Linger on with time 0 makes close send a reset instead of a FIN.
         linger l{1, 0};
         ::setsockopt(p.client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
         p.close_client();
         await_hangup(p.server);
       }, 0},
      {"own send side shut down", [](Pair& p) { ::shutdown(p.server, SHUT_WR); }, 0},
      {"own receive side shut down", [](Pair& p) { ::shutdown(p.server, SHUT_RD); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own connection, because most actions leave it unusable.
    Pair p;
    c.act(p);
    EXPECT_EQ(vm_DataIsConnected(p.server), c.connected);
  }
  Pair p;
  // A listening socket has no peer, so it reads as not connected.
  EXPECT_EQ(vm_DataIsConnected(p.listener), 0);
  int fresh = vm_DataSocket();
  EXPECT_EQ(vm_DataIsConnected(fresh), 0);  // never connected
  ::close(fresh);
}

TEST(SockWrap, SelectTimeOutInTenMillisecondUnits) {
  struct Case {
    int units;
    long sec, usec;
  } cases[] = {{150, 1, 500000}, {1, 0, 10000}, {100, 1, 0}, {0, 0, 0}, {6000, 60, 0}};
  for (const auto& c : cases) {
    timeval tv = vm_DataSelectTimeout(c.units);
    EXPECT_EQ(tv.tv_sec, c.sec) << c.units;
    EXPECT_EQ(tv.tv_usec, c.usec) << c.units;
  }
  Pair p;
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(p.server, &rd);
  // Zero units only polls: select returns 0 at once.
  EXPECT_EQ(vm_DataSelect(p.server + 1, &rd, nullptr, nullptr, 0), 0);
  // Nothing arrives: select waits the whole 5 units (never less than 50 ms).
  timespec t0{}, t1{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  // The timed-out select cleared the set, so the descriptor has to be added again.
  FD_SET(p.server, &rd);
  EXPECT_EQ(vm_DataSelect(p.server + 1, &rd, nullptr, nullptr, 5), 0);
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  // The nanosecond part may be negative and the sum still holds: from 0.98 s to 1.03 s gives 1000
  // - 950 = 50.
  long waited_ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
  EXPECT_GE(waited_ms, 49);
  ::send(p.client, "q", 1, 0);
  FD_SET(p.server, &rd);
  // 500 units are 5 s, but only as an upper limit; select returns once the byte arrives.
  EXPECT_EQ(vm_DataSelect(p.server + 1, &rd, nullptr, nullptr, 500), 1);
  EXPECT_TRUE(FD_ISSET(p.server, &rd));
}

TEST(SockWrap, DatagramsAddressesAndKeepAlive) {
  int a = ::socket(AF_INET, SOCK_DGRAM, 0), b = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(::bind(b, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  socklen_t len = sizeof sin;
  ::getsockname(b, reinterpret_cast<sockaddr*>(&sin), &len);
  sockaddr_in copy;
  // The 0xEE fill differs from the source, so the comparison shows that all 16 bytes were written,
  // the zero padding included.
  std::memset(&copy, 0xEE, sizeof copy);
  EXPECT_EQ(vm_DataAddrCopy(reinterpret_cast<sockaddr*>(&copy), reinterpret_cast<sockaddr*>(&sin)), 16);
  EXPECT_EQ(std::memcmp(&copy, &sin, 16), 0);
  EXPECT_EQ(vm_DataSendTo(a, "hello", 5, 0, reinterpret_cast<sockaddr*>(&copy)), 5);
  char buf[16];
  EXPECT_EQ(vm_DataRecvFrom(b, buf, sizeof buf, 0), 5);
  EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);
  ::close(a);
  ::close(b);

  Pair p;
  sockaddr_in peer{};
  socklen_t plen = sizeof peer;
  EXPECT_EQ(vm_DataGetpeername(p.server, reinterpret_cast<sockaddr*>(&peer), &plen), 0);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), kLoopback);
  // 5 checks that a nonzero value other than 1 switches the option on; 0 then has to clear it
  // again.
  for (int on : {5, 0}) {
    EXPECT_EQ(vm_DataSetkeepalive(p.server, on), 0);
    // Starts at a value neither case expects, so a failed read cannot pass.
    int v = -1;
    socklen_t vl = sizeof v;
    ::getsockopt(p.server, SOL_SOCKET, SO_KEEPALIVE, &v, &vl);
    EXPECT_EQ(v, on ? 1 : 0);
  }
}

}  // namespace
