// Memory windows of the console and the commands on them: mr[.1/.2/.4]
// dumps the register window (the bus register window of the platform),
// mw[.1/.2/.4] writes it or the DSP's unused memory. The DSP's unused and
// SMI memory areas are mapped at console start-up from the sizes the board
// kernel reports (unused memory only from 1 MB on; SMI read only).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "board/bsp.h"
#include "console/io/chan.h"
#include "console/io/maint_state.h"
#include "console/io/mt_print.h"
#include "console/diag.h"
#include "console/maint.h"
#include "platform/busreg.h"
#include "platform/kpriv.h"

namespace {

// Addresses typed at the console are physical; they are checked against windows mapped at start-up
// and turned into host pointers for each access of 1, 2 or 4 bytes. BULS_Initialize has to run
// first, as it fills the two records the range checks and getters read. A window that could not be
// mapped keeps a null va and counts as absent. Dumps accept register addresses only, writes accept
// the unused memory too, and the SMI area is reachable just through its getters.
struct Window {
  uint32_t pa = 0;
  uint32_t len = 0;
  void* va = nullptr;
};
Window msp_mem_not_used;  // read/write
Window msp_mem_mspsmi;    // read only

uint32_t page_size() { return static_cast<uint32_t>(::sysconf(_SC_PAGESIZE)); }

void map_window(Window* w, uint32_t pa, uint32_t len, bool read_only) {
  // Only whole pages are mapped: with 4096-byte pages a length of 0x101800 becomes 0x101000, and
  // less than one page leaves the window absent.
  len -= len % page_size();
  if (len == 0) return;
  void* p = bsp::devmem_map(static_cast<off_t>(pa), len);
  if (p == MAP_FAILED) return;
  // devmem_map takes no access mode, so the protection is narrowed afterwards; if that fails the
  // mapping is given up rather than left writable.
  if (read_only && ::mprotect(p, len, PROT_READ) != 0) {
    bsp::devmem_unmap(p, len);
    return;
  }
  // Set only after every step succeeded, so a non-null va implies a valid pa and len.
  w->pa = pa;
  w->len = len;
  w->va = p;
}

// The lower bound is tested first, so the unsigned difference cannot wrap; comparing offsets also
// avoids computing an end address that might overflow.
bool in_regs(uint32_t a) { return a >= kBusRegBase && a - kBusRegBase < kBusRegSize; }
bool in_msp(uint32_t a) {
  return msp_mem_not_used.va && a >= msp_mem_not_used.pa && a - msp_mem_not_used.pa < msp_mem_not_used.len;
}

// Host address of a physical address inside a window; null outside.
volatile uint8_t* host_of(uint32_t a) {
  if (in_regs(a)) {
    auto* base = static_cast<volatile uint8_t*>(buls_getregmemory_va());
    return base ? base + (a - kBusRegBase) : nullptr;
  }
  if (in_msp(a)) return static_cast<volatile uint8_t*>(msp_mem_not_used.va) + (a - msp_mem_not_used.pa);
  return nullptr;
}

// Hexadecimal with an optional "0x"/"0X".
uint32_t hex_of(const char* t) {
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t += 2;
  return bt_hexatoi(t);
}
// Decimal, or hexadecimal with "0x"/"0X".
uint32_t number_of(const char* t) {
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return bt_hexatoi(t + 2);
  return static_cast<uint32_t>(std::strtoul(t, nullptr, 10));
}

// Unit size from the command word: 4 for the plain word, else its fourth
// character; 0 when it is none of 1, 2 and 4.
int unit_of(const char* word) {
  // "mr" gives 4 and "mr.2" gives 2; for "mr." the character read is the terminator, which gives
  // 0.
  if (std::strlen(word) == 2) return 4;
  switch (word[3]) {
    case '1': return 1;
    case '2': return 2;
    case '4': return 4;
    default: return 0;
  }
}

// One access of exactly the unit's width. The pointer must be aligned to the unit, which both
// commands ensure before they call.
uint32_t read_unit(volatile uint8_t* p, int unit) {
  switch (unit) {
    case 1: return *p;
    case 2: return *reinterpret_cast<volatile uint16_t*>(p);
    default: return *reinterpret_cast<volatile uint32_t*>(p);
  }
}
// Higher bits are cut off: 0x12345678 written with unit 2 stores 0x5678.
void write_unit(volatile uint8_t* p, int unit, uint32_t v) {
  switch (unit) {
    case 1: *p = static_cast<uint8_t>(v); break;
    case 2: *reinterpret_cast<volatile uint16_t*>(p) = static_cast<uint16_t>(v); break;
    default: *reinterpret_cast<volatile uint32_t*>(p) = v; break;
  }
}

void pause_us(long us) { bsp::sleep_ns(static_cast<uint64_t>(us) * 1000u); }

void register_range() {
  mt_printf("\n\r  valid hex-addr range");
  mt_printf("\n\r  internal registers : 0x%08lx--0x%08lx", static_cast<unsigned long>(kBusRegBase),
            static_cast<unsigned long>(kBusRegBase + kBusRegSize - 1));
}

// Pause mode: a key other than the interrupt key within 8 s goes on; a
// console moved to another terminal ends the dump.
bool go_on_after_pause() {
  // 8000 polls with a 1 ms sleep make up the 8 s. Running out of them returns false, so an
  // unattended dump stops at the pause.
  for (int i = 0; i < 8000 && !mnt_ConsoleMoved(); i++) {
    uint8_t c;
    if (mt_getchar(&c) == 0) {
      if (c == 3) return false;
      mt_printf("\n\r");
      return true;
    }
    bsp::sleep_ms(1);
  }
  return false;
}

}  // namespace

