// The bus register window: the 2 MB block of on-chip peripheral registers
// at physical 0x10000000, mapped on first use; one 32-bit register read or
// written by its physical address.
#pragma once

#include <cstdint>

constexpr uint32_t kBusRegBase = 0x10000000u;
constexpr uint32_t kBusRegSize = 0x00200000u;

// Maps the window unless it is mapped already.
void buls_init();
// The window's base, mapping it first; nullptr when it cannot be mapped.
void* buls_getregmemory_va();
// 0 for an address not a multiple of 4, outside the window, or when the
// window cannot be mapped.
uint32_t buls_read32_ipb(uint32_t address);
// Does nothing in the same cases.
void buls_write32_ipb(uint32_t address, uint32_t value);
