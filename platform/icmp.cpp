// ICMP echo and IGMP membership query as raw frames.
#include "platform/icmp.h"

#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <memory>
#include <new>
#include <poll.h>
#include <unistd.h>

#include "base/bytes.h"
#include "board/bsp.h"
#include "platform/arp.h"
#include "platform/netif.h"

// Builds ICMP echo requests and IGMP queries as whole Ethernet frames, sends them through packet
// sockets and, for an echo, waits for the matching reply. ping and igmpquery each create their
// lock on first use, hold it for the rest of the call and work on a device opened for that call
// and freed on return. A frame is built from the inside out in one buffer: the ICMP or IGMP part
// first, then IP, then Ethernet. ping settles the next hop's MAC before it builds its frame.
std::recursive_mutex* g_pmtxIcmpEcho = nullptr;
std::recursive_mutex* g_pmtxIgmpQry = nullptr;
std::atomic<uint16_t> g_seqIcmpReq{0};

namespace {

constexpr uint16_t kEthIp = 0x0800;
constexpr uint8_t kProtoIcmp = 1, kProtoIgmp = 2;
constexpr uint32_t kIcmpData = 32;
constexpr int kNextHopArpMs = 300;
constexpr int kRecvMax = 256;

std::recursive_mutex* make_lock(std::recursive_mutex*& slot) {
  static std::mutex create;
  // Guards the creation, so two first callers end up with the same lock. If the allocation fails
  // the slot stays null and the next call tries again.
  std::lock_guard<std::mutex> g(create);
  if (!slot) slot = new (std::nothrow) std::recursive_mutex;
  return slot;
}

// The echo record: the device's index, address and MAC, and the sequence
// value as the IP identification.
XSendDevice echo_record(const XIcmpDevice* d, uint16_t seq) {
  XSendDevice r{};
  r.ifindex = d->ifindex;
  r.addr = d->addr;
  r.ipid = seq;
  std::memcpy(r.mac, d->mac, 6);
  return r;
}

int send_frame(const XIcmpDevice* d, const FrameBuild& fb) {
  // With a raw packet socket the destination MAC is already in the frame, so the address names
  // only the interface and the protocol.
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(kEthIp);
  ll.sll_ifindex = static_cast<int>(d->ifindex);
  ssize_t n = ::sendto(d->sock, fb.cursor, fb.total, 0, reinterpret_cast<sockaddr*>(&ll), sizeof ll);
  return n > 0 ? static_cast<int>(n) : -1;
}

// The allocation does not throw: p is null on failure, which the callers test before use.
struct Buf {
  std::unique_ptr<uint8_t[]> p{new (std::nothrow) uint8_t[kIcmpBuf]};
};

struct Timeval2 {
  uint32_t sec, usec;
};

Timeval2 now_tv() {
  uint64_t ns = bsp::mono_ns();
  // Splits a nanosecond count: 2345678901 ns becomes 2 s and 345678 us.
  return {static_cast<uint32_t>(ns / 1000000000u), static_cast<uint32_t>(ns % 1000000000u / 1000u)};
}

}  // namespace

// ---- building blocks ----

int xicmp_initXIcmp() { return make_lock(g_pmtxIcmpEcho) ? 0 : -1; }
int xigmp_initXIgmp() { return make_lock(g_pmtxIgmpQry) ? 0 : -1; }

XIcmpDevice* xicmp_allocDevice(int interface) {
  int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEthIp));
  if (s < 0) return nullptr;
  auto* d = new (std::nothrow) XIcmpDevice{};
  if (!d) {
    ::close(s);
    return nullptr;
  }
  // Stored before the first step that can fail, so that xicmp_freeDevice closes the socket as
  // well.
  d->sock = s;
  if (xxx_readif(s, xxx_ifname(interface), &d->ifindex, d->mac, &d->addr, &d->mask) != 0) {
    xicmp_freeDevice(d);
    return nullptr;
  }
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(kEthIp);
  ll.sll_ifindex = static_cast<int>(d->ifindex);
  // Binding limits reception to this interface. Non-blocking mode lets the receive loop empty the
  // queue and then get back to its time check.
  if (::bind(s, reinterpret_cast<sockaddr*>(&ll), sizeof ll) < 0 ||
      ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK) < 0) {
    xicmp_freeDevice(d);
    return nullptr;
  }
  return d;
}

void xicmp_freeDevice(XIcmpDevice* dev) {
  if (!dev) return;
  if (dev->sock >= 0) ::close(dev->sock);
  delete dev;
}

XIcmpDevice* xigmp_allocDevice(int interface) { return xicmp_allocDevice(interface); }
void xigmp_freeDevice(XIcmpDevice* dev) { xicmp_freeDevice(dev); }

