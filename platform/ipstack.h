// IP stack settings of the network library.
#pragma once

#include <cstdint>
#include <net/route.h>

// Default TTL of outgoing IPv4 packets (low byte of ttl); tos has no effect.
// 0, or -2 when the setting is refused.
int setipoptions(int tos, int ttl);

// Route `index` (from 0) of the routing table into entry (addresses in
// network byte order, the interface name copied to entry->rt_dev when
// set); returns index, or the number of routes when there is no such route.
int get_route(int index, struct rtentry* entry);
