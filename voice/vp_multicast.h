// Multicast groups the DSP receives: the list of groups told to the DSP and
// the device command that adds one; the address test and the paging join of
// a connect to a group.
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

// A class D address (224.0.0.0/4), in network order.
bool IsMulticastAddr(uint32_t addr);
// The group's Ethernet address 01:00:5E and the low 23 bits (RFC 1112).
void MulticastMac(uint32_t group, uint8_t mac[6]);
// A connect's far end is a group: re-joins it on the paging socket, gives
// its MAC, and for the receive direction (1) adds it to the DSP's list.
void Vmp_Join_Paging(uint32_t group, int direction, uint8_t mac[6]);