void xxx_setupICMPEchoRequest(FrameBuild* fb, uint8_t* frame, uint16_t seq) {
  constexpr uint32_t at = kEthHdr + kIpHdr + 8;
  // The letters a to w, then from a again: byte 31 is 'i', as 31 % 23 = 8.
  for (uint32_t i = 0; i < kIcmpData; i++) frame[at + i] = static_cast<uint8_t>('a' + i % 23);
  xxx_initBuild(fb, frame, at, kIcmpData);
  // Steps back over the ICMP header, so cursor and total cover header and data when the checksum
  // is taken.
  fb->cursor -= 8;
  fb->total += 8;
  bytes::Writer w(fb->cursor, 8);
  // The checksum field has to be zero while the sum is computed; the result is then stored at
  // offset 2.
  w.u8(8).u8(0).be16(0).be16(kIcmpEchoId).be16(seq);
  xxx_put16(fb->cursor, 2, xxx_checksumBuff(fb));
}

void xxx_setupIGMPQuery(FrameBuild* fb, uint8_t* frame, uint32_t group) {
  constexpr uint32_t at = kEthHdr + kIpHdr;
  // There is no payload, so the build starts just behind the 8 bytes that the IGMP message then
  // takes.
  xxx_initBuild(fb, frame, at + 8, 0);
  fb->cursor -= 8;
  fb->total += 8;
  bytes::Writer w(fb->cursor, 8);
  // Type 0x11 is a membership query; 100 is the longest response time in tenths of a second, that
  // is 10 s.
  w.u8(0x11).u8(100).be16(0).be32(group);
  xxx_put16(fb->cursor, 2, xxx_checksumBuff(fb));
}

void xxx_convmcaddr(uint32_t group, uint8_t* mac) {
  mac[0] = 0x01;
  mac[1] = 0x00;
  mac[2] = 0x5E;
  // Only the low 23 bits of the group fit, so groups can share a MAC: 0xEF810102 and 0xE0010102
  // both give 01:00:5E:01:01:02.
  mac[3] = static_cast<uint8_t>(group >> 16 & 0x7F);
  mac[4] = static_cast<uint8_t>(group >> 8);
  mac[5] = static_cast<uint8_t>(group);
}

int xicmp_sendEchoRequest(XIcmpDevice* dev, XSendDevice* rec, uint8_t* buf, uint32_t dst,
                          const uint8_t* dstmac) {
  FrameBuild fb;
  xxx_setupICMPEchoRequest(&fb, buf, rec->ipid);
  xxx_setupIP(rec, &fb, dst, ntohl(rec->addr), 128, kProtoIcmp, static_cast<uint8_t>(DscpLoad() * 4), 0,
              rec->ipid);
  xxx_setupETH(rec, &fb, dstmac, kEthIp);
  return send_frame(dev, fb);
}

int xigmp_sendQuery(XIcmpDevice* dev, XSendDevice* rec, uint8_t* buf, uint32_t dst, uint32_t group) {
  FrameBuild fb;
  uint8_t mac[6];
  // The frame's MAC follows the IP destination, not the group asked about; the two may differ.
  xxx_convmcaddr(dst, mac);
  xxx_setupIGMPQuery(&fb, buf, group);
  xxx_setupIP(rec, &fb, dst, ntohl(rec->addr), 1, kProtoIgmp, static_cast<uint8_t>(DscpLoad() * 4), 0,
              rec->ipid);
  xxx_setupETH(rec, &fb, mac, kEthIp);
  return send_frame(dev, fb);
}

// Waits for our echo reply; 0 when it came, -6 after the time-out. The
// socket is read without blocking; poll() sleeps until a frame arrives.
int xicmp_recvEchoReply(XIcmpDevice* dev, uint8_t* buf, uint32_t target, const uint8_t* nexthopmac,
                        uint16_t seq, int timeout_ms) {
  const uint64_t start = bsp::mono_ns();
  // A time-out of zero or less counts as 1 ms.
  const uint64_t limit = static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 1) * 1000000u;
  for (;;) {
    ssize_t n;
    // Empties the queue before looking at the clock. Frames that do not match are dropped and do
    // not end the wait.
    while ((n = ::recv(dev->sock, buf, kRecvMax, 0)) > 0) {
      bytes::Reader r(buf, static_cast<size_t>(n));
      const uint8_t* dst = r.here();
      r.skip(6);
      const uint8_t* src = r.here();
      r.skip(6);
      if (!r.ok() || std::memcmp(dst, dev->mac, 6) != 0) continue;
      if (nexthopmac && std::memcmp(src, nexthopmac, 6) != 0) continue;
      if (r.be16() != kEthIp) continue;
      size_t ip = r.pos();
      // The low four bits count 32-bit words: 5 means 20 bytes. Using the length from the frame
      // finds the ICMP header behind IP options too.
      size_t ihl = static_cast<size_t>(r.u8() & 0x0F) * 4;
      r.seek(ip + 9);
      uint8_t proto = r.u8();
      r.seek(ip + 12);
      uint32_t from = r.be32();
      if (!r.ok() || proto != kProtoIcmp || from != target) continue;
      r.seek(ip + ihl);
      uint8_t type = r.u8();
      r.skip(3);
      uint16_t id = r.be16(), s = r.be16();
      if (r.ok() && type == 0 && id == kIcmpEchoId && s == seq) return 0;
    }
    uint64_t spent = bsp::mono_ns() - start;
    if (spent >= limit) return -6;
    // The remaining time is rounded up to whole milliseconds: 1 ns left still sleeps 1 ms.
    // Rounding down would make poll() return at once and the loop spin until the limit.
    pollfd p{dev->sock, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>((limit - spent + 999999) / 1000000));
  }
}

