// Restart, peer info and MAC changes. A soft restart starts NAT discovery
// again unless it is running, so the next registration carries a mapping
// towards the (possibly new) peer.
#include "core/gw_restart.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/text.h"
#include "base/text.h"
#include "console/console_if.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/gw_polling.h"
#include "core/gw_register.h"
#include "platform/bootenv.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/ie.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/ptmsg.h"
#include "platform/tlv.h"
#include "sigproto/ptkts.h"
#include "voice/voice_if.h"
#include "voice/vp_conf.h"
#include "voice/vp_ports.h"

// Handles the control messages that restart the gateway, move it to another peer, or change the
// own or the peer's MAC. The dispatcher sets the sender first; every handler then checks it before
// acting on the information elements. A restart must name the peer by address or MAC, after which
// the peer data is taken over. It ends either in a reset, with its cause committed to the store
// beforehand, or in a soft restart that goes back to registration. Taking a new peer also changes
// which senders pass the next check.
char g_szCQYMacAddr[13];
// Indexed by region like g_geocqyip: entry n there belongs to the MAC in entry n here. Twelve hex
// digits and the terminator make 13.
char g_geocqymac[8][13];
char g_szLQYMacAddr[13];

namespace {


// An IE-area length as the walker takes it.
size_t area_len(int len) { return len > 0 ? static_cast<size_t>(len) : 0; }

// Stays set until the next IpktsSetSender, as no handler clears it, so it must be set anew before
// each message is handled.
uint32_t g_dwSender;

int ports_in_use() { return g_bDaxl4 ? 4 : g_cMaxChannel; }

// Commits what the handler stored, then resets; the reset log commits too.
[[noreturn]] void reset_with(const char* cause, const char* reason) {
  ConfigSetParam(cfg::DIRECTSEND, cfg::YES);
  ConfigSetParam(cfg::RESETCAUSE, cause);
  // The commit has to come before reset_gw, which does not return.
  ConfigCommit();
  reset_gw(reason);
}

// Stores the globals rather than the arguments, so the store holds the peer in the form the
// setters gave it.
void take_peer(const char* ip, const char* mac) {
  PeerSetAddressText(ip);
  PeerSetMac(mac);
  PeerIdentityPublish();
  ConfigSetParam(cfg::HUBPIPADDRESS, g_szHUBPIpAddr);
  ConfigSetParam(cfg::HUBPMACADDRESS, g_szHUBPMacAddr);
}

// IE 119: the ports whose calls the peer keeps; the others lose their channel.
void keep_calls(const uint8_t* ie, int len) {
  ie::Elem k;
  if (!ie::find(ie, area_len(len), IPS_IE_KIRV_SOFT_RESTART, &k)) {
    // Without the element no call is marked and no channel is closed here; Cmd_Restart then
    // decides on a reset from the channels still open.
    g_ulSoftRestartChan = 0;
    return;
  }
  g_ulSoftRestartChan = 0;
  g_wHUBPPolling = 0;
  // One byte per port position; bytes past the board's ports are ignored.
  int n = k.len < ports_in_use() ? k.len : ports_in_use();
  // With g_bDaxl4 the first byte stands for port 4, otherwise for port 0. Bytes 1, 0, 1 give mask
  // 0x05 on ports 0 to 2, or 0x50 on ports 4 to 6. A port with a zero byte loses its channel if
  // one is open.
  for (int i = 0; i < n; i++) {
    int port = g_bDaxl4 ? i + 4 : i;
    if (k.v[i])
      g_ulSoftRestartChan |= 1u << port;
    else if (g_uiConId[port] >= 0)
      Vmp_Destroy_Channel(port);
  }
  GWLOG(1, "IPS_IE_KIRV_SOFT_RESTART : g_ulSoftRestartChan=%02x\r\n", g_ulSoftRestartChan);
  // Conferences end even when their ports are marked. Rooms and legs count from 1, the participant
  // array from 0.
  for (int room = 1; room <= kConfRooms; room++) {
    if (!g_stConfRoom[room].dwKey) continue;
    for (int leg = 1; leg <= 2; leg++)
      if (g_stConfRoom[room].adwPartId[leg - 1]) Vmp_Destroy_Conference(room, leg);
    // The key is read again because the room may have been released along with its legs.
    if (g_stConfRoom[room].dwKey) Destroy_Conf_Room(room);
  }
}

// New own address or router in local static direct mode: stored for the
// next start (the globals keep their values, a reset follows).
bool address_check(const uint8_t* ie, int len) {
  // Returns true when something was stored that needs a reset to take effect; in other address
  // modes the elements are left alone.
  if (!local_static_direct()) return false;
  bool changed = false;
  ie::Elem r;
  char t[20];
  if (ie::find(ie, area_len(len), IPS_IE_IP_ADDR, &r) && r.len >= 4) {
    uint32_t a;
    std::memcpy(&a, r.v, 4);
    // Zero is not taken as an own address, and an unchanged one must not cause a reset. Both sides
    // are in network order, as copied from the element.
    if (a != 0 && a != g_dwLocalIpAddr) {
      text::put(t, text::ipv4(r.v));
      ConfigSetParam(cfg::IF0IPADDRESS, t);
      setbootenv("ipaddr", t);
      changed = true;
    }
  }
  if (ie::find(ie, area_len(len), IPS_IE_DEV_ROUTER_IP_ADDR, &r) && r.len >= 4) {
    uint32_t a;
    std::memcpy(&a, r.v, 4);
    if (a != g_dwRouterIpAddr) {
      text::put(t, text::ipv4(r.v));
      ConfigSetParam(cfg::IF0IPGATEWAY, t);
      setbootenv("gatewayip", t);
      changed = true;
    }
  }
  return changed;
}

// A connection id of 0 is a valid channel; a negative one means none.
bool channel_open() {
  for (int p = 0; p < g_cMaxChannel && p < kMaxPorts; p++)
    if (g_uiConId[p] >= 0) return true;
  return false;
}

// The peer global is in network order and the call takes host order, hence ntohl. Call it after
// the peer has been taken over, so that discovery runs towards the new one.
void start_nat_discovery() {
  if (ptPktCmnCheckSTUNEnabled() && ptPktCmnGetSTUNProcState() != PT_STUN_RUNNING)
    ptPktCmnStartSTUNProc(0, ntohl(g_dwHUBPIpAddr), kIpktsPeerPort);
}

// Clears the registered state and sets RetrySec to 1, so registration starts on the next tick. The
// peer and the kept calls must be settled before this.
void soft_restart(const char* text) {
  g_oStartPoint = 1;
  g_bUniCast = 1;
  g_iRetryCnt = 0;
  RetrySec = 1;
  g_bSetCallID = 0;
  g_bSetCadence = 0;
  gw_log(text);
  std::memset(g_oTempHUBPMacAddr, 0, sizeof g_oTempHUBPMacAddr);
  start_nat_discovery();
}

// Message 30's soft restart: back to registration with start point 2 after
// a delay spread by the own MAC.
void peer_wide_soft_restart(const char* text) {
  CallIdSet(0, 0xFEFEFEFEu);
  g_bUniCast = 1;
  // Gives 100 to 500 in steps of 100: a last MAC byte of 0x25 is 37, 37 % 5 = 2, so 300. Gateways
  // hit by the same message thus do not all register at once.
  RetrySec = (g_oMacAddress[5] % 5) * 100 + 100;
  g_oStartPoint = 2;
  g_iRetryCnt = 0;
  g_bSetCallID = 0;
  g_bSetCadence = 0;
  gw_log(text);
  std::memset(g_oTempHUBPMacAddr, 0, sizeof g_oTempHUBPMacAddr);
  start_nat_discovery();
}

// Only the store and the boot environment change; callers follow with a reset to bring the address
// into use.
void set_default_address() {
  const char* a = g_cDevID == 2 ? "10.10.10.248" : "10.10.10.247";
  ConfigSetParam(cfg::IF0IPADDRESS, a);
  setbootenv("ipaddr", a);
}

// A missing or empty element counts as no match; bytes after the first are ignored.
bool ie_is(const uint8_t* ie, int len, uint8_t id, uint8_t value) {
  ie::Elem r;
  return ie::find(ie, area_len(len), id, &r) && r.len >= 1 && r.v[0] == value;
}

// Call-manager lists of a restart by address.
void take_call_managers(const uint8_t* ie, int len) {
  ie::Elem s;
  if (ie::find_sub(ie, area_len(len), IPS_IE_SUB_IE, IPS_SUB_IE_CQY_SERVER_IP, &s) && s.len >= 4) {
    text::put(g_szCQYIpAddr, text::ipv4(s.v));
    GWLOG(1, "====> IPS_SUB_IE_CQY_SERVER_IP = %s \r\n", g_szCQYIpAddr);
    // Below 36 bytes at most 35 / 4 = 8 addresses fit the eight entries. A longer list is logged
    // and not copied, though its first address has been taken above.
    if (s.len < 36) {
      for (int i = 0; i < s.len / 4; i++) {
        text::put(g_geocqyip[i], text::ipv4(s.v + 4 * i));
        GWLOG(1, "IPS_SUB_IE_CQY_SERVER_IP = %s(CQY #%d)\r", g_geocqyip[i], i);
      }
    } else {
      GWLOG(1, "[ ERR ] IPS_SUB_IE_CQY_SERVER_IP is too big(cqy number = %d)\r", s.len / 4);
    }
  }
  if (ie::find_sub(ie, area_len(len), IPS_IE_SUB_IE, IPS_SUB_IE_LQY_SERVER_IP, &s) && s.len >= 4) text::put(g_szLQYIpAddr, text::ipv4(s.v));
  if (ie::find_sub(ie, area_len(len), IPS_IE_SUB_IE, IPS_SUB_IE_CQY_SERVER_MAC_ADDR, &s) && s.len >= 6) {
    text::put(g_szCQYMacAddr, text::mac_hex(s.v));
    // The same limit of eight, counted in MACs of 6 bytes; a remainder too short for a whole MAC
    // is dropped by the division.
    if (s.len / 6 <= 8) {
      for (int i = 0; i < s.len / 6; i++) {
        text::put(g_geocqymac[i], text::mac_hex(s.v + 6 * i));
        GWLOG(1, "IPS_SUB_IE_CQY_SERVER_MAC_ADDR = %s(CQY #%d)\r", g_geocqymac[i], i);
      }
    } else {
      GWLOG(1, "[ ERR ] IPS_SUB_IE_CQY_SERVER_MAC_ADDR is too big(cqy number = %d)\r", s.len / 6);
    }
  }
  if (ie::find_sub(ie, area_len(len), IPS_IE_SUB_IE, IPS_SUB_IE_LQY_SERVER_MAC_ADDR, &s) && s.len >= 6) text::put(g_szLQYMacAddr, text::mac_hex(s.v));
}

}  // namespace

