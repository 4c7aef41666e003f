// The console's IP configuration dialog and the factory setting.
#pragma once

#include <atomic>
#include <cstdint>

// 0 inactive; 1 mode, 2 DHCP, 3 address, 4 gateway, 5 mask, 6 peer address,
// 7 VLAN tag, 8 priority tag, 9 save question.
extern std::atomic<int32_t> ipcfg_state;

// State 0 and every answer emptied; returns its argument.
int uart_IPCFG_Initialize(int v);
