// Raw Ethernet/IPv4/UDP sender and the header builders and checksums.
#include "platform/netraw.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/text.h"
#include "board/bsp.h"
#include "platform/kpriv.h"

// Sends UDP datagrams as complete Ethernet frames through one packet socket, so the caller chooses
// the destination MAC. sendtomac and sendtoraw first run xxx_initXSend, then take the engine lock,
// fill a SendArgs and hand it to send_datagram. That copies the payload behind room for the
// headers, and the builders prepend UDP, IP and Ethernet in that order, each counting on the
// length left by the one before. The socket, the device records and their IP ids are shared and
// used under the engine lock.
XSendEngine* g_tblXSend = nullptr;
// Asked for each datagram whether the interface has a VLAN tag. A null pointer means that no room
// is reserved.
XSendVlanProbe g_pfnXSendVlanTag = getvlantag;

namespace {

constexpr uint16_t kEthIp = 0x0800;
constexpr uint16_t kIpMoreFragments = 0x2000;
constexpr uint8_t kProtoUdp = 17;
constexpr uint8_t kDefaultTtl = 128;
// 1472 + 8 is 1480, a multiple of 8, which fragment offsets require.
constexpr uint32_t kMaxChunk = kIpMtu - kIpHdr - kUdpHdr;  // 1472 data bytes per frame

// One's-complement sum of big-endian 16-bit words, an odd last byte padded.
uint32_t sum16(uint32_t sum, const uint8_t* p, size_t n) {
  for (; n > 1; p += 2, n -= 2) sum += static_cast<uint32_t>(p[0] << 8 | p[1]);
  if (n) sum += static_cast<uint32_t>(p[0] << 8);
  return sum;
}

// Adds the carries back until the sum fits 16 bits, then inverts it: 0x2DDF0 becomes 0xDDF2 and
// then 0x220D. One pass can carry again, hence the loop.
uint16_t fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The pseudo-header's sum, taken from host-order addresses as 16-bit halves. It is not folded, so
// sum16 can continue from it.
uint32_t pseudo(uint32_t src, uint32_t dst, uint8_t proto, uint32_t len) {
  return (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + proto + (len & 0xFFFF);
}

// The engine's own lock lies inside the object being created, so creation needs a separate one.
// The local static is initialised once even when threads race.
std::mutex& create_lock() {
  static std::mutex m;
  return m;
}

// Returns null when the interface has no index, that is, when it does not exist. An interface
// without an address still gets a record, with address 0.
XSendDevice* make_device(int sock, int interface) {
  uint32_t index = 0, addr = 0;
  uint8_t mac[6] = {};
  if (xxx_readif(sock, xxx_ifname(interface), &index, mac, &addr, nullptr) != 0) return nullptr;
  auto* dev = new XSendDevice{};
  dev->ifindex = index;
  dev->addr = addr;
  dev->ipid = 1;
  std::memcpy(dev->mac, mac, 6);
  // Keyed by the engine's socket, this record supplies the ToS and TTL when a sender has none of
  // its own.
  auto* o = new XSendOpts{nullptr, sock, 0, kDefaultTtl};
  xxx_enqueueOpts(&dev->opts, o);
  return dev;
}

struct SendArgs {
  const uint8_t* data;
  uint32_t len;
  int flags;
  uint32_t src, dst;  // host byte order
  uint16_t sport, dport;
  uint8_t tos, ttl;
  bool checksum;
  const uint8_t* dstmac;
  uint32_t reserve;  // VLAN room: 0, 4 (whole) or 8 (fragmented)
};

// Sends one datagram on the device; engine lock held. Returns the byte
// count of the last frame, -9 whole frame not sent, -10 first fragment
// not sent, -11 later fragment not sent.
int send_datagram(XSendEngine* e, XSendDevice* dev, const SendArgs& a) {
  // One buffer serves all fragments of a datagram: sendto has taken a frame before the next one is
  // built over it.
  uint8_t frame[kFrameMax];
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(kEthIp);
  ll.sll_ifindex = static_cast<int>(dev->ifindex);
  // Once the Ethernet header is in place, cursor is the start of the frame and total its full
  // length. ll selects the interface; the destination MAC is already in the frame.
  auto out = [&](const FrameBuild& fb) {
    return ::sendto(e->sock, fb.cursor, fb.total, a.flags, reinterpret_cast<const sockaddr*>(&ll),
                    sizeof ll);
  };
  sockaddr_in dst{}, src{};
  dst.sin_family = src.sin_family = AF_INET;
  dst.sin_addr.s_addr = htonl(a.dst);
  dst.sin_port = htons(a.dport);
  src.sin_addr.s_addr = htonl(a.src);
  src.sin_port = htons(a.sport);
  // Taken once per datagram, since the receiver joins fragments by their common id.
  uint16_t id = dev->ipid++;
  constexpr uint32_t kData = kEthHdr + kIpHdr + kUdpHdr;  // 42

  // The reserve counts against the MTU, which leaves room for a tag to be added to the frame.
  if (a.len + kIpHdr + kUdpHdr + a.reserve <= static_cast<uint32_t>(kIpMtu)) {
    FrameBuild fb;
    std::memcpy(frame + kData, a.data, a.len);
    xxx_initBuild(&fb, frame, kData, a.len);
    xxx_setupUDP(dev, &fb, &dst, &src, a.checksum);
    xxx_setupIP(dev, &fb, a.dst, a.src, a.ttl, kProtoUdp, a.tos, 0, id);
    xxx_setupETH(dev, &fb, a.dstmac, kEthIp);
    ssize_t n = out(fb);
    // The count includes the headers: 100 data bytes return 142.
    return n > 0 ? static_cast<int>(n) : -9;
  }

  // Fragments: the first carries the UDP header of the whole datagram.
  const uint32_t chunk = kMaxChunk - a.reserve;
  // Example with 3000 bytes and no reserve: parts of 1472, 1472 and 56 bytes at offsets 0, 185 and
  // 369 (in units of 8). The result is the last frame's 14 + 20 + 56 = 90.
  FrameBuild fb;
  std::memcpy(frame + kData, a.data, chunk);
  xxx_initBuild(&fb, frame, kData, chunk);
  xxx_setupUDP(dev, &fb, &dst, &src, 0);
  // xxx_setupUDP wrote the length of this part alone; the header has to carry that of the whole
  // datagram, 3008 in the example.
  xxx_put16(fb.cursor, 4, static_cast<uint16_t>(a.len + kUdpHdr));
  if (a.checksum) {
    // The checksum covers all the data, of which the frame holds just the first part, so it is
    // summed from the caller's buffer.
    uint16_t c = xxx_checksumdata(a.dst, a.src, kProtoUdp, fb.cursor, kUdpHdr, a.data, a.len);
    xxx_put16(fb.cursor, 6, c ? c : 0xFFFF);
  }
  xxx_setupIP(dev, &fb, a.dst, a.src, a.ttl, kProtoUdp, a.tos, kIpMoreFragments, id);
  xxx_setupETH(dev, &fb, a.dstmac, kEthIp);
  ssize_t n = out(fb);
  if (n <= 0) return -10;
  uint32_t sent = chunk;
  while (sent < a.len) {
    uint32_t part = a.len - sent < chunk ? a.len - sent : chunk;
    bool last = sent + part == a.len;
    // Offsets count from the start of the IP payload, so the 8 bytes of UDP header are included:
    // (1472 + 8) / 8 = 185.
    uint16_t off = static_cast<uint16_t>((sent + kUdpHdr) / 8);
    // Later fragments have no UDP header, so the data starts right behind the IP header.
    std::memcpy(frame + kEthHdr + kIpHdr, a.data + sent, part);
    xxx_initBuild(&fb, frame, kEthHdr + kIpHdr, part);
    xxx_setupIP(dev, &fb, a.dst, a.src, a.ttl, kProtoUdp, a.tos,
                static_cast<uint16_t>(off | (last ? 0 : kIpMoreFragments)), id);
    xxx_setupETH(dev, &fb, a.dstmac, kEthIp);
    n = out(fb);
    if (n <= 0) return -11;
    sent += part;
  }
  return static_cast<int>(n);
}

uint32_t vlan_reserve(int interface, uint32_t len) {
  if (!g_pfnXSendVlanTag || g_pfnXSendVlanTag(interface, nullptr, nullptr) != 0) return 0;
  // 1468 bytes plus 28 of headers and 4 for the tag make 1500 and go whole. 1469 bytes are
  // fragmented, and the reserve is then 8 because 1472 - 4 would not be a multiple of 8.
  return len + kIpHdr + kUdpHdr + 4 <= static_cast<uint32_t>(kIpMtu) ? 4 : 8;
}

}  // namespace

// ---- engine ----

int xxx_initXSend() {
  {
    std::lock_guard<std::mutex> g(create_lock());
    if (!g_tblXSend) {
      auto* e = new (std::nothrow) XSendEngine;
      if (!e) return -12;
      g_tblXSend = e;
    }
  }
  // The pointer is not replaced once set, so it can be read here after create_lock is released.
  XSendEngine* e = g_tblXSend;
  std::lock_guard<std::recursive_mutex> g(e->lock);
  if (e->sock < 0) {
    e->sock = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEthIp));
    if (e->sock < 0) return -88;
  }
  // Runs on every call, so an interface that was absent earlier gets its record once it exists. A
  // missing one is no error here; callers check for the null entry.
  for (int i = 0; i < kXSendDevices; i++)
    if (!e->dev[i]) e->dev[i] = make_device(e->sock, i);
  return 0;
}

