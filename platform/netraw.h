// Raw Ethernet/IPv4/UDP sender: UDP datagrams built by hand and handed to
// one packet socket, addressed straight to a known MAC; the header builders,
// checksums and byte utilities shared by the ARP, ICMP and IGMP engines.
// Interfaces by index: 0 eth0, 1 wan0, 2 eth1.
//
// Interfaces by index (0 eth0, 1 wan0, 2 eth1); addresses in host order
// unless a socket address is passed. sendtomac builds Ethernet II + IPv4 +
// UDP from the caller's UDP socket (bound address and port, IP_TOS, IP_TTL)
// in a 1514-byte stack buffer, back to front (FrameBuild), one packet socket
// and IP identification counter per interface. More than 1472 data bytes
// (1468 while getvlantag reports a tag, inserted by the board kernel) go out
// as fragments; the UDP checksum is filled unless SO_NO_CHECK; datagrams over
// 65507 bytes are refused (-12); a destination equal to the own address goes
// through the caller's socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

constexpr int kXSendDevices = 3;
constexpr int kEthHdr = 14;
constexpr int kIpHdr = 20;
constexpr int kUdpHdr = 8;
constexpr int kIpMtu = 1500;
constexpr int kFrameMax = kEthHdr + kIpMtu;   // 1514
constexpr int kUdpMaxData = 65535 - kIpHdr - kUdpHdr;  // 65507

struct XSendOpts {
  XSendOpts* next;
  int fd;        // socket the defaults apply to (the engine's raw socket)
  uint8_t tos;   // default ToS
  uint8_t ttl;   // default TTL
};

struct XSendDevice {
  uint32_t ifindex;
  uint32_t addr;    // IPv4, network byte order; 0 when none at creation
  uint16_t ipid;    // next IP identification
  uint8_t mac[6];
  XSendOpts* opts;
};

struct XSendEngine {
  std::recursive_mutex lock;
  int sock = -1;
  XSendDevice* dev[kXSendDevices] = {};
};

extern XSendEngine* g_tblXSend;

// Build descriptor: a frame is built back to front from the cursor.
struct FrameBuild {
  uint32_t total;     // bytes from the cursor to the end of the frame
  uint32_t ethlen;    // 14
  uint32_t iplen;     // 20
  uint32_t translen;  // 8
  uint8_t* cursor;    // start of the header being built
};

// Starts a build whose payload (len bytes) is already at buf + at.
void xxx_initBuild(FrameBuild* fb, uint8_t* buf, uint32_t at, uint32_t len);

int xxx_initXSend();
int sendtomac(int sock, int interface, const void* data, size_t length, int flags,
              const struct sockaddr* dest, socklen_t destlen, const uint8_t* destmac);
int sendtoraw(int interface, const void* data, size_t length, uint32_t srcaddr, uint32_t dstaddr,
              uint16_t srcport, uint16_t dstport, int reserved, const uint8_t* destmac);
int getlocaladdress(int interface, uint8_t* mac, uint32_t* addr);

// Header builders (addresses of the IP builder in host byte order).
void xxx_setupUDP(XSendDevice* dev, FrameBuild* fb, const sockaddr_in* dst, const sockaddr_in* src,
                  int checksum);
void xxx_setupIP(XSendDevice* dev, FrameBuild* fb, uint32_t dst, uint32_t src, uint8_t ttl,
                 uint8_t proto, uint8_t tos, uint16_t flagsoff, uint16_t id);
void xxx_setupETH(XSendDevice* dev, FrameBuild* fb, const uint8_t* dstmac, uint16_t ethertype);

// Internet checksums (RFC 1071); the UDP ones include the RFC 768
// pseudo-header. Addresses in host byte order.
uint16_t xxx_checkIp(const void* hdr, int words);
uint16_t xxx_checksum(FrameBuild* fb, uint32_t src, uint32_t dst, uint8_t proto);
uint16_t xxx_tcpCheck(const uint8_t* seg, uint32_t len, uint32_t src, uint32_t dst, uint8_t proto);
uint16_t xxx_checksumdata(uint32_t dst, uint32_t src, uint8_t proto, const uint8_t* hdr, uint32_t hdrlen,
                          const uint8_t* data, uint32_t datalen);
// Checksum over everything from the build cursor to the end of the frame.
uint16_t xxx_checksumBuff(const FrameBuild* fb);

// Byte utilities.
void xxx_put16(uint8_t* buf, size_t off, uint16_t v);
void xxx_put32(uint8_t* buf, size_t off, uint32_t v);
uint16_t xxx_get16(const uint8_t* buf, size_t off);
uint32_t xxx_get32(const uint8_t* buf, size_t off);
uint16_t xxx_intSwap(uint16_t v);
uint32_t xxx_longSwap(uint32_t v);
void* xxx_memset(void* dst, int v, size_t n);
void* xxx_memcpy(void* dst, const void* src, size_t n);
char* xxx_strcpy(char* dst, const char* src);
void xxx_enqueueOpts(XSendOpts** list, XSendOpts* rec);
XSendOpts* xxx_searchOptsByFd(XSendOpts* list, int fd);
void xxx_dequeueOpts(XSendOpts** list, XSendOpts* rec);
// Milliseconds from start to end; borrows a second in end when its
// microseconds are smaller.
uint32_t xxx_diffms(const struct timeval* start, struct timeval* end);
int enableemac();
int xxx_test(const char* ifname);

// Interface names by index ("eth0", "wan0", "eth1"); null above 2.
const char* xxx_ifname(int interface);
// Reads index, MAC, address and netmask (network byte order) of an
// interface through the board seam; unreadable values stay 0. Returns -1
// when the interface does not exist.
int xxx_readif(int sock, const char* name, uint32_t* index, uint8_t* mac, uint32_t* addr,
               uint32_t* mask);

// Where the sender learns whether a VLAN tag is active (getvlantag by
// default); tests may point it elsewhere.
using XSendVlanProbe = int (*)(int interface, uint8_t* priority, uint16_t* vlan);
extern XSendVlanProbe g_pfnXSendVlanTag;