void IpktsSetSender(uint32_t host_addr) { g_dwSender = host_addr; }

// Returns 0 for a short or unreadable message or one without an IPv4 address, which
// IpktsSenderTrusted then refuses as unknown.
uint32_t IpktsSenderOf(const uint8_t* qmsg, int n) {
  const uint8_t* list = nullptr;
  uint16_t llen = 0;
  if (!qmsg || n < 16 || ptMsgQGetParamType3(qmsg, nullptr, &list, &llen, nullptr, nullptr) != 0) return 0;
  const uint8_t* a = tlv::sized(list, llen, PT_ADDR_INFO_IPV4, 4);
  if (!a) return 0;
  uint32_t host;
  // The queue message carries the address in host order already, so it is copied without a swap.
  std::memcpy(&host, a, 4);
  return host;
}

int IpktsSenderTrusted() {
  // The peer and the converted texts are in network order, so the sender is brought to that once.
  uint32_t net = htonl(g_dwSender);
  if (g_dwSender != 0) {
    if (g_dwHUBPIpAddr != 0 && net == g_dwHUBPIpAddr) return 1;
    // Entries not yet filled are skipped, here and below, instead of being converted and compared.
    if (g_szCQYIpAddr[0] && net == text::ipv4_net_of(g_szCQYIpAddr)) return 1;
    if (g_szLQYIpAddr[0] && net == text::ipv4_net_of(g_szLQYIpAddr)) return 1;
    for (auto& cm : g_geocqyip)
      if (cm[0] && net == text::ipv4_net_of(cm)) return 1;
  }
  GWLOG(6, "control message from %s refused (peer %s)\r\n", text::ipv4_net(net).s, g_szHUBPIpAddr);
  return 0;
}

