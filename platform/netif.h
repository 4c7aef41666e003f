// Interfaces, routes and IP stack settings of the board. Interfaces are
// named by index: 0 eth0, 1 wan0, 2 eth1. Addresses are in host byte order
// unless a socket address is passed.
//
// Routes are read from /proc/net/route of the board's network namespace and
// changed with SIOCADDRT/SIOCDELRT through bsp::sock_ioctl (refused outside
// the sandbox); staticroutes uses the same requests, never a shell. Stack
// settings are /proc/sys/net/ipv4 entries (bsp::write_sysctl); the IGMP
// version, which only the board's kernel has, is the board file of
// board/abi/igmp.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <net/route.h>
#include <netinet/in.h>

// Name of an interface index, or nullptr when not 0-2.
const char* netif_name(int index);

// ---- routes (the kernel's main table, /proc/net/route) ----
// Fills entry with the route of that index (from 0) and returns the index;
// otherwise returns the number of routes (index -1 counts them). The
// interface name goes to the buffer entry->rt_dev points to (16 bytes).
int get_route(int index, struct rtentry* entry);
// 0 or the positive errno. With a gateway: the default route through it.
// Without: the route to destination & mask.
int add_route(int sock, const char* ifname, uint32_t dest, uint32_t gateway, uint32_t mask);
// Deletes the table's route with the entry's destination, mask and gateway;
// 0, the positive errno, or ESRCH when the table has no such route.
int del_route(int sock, struct rtentry* entry);
// Adds the route to destination & mask on the interface: 0; -1 interface
// not 0-2; -2 no socket. A refused add is not reported.
int route(int index, uint32_t dest, uint32_t mask);
// 1 when a route with exactly these values exists.
int checkroutes(uint32_t dest, uint32_t mask, uint32_t gateway);
// Adds (add 1) or deletes a network route on eth0 or wan0, with a gateway
// when it is not 0, and prints what it did. 0 or the positive errno.
int staticroutes(int add, uint32_t network, uint32_t mask, uint32_t gateway, int wan);
// Deletes the first gateway-less route to destination & mask: del_route's
// result; -1 none, or interface not 0-2; -2 no socket.
int routedelete(int index, uint32_t dest, uint32_t mask);
// One line per route through the print routine.
int routeprint(int (*print)(const char* format, ...));

// ---- interfaces ----
// 0 done; -1 interface not 0-2; -2 no socket or no interface list; -3 flags
// unreadable (bring-up); -4 MAC unreadable; -5 not listed (take-down or
// bring-up); -6
// flags unreadable (take-down); -7 address unreadable; -8 netmask
// unreadable; -9 the kernel refused a change. Address 0xFFFFFFFF brings
// the interface up, 0 takes it down; mac may be null.
int ifconfig(int index, uint32_t address, uint32_t netmask, uint32_t gateway, const uint8_t* mac);
// 0; -1 interface not 0-2; -2 no socket; -3 no interface list; -4 MAC, -5
// address, -6 netmask unreadable. Outputs may be null.
int ipconfig(int index, uint32_t* address, uint32_t* netmask, uint8_t* mac);
// 0; -1 a name missing; -2 no socket; -3 no interface list; -4 interface
// not present or MAC unreadable; -errno when the rename is refused.
int ifchangename(const char* old_name, const char* new_name);

// ---- IP stack settings ----
// DSCP of the gateway's RTP, signalling, ICMP and IGMP traffic (ToS = DSCP
// << 2). Set by the core's DiffServ settings and the LLDP network policy;
// every layer that builds an IP header reads it. The LLDP agent's thread
// stores it beside the other threads' reads, so every access goes through
// these (relaxed: a byte on its own, ordering nothing else).
extern uint8_t g_ucDSCP;
inline uint8_t DscpLoad() { return std::atomic_ref<uint8_t>(g_ucDSCP).load(std::memory_order_relaxed); }
inline void DscpStore(uint8_t dscp) { std::atomic_ref<uint8_t>(g_ucDSCP).store(dscp, std::memory_order_relaxed); }
// Default TTL of outgoing IPv4 packets (low byte of ttl); tos has no
// effect. 0 or -2.
int setipoptions(int tos, int ttl);
// 0, or minus the sum of 1 (time), 2 (probes), 4 (interval) for the
// entries that failed.
int settcpkeepalive(int time, int interval, int probes);
// IGMP version of the board's kernel; 0 or -2.
int setigmpversion(int unused, int version);

// ---- conversions ----
uint32_t getbcastaddress(uint32_t address, uint32_t mask);
// Dotted quad of a host-order address, in a ring of 16 buffers.
const char* ipv4_inet_htoa(uint32_t address);
// 1 and the host-order address for a valid dotted quad, else 0.
int ipv4_inet_atoh(const char* text, uint32_t* address);
void set_sockaddr(struct sockaddr_in* sa, uint32_t address, uint16_t port);

extern uint8_t _inet_index;
extern char _inet_str[16][16];
