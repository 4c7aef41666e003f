// The peer's identity: setters of the main loop's globals and the snapshot
// the other threads read.
#include "core/base/gw_peerid.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "core/base/gw_misc.h"

char g_szHUBPIpAddr[20];
uint32_t g_dwHUBPIpAddr;
char g_szHUBPMacAddr[20];
uint8_t g_oHUBPMacAddr[7];

namespace {
// A leaf lock: nothing else is taken while it is held.
std::mutex g_mtxPeerId;
PeerIdentity g_stPeerId;
}  // namespace

void PeerSetAddress(uint32_t net) {
  text::put(g_szHUBPIpAddr, text::ipv4_net(net));
  g_dwHUBPIpAddr = net;
}

void PeerSetAddressText(const char* t) {
  std::snprintf(g_szHUBPIpAddr, sizeof g_szHUBPIpAddr, "%s", t ? t : "");
  g_dwHUBPIpAddr = text::ipv4_net_of(g_szHUBPIpAddr);
}

void PeerSetMac(const char* hex) {
  std::snprintf(g_szHUBPMacAddr, sizeof g_szHUBPMacAddr, "%s", hex ? hex : "");
  if (g_szHUBPMacAddr[0])
    MacStrtoHex(g_oHUBPMacAddr, g_szHUBPMacAddr);
  else
    std::memset(g_oHUBPMacAddr, 0, sizeof g_oHUBPMacAddr);
}

void PeerIdentityPublish() {
  PeerIdentity p;
  std::snprintf(p.ip, sizeof p.ip, "%s", g_szHUBPIpAddr);
  p.ip_valid = text::parse_ipv4(p.ip, &p.ip_net);
  std::snprintf(p.mac_text, sizeof p.mac_text, "%.12s", g_szHUBPMacAddr);
  std::memcpy(p.mac, g_oHUBPMacAddr, sizeof p.mac);
  std::lock_guard<std::mutex> lk(g_mtxPeerId);
  g_stPeerId = p;
}

PeerIdentity PeerIdentityGet() {
  std::lock_guard<std::mutex> lk(g_mtxPeerId);
  return g_stPeerId;
}
