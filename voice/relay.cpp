// Kernel RTP relay control: the port scheme, g_tblDspInfo, the relay
// sockets bound at start and the entries of each leg, direction and stream.
//
// Each port has eight sockets bound once at start: DSP side (16.0.0.1,
// 50000 + 4p + 2leg, RTCP + 1) and network side (own address, 8002 + 4p +
// 2leg, RTCP + 1). RX entries sit on the network-side socket and forward to
// the DSP; TX entries sit on the DSP-side socket and forward to the far end.
// The records are updated even when the driver refuses a request, so a
// later removal names the entry that was meant.
//
// An RX entry with an SSRC takes only that stream (the driver's SSRC check,
// relay mode 2), from whatever address and port the far end sends it: a far
// end behind NAT sends from another port than the connect named.
#include "voice/relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "core/base/gw_diffserv.h"
#include "core/base/gw_initval.h"
#include "platform/log.h"
#include "voice/security.h"
#include "voice/vp_multicast.h"
#include "voice/vp_ports.h"

int g_fdIpFilter = -1;
DspInfo g_tblDspInfo[32];

namespace {

bool g_bRelayBuilt;  // sockets of an earlier csp_initRelay are open

int relay_ioctl(unsigned long req, void* arg) {
  if (bsp::dev_ioctl(g_fdIpFilter, req, arg) != 0) return errno ? errno : EIO;
  return 0;
}

const char* stream_name(int rtcp) { return rtcp ? "rtcp" : "rtp"; }

netc::RelayAddr addr_of(uint32_t ip, uint16_t port, const uint8_t* mac, uint8_t mac_len) {
  netc::RelayAddr a{};
  a.ip = ip;
  a.port = port;
  a.mac_len = mac_len;
  if (mac) std::memcpy(a.mac, mac, 6);
  return a;
}

bool mac_known(const uint8_t* mac) {
  if (!mac) return false;
  for (int i = 0; i < 6; i++)
    if (mac[i]) return true;
  return false;
}

uint32_t own_ip() { return ntohl(g_dwLocalIpAddr); }

// Socket that carries a record's RX entries, or (for a multicast port) the
// shared multicast socket.
int rx_socket(int port, const RelayLeg& r) { return va_isMcPort(port) ? g_stRelayMC[port].iSock : r.iSock; }

// Removes the record's loopback entry (network-side socket, towards the far end).
void delete_loopback(int port, int leg, int rtcp) {
  RelayLeg& r = g_tblDspInfo[port].astLeg[RelayRec(rtcp, leg)];
  if (!r.dwLoopback) return;
  netc::RelayDelArg a{};
  a.sock = rx_socket(port, r);
  a.dst = addr_of(r.dwLoopbackIp, r.wLoopbackPort, nullptr, 0);
  int ret = -relay_ioctl(netc::IOCTL_DEL_RELAY, &a);
  GWLOG(1, "[VP] va_relayDeleteLoopback : fd=%d, %s, ret=%d, (%d): -> %08x-%d\r\n", a.sock, stream_name(rtcp), ret,
        r.wLocalPort, r.dwLoopbackIp, r.wLoopbackPort);
  r.dwLoopback = 0;
}

void delete_rx(int port, int leg, bool mc) {
  va_relayDeleteRemote(port, leg, 0);
  if (!mc) va_relayDeleteRemote(port, leg, 1);
}

void delete_tx(int port, int leg, bool mc) {
  va_relayDeleteDsp(port, leg, 0);
  if (!mc) va_relayDeleteDsp(port, leg, 1);
}

// Local side of both records of a leg.
void fill_local(int port, int leg) {
  uint16_t local = ntohs(g_wLocalRTPPort[port][leg]);
  for (int rtcp = 0; rtcp < 2; rtcp++) {
    RelayLeg& r = g_tblDspInfo[port].astLeg[RelayRec(rtcp, leg)];
    r.dwLocalIp = own_ip();
    // Without the leg's RTP port neither stream has a local address.
    r.wLocalPort = local ? static_cast<uint16_t>(local + rtcp) : 0;
    std::memcpy(r.aoLocalMac, g_oMacAddress, 6);
  }
}

// Far end of both records of a leg, as a TX add stores it.
void fill_remote(int port, int leg, uint32_t addr, uint16_t udp_port, const uint8_t* mac) {
  for (int rtcp = 0; rtcp < 2; rtcp++) {
    RelayLeg& r = g_tblDspInfo[port].astLeg[RelayRec(rtcp, leg)];
    r.dwRemoteIp = ntohl(addr);
    r.wRemotePort = udp_port ? static_cast<uint16_t>(ntohs(udp_port) + rtcp) : 0;
    r.dwRemoteMacKnown = mac_known(mac) ? 1 : 0;
    if (mac) std::memcpy(r.aoRemoteMac, mac, 6);
    else std::memset(r.aoRemoteMac, 0, 6);
  }
}

// The SSRC steps of an RX add: a failed mode read or SSRC set ends the
// add (stop = true); a failed mode write is reported and the add goes on.
int set_ssrc_check(int s, uint32_t ssrc, bool* stop) {
  *stop = true;
  netc::RelayModeGetArg g{};
  g.sock = s;
  if (int e = relay_ioctl(netc::IOCTL_GET_RELAY, &g)) return -e;
  netc::RelaySsrcArg a{s, ssrc};
  if (int e = relay_ioctl(netc::IOCTL_SET_SSRC, &a)) return -e;
  *stop = false;
  netc::RelayModeSetArg m{s, g.mode | netc::kModeSsrcCheck};
  if (int e = relay_ioctl(netc::IOCTL_SET_RELAY, &m)) return -e;
  return 0;
}

// GET then SET without the check bit, when it is on.
int clear_ssrc_check(int s, uint32_t* mode_out) {
  netc::RelayModeGetArg g{};
  g.sock = s;
  relay_ioctl(netc::IOCTL_GET_RELAY, &g);
  if (mode_out) *mode_out = g.mode;
  if (!(g.mode & netc::kModeSsrcCheck)) return 0;
  netc::RelayModeSetArg m{s, g.mode & ~netc::kModeSsrcCheck};
  if (int e = relay_ioctl(netc::IOCTL_SET_RELAY, &m)) return -e;
  return 0;
}

bool valid_leg(int port, int index, int direction) {
  if (index >= 1 && index <= 2 && (direction == RELAY_DIR_RX || direction == RELAY_DIR_TX)) return true;
  GWLOG(6, "[VP] relay : port %d, connect index %d, direction %d refused\r\n", port, index, direction);
  return false;
}

}  // namespace

