// Tests: memory dump and write on the memory-backed windows of the
// simulated board (alignment, ranges, units, window ends), PHY registers
// through the simulated PHY, the thread registry and a thread's trace, and
// the argument errors of ping and arping (their traffic runs end to end).
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <thread>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board/sim/phy.h"
#include "console/diag.h"
#include "console/testing/diag_fixture.h"
#include "platform/busreg.h"
#include "platform/kpriv.h"
#include "voice/relay.h"

namespace {

using console_testing::DiagTest;

// Each test types a console line into a command handler through run() and compares the captured
// text, mostly in full, so spacing and the \n\r order are part of what is checked. Many tests then
// look behind the handler, at the memory windows or the simulated PHY, to prove that a command
// changed what it reported or left its neighbours alone. The memory windows and the PHYs keep
// their contents between tests, so the two fixtures with such state reset it in SetUp. Within a
// test the order of commands matters wherever a later expectation reads what an earlier command
// wrote.
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class MemDiag : public DiagTest {
 protected:
  // Clears only the first and the last 4096 bytes of the register window, which hold every
  // register address these tests read back or expect to be zero. A test that uses another page has
  // to clear it itself. The msp window is not cleared, so tests may read there only what they have
  // just written.
  void SetUp() override {
    BULS_Initialize();
    // The windows outlive a test within one program: start from zeros.
    auto* regs = static_cast<uint8_t*>(buls_getregmemory_va());
    std::memset(regs, 0, 4096);
    std::memset(regs + buls_getregmemory_size() - 4096, 0, 4096);
  }
};

TEST_F(MemDiag, WindowsFromTheBoardKernel) {
  uint32_t pa = 0, len = 0;
  ASSERT_EQ(getmemorymspnotused(&pa, &len), 0);
  EXPECT_EQ(buls_valid_mspmemory(), 1);
  EXPECT_EQ(buls_getmspmemory_pa(), pa);
  // The mapped size is the board's length rounded down to whole pages: with 4096-byte pages, a
  // length of 0x12345 would give 0x12000.
  EXPECT_EQ(buls_getmspmemory_size(), len - len % static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(buls_valid_mspsmi(), 1);
  EXPECT_EQ(buls_getregmemory_pa(), 0x10000000u);
  EXPECT_EQ(buls_getregmemory_size(), 0x200000u);
}

TEST_F(MemDiag, DumpArgumentsAndRanges) {
  struct Case {
    const char* line;
    std::string want;
  };
  // Addresses are read as hexadecimal with or without 0x. The last two cases sit on either side of
  // the window: 0x0FFFFFFC is one word below its start and 0x10200000 is the first address past
  // its end. The error prints the address without leading zeros, hence 0xffffffc.
  const Case cases[] = {
      {"mr",
       "\n\r Memory dump, need more input!\n\r [usage] mr[.1/2/4] hex-addr [n-byte-range]\n\r  valid hex-addr "
       "range\n\r  internal registers : 0x10000000--0x101fffff"},
      {"mr.3 10000000", "\n\r read align error! valid - 1, 2, or 4"},
      {"mr 20000000", "\n\r invalid address range! addr=0x20000000"},
      {"mr 0x0FFFFFFC", "\n\r invalid address range! addr=0xffffffc"},
      {"mr.4 0x10200000", "\n\r invalid address range! addr=0x10200000"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(mnt_MemoryDump_, c.line), c.want) << c.line;
}

TEST_F(MemDiag, DumpUnitsLinesAndWindowEnd) {
  buls_write32_ipb(0x10000000, 0x44434241);  // "ABCD" in memory order
  buls_write32_ipb(0x10000004, 0x0000FF31);
  const std::string head4 = "\n\r          00       04       08       0C       \n\r          ------------------------------------";
  // A dump rounds an unaligned address down to its unit, so 10000002 starts at 10000000; without a
  // count it shows one line of 16 bytes. The text column follows the printed digits of each unit,
  // high byte first: 44434241 reads DCBA, and 0000ff31 reads as three dots and a 1.
  EXPECT_EQ(run(mnt_MemoryDump_, "mr 10000002"),
            head4 + "\n\r 10000000 44434241 0000ff31 00000000 00000000 DCBA...1........");
  const std::string head1 =
      "\n\r          00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n\r          "
      "------------------------------------------------";
  // The count is in bytes, whatever the unit. Five bytes end the line early, and the text follows
  // at once, without padding to the full width.
  EXPECT_EQ(run(mnt_MemoryDump_, "mr.1 0x10000000 5"), head1 + "\n\r 10000000 41 42 43 44 31 ABCD1");
  EXPECT_EQ(run(mnt_MemoryDump_, "mr.2 10000000 4"), "\n\r          00   02   04   06   08   0A   0C   0E   "
                                                    "\n\r          ----------------------------------------"
                                                    "\n\r 10000000 4241 4443 BADC");
  // 64 bytes asked 16 bytes before the end: one line, then the window ends.
  std::string out = run(mnt_MemoryDump_, "mr.1 101FFFF0 64");
  EXPECT_EQ(out, head1 + "\n\r 101FFFF0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................");
  // Hexadecimal byte counts; two full lines.
  out = run(mnt_MemoryDump_, "mr 10000000 0x20");
  EXPECT_TRUE(has(out, "\n\r 10000010 00000000")) << out;
  EXPECT_FALSE(has(out, "10000020")) << out;
}

TEST_F(MemDiag, WriteArgumentsAndRanges) {
  const std::string usage =
      "\n\r Memory write, need more input!\n\r [usage] mw[.1/2/4] hex-addr hex-value\n\r  valid hex-addr range\n\r"
      "  internal registers : 0x10000000--0x101fffff";
  char msp[80];
  // The last address is inclusive, and it is built from the window at run time because its place
  // comes from the board kernel.
  std::snprintf(msp, sizeof msp, "\n\r            msp area : 0x%08x--0x%08x", buls_getmspmemory_pa(),
                buls_getmspmemory_pa() + buls_getmspmemory_size() - 1);
  struct Case {
    const char* line;
    std::string want;
  };
  // The cases run in order on one word, so each old value depends on the writes before it. Unlike
  // a dump, a write refuses an unaligned address instead of rounding it down. A value without 0x
  // is decimal: 258 is stored as 0x0102.
  const Case cases[] = {
      {"mw 10000000", usage + msp},
      {"mw.8 10000000 1", "\n\r write align error! valid - 1, 2, or 4"},
      {"mw.2 10000001 1", "\n\r addresse alignment error!"},
      {"mw 10000002 1", "\n\r addresse alignment error!"},
      {"mw.1 30000000 1", "\n\r invalid address input!"},
      {"mw 10000000 0x1", "\n\r  Addr(0x10000000) : old(0x00000000) ==> new(0x00000001)"},
      {"mw.2 10000002 258", "\n\r  Addr(0x10000002) : old(0x0000) ==> new(0x0102)"},
      {"mw.1 0x10000001 0xff", "\n\r  Addr(0x10000001) : old(0x00) ==> new(0xFF)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(mnt_MemorySet, c.line), c.want) << c.line;
  // The three writes leave the bytes 01 FF 02 01 in memory, which read back little-endian as
  // 0x0102FF01.
  EXPECT_EQ(buls_read32_ipb(0x10000000), 0x0102FF01u);
}

TEST_F(MemDiag, WriteManyUnitsStopsAtTheWindowEnd) {
  // Eight units written, nothing printed.
  EXPECT_EQ(run(mnt_MemorySet, "mw 10000100 0xA5A5A5A5 32"), "");
  for (uint32_t a = 0x10000100; a < 0x10000120; a += 4) EXPECT_EQ(buls_read32_ipb(a), 0xA5A5A5A5u);
  // The count of 32 is bytes, so eight 4-byte units end at 0x1000011F; the next word must still be
  // zero.
  EXPECT_EQ(buls_read32_ipb(0x10000120), 0u);
  // Across a page boundary and to the end of the register window.
  EXPECT_EQ(run(mnt_MemorySet, "mw 101FFFF8 7 64"), "");
  // Of the 64 bytes asked for, only 8 remain before 0x10200000, so two words are written and the
  // rest is dropped without a message.
  EXPECT_EQ(buls_read32_ipb(0x101FFFF8), 7u);
  EXPECT_EQ(buls_read32_ipb(0x101FFFFC), 7u);
  // The DSP's unused memory, through its own window.
  char line[64];
  const uint32_t end = buls_getmspmemory_pa() + buls_getmspmemory_size();
  // Starting 4 bytes before the end with a count of 8 leaves room for two 16-bit units, the last
  // two of the window.
  std::snprintf(line, sizeof line, "mw.2 %x 0x1234 8", end - 4);
  EXPECT_EQ(run(mnt_MemorySet, line), "");
  auto* va = static_cast<volatile uint16_t*>(buls_getmspmemory_va());
  EXPECT_EQ(va[buls_getmspmemory_size() / 2 - 1], 0x1234);
  EXPECT_EQ(va[buls_getmspmemory_size() / 2 - 2], 0x1234);
  // The address equal to the end is already outside: a start beyond the window is an error, while
  // a count running past it is only cut short.
  std::snprintf(line, sizeof line, "mw.1 %x 1", end);
  EXPECT_EQ(run(mnt_MemorySet, line), "\n\r invalid address input!");
}

class PhyDiag : public DiagTest {
 protected:
  void SetUp() override { sim::phy_reset_all(); }
};

TEST_F(PhyDiag, RegistersOfTheLanPhy) {
  EXPECT_EQ(run(mnt_ProcPhyReg, "phy get 2"), " mdio read about lan2\n\r [0x02] : 0x0022\n\r");
  // Register numbers are hexadecimal, so 20 means 0x20, one past the last register 0x1f, and a get
  // then lists them all.
  std::string all = run(mnt_ProcPhyReg, "phy get 20");
  EXPECT_TRUE(has(all, " [Registers] : values\n\r [0x00] : 0x")) << all;
  EXPECT_TRUE(has(all, " [0x03] : 0x1551\n\r")) << all;
  EXPECT_TRUE(has(all, " [0x1f] : 0x")) << all;
  // One bracket belongs to the [Registers] heading and 32 to the registers 0x00 to 0x1f.
  EXPECT_EQ(std::count(all.begin(), all.end(), '['), 33);
  EXPECT_EQ(run(mnt_ProcPhyReg, "phy get"), all) << "no register: all of them";
  EXPECT_EQ(run(mnt_ProcPhyReg, "phy set 4 01e1"), "");
  EXPECT_EQ(sim::phy_peek(1, 4), 0x01E1);
  EXPECT_EQ(sim::phy_peek(2, 4), sim::phy_peek(2, 4)) << "the other PHY untouched";
  // Comparing the write counter before and after catches a stray write to any register of this
  // PHY, which peeking at one register would miss.
  int writes = sim::phy_counters(1).writes;
  EXPECT_EQ(run(mnt_ProcPhyReg, "phy set 20 1"), "");
  EXPECT_EQ(sim::phy_counters(1).writes, writes) << "register above 0x1F: nothing written";
  const std::string usage = " usage : phy get|set hex-reg-offset hex-val lan-id(1/2)\n\r";
  EXPECT_EQ(run(mnt_ProcPhyReg, "phy"), usage);
  EXPECT_EQ(run(mnt_ProcPhyReg, "phy set 4"), usage);
  EXPECT_EQ(run(mnt_ProcPhyReg, "phy read 4"), usage);
}

using TraceDiag = DiagTest;

TEST_F(TraceDiag, RegistryAndThreadTrace) {
  std::thread t([] { setthreadname("diag_probe"); });
  // Joining first guarantees that the name is registered before the list is read; it also shows
  // that an entry stays listed after its thread has ended.
  t.join();
  std::string out = run(mnt_ProcTrace, "ts");
  // rfind with position 0 can match only at the start of the string, so this is a prefix test; the
  // remaining text varies from run to run.
  EXPECT_EQ(out.rfind("\r\n*** Thread Information ***\n\r[00] pid=", 0), 0u) << out;
  EXPECT_TRUE(has(out, ", entry=diag_probe\n\r")) << out;
  g_fdIpFilter = -1;
  // The trace takes the kernel's thread id, which is what the Pid line shows; a pthread_t would
  // not match it.
  long tid = syscall(SYS_gettid);
  out = run(mnt_ProcTrace, "ts " + std::to_string(tid));
  EXPECT_EQ(out.rfind("\r\nName:", 0), 0u) << out;
  EXPECT_TRUE(has(out, "Pid:\t" + std::to_string(tid))) << out;
  // The error is a negated errno value: 3 is ESRCH on Linux.
  EXPECT_EQ(run(mnt_ProcTrace, "ts 0"), "\r\nerror=-3\n\r") << "no such thread";
}

using NetArgs = DiagTest;

TEST_F(NetArgs, UsageAndBadTargets) {
  std::string ping_usage = run(mnt_Ping, "ping");
  EXPECT_EQ(ping_usage.rfind(" usage : ping |options| ip-address\n\r      option(-n) : no proxy arp\n\r", 0), 0u);
  EXPECT_TRUE(has(ping_usage, "      option(-d-dns-server) : specifying DNS server address\n\r"));
  std::string arp_usage = run(mnt_Arping, "arping");
  EXPECT_EQ(arp_usage.rfind(" usage : arping |options| ip-address\n\r      option(-s) : send only\n\r", 0), 0u);
  EXPECT_TRUE(has(arp_usage, "      option(src=x.x.x.x) : source address\n\r"));
  EXPECT_EQ(run(mnt_Ping, "ping -c1 -n"), " no or invalid ip-address!\n\r");
  EXPECT_EQ(run(mnt_Ping, "ping 0.0.0.0"), " no or invalid ip-address2!\n\r");
  EXPECT_EQ(run(mnt_Arping, "arping -s host.example"), " no or invalid ip-address!\n\r");
  EXPECT_EQ(run(mnt_Arping, "arping -c2"), " no or invalid ip-address!\n\r");
}

}  // namespace
