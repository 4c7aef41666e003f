// The simulated media processor's boot ROM: its address (mass assign),
// clock and memory set-up, downloads checked chunk by chunk, zero fills,
// word and dword writes, memory reads in chunks, the checksum and the run
// command, and the processor's memory they work on (see mp.h).
//
// Record words are the processor's 16-bit values; memory holds them high
// byte first (a download's words are image bytes in pairs).
#include "board/sim/mp_boot.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace sim {
namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kMaxChunk = 1400;

// The memory map: SDRAM (usable once set up) and two internal memories.
struct Region {
  uint32_t base, size;
  bool sdram;
};
constexpr Region kMap[] = {{0x00000000u, 0x01000000u, true},
                           {0x08000000u, 0x00180000u, false},
                           {0x09000000u, 0x00022000u, false}};

struct Rom {
  std::mutex mu;  // taken inside the processor model's lock, never around it
  MpBootState st;
  std::map<uint32_t, std::vector<uint8_t>> pages;
  std::vector<std::pair<uint32_t, uint32_t>> loaded;  // download extents
  uint32_t dword_addr = 0;
  int refuse_nth = 0;

  const Region* region(uint32_t addr, uint32_t n) const {
    for (const Region& r : kMap)
      if (addr >= r.base && addr - r.base <= r.size && n <= r.size - (addr - r.base)) return &r;
    return nullptr;
  }
  uint16_t usable(uint32_t addr, uint32_t n) const {
    const Region* r = region(addr, n);
    if (!r) return kRomBadAddress;
    if (r->sdram && !(st.sdram && st.cs)) return kRomNotReady;
    return 0;
  }
  void put(uint32_t addr, uint8_t b) {
    auto& p = pages[addr / kPage];
    if (p.empty()) p.assign(kPage, 0);
    p[addr % kPage] = b;
  }
  uint8_t get(uint32_t addr) const {
    auto it = pages.find(addr / kPage);
    return it == pages.end() ? 0 : it->second[addr % kPage];
  }
  bool is_loaded(uint32_t addr) const {
    return std::any_of(loaded.begin(), loaded.end(),
                       [&](const auto& e) { return addr >= e.first && addr - e.first < e.second; });
  }
  void write_value(uint32_t addr, uint16_t v) {
    if (region(addr, 2)) {
      put(addr, static_cast<uint8_t>(v >> 8));
      put(addr + 1, static_cast<uint8_t>(v));
    } else {
      st.words[addr] = v;
    }
  }
  uint16_t read_value(uint32_t addr) const {
    if (region(addr, 2)) return static_cast<uint16_t>(get(addr) << 8 | get(addr + 1));
    auto it = st.words.find(addr);
    return it == st.words.end() ? 0 : it->second;
  }
};

Rom& rom() {
  static Rom* r = new Rom;  // the model's thread uses it up to exit
  return *r;
}

uint32_t addr_of(uint16_t high, uint16_t low) { return static_cast<uint32_t>(high) << 16 | low; }

}  // namespace