void Parse_HUBP_Info_Set(int, const uint8_t* ie, int len) {
  if (IpktsSenderTrusted()) take_peer_info(ie, len);
}

// Makes no sender check of its own: after a hand-over in Cmd_Restart the sender may no longer be
// the peer, and a second check would drop the rest of the message.
void take_peer_info(const uint8_t* ie, int len) {
  for (const ie::Elem& e : ie::Walk(ie, area_len(len))) {
    switch (e.id) {
      case IPS_IE_HUBP_MAC_ADDR:
        if (const uint8_t* v = e.value(6)) {
          char t[13];
          text::put(t, text::mac_hex(v));
          // Written only when it differs, which spares the store a write for every repeated
          // message.
          if (std::strcmp(t, g_szHUBPMacAddr) != 0) {
            PeerSetMac(t);
            ConfigSetParam(cfg::HUBPMACADDRESS, g_szHUBPMacAddr);
          }
        }
        break;
      case IPS_IE_HUBP_IP_ADDR:
        if (const uint8_t* v = e.value(4)) {
          uint32_t a;
          std::memcpy(&a, v, 4);
          // Must be worked out before PeerSetAddress, which replaces the value compared against.
          bool changed = a != g_dwHUBPIpAddr;
          PeerSetAddress(a);
          if (changed) {
            ConfigSetParam(cfg::HUBPIPADDRESS, g_szHUBPIpAddr);
            // The full mask makes this a route to the single peer host.
            if (!g_bRemoteMode && g_blUseDirectSend && a != 0) route(0, ntohl(a), 0xFFFFFFFFu);
          }
        }
        break;
      case IPS_IE_HUBP_NET_MASK:
        if (const uint8_t* v = e.value(4)) std::memcpy(&g_dwHUBPNetMaskAddr, v, 4);
        break;
      default:
        break;
    }
  }
  // Done once after the walk, so address and MAC from one message go out together, whatever their
  // order in it.
  PeerIdentityPublish();
}

