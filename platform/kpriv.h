// Kernel-private services on the Ethernet interfaces (thread names, VLAN,
// clock offset, DSP memory windows).
#pragma once

#include <cstdint>

int setthreadname(const char* name);
int delthreadname(uint32_t thread);
// VLAN tag of interface 0 (eth0) or 1 (wan0): 0 tagged (outputs filled),
// -1 other interface, -2 no socket, -3 refused (untagged).
int getvlantag(int interface, uint8_t* priority, uint16_t* vlan);
