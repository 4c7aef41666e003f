// Ethernet PHY models on the media processor's MDIO bus (see phy.h).
#include "board/sim/phy.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "board/abi/mdio.h"
#include "board/sim/board.h"

namespace sim {

namespace {

// Models the PHY registers behind the MDIO read and write functions that are registered with the
// board at static initialisation. A reset or negotiation advances by counted register reads, not
// by time, so a caller has to poll to see it end. Link, status and operation mode are worked out
// on demand from the registers and the PhyConfig. One mutex in the shared Bus guards everything:
// the public functions take it, while the Phy methods expect it to be held. The control command
// goes through those same functions, except for "show", which locks and looks without side
// effects.
constexpr int kAddrs = 32;
constexpr uint16_t kAdvModes = 0x01E0;  // 100 full, 100 half, 10 full, 10 half

// The bus has a slot for each of the 32 addresses, but only these two are answered for; the others
// just keep counters and injected settings.
bool present(int addr) { return addr == MDIO_PHY_LAN1 || addr == MDIO_PHY_LAN0; }

struct Phy {
  PhyConfig cfg;
  std::array<uint16_t, 32> regs{};
  PhyCounters count;
  // Reads of register 0 that will still show the reset bit; the link stays down while it is above
  // zero.
  int reset_left = 0;
  int nego_left = 0;
  bool negotiating = false;
  bool stuck_reset = false, stuck_nego = false;
  int fail_reads = 0, fail_writes = 0;

  // Advertisement of every mode the PHY can do.
  uint16_t full_adv() const {
    uint16_t a = 0x0001;
    if (cfg.abilities & 0x4000) a |= 0x0100;
    if (cfg.abilities & 0x2000) a |= 0x0080;
    if (cfg.abilities & 0x1000) a |= 0x0040;
    if (cfg.abilities & 0x0800) a |= 0x0020;
    return a;
  }
  bool an_enabled() const { return regs[0] & MII_CTL_AN_ENABLE; }
  // Best mode both sides advertise, as a vendor mode number (0 none).
  int common_mode() const {
    uint16_t c = regs[4] & cfg.partner & kAdvModes;
    if (c & 0x0100) return 6;
    if (c & 0x0080) return 2;
    if (c & 0x0040) return 5;
    if (c & 0x0020) return 1;
    return 0;
  }
  int forced_mode() const {
    bool s100 = regs[0] & MII_CTL_SPEED100, full = regs[0] & MII_CTL_FULL;
    return s100 ? (full ? 6 : 2) : (full ? 5 : 1);
  }
  bool link() const {
    if (!cfg.cable || negotiating || reset_left > 0) return false;
    if (regs[0] & (MII_CTL_POWER_DOWN | MII_CTL_ISOLATE | MII_CTL_LOOP)) return false;
    // Register 5 is zero after a negotiation without a cable, so a partner value left in cfg
    // cannot bring the link up alone.
    if (an_enabled()) return regs[5] != 0 && common_mode() != 0;
    // Forced: the partner must offer the speed (parallel detection).
    uint16_t speed_bits = (regs[0] & MII_CTL_SPEED100) ? 0x0180 : 0x0060;
    // Only speed counts, not duplex: a partner offering 0x0060 gives no link to a side forced to
    // 100 (0x0060 & 0x0180 is 0), but does to one forced to 10, full or half.
    return cfg.partner & speed_bits;
  }
  int vendor_mode() const {
    // The override comes before every other check, so it shows even with the link down; the mask
    // keeps it inside the three-bit field.
    if (cfg.mode_override >= 0) return cfg.mode_override & 7;
    if (regs[0] & MII_CTL_ISOLATE) return 7;
    if (!link()) return 0;
    return an_enabled() ? common_mode() : forced_mode();
  }
  void finish_negotiation() {
    negotiating = false;
    // The partner's low nine bits with the acknowledge bit 0x4000 added, so the default partner
    // reads 0x41E1. Without a cable the register is 0, which keeps link() false.
    regs[5] = cfg.cable ? static_cast<uint16_t>(0x4000 | (cfg.partner & 0x01FF) |
                                                (cfg.remote_fault ? 0x2000 : 0))
                        : 0;
  }
  // Used at creation and at the end of a reset. It keeps the configuration, counters and injected
  // failures, and picks up changed abilities in register 4. Negotiation finishes at once here,
  // without any polling.
  void power_on() {
    regs.fill(0);
    regs[0] = MII_CTL_SPEED100 | MII_CTL_AN_ENABLE | MII_CTL_FULL;
    regs[2] = 0x0022;
    regs[3] = 0x1551;
    regs[4] = full_adv();
    negotiating = false;
    reset_left = 0;
    finish_negotiation();
  }
  uint16_t status() const {
    return static_cast<uint16_t>((cfg.abilities & 0x7808) | (link() ? MII_ST_LINK : 0));
  }