// ---- ping and query ----

int ping(int interface, const sockaddr_in* target, int timeout_ms, int noproxyarp, uint32_t* elapsed) {
  if (xicmp_initXIcmp() != 0) return -1;
  std::lock_guard<std::recursive_mutex> g(*g_pmtxIcmpEcho);
  if (interface != 0 && interface != 1) return -2;
  if (!target) return -4;
  std::unique_ptr<XIcmpDevice, void (*)(XIcmpDevice*)> dev(xicmp_allocDevice(interface), xicmp_freeDevice);
  Buf buf;
  if (!dev || !buf.p) return -3;
  const int arpflags = noproxyarp ? (ARP_WAIT | ARP_STRICT) : ARP_WAIT;
  const uint32_t tgt = ntohl(target->sin_addr.s_addr);
  const uint32_t own = ntohl(dev->addr), mask = ntohl(dev->mask);

  // hop and mac must stay a pair, because both go into the ARP entry below. hop changes only once
  // a gateway MAC is at hand.
  uint32_t hop = tgt;
  uint8_t mac[6] = {};
  bool have_mac = false;
  // Own address 0x0A000005 and target 0x0A000014 differ by 0x11, which the mask 0xFFFFFF00 clears,
  // so the target is on the subnet. A zero target, address or mask takes the gateway path.
  if (!(tgt && own && mask && ((tgt ^ own) & mask) == 0)) {
    uint32_t gw = 0;
    if (gw_gethwaddr(interface, &gw, mac) == 0) {
      hop = gw;
      have_mac = true;
    } else if ((gw = gw_getip(interface)) != 0) {
      sockaddr_in gsin{};
      gsin.sin_family = AF_INET;
      gsin.sin_addr.s_addr = htonl(gw);
      if (gethwaddress(interface, &gsin, mac, arpflags, kNextHopArpMs) == 0) {
        gw_sethwaddr(interface, gw, mac);
        hop = gw;
        have_mac = true;
      }
    }
  }
  // Reached without a MAC both for a target on the subnet and when no gateway answered; either way
  // the target itself is asked.
  if (!have_mac && gethwaddress(interface, target, mac, arpflags, kNextHopArpMs) != 0) return -4;
  setarpentry(interface, hop, mac, 0);

  // A new number for each ping makes a late reply to an earlier one fail the sequence test. The
  // counter wraps from 65535 to 0.
  const uint16_t seq = static_cast<uint16_t>(++g_seqIcmpReq);
  XSendDevice rec = echo_record(dev.get(), seq);
  if (xicmp_sendEchoRequest(dev.get(), &rec, buf.p.get(), tgt, mac) < 0) return -6;
  Timeval2 sent = now_tv();
  // Until a reply arrives elapsed holds the time of sending, and it still does after a time-out.
  if (elapsed) {
    elapsed[0] = sent.sec;
    elapsed[1] = sent.usec;
  }
  // With noproxyarp set the reply must also come from the MAC the request went to.
  int rc = xicmp_recvEchoReply(dev.get(), buf.p.get(), tgt, noproxyarp ? mac : nullptr, seq, timeout_ms);
  if (rc == 0 && elapsed) {
    Timeval2 got = now_tv();
    // Whole microseconds avoid a borrow between the fields: from 5 s 900000 us to 6 s 100000 us is
    // 200000, halved to 100000.
    uint64_t us = (static_cast<uint64_t>(got.sec) * 1000000u + got.usec) -
                  (static_cast<uint64_t>(sent.sec) * 1000000u + sent.usec);
    us /= 2;
    elapsed[0] = static_cast<uint32_t>(us / 1000000u);
    elapsed[1] = static_cast<uint32_t>(us % 1000000u);
  }
  return rc;
}

int igmpquery(int interface, int, uint32_t destination, uint32_t group) {
  if (xigmp_initXIgmp() != 0) return -1;
  std::lock_guard<std::recursive_mutex> g(*g_pmtxIgmpQry);
  if (interface != 0 && interface != 1) return -2;
  std::unique_ptr<XIcmpDevice, void (*)(XIcmpDevice*)> dev(xigmp_allocDevice(interface), xigmp_freeDevice);
  Buf buf;
  if (!dev || !buf.p) return -3;
  XSendDevice rec = echo_record(dev.get(), static_cast<uint16_t>(++g_seqIcmpReq));
  // Succeeds once the frame is sent; no report is awaited.
  return xigmp_sendQuery(dev.get(), &rec, buf.p.get(), destination, group) < 0 ? -5 : 0;
}
