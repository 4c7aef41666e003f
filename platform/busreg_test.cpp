// Bus register window on the simulated board's memory-backed /dev/mem.
#include "platform/busreg.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "board/sim/board.h"
#include "board/testing/test_board.h"

namespace {

// Checks the register window by writing through the access functions and reading back both through
// them and through the mapped base. Since the mapping lasts for the whole process, the tests use
// whatever mapping exists and must not assume that they create it.
class BusReg : public testing_board::BoardTest {};

TEST_F(BusReg, AlignedRegistersInTheWindow) {
  auto* base = static_cast<uint8_t*>(buls_getregmemory_va());
  ASSERT_NE(base, nullptr);
  struct Case {
    uint32_t address, value;
  } cases[] = {{0x10000000, 0xDEADBEEF}, {0x10000004, 0x01020304}, {0x10123458, 0x80000001},
               {0x101FFFFC, 0xCAFEF00D}};
  for (const auto& c : cases) {
    buls_write32_ipb(c.address, c.value);
    EXPECT_EQ(buls_read32_ipb(c.address), c.value) << std::hex << c.address;
    uint32_t raw;
    std::memcpy(&raw, base + (c.address - kBusRegBase), 4);
    EXPECT_EQ(raw, c.value);  // at base + (address - 0x10000000)
  }
  // Mapped once per process (here, or by a test before), at the window's
  // physical address.
  auto maps = [] {
    int n = 0;
    // Each comparison adds 0 or 1, which counts the map records; 2097152 is the window size
    // 0x200000.
    for (auto& r : sim::records()) n += r == "devmem map 0x10000000 len 2097152";
    return n;
  };
  // Zero is allowed too, since the mapping may have been made by an earlier test.
  int before = maps();
  EXPECT_LE(before, 1);
  EXPECT_EQ(buls_getregmemory_va(), base);
  EXPECT_EQ(maps(), before);
}

TEST_F(BusReg, UnalignedAndOutsideAddressesAreRefused) {
  auto* base = static_cast<uint8_t*>(buls_getregmemory_va());
  ASSERT_NE(base, nullptr);
  // Marks the first two words and the last one, so a refused write that was rounded down to a
  // register would show: 0x10000001 would land on 0x10000000.
  buls_write32_ipb(0x10000000, 0x11111111);
  buls_write32_ipb(0x10000004, 0x22222222);
  buls_write32_ipb(0x101FFFFC, 0x33333333);
  // Covers each odd offset in a word, the first address past the window, 0x10200000, and the last
  // word below it, 0x0FFFFFFC.
  for (uint32_t a : {0x10000001u, 0x10000002u, 0x10000003u, 0x101FFFFEu, 0x10200000u, 0x10200004u,
                     0x0FFFFFFCu, 0x00000000u, 0xFFFFFFFCu}) {
    EXPECT_EQ(buls_read32_ipb(a), 0u) << std::hex << a;
    buls_write32_ipb(a, 0xA5A5A5A5);
  }
  EXPECT_EQ(buls_read32_ipb(0x10000000), 0x11111111u);
  EXPECT_EQ(buls_read32_ipb(0x10000004), 0x22222222u);
  EXPECT_EQ(buls_read32_ipb(0x101FFFFC), 0x33333333u);
}

}  // namespace
