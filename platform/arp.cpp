// ARP engine: own ARP requests, the default-gateway cache, kernel ARP-table writes.
#include "platform/arp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/bytes.h"
#include "board/bsp.h"
#include "platform/fd.h"
#include "platform/netif.h"
#include "platform/netraw.h"

// Resolves IPv4 addresses to MACs by sending ARP requests on raw packet sockets, and also edits
// the kernel ARP table and remembers default gateways. The lookups share one engine, created on
// first use, whose lock guards the frame buffer and one lazily opened device per interface. A
// lookup builds its request in that buffer, sends it and, if asked to wait, reads replies into the
// same buffer until one matches or time runs out. The kernel-table calls use a socket of their own
// each time, and the gateway cache is separate from both.
XArpEngine* g_tblArpSend = nullptr;

namespace xarp {
// Starts zeroed, and flags 0 means that neither address nor MAC is known; addr and mac count only
// when their flag bit is set.
GatewayCacheEntry _gateway[4];
}
using xarp::_gateway;

namespace {

constexpr uint16_t kEthArp = 0x0806;
constexpr uint16_t kEthIp = 0x0800;
constexpr uint8_t kCacheMac = 0x1, kCacheAddr = 0x2;
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Returns null on any failure, with the socket closed. The caller owns the result. Interface
// index, MAC and address are read once here, and lookup uses these copies from then on.
XArpDevice* make_device(int interface) {
  int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEthArp));
  if (s < 0) return nullptr;
  auto* d = new XArpDevice{};
  d->sock = s;
  if (xxx_readif(s, xxx_ifname(interface), &d->ifindex, d->mac, &d->addr, nullptr) != 0) {
    xarp_freeDevice(d);
    return nullptr;
  }
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(kEthArp);
  ll.sll_ifindex = static_cast<int>(d->ifindex);
  // Binding limits the socket to ARP frames of this one interface. Non-blocking mode lets lookup
  // drain the queue and then sleep in poll() with a time limit.
  if (::bind(s, reinterpret_cast<sockaddr*>(&ll), sizeof ll) < 0 ||
      ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK) < 0) {
    xarp_freeDevice(d);
    return nullptr;
  }
  return d;
}

// A reply to our request for target (network byte order)?
bool matches(const XArpDevice* d, const uint8_t* f, ssize_t n, uint32_t target, int flags) {
  // An ARP body for Ethernet and IPv4 is 28 bytes: 8 fixed, then two pairs of MAC (6) and address
  // (4).
  if (n < kEthHdr + 28) return false;
  bytes::Reader r(f, static_cast<size_t>(n));
  r.skip(6);
  const uint8_t* ethsrc = r.here();
  r.skip(6);
  if (r.be16() != kEthArp) return false;
  uint16_t htype = r.be16();
  r.skip(2);
  uint8_t hlen = r.u8(), plen = r.u8();
  uint16_t op = r.be16();
  if (op != 2 || htype != 1 || hlen != 6 || plen != 4) return false;
  const uint8_t* sha = r.here();
  r.skip(6);
  // be32 yields host order; htonl turns it back so that it compares with target and d->addr, both
  // in network order.
  uint32_t spa = htonl(r.be32());
  r.skip(6);
  uint32_t tpa = htonl(r.be32());
  if (!r.ok() || spa != target) return false;
  bool same_mac = std::memcmp(sha, ethsrc, 6) == 0;
  // A reply from our own address means that another host claims it, as an ARP_OWNADDR probe looks
  // for. It must carry the Ethernet source as its sender MAC, with or without ARP_STRICT.
  if (spa == d->addr) return same_mac;
  return tpa == d->addr && (!(flags & ARP_STRICT) || same_mac);
}

