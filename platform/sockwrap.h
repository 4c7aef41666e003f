// Socket wrappers of the maintenance console's TCP port and remote lines.
//
// vm_DataIsConnected uses the board kernel's state option (KPRIV_SO_CONN_STATE)
// when it reads, else POLLRDHUP/POLLHUP and TCP_INFO, so a closed, half-closed
// or shut-down connection reads 0.
#pragma once

#include <cstdint>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

// Address of vm_DataBind; port and address in host byte order.
struct vm_DataAddr {
  uint16_t family;
  uint16_t port;
  uint32_t addr;
};

int vm_DataSocket();
// The socket itself, or -1 when binding fails.
int vm_DataBind(int sock, const vm_DataAddr* addr);
int vm_DataListen(int sock, int backlog);
int vm_DataAccept(int sock, struct sockaddr* addr, socklen_t* len);
int vm_DataFcntl(int fd, int cmd, long arg);
void vm_DataSleep(unsigned ms);
int vm_DataCloseSocket(int sock);
// 1 while connected; 0 once the peer is gone (closed or half-closed), a
// side is shut down, or the socket was never connected.
int vm_DataIsConnected(int sock);
// select with the time-out in units of 10 ms.
int vm_DataSelect(int n, fd_set* rd, fd_set* wr, fd_set* ex, int units);
struct timeval vm_DataSelectTimeout(int units);
// recv; "nothing yet" (EAGAIN) is 0.
int vm_DataRecv(int sock, void* buf, int size, int flags);
int vm_DataSend(int sock, const void* data, int len, int flags);
// recvfrom; the sender's address is dropped.
int vm_DataRecvFrom(int sock, void* buf, int size, int flags);
int vm_DataSendTo(int sock, const void* data, int len, int flags, const struct sockaddr* addr);
// sendtomac on eth0 with address length 16: straight to the MAC given.
int vm_DataSendToMac(int sock, const void* data, int len, int flags, const struct sockaddr* addr,
                     const uint8_t* mac);
int vm_DataGetpeername(int sock, struct sockaddr* addr, socklen_t* len);
// Copies 16 bytes of socket address; 16.
int vm_DataAddrCopy(struct sockaddr* dst, const struct sockaddr* src);
int vm_DataSetkeepalive(int sock, int on);