// Sends as the given UDP socket would, with its address, port, ToS, TTL and checksum setting, but
// to destmac instead of a MAC found by ARP. Returns the byte count of the last frame, or a
// negative code that tells which step failed.
int sendtomac(int sock, int interface, const void* data, size_t length, int flags,
              const struct sockaddr* dest, socklen_t destlen, const uint8_t* destmac) {
  int type = 0, nocheck = 0, tos = 0, ttl = 0;
  socklen_t l = sizeof type;
  int rc = bsp::sock_getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &l);
  if (rc < 0) return rc;
  if (type != SOCK_DGRAM) return -1;
  l = sizeof nocheck;
  if (bsp::sock_getsockopt(sock, SOL_SOCKET, SO_NO_CHECK, &nocheck, &l) < 0) return -2;
  l = sizeof tos;
  if (bsp::sock_getsockopt(sock, IPPROTO_IP, IP_TOS, &tos, &l) < 0) return -3;
  l = sizeof ttl;
  if (bsp::sock_getsockopt(sock, IPPROTO_IP, IP_TTL, &ttl, &l) < 0) return -4;
  sockaddr_in local{};
  l = sizeof local;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &l) < 0) return -5;

  if (xxx_initXSend() != 0) return -6;
  XSendEngine* e = g_tblXSend;
  if (interface < 0 || interface >= kXSendDevices) return -7;
  std::unique_lock<std::recursive_mutex> g(e->lock);
  XSendDevice* dev = e->dev[interface];
  if (!dev) return -8;
  if (!dest || destlen < static_cast<socklen_t>(sizeof(sockaddr_in)) || dest->sa_family != AF_INET ||
      !destmac || (!data && length))
    return -9;
  // Checked before the length is narrowed to 32 bits here and to 16 bits in the headers.
  if (length > static_cast<size_t>(kUdpMaxData)) return -12;
  sockaddr_in to;
  std::memcpy(&to, dest, sizeof to);
  // For the interface's own address the datagram goes through the caller's socket, because the
  // kernel delivers that locally while a raw frame would leave on the wire. The lock is released
  // first, as sendto may block. Both addresses are in network order.
  if (to.sin_addr.s_addr == dev->addr) {
    g.unlock();
    return static_cast<int>(::sendto(sock, data, length, flags, dest, destlen));
  }
  // Looked up by the engine's socket, not the caller's: this is the record make_device added.
  XSendOpts* o = xxx_searchOptsByFd(dev->opts, e->sock);
  SendArgs a{};
  a.data = static_cast<const uint8_t*>(data);
  a.len = static_cast<uint32_t>(length);
  a.flags = flags;
  // A socket bound to no particular address sends from the interface's address. Both are in
  // network order until ntohl.
  a.src = ntohl(local.sin_addr.s_addr != INADDR_ANY ? local.sin_addr.s_addr : dev->addr);
  a.dst = ntohl(to.sin_addr.s_addr);
  a.sport = ntohs(local.sin_port);
  a.dport = ntohs(to.sin_port);
  // 0 counts as not set, for the ToS as for the TTL below, and falls back to the device's record.
  a.tos = static_cast<uint8_t>(tos ? tos : (o ? o->tos : 0));
  a.ttl = static_cast<uint8_t>(ttl ? ttl : (o ? o->ttl : kDefaultTtl));
  // A checksum unless the socket asks for none.
  a.checksum = nocheck == 0;
  a.dstmac = destmac;
  a.reserve = vlan_reserve(interface, a.len);
  return send_datagram(e, dev, a);
}