int BULS_Initialize() {
  buls_init();
  uint32_t pa = 0, len = 0;
  // More than 0xFFFFF means at least 0x100000 bytes. The va test keeps an existing mapping when
  // this is called again.
  if (getmemorymspnotused(&pa, &len) == 0 && pa != 0 && len > 0xFFFFF && !msp_mem_not_used.va)
    map_window(&msp_mem_not_used, pa, len, false);
  // Cleared so that values of the first area cannot pass for the second.
  pa = len = 0;
  if (getmemorymspsmi(&pa, &len) == 0 && pa != 0 && len > 0 && !msp_mem_mspsmi.va)
    map_window(&msp_mem_mspsmi, pa, len, true);
  return 0;
}

uint32_t buls_getregmemory_pa() { return kBusRegBase; }
uint32_t buls_getregmemory_size() { return kBusRegSize; }
uint32_t buls_getmspmemory_pa() { return msp_mem_not_used.pa; }
void* buls_getmspmemory_va() { return msp_mem_not_used.va; }
uint32_t buls_getmspmemory_size() { return msp_mem_not_used.len; }
int buls_valid_mspmemory() { return msp_mem_not_used.va && msp_mem_not_used.len > 0 ? 1 : 0; }
uint32_t buls_getmspsmi_pa() { return msp_mem_mspsmi.pa; }
void* buls_getmspsmi_va() { return msp_mem_mspsmi.va; }
uint32_t buls_getmspsmi_size() { return msp_mem_mspsmi.len; }
int buls_valid_mspsmi() { return msp_mem_mspsmi.va && msp_mem_mspsmi.len > 0 ? 1 : 0; }