uint32_t csp_getRelayIp() { return netc::kRelayIp; }

uint16_t csp_getRelayPort(int port, int rtcp, int leg) {
  return static_cast<uint16_t>(netc::kDspPortBase + 4 * port + 2 * leg + (rtcp ? 1 : 0));
}

uint16_t csp_getRelayPort_Remote(int port, int rtcp, int leg) {
  return static_cast<uint16_t>(netc::kNetPortBase + 4 * port + 2 * leg + (rtcp ? 1 : 0));
}

int csp_getRelayMac(uint8_t* mac) {
  std::memcpy(mac, netc::kRelayMac, 6);
  return 6;
}

int create_RtpSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

int csp_allocRelay(int port, int rtcp, int leg) {
  RelayDspSock& d = g_tblDspInfo[port].astDsp[RelayRec(rtcp, leg)];
  netc::RelayBindArg a{};
  a.sock = create_RtpSocket();
  a.stream = rtcp ? netc::kStreamRtcp : netc::kStreamRtp;
  a.addr = addr_of(netc::kRelayIp, csp_getRelayPort(port, rtcp, leg), netc::kRelayMac, 6);
  d.iSock = a.sock;
  d.iPort = a.addr.port;
  return relay_ioctl(netc::IOCTL_BIND_RELAY, &a);
}

