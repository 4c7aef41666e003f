// Routes, interfaces and IP stack settings.
#pragma once

#include <net/route.h>

// Route `index` (from 0) of the routing table into entry (addresses in
// network byte order, the interface name copied to entry->rt_dev when
// set); returns index, or the number of routes when there is no such route.
int get_route(int index, struct rtentry* entry);