namespace mpboot {

void power_on(bool in_rom) {
  Rom& r = rom();
  std::lock_guard<std::mutex> g(r.mu);
  r.st = MpBootState{};
  r.st.rom = in_rom;
  r.pages.clear();
  r.loaded.clear();
  r.dword_addr = 0;
  r.refuse_nth = 0;
}

std::string gate(bool broadcast, const MpRecord& first) {
  Rom& r = rom();
  std::lock_guard<std::mutex> g(r.mu);
  if (!r.st.rom) return "";
  if (first.cls != 4) return "boot ROM: no firmware runs";
  if (!r.st.addressed && !(broadcast && first.type == 0x1B)) return "boot ROM: no address assigned yet";
  return "";
}

bool answer(const MpRecord& c, const uint8_t own_mac[6], std::vector<uint16_t>& out, uint16_t& fcode,
            bool& started) {
  Rom& r = rom();
  std::lock_guard<std::mutex> g(r.mu);
  MpBootState& s = r.st;
  started = false;
  fcode = 0;
  const std::vector<uint16_t>& w = c.words;  // w[0] is the command's w3
  auto word = [&](size_t i) -> uint16_t { return i < w.size() ? w[i] : 0; };
  uint16_t result = 0;
  auto refuse = [&](uint16_t code) {
    s.refused++;
    fcode = code;
    out = {c.type, code};
    return true;
  };
  switch (c.type) {
    case 0x1B: {  // mass assign: DSP MAC, host MAC, the MCE protocol
      if (w.size() < 7 || w[6] != 0x889B) return refuse(kRomBadLength);
      uint8_t dsp[6], host[6];
      for (int i = 0; i < 3; i++) {
        dsp[2 * i] = static_cast<uint8_t>(w[i] >> 8);
        dsp[2 * i + 1] = static_cast<uint8_t>(w[i]);
        host[2 * i] = static_cast<uint8_t>(w[3 + i] >> 8);
        host[2 * i + 1] = static_cast<uint8_t>(w[3 + i]);
      }
      if (std::memcmp(dsp, own_mac, 6) != 0) return false;  // another processor's
      bool keep = s.rom;
      MpBootState fresh;
      fresh.rom = keep;
      fresh.words = s.words;
      fresh.chunks = s.chunks;
      fresh.refused = s.refused;
      s = fresh;
      s.addressed = true;
      std::memcpy(s.host_mac, host, 6);
      break;
    }
    case 0x0C:  // clock
      if (w.empty()) return refuse(kRomBadLength);
      s.clock = true;
      s.clock_word = w[0];
      break;
    case 0x15:  // ARM clock mode
    case 0x0D:  // SDRAM parameters
    case 0x0E:
    case 0x0F:  // chip selects
      if (!s.clock) return refuse(kRomNotReady);
      if (c.type == 0x15) s.arm_clock = true;
      if (c.type == 0x0D) s.sdram = true;
      if (c.type == 0x0F) s.cs = true;
      break;
    case 0x05: {  // download: address, byte count, the bytes in words
      uint32_t at = addr_of(word(0), word(1));
      uint32_t n = word(2);
      if (r.refuse_nth > 0 && --r.refuse_nth == 0) return refuse(kRomRefused);
      if (n == 0 || n > kMaxChunk || w.size() < 3 || n > (w.size() - 3) * 2) return refuse(kRomBadLength);
      if (uint16_t e = r.usable(at, n)) return refuse(e);
      for (uint32_t i = 0; i < n; i++) {
        uint16_t v = w[3 + i / 2];
        r.put(at + i, static_cast<uint8_t>(i % 2 ? v : v >> 8));
      }
      r.loaded.push_back({at, n});
      s.chunks++;
      break;
    }
    case 0x08: {  // zero fill: address low, high, word count
      uint32_t at = addr_of(word(1), word(0)), n = 2u * word(2);
      if (uint16_t e = r.usable(at, n)) return refuse(e);
      for (uint32_t i = 0; i < n; i++) r.put(at + i, 0);
      break;
    }
    case 0x04: {  // read: address, byte count; the reply is the bytes
      uint32_t at = addr_of(word(0), word(1)), n = word(2);
      if (n > kMaxChunk) return refuse(kRomBadLength);
      if (uint16_t e = r.usable(at, n)) return refuse(e);
      out.clear();
      for (uint32_t i = 0; i < n; i += 2)
        out.push_back(static_cast<uint16_t>(r.get(at + i) << 8 | (i + 1 < n ? r.get(at + i + 1) : 0)));
      return true;
    }
    case 0x0B:
      r.write_value(addr_of(word(0), word(1)), word(2));
      break;
    case 0x0A:
      result = r.read_value(addr_of(word(0), word(1)));
      break;
    case 0x17:  // dword: its address, and with the value the write itself
      r.dword_addr = addr_of(word(0), word(1));
      if (w.size() >= 5) {
        r.write_value(r.dword_addr, word(2));
        r.write_value(r.dword_addr + 2, word(3));
      }
      break;
    case 0x18:
      r.write_value(r.dword_addr, word(0));
      r.write_value(r.dword_addr + 2, word(1));
      break;
    case 0x10:  // checksum: passes when the address holds loaded code
      s.checksum_addr = addr_of(word(0), word(1));
      result = r.is_loaded(s.checksum_addr) ? 1 : 0;
      break;
    case 0x06: {  // run: the start lies in what was downloaded
      uint32_t at = addr_of(word(0), word(1));
      if (!r.is_loaded(at)) return refuse(kRomBadAddress);
      s.start = at;
      s.rom = false;
      started = true;
      break;
    }
    default:
      return refuse(kRomUnknown);
  }
  out = {0, result};
  return true;
}

}  // namespace mpboot

MpBootState mp_boot_state() {
  Rom& r = rom();
  std::lock_guard<std::mutex> g(r.mu);
  return r.st;
}

void mp_mem_write(uint32_t addr, const std::vector<uint8_t>& bytes) {
  Rom& r = rom();
  std::lock_guard<std::mutex> g(r.mu);
  for (size_t i = 0; i < bytes.size(); i++) r.put(addr + static_cast<uint32_t>(i), bytes[i]);
}

std::vector<uint8_t> mp_mem_read(uint32_t addr, size_t n) {
  Rom& r = rom();
  std::lock_guard<std::mutex> g(r.mu);
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; i++) out[i] = r.get(addr + static_cast<uint32_t>(i));
  return out;
}

void mp_boot_refuse_chunk(int nth) {
  Rom& r = rom();
  std::lock_guard<std::mutex> g(r.mu);
  r.refuse_nth = nth;
}

}  // namespace sim