  uint16_t read(int reg) {
    switch (reg) {
      case 0:
        if (reset_left > 0 || stuck_reset) {
          // With reset_left at 3, three reads show the reset bit; the third also restores the
          // registers, and the fourth reads clean. A stuck reset never counts down, and shows the
          // bit even if no reset was written.
          if (!stuck_reset && --reset_left == 0) power_on();
          return static_cast<uint16_t>(regs[0] | MII_CTL_RESET);
        }
        return regs[0];
      case 1:
        if (negotiating) {
          // With nego_left at 3, three reads return 0 and the fourth finishes the negotiation and
          // returns the real status. A stuck one is tested first, so its count stays put.
          if (stuck_nego || nego_left-- > 0) return 0;
          finish_negotiation();
        }
        return status();
      case 31:
        // Bits 4-2 always carry the computed mode, whatever was written there; mode 6 appears as
        // 0x0018.
        return static_cast<uint16_t>((regs[31] & ~0x001C) | (vendor_mode() << 2));
      default:
        return regs[reg];
    }
  }

  void write(int reg, uint16_t v) {
    switch (reg) {
      case 0:
        if (v & MII_CTL_RESET) {
          count.resets++;
          regs[0] = static_cast<uint16_t>(v & ~MII_CTL_RESET);
          // At least 1, because read() restores the registers only while counting down from a
          // positive number; with 0 the reset would never be carried out.
          reset_left = cfg.reset_reads > 0 ? cfg.reset_reads : 1;
          return;
        }
        // The restart bit clears itself, so it is never stored and never reads back as set.
        regs[0] = static_cast<uint16_t>(v & ~MII_CTL_AN_RESTART);
        if ((v & MII_CTL_AN_RESTART) && (v & MII_CTL_AN_ENABLE)) {
          count.negotiations++;
          negotiating = true;
          nego_left = cfg.nego_reads;
          // Clearing the partner's word drops the old result; finish_negotiation fills it in
          // again.
          regs[5] = 0;
        }
        return;
      case 1: case 2: case 3: case 5:
        return;  // read-only
      default:
        // A new advertisement in register 4 counts at once, since common_mode reads it each time;
        // no restart is needed.
        regs[reg] = v;
    }
  }
};

struct Bus {
  std::mutex mu;
  std::array<Phy, kAddrs> phy;
  bool silent = false;
  Bus() { reset(); }
  // Takes no lock: the constructor runs before anyone can share the object, and phy_reset_all
  // holds the mutex around its call.
  void reset() {
    silent = false;
    for (auto& p : phy) {
      p = Phy{};
      p.power_on();
    }
  }
};

Bus& bus() {
  // Allocated on first use and never freed, so it is there for callers during static
  // initialisation and still there while other statics are destroyed.
  static Bus* b = new Bus;
  return *b;
}

bool valid(int addr, int reg) { return addr >= 0 && addr < kAddrs && reg >= 0 && reg < 32; }

std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
  return b;
}

std::string ctl(const std::vector<std::string>& a) {
  auto& b = bus();
  const char* usage =
      "usage: phy show [addr] | link addr up|down | partner addr hex | abilities addr hex |"
      " fault addr on|off | mode addr n|auto | fail addr reads|writes n |"
      " stuck addr reset|nego|none | silent on|off | reset\n";
  if (a.size() < 2) return usage;
  const std::string& cmd = a[1];
  if (cmd == "reset") {
    // Called without holding b.mu, as are the other phy_ functions below; they lock it themselves
    // and a std::mutex cannot be taken twice by one thread.
    phy_reset_all();
    return "ok\n";
  }
  if (cmd == "silent" && a.size() == 3) {
    phy_silent(a[2] == "on");
    return "ok\n";
  }
  if (cmd == "show") {
    std::string out;
    for (int addr : {1, 2}) {
      if (a.size() >= 3 && std::atoi(a[2].c_str()) != addr) continue;
      std::lock_guard<std::mutex> g(b.mu);
      Phy& p = b.phy[addr];
      out += "phy " + std::to_string(addr) + ":";
      // Reads the stored registers, not read(), so showing a PHY uses up no reset or negotiation
      // polls and does not raise its counters.
      for (int r : {0, 1, 2, 3, 4, 5}) out += " r" + std::to_string(r) + "=" + hex4(r == 1 ? p.status() : p.regs[r]);
      out += " r31=" + hex4((p.regs[31] & ~0x001C) | (p.vendor_mode() << 2));
      out += std::string(" cable=") + (p.cfg.cable ? "up" : "down") + " partner=" + hex4(p.cfg.partner);
      out += " reads=" + std::to_string(p.count.reads) + " writes=" + std::to_string(p.count.writes) + "\n";
    }
    return out.empty() ? usage : out;
  }
  if (a.size() < 4) return usage;
  int addr = std::atoi(a[2].c_str());
  if (!present(addr)) return "error: no PHY at address " + a[2] + "\n";
  const std::string& v = a[3];
  // A copy of the current settings: the branches below change one field, and phy_configure then
  // stores the whole, so the other fields survive.
  PhyConfig c = phy_config(addr);
  if (cmd == "link") {
    c.cable = v == "up";
  } else if (cmd == "partner") {
    c.partner = static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 16));
  } else if (cmd == "abilities") {
    c.abilities = static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 16));
  } else if (cmd == "fault") {
    c.remote_fault = v == "on";
  } else if (cmd == "mode") {
    c.mode_override = v == "auto" ? -1 : std::atoi(v.c_str());
  } else if (cmd == "fail" && a.size() == 5) {
    int n = std::atoi(a[4].c_str());
    if (v == "reads") phy_fail_reads(addr, n);
    else if (v == "writes") phy_fail_writes(addr, n);
    else return usage;
    // Returns early, as does "stuck", because these settings live outside PhyConfig and there is
    // nothing to store.
    return "ok\n";
  } else if (cmd == "stuck") {
    // Both flags are set each time, so "nego" also ends a stuck reset, and "none" or any other
    // word clears both.
    phy_stuck(addr, v == "reset", v == "nego");
    return "ok\n";
  } else {
    return usage;
  }
  phy_configure(addr, c);
  return "ok\n";
}

