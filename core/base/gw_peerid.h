// The peer's identity: the main loop's globals (g_szHUBPIpAddr,
// g_dwHUBPIpAddr, g_szHUBPMacAddr, g_oHUBPMacAddr), their setters, and the
// one snapshot of them that every other thread reads: the protocol threads
// through GetHubm_MacSearch, senders on other threads through MakeAddInfo_M
// and the event and report senders.
//
// Only the main loop writes the globals. A handler that changes them
// publishes once when it is done, so a reader sees the old identity or the
// new one, never an address with another peer's MAC.
#pragma once

#include <cstdint>

extern char g_szHUBPIpAddr[20];
extern uint32_t g_dwHUBPIpAddr;    // network order
extern char g_szHUBPMacAddr[20];   // 12 hex digits, empty while none is known
extern uint8_t g_oHUBPMacAddr[7];

struct PeerIdentity {
  char ip[20] = "";        // dotted text; "" when none
  uint32_t ip_net = 0;     // network order
  bool ip_valid = false;   // the text is an IPv4 address
  char mac_text[13] = "";  // 12 lower-case hex digits; "" when none
  uint8_t mac[6] = {};
};

// Main loop: the peer's address from a network-order word (the text
// follows it) or from its dotted text (the word is 0 when the text is no
// address); the MAC from 12 hex digits ("" for none). Not yet published.
void PeerSetAddress(uint32_t net);
void PeerSetAddressText(const char* text);
void PeerSetMac(const char* hex);
// Main loop: publishes the globals as they stand.
void PeerIdentityPublish();
// Any thread: the identity last published.
PeerIdentity PeerIdentityGet();