void Cmd_Restart(int, const uint8_t* ie, int len) {
  if (!IpktsSenderTrusted()) return;
  if (IpktsOtherGateway(ie, len)) return;
  ie::Elem r;

  // Identification 2 means the message names the peer by address; any other value, or none, leads
  // to the MAC check further down.
  if (ie_is(ie, len, IPS_IE_IDENTIFICATION, 2)) {
    if (!ie::find(ie, area_len(len), IPS_IE_HUBP_IP_ADDR, &r) || r.len < 4) return;
    char restart_addr[20];
    text::put(restart_addr, text::ipv4(r.v));
    // Comes before the hand-over, which looks for the restart address in the list just received.
    take_call_managers(ie, len);
    ie::Elem reason;
    if (ie::find_sub(ie, area_len(len), IPS_IE_SUB_IE, IPS_SUB_IE_RESET_REASON, &reason) && reason.len >= 1) {
      // Reason 1 moves to the region whose call manager has the restart address: if it is the
      // fourth in the list, region 3 gives both address and MAC. Reason 2 moves to the LQY pair.
      if (reason.v[0] == 1) {
        for (int region = 0; region < 8; region++) {
          if (std::strcmp(g_geocqyip[region], restart_addr) != 0) continue;
          take_peer(g_geocqyip[region], g_geocqymac[region]);
          GWLOG(1, "IPS_SUB_IE_RESET_REASON from %s = %s(region:%d)\r", "CQY", g_szHUBPIpAddr, region);
          break;
        }
      } else if (reason.v[0] == 2) {
        take_peer(g_szLQYIpAddr, g_szLQYMacAddr);
      }
    }
    // Compared after the hand-over, so a new peer matches here; an address that is neither the
    // peer nor LQY ends the message before calls are touched.
    if (std::strcmp(restart_addr, g_szHUBPIpAddr) != 0 && std::strcmp(restart_addr, g_szLQYIpAddr) != 0)
      return;
    keep_calls(ie, len);
    take_peer_info(ie, len);
    if (address_check(ie, len)) reset_with(cfg::RESETCAUSE_PEER_RESTART, "Cmd_Restart ip changed");
    // Needs the mask from keep_calls. A registered gateway with an open channel and no call to
    // keep resets fully; otherwise a soft restart is enough.
    if (g_ulSoftRestartChan == 0 && g_bSetCadence && channel_open()) {
      // Unlike reset_with this leaves DIRECTSEND as stored.
      ConfigSetParam(cfg::RESETCAUSE, cfg::RESETCAUSE_PEER_RESTART);
      ConfigCommit();
      reset_gw("Cmd_Restart ip changed 2");
    }
    soft_restart("Cmd_Restart : soft restart(ip)");
    return;
  }

  if (!ie::find(ie, area_len(len), IPS_IE_HUBP_MAC_ADDR, &r) || r.len < 6) return;
  char mac[13];
  text::put(mac, text::mac_hex(r.v));
  // By MAC there is no hand-over: the message must name the present peer.
  if (std::strcmp(mac, g_szHUBPMacAddr) != 0) return;
  keep_calls(ie, len);
  take_peer_info(ie, len);
  if (address_check(ie, len)) reset_with(cfg::RESETCAUSE_PEER_RESTART, "ip chagned 3");
  if (g_ulSoftRestartChan == 0 && g_bSetCadence && channel_open()) {
    ConfigSetParam(cfg::RESETCAUSE, cfg::RESETCAUSE_PEER_RESTART);
    ConfigCommit();
    reset_gw("ip changed 5");
  }
  soft_restart("Cmd_Restart : soft restart(mac)");
}