Registrar reg_ctl([] {
  register_ctl("phy", "PHY models on the MDIO bus (phy for usage)", ctl);
  // The bus of the seam until a media-processor model takes it over.
  register_mdio(phy_mdio_read, phy_mdio_write);
});

}  // namespace

uint16_t phy_mdio_read(int addr, int reg) {
  auto& b = bus();
  std::lock_guard<std::mutex> g(b.mu);
  if (!valid(addr, reg)) return b.silent ? MDIO_SILENT : MDIO_NO_PHY;
  Phy& p = b.phy[addr];
  // Counted before the failure checks, so reads that get no real answer are in the total too.
  p.count.reads++;
  if (b.silent) return MDIO_SILENT;
  if (!present(addr)) return MDIO_NO_PHY;
  if (p.fail_reads > 0) {
    // An injected failure returns before p.read, so it does not move a pending reset or
    // negotiation forward.
    p.fail_reads--;
    return MDIO_NO_PHY;
  }
  return p.read(reg);
}

int phy_mdio_write(int addr, int reg, uint16_t value) {
  auto& b = bus();
  std::lock_guard<std::mutex> g(b.mu);
  if (!valid(addr, reg)) return MDIO_WRITE_SILENT;
  Phy& p = b.phy[addr];
  p.count.writes++;
  if (b.silent) return MDIO_WRITE_SILENT;
  if (p.fail_writes > 0) {
    p.fail_writes--;
    return MDIO_WRITE_BUSY;
  }
  // A write to an empty address still reports 0: MDIO writes carry no acknowledgement, so the
  // sender cannot tell.
  if (present(addr)) p.write(reg, value);
  return 0;
}

void phy_configure(int addr, const PhyConfig& c) {
  if (!present(addr)) return;
  auto& b = bus();
  std::lock_guard<std::mutex> g(b.mu);
  Phy& p = b.phy[addr];
  // Saved before the assignment below overwrites it, since a cable change must refresh register 5
  // even with auto-negotiation off. New abilities do not reach register 4 until the next reset.
  bool was_cable = p.cfg.cable;
  p.cfg = c;
  // A newly plugged partner, or a changed one, is negotiated with at once.
  if (!p.negotiating && (c.cable != was_cable || p.an_enabled())) p.finish_negotiation();
}

PhyConfig phy_config(int addr) {
  auto& b = bus();
  std::lock_guard<std::mutex> g(b.mu);
  return present(addr) ? b.phy[addr].cfg : PhyConfig{};
}

void phy_fail_reads(int addr, int n) {
  if (addr < 0 || addr >= kAddrs) return;
  std::lock_guard<std::mutex> g(bus().mu);
  // Replaces any count still left over, so 0 cancels the injection.
  bus().phy[addr].fail_reads = n;
}

void phy_fail_writes(int addr, int n) {
  if (addr < 0 || addr >= kAddrs) return;
  std::lock_guard<std::mutex> g(bus().mu);
  bus().phy[addr].fail_writes = n;
}

void phy_stuck(int addr, bool reset, bool nego) {
  if (addr < 0 || addr >= kAddrs) return;
  std::lock_guard<std::mutex> g(bus().mu);
  bus().phy[addr].stuck_reset = reset;
  bus().phy[addr].stuck_nego = nego;
}

void phy_silent(bool on) {
  std::lock_guard<std::mutex> g(bus().mu);
  bus().silent = on;
}

uint16_t phy_peek(int addr, int reg) {
  if (!valid(addr, reg)) return 0xFFFF;
  std::lock_guard<std::mutex> g(bus().mu);
  const Phy& p = bus().phy[addr];
  if (!present(addr)) return 0xFFFF;
  // Registers 1 and 31 are computed, as in a bus read, but nothing advances: during a negotiation
  // this gives the status where a bus read gives 0.
  if (reg == 1) return p.status();
  if (reg == 31) return static_cast<uint16_t>((p.regs[31] & ~0x001C) | (p.vendor_mode() << 2));
  return p.regs[reg];
}

PhyCounters phy_counters(int addr) {
  if (addr < 0 || addr >= kAddrs) return {};
  std::lock_guard<std::mutex> g(bus().mu);
  return bus().phy[addr].count;
}

void phy_reset_all() {
  std::lock_guard<std::mutex> g(bus().mu);
  bus().reset();
}

}  // namespace sim
