// Multicast relays (paging): g_stRelayMC, one socket shared by the ports
// that join the same group and port. While a port holds a multicast socket
// its RTP entries use it and no RTCP entries are made.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "platform/log.h"
#include "voice/relay.h"

// Joining a group searches this table for an entry with the same group and port, takes over its
// socket or opens a new one, records the port and then sends the add request to the driver.
// Leaving closes the socket only when no other scanned entry still holds it, so the table doubles
// as the reference count. Unused entries need -1, since 0 is a valid descriptor. The unicast code
// picks its socket through this table, so a port's RTP entries must be removed before its
// multicast relay is freed, as va_ReleasePortRelay does.
RelayMcEntry g_stRelayMC[32] = {
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}};

namespace {

int ports() { return g_cMaxChannel < 32 ? g_cMaxChannel : 32; }

// TX source of a port's multicast relay: own address and the leg's local port.
netc::RelayAddr tx_source(int port, int leg) {
  netc::RelayAddr a{};
  a.ip = ntohl(g_dwLocalIpAddr);
  // With the base of 8002, port 3 on leg 1 gives 8002 + 12 + 2 = 8016.
  a.port = csp_getRelayPort_Remote(port, 0, leg);
  a.mac_len = 6;
  std::memcpy(a.mac, g_oMacAddress, 6);
  return a;
}

}  // namespace

bool va_isMcPort(int port) { return port >= 0 && port < 32 && g_stRelayMC[port].iSock != -1; }

int csp_allocRelay_MC(int port, uint32_t group, uint16_t group_port, const uint8_t* mac, int direction, int leg) {
  if (port < 0 || port >= 32 || leg < 0 || leg > 1) return EINVAL;
  int sock = -1;
  for (int i = 0; i < ports(); i++) {
    const RelayMcEntry& e = g_stRelayMC[i];
    // Direction is not compared, so a sending and a receiving port of one group share a socket.
    if (e.iSock != -1 && e.dwGroupIp == group && e.wGroupPort == group_port) {
      sock = e.iSock;
      break;
    }
  }
  if (sock == -1) sock = create_RtpSocket();
  // Stored whatever the driver answers below, so a later free still finds the socket.
  g_stRelayMC[port] = {sock, static_cast<uint8_t>(direction), static_cast<uint8_t>(leg), group, group_port};

  netc::RelayMcArg a{};
  a.sock = sock;
  a.tx = direction == RELAY_DIR_TX ? netc::kMcTx : netc::kMcRx;
  a.group.ip = ntohl(group);
  a.group.port = ntohs(group_port);
  a.group.mac_len = 6;
  if (mac) std::memcpy(a.group.mac, mac, 6);
  if (direction == RELAY_DIR_TX) a.src = tx_source(port, leg);
  int ret = bsp::dev_ioctl(g_fdIpFilter, netc::IOCTL_ADD_RELAY_MC, &a) ? errno : 0;
  GWLOG(1, "[VP] csp_allocRelay_MC : port=%d, fd=%d, %s, group=%08x-%d, ret=%d\r\n", port, sock,
        direction == RELAY_DIR_TX ? "tx" : "rx", a.group.ip, a.group.port, ret);
  return ret;
}

int csp_freeRelay_MC(int port) {
  if (port < 0 || port >= 32) return 0;
  RelayMcEntry& me = g_stRelayMC[port];
  int ret = 0;
  bool shared = false;
  for (int i = 0; i < ports() && me.iSock != -1; i++)
    if (i != port && g_stRelayMC[i].iSock == me.iSock) shared = true;
  // If ports 2 and 5 share a socket, freeing 2 only clears its entry; freeing 5 then finds no
  // other holder and closes it.
  if (!shared && me.iSock != -1) {
    netc::RelayMcFreeArg a{};
    a.sock = me.iSock;
    a.tx = me.oDir == RELAY_DIR_TX ? netc::kMcTx : netc::kMcRx;
    // Rebuilt from the stored leg to match the source given at the add.
    if (me.oDir == RELAY_DIR_TX) a.src = tx_source(port, me.oLeg);
    // errno is saved before close, which may overwrite it.
    if (bsp::dev_ioctl(g_fdIpFilter, netc::IOCTL_FREE_RELAY_MC, &a) != 0) ret = errno;
    ::close(me.iSock);
    GWLOG(1, "[VP] csp_freeRelay_MC : port=%d, fd=%d, ret=%d\r\n", port, me.iSock, ret);
  }
  me = {-1, 0, 0, 0, 0};
  return ret;
}