void HUBP_Restart(int, const uint8_t* ie, int len) {
  if (!IpktsSenderTrusted()) return;
  ie::Elem r;
  // The range includes both ends: last byte 0x25 takes part in 0x20 to 0x30 but not in 0x10 to
  // 0x20. Without the element every gateway takes part.
  if (ie::find(ie, area_len(len), IPS_IE_EVEN_RESTART, &r)) {
    if (r.len < 2 || g_oMacAddress[5] < r.v[0] || g_oMacAddress[5] > r.v[1]) return;
  }

  if (ie_is(ie, len, IPS_IE_IDENTIFICATION, 2)) {
    if (!ie::find(ie, area_len(len), IPS_IE_HUBP_IP_ADDR, &r) || r.len < 4) return;
    char addr[20];
    text::put(addr, text::ipv4(r.v));
    // A gateway that has no peer address yet accepts the one named.
    if (g_szHUBPIpAddr[0] && std::strcmp(addr, g_szHUBPIpAddr) != 0) return;
    take_peer_info(ie, len);
    // Collects both changes, so that default address and router are stored before the one reset.
    bool changed = false;
    if (local_static_direct()) {
      if (ie_is(ie, len, IPS_IE_CHANGE_IP_TO_DEFAULT, 1)) {
        set_default_address();
        changed = true;
      }
      ie::Elem g;
      if (ie::find(ie, area_len(len), IPS_IE_DEV_ROUTER_IP_ADDR, &g) && g.len >= 4) {
        uint32_t a;
        std::memcpy(&a, g.v, 4);
        if (a != g_dwRouterIpAddr) {
          char t[20];
          text::put(t, text::ipv4(g.v));
          ConfigSetParam(cfg::IF0IPGATEWAY, t);
          setbootenv("gatewayip", t);
          changed = true;
        }
      }
    }
    if (changed) reset_with(cfg::RESETCAUSE_PEER_WIDE_RESTART, "hubm restart ip");
    peer_wide_soft_restart("hubm restart ip : soft restart");
    return;
  }

  if (!ie::find(ie, area_len(len), IPS_IE_HUBP_MAC_ADDR, &r) || r.len < 6) return;
  char mac[13];
  text::put(mac, text::mac_hex(r.v));
  if (std::strlen(g_szHUBPMacAddr) >= 2 && std::strcmp(mac, g_szHUBPMacAddr) != 0) return;
  // Decided before the reset count is looked at, so a change to the default address works without
  // one.
  if (local_static_direct() && ie_is(ie, len, IPS_IE_CHANGE_IP_TO_DEFAULT, 1)) {
    set_default_address();
    reset_with(cfg::RESETCAUSE_PEER_WIDE_RESTART, "hubm restart mac");
  }
  if (!ie::find(ie, area_len(len), IPS_IE_MULTICAST_RESET_CNT, &r) || r.len < 2) return;
  char count[5];
  std::snprintf(count, sizeof count, "%02x%02x", r.v[0], r.v[1]);
  char stored[cfg::kBufShort];
  if (ConfigGetParam(cfg::RESETCOUNT, stored, sizeof stored) != CONFIG_OK) return;
  // A repeated count is ignored while the gateway has its call id or cadence; one that has lost
  // both restarts on the same count again.
  if ((g_bSetCallID || g_bSetCadence) && std::strcmp(count, stored) == 0) return;
  take_peer_info(ie, len);
  std::memcpy(g_oResetCnt, count, sizeof count);
  ConfigSetParam(cfg::RESETCOUNT, count);
  // Committed before the restart, so a repeat of the message is still recognised after a later
  // reboot.
  ConfigCommit();
  peer_wide_soft_restart("hubm restart mac : soft restart");
  GWLOG(6, "HUBP_Restart[1e] >>> MAC\r\n");
}