int csp_allocRelay_Remote(int port, int rtcp, int leg) {
  RelayLeg& r = g_tblDspInfo[port].astLeg[RelayRec(rtcp, leg)];
  netc::RelayBindArg a{};
  a.sock = create_RtpSocket();
  a.stream = rtcp ? netc::kStreamRtcp : netc::kStreamRtp;
  a.addr = addr_of(own_ip(), csp_getRelayPort_Remote(port, rtcp, leg), netc::kRelayMac, 6);
  r.iSock = a.sock;
  return relay_ioctl(netc::IOCTL_BIND_RELAY, &a);
}

DspInfo* va_getDspInfo(int port) {
  if (port < 0 || port >= g_cMaxChannel || port >= 32) return nullptr;
  return &g_tblDspInfo[port];
}

void va_assignDspId(int port, DspInfo* info) {
  if (info) info->iDspId = port;
}

DspInfo* va_createChannel(int port) {
  if (port < 0 || port >= 32) return nullptr;
  DspInfo& d = g_tblDspInfo[port];
  d = DspInfo{};
  va_assignDspId(port, &d);
  for (int leg = 0; leg < 2; leg++)
    for (int rtcp = 0; rtcp < 2; rtcp++) csp_allocRelay(port, rtcp, leg);
  for (int leg = 0; leg < 2; leg++)
    for (int rtcp = 0; rtcp < 2; rtcp++) csp_allocRelay_Remote(port, rtcp, leg);
  return &d;
}

int va_CreateChannel(int port) {
  va_createChannel(port);
  return 1;
}

int csp_initRelay(int count) {
  if (count < 0) count = 0;
  if (count > 32) count = 32;
  netc::RelayInitArg a{};
  a.count = 2;
  a.range[0] = {0, netc::kRelayIp, netc::kDspPortBase, static_cast<uint16_t>(netc::kDspPortBase - 1 + 4 * count)};
  a.range[1] = {0, own_ip(), netc::kNetPortBase, static_cast<uint16_t>(netc::kNetPortBase - 1 + 4 * count)};
  relay_ioctl(netc::IOCTL_INIT_RELAY, &a);
  // A second build (a repeated bring-up) closes the sockets of the first.
  if (g_bRelayBuilt) {
    for (DspInfo& d : g_tblDspInfo)
      for (int i = 0; i < 4; i++) {
        if (d.astLeg[i].iSock > 0) ::close(d.astLeg[i].iSock);
        if (d.astDsp[i].iSock > 0) ::close(d.astDsp[i].iSock);
      }
    for (int p = 0; p < 32; p++)
      if (g_stRelayMC[p].iSock >= 0) csp_freeRelay_MC(p);
  }
  for (int p = 0; p < 32; p++) {
    g_tblDspInfo[p] = DspInfo{};
    g_stRelayMC[p] = RelayMcEntry{-1, 0, 0, 0, 0};
  }
  g_bRelayBuilt = true;
  for (int p = 0; p < count; p++) {
    va_CreateChannel(p);
    va_ClearIpsecRecords(p);
  }
  return 0;
}