// Like sendtomac, but addresses and ports come from the caller in host order, no socket is
// consulted and a checksum is always written. The unnamed argument has no effect.
int sendtoraw(int interface, const void* data, size_t length, uint32_t srcaddr, uint32_t dstaddr,
              uint16_t srcport, uint16_t dstport, int, const uint8_t* destmac) {
  if (xxx_initXSend() != 0) return -1;
  XSendEngine* e = g_tblXSend;
  if (interface < 0 || interface >= kXSendDevices) return -2;
  std::lock_guard<std::recursive_mutex> g(e->lock);
  XSendDevice* dev = e->dev[interface];
  if (!dev) return -3;
  if (!destmac || (!data && length)) return -4;
  if (length > static_cast<size_t>(kUdpMaxData)) return -12;
  XSendOpts* o = xxx_searchOptsByFd(dev->opts, e->sock);
  SendArgs a{};
  a.data = static_cast<const uint8_t*>(data);
  a.len = static_cast<uint32_t>(length);
  a.src = srcaddr;
  a.dst = dstaddr;
  a.sport = srcport;
  a.dport = dstport;
  a.tos = o ? o->tos : 0;
  a.ttl = o ? o->ttl : kDefaultTtl;
  a.checksum = true;
  a.dstmac = destmac;
  a.reserve = vlan_reserve(interface, a.len);
  int rc = send_datagram(e, dev, a);
  // A whole frame that was not sent is reported as -4, the same code as for bad arguments; the
  // fragment codes -10 and -11 pass through.
  return rc == -9 ? -4 : rc;
}