// Returns 0 on success, -1 without a known flag, -2 when waiting without mac, -3 without an
// engine, -4 for a bad interface, -5 without a device, -6 for a null target or failed send, and -7
// on time-out.
int lookup(int interface, const sockaddr_in* target, uint8_t* mac, int flags, int timeout_ms,
           const sockaddr_in* source) {
  if (!(flags & (ARP_SEND | ARP_WAIT | ARP_STRICT | ARP_OWNADDR))) return -1;
  const bool wait = flags & (ARP_WAIT | ARP_STRICT);
  if (wait && !mac) return -2;
  {
    static std::mutex create;
    std::lock_guard<std::mutex> g(create);
    if (!g_tblArpSend) g_tblArpSend = new (std::nothrow) XArpEngine;
    if (!g_tblArpSend) return -3;
  }
  XArpEngine* e = g_tblArpSend;
  // Held through the whole wait, because buffer and sockets are shared. A lookup on the other
  // interface can therefore block for this one's full time-out.
  std::lock_guard<std::recursive_mutex> g(e->lock);
  if (interface != 0 && interface != 1) return -4;
  // A failed creation leaves the slot null, so the next call tries again.
  if (!e->dev[interface]) e->dev[interface] = make_device(interface);
  XArpDevice* d = e->dev[interface];
  if (!d) return -5;
  if (!target) return -6;
  const uint32_t tip = target->sin_addr.s_addr;
  // The own address is answered from the device without sending; ARP_OWNADDR skips this so the
  // request really goes out.
  if (wait && !(flags & ARP_OWNADDR) && tip == d->addr) {
    std::memcpy(mac, d->mac, 6);
    return 0;
  }

  uint32_t spa = source ? source->sin_addr.s_addr : d->addr;
  bytes::Writer w(e->buf, kArpFrame);
  w.put(kBroadcast, 6).put(d->mac, 6).be16(kEthArp);
  w.be16(1).be16(kEthIp).u8(6).u8(4).be16(1);
  w.put(d->mac, 6).be32(ntohl(spa)).put(kBroadcast, 6).be32(ntohl(tip));
  // Header and ARP body take 14 + 28 = 42 bytes; the other 18 are zeroed, as the buffer may still
  // hold an earlier reply.
  w.fill(0, w.left());
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(kEthIp);
  ll.sll_ifindex = static_cast<int>(d->ifindex);
  if (::sendto(d->sock, e->buf, kArpFrame, 0, reinterpret_cast<sockaddr*>(&ll), sizeof ll) <= 0) return -6;
  if (!wait) return 0;

  // Wait for the reply; the socket is read without blocking and poll()
  // sleeps until a frame arrives or the time-out ends.
  const uint64_t start = bsp::mono_ns();
  const uint64_t limit = static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 1) * 1000000u;
  for (;;) {
    ssize_t n;
    while ((n = ::recv(d->sock, e->buf, 256, 0)) > 0) {
      if (matches(d, e->buf, n, tip, flags)) {
        // Offset 22 is the sender MAC: 14 bytes of Ethernet header plus the 8 fixed ARP bytes.
        std::memcpy(mac, e->buf + 22, 6);
        return 0;
      }
    }
    uint64_t spent = bsp::mono_ns() - start;
    if (spent >= limit) return -7;
    pollfd p{d->sock, POLLIN, 0};
    // Rounded up, so 1,500,000 ns left gives 2 ms. Rounding down would turn the last fraction into
    // 0 and make the loop spin.
    int ms = static_cast<int>((limit - spent + 999999) / 1000000);
    ::poll(&p, 1, ms);
  }
}

// The standard ARP request record for the kernel table.
void arp_record(arpreq* r, int interface, uint32_t addr) {
  std::memset(r, 0, sizeof *r);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(addr);
  std::memcpy(&r->arp_pa, &sin, sizeof sin);
  std::snprintf(r->arp_dev, sizeof r->arp_dev, "%s", xxx_ifname(interface));
}

// A packet socket for one request.
UniqueFd req_socket() { return UniqueFd::socket(AF_PACKET, SOCK_DGRAM); }

}  // namespace

int gethwaddress(int interface, const sockaddr_in* target, uint8_t* mac, int flags, int timeout_ms) {
  return lookup(interface, target, mac, flags, timeout_ms, nullptr);
}

int gethwaddressbysrc(int interface, const sockaddr_in* target, uint8_t* mac, int flags, int timeout_ms,
                      const sockaddr_in* source) {
  return lookup(interface, target, mac, flags, timeout_ms, source);
}