void Mac_Change(const uint8_t* ie, int len) {
  if (!IpktsSenderTrusted()) return;
  ie::Elem r;
  if (!ie::find(ie, area_len(len), IPS_IE_MAC_ADDR, &r) || r.len != 6) return;
  char t[20];
  text::put(t, text::mac(r.v));
  // Compared as text, hence both cases of the all-ones address. Neither all zeros nor all ones may
  // become the own MAC.
  if (!std::strcmp(t, "00:00:00:00:00:00") || !std::strcmp(t, "FF:FF:FF:FF:FF:FF") ||
      !std::strcmp(t, "ff:ff:ff:ff:ff:ff"))
    return;
  // Forced pulses stand before and after the writes, whatever the tick.
  WatchdogPulse(1);
  SetLocalMacAddress(r.v);
  ConfigSetParam(cfg::IF0MAC, t);
  ConfigCommit();
  WatchdogPulse(1);
  mt_printf(" call reset_gw 9 !!!\n");
  reset_gw("Mac_Change");
}

void Set_QYMac_Change(int, const uint8_t* ie, int len) {
  if (!IpktsSenderTrusted()) return;
  ie::Elem r;
  if (!ie::find(ie, area_len(len), IPS_IE_MAC_ADDR, &r) || r.len < 6) return;
  char t[13];
  text::put(t, text::mac_hex(r.v));
  // An unchanged MAC ends here, before the identity is published or the store written. A new one
  // takes effect without a restart.
  if (std::strcmp(t, g_szHUBPMacAddr) == 0) return;
  PeerSetMac(t);
  PeerIdentityPublish();
  ConfigSetParam(cfg::HUBPMACADDRESS, g_szHUBPMacAddr);
  ConfigCommit();
}