// Copies from the device record without asking the kernel. The address is stored in network order
// and returned in host order.
int getlocaladdress(int interface, uint8_t* mac, uint32_t* addr) {
  if (xxx_initXSend() != 0) return -1;
  XSendEngine* e = g_tblXSend;
  if (interface < 0 || interface >= kXSendDevices) return -2;
  std::lock_guard<std::recursive_mutex> g(e->lock);
  XSendDevice* dev = e->dev[interface];
  if (!dev) return -3;
  if (mac) std::memcpy(mac, dev->mac, 6);
  if (addr) *addr = ntohl(dev->addr);
  return 0;
}

// ---- builders ----

void xxx_initBuild(FrameBuild* fb, uint8_t* buf, uint32_t at, uint32_t len) {
  fb->total = len;
  fb->ethlen = kEthHdr;
  fb->iplen = kIpHdr;
  fb->translen = kUdpHdr;
  fb->cursor = buf + at;
}

void xxx_setupUDP(XSendDevice*, FrameBuild* fb, const sockaddr_in* dst, const sockaddr_in* src,
                  int checksum) {
  fb->cursor -= fb->translen;
  fb->total += fb->translen;
  bytes::Writer w(fb->cursor, fb->translen);
  // total is now header plus payload, which is the UDP length. The checksum field must be 0 while
  // the sum is taken over the same bytes.
  w.be16(ntohs(src->sin_port)).be16(ntohs(dst->sin_port)).be16(static_cast<uint16_t>(fb->total)).be16(0);
  if (checksum) {
    uint16_t c = xxx_checksum(fb, ntohl(src->sin_addr.s_addr), ntohl(dst->sin_addr.s_addr), kProtoUdp);
    // In UDP over IPv4 a checksum of 0 means none was computed, so a computed 0 is sent as 0xFFFF,
    // its equal in one's complement.
    xxx_put16(fb->cursor, 6, c ? c : 0xFFFF);
  }
}