void mnt_MemoryDump_(ParArgs* a) {
  if (a->count < 2) {
    mt_printf("\n\r Memory dump, need more input!");
    mt_printf("\n\r [usage] mr[.1/2/4] hex-addr [n-byte-range]");
    register_range();
    return;
  }
  const int unit = unit_of(a->words[0]);
  if (unit == 0) {
    mt_printf("\n\r read align error! valid - 1, 2, or 4");
    return;
  }
  uint32_t addr = hex_of(a->words[1]);
  // A dump rounds down, 0x1003 with unit 4 becoming 0x1000, whereas a write refuses such an
  // address.
  addr -= addr % static_cast<uint32_t>(unit);
  if (!in_regs(addr) || !buls_getregmemory_va()) {
    mt_printf("\n\r invalid address range! addr=0x%lx", static_cast<unsigned long>(addr));
    return;
  }
  uint32_t bytes = 16;
  int pause_lines = 0;
  if (a->count > 2) {
    if (std::strcmp(a->words[2], "-t") == 0) {
      // An upper bound only: the loop also ends at the window's end. Rows come in groups of 32
      // with a pause after each.
      bytes = 0x10000000;
      pause_lines = 32;
    } else {
      bytes = number_of(a->words[2]);
      if (a->count > 3 && a->words[3][0] == '-') pause_lines = std::atoi(a->words[3] + 1);
    }
  }
  // The range is in bytes: 10 bytes with unit 4 give 2 units, and a range shorter than one unit
  // still shows one.
  uint32_t units = bytes / static_cast<uint32_t>(unit);
  if (units == 0) units = 1;

  // Indexed by the unit, so 0 and 3 are unused. Heading, rule and cell of one unit have equal
  // widths (3, 5 or 9 characters), which keeps the columns aligned.
  static const char* const kHead[] = {nullptr, "%02X ", "%02X   ", nullptr, "%02X       "};
  static const char* const kRule[] = {nullptr, "---", "-----", nullptr, "---------"};
  static const char* const kCell[] = {nullptr, "%02x ", "%04x ", nullptr, "%08x "};
  char line[200];
  int n = std::snprintf(line, sizeof line, "         ");
  for (int off = 0; off < 16; off += unit) n += std::snprintf(line + n, sizeof line - n, kHead[unit], off);
  mt_printf("\n\r %s", line);
  n = std::snprintf(line, sizeof line, "         ");
  for (int off = 0; off < 16; off += unit) n += std::snprintf(line + n, sizeof line - n, "%s", kRule[unit]);
  mt_printf("\n\r %s", line);

  const uint32_t end = kBusRegBase + kBusRegSize;
  char chars[17];
  int cells = 0, lines = 0;
  n = 0;
  // Appends the text column right behind the last cell, prints the row and resets both counters,
  // which makes the next unit start a new row with its address.
  auto flush = [&] {
    chars[cells] = '\0';
    std::snprintf(line + n, sizeof line - n, "%s", chars);
    mt_printf("\n\r %s", line);
    pause_us(1);
    n = cells = 0;
  };
  for (uint32_t i = 0; i < units && addr < end; i++, addr += static_cast<uint32_t>(unit)) {
    if (cells == 0) n = std::snprintf(line, sizeof line, "%08X ", addr);
    // Read once, with the hex cell and the text both made from this value, because reading a
    // device register again may give another one.
    uint32_t v = read_unit(host_of(addr), unit);
    n += std::snprintf(line + n, sizeof line - n, kCell[unit], v);
    // Highest byte first, so the text follows the hex digits: 0x41424344 shows as "ABCD".
    for (int b = unit - 1; b >= 0; b--) {
      uint8_t c = static_cast<uint8_t>(v >> (8 * b));
      chars[cells++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    // cells counts bytes, not units, so a row is full at 16 for every unit size.
    if (cells == 16) {
      flush();
      lines++;
      if (pause_lines > 0 && lines % pause_lines == 0 && !go_on_after_pause()) return;
    }
    // Polled after each unit; leaving by break lets the started row still be printed below.
    if (mnt_Interrupted()) break;
  }
  if (cells) flush();
}

void mnt_MemorySet(ParArgs* a) {
  if (a->count < 3) {
    mt_printf("\n\r Memory write, need more input!");
    mt_printf("\n\r [usage] mw[.1/2/4] hex-addr hex-value");
    register_range();
    if (buls_valid_mspmemory())
      mt_printf("\n\r            msp area : 0x%08lx--0x%08lx", static_cast<unsigned long>(msp_mem_not_used.pa),
                static_cast<unsigned long>(msp_mem_not_used.pa + msp_mem_not_used.len - 1));
    return;
  }
  const int unit = unit_of(a->words[0]);
  if (unit == 0) {
    mt_printf("\n\r write align error! valid - 1, 2, or 4");
    return;
  }
  uint32_t addr = hex_of(a->words[1]);
  if (addr % static_cast<uint32_t>(unit) != 0) {
    mt_printf("\n\r addresse alignment error!");
    return;
  }
  const bool regs = in_regs(addr);
  // The second test catches a register address whose window has no mapping.
  if ((!regs && !in_msp(addr)) || !host_of(addr)) {
    mt_printf("\n\r invalid address input!");
    return;
  }
  const uint32_t value = number_of(a->words[2]);
  // The optional fourth word is a length in bytes: 8 with unit 2 fills 4 units, and less than one
  // unit counts as one.
  uint32_t units = (a->count > 3 ? number_of(a->words[3]) : 1) / static_cast<uint32_t>(unit);
  if (units == 0) units = 1;
  const uint32_t end = regs ? kBusRegBase + kBusRegSize : msp_mem_not_used.pa + msp_mem_not_used.len;
  const uint32_t page = page_size();
  uint32_t old = 0, now = 0, done = 0;
  // The fill also stops at the window's end, even when units remain.
  for (uint32_t at = addr; done < units && at < end; done++) {
    volatile uint8_t* p = host_of(at);
    old = read_unit(p, unit);
    write_unit(p, unit, value);
    now = read_unit(p, unit);
    at += static_cast<uint32_t>(unit);
    // p still points at the last unit written while at is already on the next page, so masking p
    // gives the start of the page to flush.
    if (at % page == 0) {
      // The page just finished (windows are mapped page-aligned).
      uintptr_t base = reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(page - 1);
      ::msync(reinterpret_cast<void*>(base), page, MS_SYNC);
    }
  }
  // Old and new values are reported for a single unit only; a longer fill prints nothing.
  if (units != 1) return;
  char line[96];
  static const char* const kOldNew[] = {nullptr, "0x%02X) ==> new(0x%02X)", "0x%04X) ==> new(0x%04X)", nullptr,
                                        "0x%08X) ==> new(0x%08X)"};
  int n = std::snprintf(line, sizeof line, " Addr(0x%08X) : old(", addr);
  std::snprintf(line + n, sizeof line - n, kOldNew[unit], old, now);
  mt_printf("\n\r %s", line);
}
