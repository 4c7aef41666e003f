// The console's IP configuration dialog and the factory setting.
#pragma once

#include <atomic>
#include <cstdint>

#include "console/par.h"

// 0 inactive; 1 mode, 2 DHCP, 3 address, 4 gateway, 5 mask, 6 peer address,
// 7 VLAN tag, 8 priority tag, 9 save question.
extern std::atomic<int32_t> ipcfg_state;

// State 0 and every answer emptied; returns its argument.
int uart_IPCFG_Initialize(int v);
// Starts the dialog with its first question.
void uart_ConfigureSetting();
// Key filter of the dialog: 0 drop the key, 1 take it into the line (the
// editor echoes it), 2 handled here.
int uart_IPCFG_Check(uint8_t c);
// Line handler of states 1-8 (only the first word is used).
void uart_IPCFG_ProcessCharacters(ParArgs* a);
void uart_print_ipcfg();
[[noreturn]] void uart_IPCFG_SaveReset();
[[noreturn]] void set_default_and_display();
// 1 for a dotted quad other than 255.255.255.255.
int uart_check_ipaddr(const char* text);
// 1 "del" (any letter case), 2 a decimal number up to 4094 (up to 7), else 0.
int uart_check_vlanid(const char* text);
int uart_check_ptag(const char* text);