namespace {

// An entry on the network-side socket (RX towards the DSP, or the console
// loopback back to the far end): null-address check and SSRC steps first.
int add_network_side(int port, int leg, int rtcp, uint32_t ssrc, bool loopback, netc::RelayEntry* e) {
  RelayLeg& r = g_tblDspInfo[port].astLeg[RelayRec(rtcp, leg)];
  if (r.dwLocalIp == 0 || r.wLocalPort == 0) {
    GWLOG(1, "[VP] va_relayAddRemote : fd=%d, %s, null address:%08x-%d\n\r", r.iSock, stream_name(rtcp),
          r.dwLocalIp, r.wLocalPort);
    return -1;
  }
  *e = netc::RelayEntry{};
  e->sock = rx_socket(port, r);
  int ret = 0;
  if (ssrc != kRelayNoSsrc) {
    bool stop = false;
    ret = set_ssrc_check(e->sock, ssrc, &stop);
    if (stop) return ret;
  }
  e->rtcp = rtcp ? 1 : 0;
  if (loopback) {
    e->src = addr_of(r.dwLocalIp, r.wLocalPort, r.aoLocalMac, 6);
    e->dst = addr_of(r.dwRemoteIp, r.wRemotePort, r.aoRemoteMac, 6);
    e->kind = netc::kToNetwork;
  } else {
    e->src = addr_of(netc::kRelayIp, csp_getRelayPort(port, rtcp, leg), netc::kRelayMac, 6);
    e->dst = addr_of(r.dwLocalIp, r.wLocalPort, r.aoLocalMac, 6);
    e->kind = netc::kToDsp;
  }
  e->tos = r.oTos;
  e->fixed = netc::kEntryFixed;
  if (int err = relay_ioctl(netc::IOCTL_ADD_RELAY, e)) ret = -err;
  return ret;
}

}  // namespace

int va_relayAddRemote(int port, int leg, int rtcp, uint32_t ssrc) {
  const RelayLeg& r = g_tblDspInfo[port].astLeg[RelayRec(rtcp, leg)];
  netc::RelayEntry e{};
  int ret = add_network_side(port, leg, rtcp, ssrc, false, &e);
  if (e.kind == 0) return ret;  // stopped before the entry
  GWLOG(1, "[VP] va_relayAddRemote : fd=%d, %s, ret=%d, (%d):%08x-%d -> %08x-%d\r\n", e.sock, stream_name(rtcp), ret,
        va_isMcPort(port) ? ntohs(g_stRelayMC[port].wGroupPort) : r.wLocalPort, e.src.ip, e.src.port, e.dst.ip,
        e.dst.port);
  return ret;
}

int va_relayAddDsp(int port, int leg, int rtcp) {
  int rec = RelayRec(rtcp, leg);
  RelayLeg& r = g_tblDspInfo[port].astLeg[rec];
  const RelayDspSock& d = g_tblDspInfo[port].astDsp[rec];
  if (r.dwRemoteIp == 0 || r.wRemotePort == 0) {
    GWLOG(1, "[VP] va_relayAddDsp : fd=%d, %s, null address:%08x-%d\n\r", d.iSock, stream_name(rtcp), r.dwRemoteIp,
          r.wRemotePort);
    return -1;
  }
  int s = va_isMcPort(port) ? g_stRelayMC[port].iSock : d.iSock;
  netc::RelayEntry e{};
  e.sock = s;
  e.rtcp = rtcp ? 1 : 0;
  e.src = addr_of(r.dwLocalIp, r.wLocalPort, r.aoLocalMac, 6);
  e.dst = addr_of(r.dwRemoteIp, r.wRemotePort, r.aoRemoteMac, r.dwRemoteMacKnown ? 6 : 0);
  e.tos = r.oTos;
  e.fixed = netc::kEntryFixed;
  e.kind = netc::kToNetwork;
  int ret = -relay_ioctl(netc::IOCTL_ADD_RELAY, &e);
  GWLOG(1, "[VP] va_relayAddDsp : fd=%d, %s, ret=%d, (%d):%08x-%d -> %08x-%d\r\n", s, stream_name(rtcp), ret, d.iPort,
        e.src.ip, e.src.port, e.dst.ip, e.dst.port);
  return ret;
}

