// ICMP echo (the console's ping) and IGMP membership query, sent as raw
// frames with the next hop's MAC resolved by the ARP engine. Interfaces
// 0 eth0, 1 wan0.
//
// ping picks the next hop (target on the subnet, else the gateway, else the
// target by proxy ARP), writes it into the kernel ARP table, sends a 74-byte
// echo (identifier 0xF55A, sequence = IP id) and matches the reply by MAC,
// addresses, identifier and sequence. The sequence counter is shared
// (atomic) with igmpquery. ToS = g_ucDSCP * 4 (platform/netif.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>

#include "platform/netraw.h"

constexpr uint16_t kIcmpEchoId = 0xF55A;
constexpr int kIcmpEchoFrame = 74;
constexpr int kIgmpQueryFrame = 42;
constexpr int kIcmpBuf = 1540;

extern std::recursive_mutex* g_pmtxIcmpEcho;
extern std::recursive_mutex* g_pmtxIgmpQry;
// Shared by echo and query, which hold different locks.
extern std::atomic<uint16_t> g_seqIcmpReq;

struct XIcmpDevice {
  int sock;
  uint32_t ifindex;
  uint32_t addr;  // network byte order
  uint32_t mask;  // network byte order
  uint8_t mac[6];
};

// elapsed, when given, receives {seconds, microseconds}: half the round trip.
int ping(int interface, const sockaddr_in* target, int timeout_ms, int noproxyarp, uint32_t* elapsed);
int igmpquery(int interface, int reserved, uint32_t destination, uint32_t group);

int xicmp_initXIcmp();
XIcmpDevice* xicmp_allocDevice(int interface);
void xicmp_freeDevice(XIcmpDevice* dev);
int xicmp_sendEchoRequest(XIcmpDevice* dev, XSendDevice* rec, uint8_t* buf, uint32_t dst,
                          const uint8_t* dstmac);
int xicmp_recvEchoReply(XIcmpDevice* dev, uint8_t* buf, uint32_t target, const uint8_t* nexthopmac,
                        uint16_t seq, int timeout_ms);
void xxx_setupICMPEchoRequest(FrameBuild* fb, uint8_t* frame, uint16_t seq);

int xigmp_initXIgmp();
XIcmpDevice* xigmp_allocDevice(int interface);
void xigmp_freeDevice(XIcmpDevice* dev);
int xigmp_sendQuery(XIcmpDevice* dev, XSendDevice* rec, uint8_t* buf, uint32_t dst, uint32_t group);
void xxx_setupIGMPQuery(FrameBuild* fb, uint8_t* frame, uint32_t group);
// Multicast MAC of an IPv4 group (host byte order), RFC 1112.
void xxx_convmcaddr(uint32_t group, uint8_t* mac);
