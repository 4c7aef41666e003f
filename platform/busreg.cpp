// Bus register window over /dev/mem (memory-backed on the simulated board).
#include "platform/busreg.h"

#include <atomic>
#include <sys/mman.h>

#include "board/bsp.h"

namespace {

// Base of the mapped window; null until mapped.
std::atomic<void*> reg_mem_va{nullptr};

volatile uint32_t* reg(uint32_t address) {
  if ((address & 3u) != 0 || address < kBusRegBase || address - kBusRegBase >= kBusRegSize) return nullptr;
  auto* base = static_cast<volatile uint8_t*>(buls_getregmemory_va());
  if (!base) return nullptr;
  return reinterpret_cast<volatile uint32_t*>(base + (address - kBusRegBase));
}

}  // namespace

void buls_init() {
  if (reg_mem_va.load(std::memory_order_acquire)) return;
  void* p = bsp::devmem_map(static_cast<off_t>(kBusRegBase), kBusRegSize);
  if (p == MAP_FAILED) return;
  void* expected = nullptr;
  // Two first users at once: the later mapping is dropped.
  if (!reg_mem_va.compare_exchange_strong(expected, p, std::memory_order_acq_rel))
    bsp::devmem_unmap(p, kBusRegSize);
}

void* buls_getregmemory_va() {
  buls_init();
  return reg_mem_va.load(std::memory_order_acquire);
}

uint32_t buls_read32_ipb(uint32_t address) {
  volatile uint32_t* r = reg(address);
  return r ? *r : 0;
}

void buls_write32_ipb(uint32_t address, uint32_t value) {
  if (volatile uint32_t* r = reg(address)) *r = value;
}