int va_relayDeleteRemote(int port, int leg, int rtcp) {
  RelayLeg& r = g_tblDspInfo[port].astLeg[RelayRec(rtcp, leg)];
  int s = rx_socket(port, r);
  netc::RelayDelArg a{};
  a.sock = s;
  a.dst = addr_of(r.dwLocalIp, r.wLocalPort, nullptr, 0);
  int ret = -relay_ioctl(netc::IOCTL_DEL_RELAY, &a);
  GWLOG(1, "[VP] va_relayDeleteRemote : fd=%d, %s, ret=%d, (%d): -> %08x-%d\r\n", s, stream_name(rtcp), ret,
        r.wLocalPort, a.dst.ip, a.dst.port);
  // Deleting an RX entry always ends the socket's SSRC check.
  if (int e = clear_ssrc_check(s, nullptr)) ret = e;
  return ret;
}

int va_relayDeleteDsp(int port, int leg, int rtcp) {
  int rec = RelayRec(rtcp, leg);
  const RelayLeg& r = g_tblDspInfo[port].astLeg[rec];
  const RelayDspSock& d = g_tblDspInfo[port].astDsp[rec];
  int s = va_isMcPort(port) ? g_stRelayMC[port].iSock : d.iSock;
  netc::RelayDelArg a{};
  a.sock = s;
  a.dst = addr_of(r.dwRemoteIp, r.wRemotePort, nullptr, 0);
  int ret = -relay_ioctl(netc::IOCTL_DEL_RELAY, &a);
  GWLOG(1, "[VP] va_relayDeleteDsp : fd=%d, %s, ret=%d, (%d): -> %08x-%d\r\n", s, stream_name(rtcp), ret, d.iPort,
        a.dst.ip, a.dst.port);
  return ret;
}

namespace {

int add_loopback(int port, int leg, int rtcp, uint32_t ssrc) {
  RelayLeg& r = g_tblDspInfo[port].astLeg[RelayRec(rtcp, leg)];
  netc::RelayEntry e{};
  int ret = add_network_side(port, leg, rtcp, ssrc, true, &e);
  if (e.kind == 0) return ret;  // stopped before the entry
  r.dwLoopback = 1;
  r.dwLoopbackIp = r.dwRemoteIp;
  r.wLoopbackPort = r.wRemotePort;
  GWLOG(1, "[VP] va_relayAddRemote_loopback : fd=%d, %s, ret=%d, (%d):%08x-%d -> %08x-%d\r\n", e.sock,
        stream_name(rtcp), ret, r.wLocalPort, e.src.ip, e.src.port, e.dst.ip, e.dst.port);
  return ret;
}

}  // namespace

int va_updateRelay(int port, uint32_t addr, uint16_t udp_port, const uint8_t* mac, int index, int direction,
                   int add, uint32_t ssrc) {
  DspInfo* d = va_getDspInfo(port);
  if (!d || !valid_leg(port, index, direction)) return 0;
  if (d->iDspId == -1) va_assignDspId(port, d);
  const int leg = index - 1;
  const bool mc = va_isMcPort(port);
  RelayLeg& rtp = d->astLeg[RelayRec(0, leg)];
  RelayLeg& rtcp = d->astLeg[RelayRec(1, leg)];
  // A console loopback of the leg ends with any change of the leg.
  delete_loopback(port, leg, 0);
  if (!mc) delete_loopback(port, leg, 1);

  if (!add) {
    if (direction == RELAY_DIR_RX) {
      delete_rx(port, leg, mc);
    } else {
      delete_tx(port, leg, mc);
      rtp.dwRemoteMacKnown = rtcp.dwRemoteMacKnown = 0;
    }
    rtp.dwDirBits &= ~static_cast<uint32_t>(direction);
    return 0;
  }

  if (direction == RELAY_DIR_RX) {
    if (rtp.dwDirBits & RELAY_DIR_RX) delete_rx(port, leg, mc);
    fill_local(port, leg);
  } else {
    if (rtp.dwDirBits & RELAY_DIR_TX) delete_tx(port, leg, mc);
    fill_local(port, leg);
    fill_remote(port, leg, addr, udp_port, mac);
  }
  rtp.oTos = rtcp.oTos = static_cast<uint8_t>(DscpLoad() * 4);
  rtp.dwDirBits |= static_cast<uint32_t>(direction);

  if (direction == RELAY_DIR_RX) {
    va_relayAddRemote(port, leg, 0, ssrc);
    if (!mc) va_relayAddRemote(port, leg, 1, ssrc);
  } else {
    va_relayAddDsp(port, leg, 0);
    if (!mc) va_relayAddDsp(port, leg, 1);
  }
  return 0;
}