// Accepts null and a half-built device, which is how make_device cleans up after a failure.
void xarp_freeDevice(XArpDevice* dev) {
  if (!dev) return;
  if (dev->sock >= 0) ::close(dev->sock);
  delete dev;
}

int setarpentry(int interface, uint32_t addr, const uint8_t* mac, int permanent) {
  if (interface != 0 && interface != 1) return -1000;
  if (!mac) return -1001;
  UniqueFd s = req_socket();
  if (!s.ok()) return -1002;
  arpreq r;
  arp_record(&r, interface, addr);
  r.arp_ha.sa_family = ARPHRD_ETHER;
  std::memcpy(r.arp_ha.sa_data, mac, 6);
  r.arp_flags = permanent ? (ATF_COM | ATF_PERM) : ATF_COM;
  // Kernel errors come back as -errno, while this function's own checks use -1000 and below, so
  // the two ranges stay apart.
  return bsp::sock_ioctl(s.get(), SIOCSARP, &r) < 0 ? -errno : 0;
}

int getarpentry(int interface, uint32_t addr, uint8_t* mac) {
  if (interface != 0 && interface != 1) return -1;
  if (!mac) return -2;
  UniqueFd s = req_socket();
  if (!s.ok()) return -3;
  arpreq r;
  arp_record(&r, interface, addr);
  if (bsp::sock_ioctl(s.get(), SIOCGARP, &r) < 0) return -4;
  std::memcpy(mac, r.arp_ha.sa_data, 6);
  return 0;
}

int delarpentry(int interface, uint32_t addr) {
  if (interface != 0 && interface != 1) return -1000;
  UniqueFd s = req_socket();
  if (!s.ok()) return -1001;
  arpreq r;
  arp_record(&r, interface, addr);
  return bsp::sock_ioctl(s.get(), SIOCDARP, &r) < 0 ? -errno : 0;
}

uint32_t gw_getip(int index) {
  if (index < 0 || index >= 3) return 0;
  GatewayCacheEntry& c = _gateway[index];
  // A cached address wins, also one stored by gw_sethwaddr, and the routing table is not read
  // again. A failed search is not cached, so the next call repeats it.
  if (c.flags & kCacheAddr) return c.addr;
  const char* want = xxx_ifname(index);
  int count = get_route(-1, nullptr);
  for (int i = 0; i < count; i++) {
    char dev[16] = {};
    rtentry rt{};
    rt.rt_dev = dev;
    if (get_route(i, &rt) != i) break;
    sockaddr_in dst, mask, gw;
    std::memcpy(&dst, &rt.rt_dst, sizeof dst);
    std::memcpy(&mask, &rt.rt_genmask, sizeof mask);
    std::memcpy(&gw, &rt.rt_gateway, sizeof gw);
    // A default route has destination and mask 0. One without a gateway address is passed over.
    if (std::strcmp(dev, want) == 0 && dst.sin_addr.s_addr == 0 && mask.sin_addr.s_addr == 0 &&
        gw.sin_addr.s_addr != 0) {
      c.addr = ntohl(gw.sin_addr.s_addr);
      c.flags |= kCacheAddr;
      return c.addr;
    }
  }
  return 0;
}

void gw_sethwaddr(int index, uint32_t addr, const uint8_t* mac) {
  if (index < 0 || index > 3) return;
  GatewayCacheEntry& c = _gateway[index];
  c.addr = addr;
  c.flags |= kCacheAddr;
  // The first MAC stays: later calls replace the address but not the MAC.
  if (mac && !(c.flags & kCacheMac)) {
    std::memcpy(c.mac, mac, 6);
    c.flags |= kCacheMac;
  }
}

int gw_gethwaddr(int index, uint32_t* addr, uint8_t* mac) {
  if (index < 0 || index > 3) return -1;
  const GatewayCacheEntry& c = _gateway[index];
  // Both bits are needed, so an address found by gw_getip alone still gives -1 and leaves the
  // outputs untouched.
  if ((c.flags & (kCacheAddr | kCacheMac)) != (kCacheAddr | kCacheMac)) return -1;
  if (addr) *addr = c.addr;
  if (mac) std::memcpy(mac, c.mac, 6);
  return 0;
}