// Has to run after the UDP header is in place, since total then becomes the IP total length.
// flagsoff combines the fragment flags with the offset in units of 8 bytes.
void xxx_setupIP(XSendDevice*, FrameBuild* fb, uint32_t dst, uint32_t src, uint8_t ttl, uint8_t proto,
                 uint8_t tos, uint16_t flagsoff, uint16_t id) {
  fb->cursor -= fb->iplen;
  fb->total += fb->iplen;
  bytes::Writer w(fb->cursor, fb->iplen);
  w.u8(0x45).u8(tos).be16(static_cast<uint16_t>(fb->total)).be16(id).be16(flagsoff);
  w.u8(ttl).u8(proto).be16(0).be32(src).be32(dst);
  // Covers the header alone: 20 bytes are 10 words. The field was written as 0 just before, so it
  // adds nothing to the sum.
  xxx_put16(fb->cursor, 10, xxx_checkIp(fb->cursor, static_cast<int>(fb->iplen / 2)));
}

void xxx_setupETH(XSendDevice* dev, FrameBuild* fb, const uint8_t* dstmac, uint16_t ethertype) {
  fb->cursor -= fb->ethlen;
  fb->total += fb->ethlen;
  bytes::Writer w(fb->cursor, fb->ethlen);
  w.put(dstmac, 6).put(dev->mac, 6).be16(ethertype);
}

// ---- checksums ----

uint16_t xxx_checkIp(const void* hdr, int words) {
  return fold(sum16(0, static_cast<const uint8_t*>(hdr), static_cast<size_t>(words) * 2));
}

uint16_t xxx_tcpCheck(const uint8_t* seg, uint32_t len, uint32_t src, uint32_t dst, uint8_t proto) {
  return fold(sum16(pseudo(src, dst, proto, len), seg, len));
}

uint16_t xxx_checksum(FrameBuild* fb, uint32_t src, uint32_t dst, uint8_t proto) {
  return xxx_tcpCheck(fb->cursor, fb->total, src, dst, proto);
}

// For a header and data that lie in separate buffers, as with fragments. The pseudo-header carries
// the length of both together.
uint16_t xxx_checksumdata(uint32_t dst, uint32_t src, uint8_t proto, const uint8_t* hdr, uint32_t hdrlen,
                          const uint8_t* data, uint32_t datalen) {
  uint32_t s = pseudo(src, dst, proto, hdrlen + datalen);
  // The header's own checksum field (bytes 6-7) is left out.
  s = sum16(s, hdr, hdrlen < 6 ? hdrlen : 6);
  if (hdrlen > 8) s = sum16(s, hdr + 8, hdrlen - 8);
  // hdrlen is even, so the data's words line up with the header's.
  return fold(sum16(s, data, datalen));
}

// Sums from cursor over total bytes without a pseudo-header, so the headers prepended so far are
// included.
uint16_t xxx_checksumBuff(const FrameBuild* fb) { return fold(sum16(0, fb->cursor, fb->total)); }

// ---- utilities ----