int va_updateRelay_loopback(int port, uint32_t addr, uint16_t udp_port, const uint8_t* mac, int index,
                            int direction, int, uint32_t ssrc) {
  DspInfo* d = va_getDspInfo(port);
  if (!d || !valid_leg(port, index, direction)) return 0;
  if (d->iDspId == -1) va_assignDspId(port, d);
  const int leg = index - 1;
  const bool mc = va_isMcPort(port);
  delete_loopback(port, leg, 0);
  if (!mc) delete_loopback(port, leg, 1);
  delete_rx(port, leg, mc);
  delete_tx(port, leg, mc);
  RelayLeg& rtp = d->astLeg[RelayRec(0, leg)];
  RelayLeg& rtcp = d->astLeg[RelayRec(1, leg)];
  rtp.dwRemoteMacKnown = rtcp.dwRemoteMacKnown = 0;
  fill_local(port, leg);
  fill_remote(port, leg, addr, udp_port, mac);
  rtp.oTos = rtcp.oTos = static_cast<uint8_t>(DscpLoad() * 4);
  rtp.dwDirBits |= static_cast<uint32_t>(direction);
  add_loopback(port, leg, 0, ssrc);
  if (!mc) add_loopback(port, leg, 1, ssrc);
  return 0;
}

int va_updateRealyClearSSRC(int port, int index) {
  DspInfo* d = va_getDspInfo(port);
  if (!d || index < 1 || index > 2) return 0;
  int s = d->astLeg[RelayRec(0, index - 1)].iSock;
  netc::RelayModeGetArg g{};
  g.sock = s;
  relay_ioctl(netc::IOCTL_GET_RELAY, &g);
  GWLOG(6, "......  IOCTL_GET_RELAY : get.mode = %08x\n", g.mode);
  netc::RelayModeSetArg m{s, g.mode & ~netc::kModeSsrcCheck};
  relay_ioctl(netc::IOCTL_SET_RELAY, &m);
  GWLOG(6, "......  IOCTL_SET_RELAY : set.mode = %08x\n", m.mode);
  return 0;
}

int freeRelayAll() {
  netc::RelayFreeAllArg a{};
  return relay_ioctl(netc::IOCTL_FREE_RELAY_ALL, &a);
}

int freeCryptAll() {
  int ret = 0;
  for (uint32_t sel = 0; sel < 2; sel++) {
    netc::CryptFreeArg a{sel, 0};
    if (int e = relay_ioctl(netc::IOCTL_FREE_CRYPT_ALL, &a)) ret = e;
  }
  return ret;
}

int va_virtualCID(int port) { return port >= 0 && port < g_cMaxChannel ? port + g_cMaxChannel : -1; }

void va_ReleasePortRelay(int port) {
  if (port < 0 || port >= 32) return;
  for (int index = 1; index <= 2; index++) {
    uint8_t bits = g_oConnectedRxTx[port][index - 1];
    for (int dir = RELAY_DIR_RX; dir <= RELAY_DIR_TX; dir++) {
      if (!(bits & dir)) continue;
      va_updateRelay(port, 0, 0, nullptr, index, dir, 0, kRelayNoSsrc);
      va_SetupIpsec(port, index - 1, dir, 0, 0, 0, 0, nullptr, 0);
    }
  }
  csp_freeRelay_MC(port);
}
