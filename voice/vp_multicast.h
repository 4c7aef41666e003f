// Multicast groups the DSP receives: the list of groups told to the DSP and
// the device command that adds one.
#pragma once

#include <cstdint>

// Groups in network order, 0 = free; only the first 3 x g_cMaxChannel slots
// are used; entries are never removed.
extern uint32_t g_dwMulticastIP[96];

int IsMulticastIP(uint32_t group);
int GetIdxMulticastIP();
// Adds a group (network order) to the DSP's receive list with row 23; the
// pass-through status, 0 when the group is already known.
int SetReceiveMulticast(uint32_t group);