void xxx_put16(uint8_t* buf, size_t off, uint16_t v) {
  buf[off] = static_cast<uint8_t>(v >> 8);
  buf[off + 1] = static_cast<uint8_t>(v);
}
void xxx_put32(uint8_t* buf, size_t off, uint32_t v) {
  xxx_put16(buf, off, static_cast<uint16_t>(v >> 16));
  xxx_put16(buf, off + 2, static_cast<uint16_t>(v));
}
uint16_t xxx_get16(const uint8_t* buf, size_t off) { return static_cast<uint16_t>(buf[off] << 8 | buf[off + 1]); }
uint32_t xxx_get32(const uint8_t* buf, size_t off) {
  return static_cast<uint32_t>(xxx_get16(buf, off)) << 16 | xxx_get16(buf, off + 2);
}
uint16_t xxx_intSwap(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }
uint32_t xxx_longSwap(uint32_t v) { return __builtin_bswap32(v); }
void* xxx_memset(void* dst, int v, size_t n) { return std::memset(dst, v, n); }
void* xxx_memcpy(void* dst, const void* src, size_t n) { return n ? std::memcpy(dst, src, n) : dst; }
char* xxx_strcpy(char* dst, const char* src) { return std::strcpy(dst, src); }

// Walks the links themselves, so an empty list needs no special case. rec's next is overwritten,
// so it must not be in a list already.
void xxx_enqueueOpts(XSendOpts** list, XSendOpts* rec) {
  rec->next = nullptr;
  while (*list) list = &(*list)->next;
  *list = rec;
}

XSendOpts* xxx_searchOptsByFd(XSendOpts* list, int fd) {
  for (; list; list = list->next)
    if (list->fd == fd) return list;
  return nullptr;
}

// Unlinks the record without freeing it; the caller still owns it. A record that is not in the
// list changes nothing.
void xxx_dequeueOpts(XSendOpts** list, XSendOpts* rec) {
  for (; *list; list = &(*list)->next)
    if (*list == rec) {
      *list = rec->next;
      rec->next = nullptr;
      return;
    }
}

// Borrows a second from end when its microseconds are the smaller, and so modifies end. From
// 1.900000 to 3.100000, end becomes 2 s and 1100000 us, giving 1000 + 200 = 1200 ms.
uint32_t xxx_diffms(const struct timeval* start, struct timeval* end) {
  if (end->tv_usec < start->tv_usec) {
    end->tv_sec -= 1;
    end->tv_usec += 1000000;
  }
  return static_cast<uint32_t>((end->tv_sec - start->tv_sec) * 1000 + (end->tv_usec - start->tv_usec) / 1000);
}

int enableemac() { return 0; }

int xxx_test(const char* ifname) {
  int s = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::printf(" xxx_test: socket error");
    return -1;
  }
  uint8_t mac[6] = {};
  uint32_t addr = 0;
  // The result is not checked: mac and addr start as zeros, and these are printed when the
  // interface does not exist.
  xxx_readif(s, ifname, nullptr, mac, &addr, nullptr);
  ::close(s);
  std::printf(" xxx_test: mac=%s\n", text::mac(mac).s);
  std::printf(" xxx_test: ip=%08x\n", ntohl(addr));
  return 0;
}

const char* xxx_ifname(int interface) {
  static const char* const names[kXSendDevices] = {"eth0", "wan0", "eth1"};
  return interface >= 0 && interface < kXSendDevices ? names[interface] : nullptr;
}

// Fails only when the name is null or has no index. A MAC, address or mask that cannot be read
// comes back as zeros with result 0. Addresses are in network order, and null outputs are skipped.
int xxx_readif(int sock, const char* name, uint32_t* index, uint8_t* mac, uint32_t* addr, uint32_t* mask) {
  if (!name) return -1;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  if (bsp::sock_ioctl(sock, SIOCGIFINDEX, &ifr) < 0) return -1;
  // Copied out at once, because the later requests store their answers in the same union of ifr.
  // The name lies outside it and stays valid for them.
  if (index) *index = static_cast<uint32_t>(ifr.ifr_ifindex);
  if (mac) {
    std::memset(mac, 0, 6);
    if (bsp::sock_ioctl(sock, SIOCGIFHWADDR, &ifr) == 0) std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  }
  auto in4 = [&](unsigned long req, uint32_t* out) {
    if (!out) return;
    *out = 0;
    if (bsp::sock_ioctl(sock, req, &ifr) == 0) {
      sockaddr_in sin;
      std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
      *out = sin.sin_addr.s_addr;
    }
  };
  in4(SIOCGIFADDR, addr);
  in4(SIOCGIFNETMASK, mask);
  return 0;
}
