// IP stack settings of the network library.
#pragma once

#include <cstdint>

// Default TTL of outgoing IPv4 packets (low byte of ttl); tos has no effect.
// 0, or -2 when the setting is refused.
int setipoptions(int tos, int ttl);
