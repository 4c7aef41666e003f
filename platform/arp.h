// ARP engine: hardware-address lookup with the gateway's own ARP requests
// on a packet socket, the cache of each interface's default gateway, and
// the kernel ARP-table operations. Interfaces 0 eth0, 1 wan0 (2 eth1 in
// the gateway cache only).
//
// gethwaddress sends its own 60-byte request on a per-interface packet socket
// bound to 0x0806 and waits (poll, non-blocking reads) for a matching reply
// (flags: wait, strict sender MAC = Ethernet source, own-address probe).
// _gateway (namespace xarp) caches each interface's default gateway, read
// once from the routing table, and its first MAC. Kernel ARP-table writes go
// through bsp::sock_ioctl, so they only change a sandbox namespace.
#pragma once

#include <cstdint>
#include <mutex>
#include <netinet/in.h>

// Lookup flags of gethwaddress.
enum : int {
  ARP_SEND = 0x1,      // send the request only
  ARP_WAIT = 0x2,      // wait for the reply and return the MAC
  ARP_STRICT = 0x4,    // as ARP_WAIT; the sender MAC must equal the Ethernet source
  ARP_OWNADDR = 0x8,   // send even when the target is the own address
};

constexpr int kArpFrame = 60;
constexpr int kArpBuf = 4096;

struct XArpDevice {
  int sock;
  uint32_t ifindex;
  uint32_t addr;  // network byte order; 0 when none at creation
  uint8_t mac[6];
};

struct XArpEngine {
  std::recursive_mutex lock;
  uint8_t buf[kArpBuf];
  XArpDevice* dev[2] = {};
};

extern XArpEngine* g_tblArpSend;

struct GatewayCacheEntry {
  uint32_t addr;   // host byte order
  uint8_t flags;   // bit 0 MAC known, bit 1 address known
  uint8_t mac[6];
};

namespace xarp {
extern GatewayCacheEntry _gateway[4];
}

int gethwaddress(int interface, const sockaddr_in* target, uint8_t* mac, int flags, int timeout_ms);
int gethwaddressbysrc(int interface, const sockaddr_in* target, uint8_t* mac, int flags, int timeout_ms,
                      const sockaddr_in* source);
void xarp_freeDevice(XArpDevice* dev);

// Kernel ARP table (addresses in host byte order).
int setarpentry(int interface, uint32_t addr, const uint8_t* mac, int permanent);
int getarpentry(int interface, uint32_t addr, uint8_t* mac);
int delarpentry(int interface, uint32_t addr);

// Default gateways of the interfaces (index 0-3).
uint32_t gw_getip(int index);
void gw_sethwaddr(int index, uint32_t addr, const uint8_t* mac);
int gw_gethwaddr(int index, uint32_t* addr, uint8_t* mac);
