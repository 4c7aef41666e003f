// Kernel-private services on the Ethernet interfaces (thread names, VLAN,
// clock offset, DSP memory windows).
#pragma once

#include <cstdint>

int setthreadname(const char* name);
int delthreadname(uint32_t thread);
