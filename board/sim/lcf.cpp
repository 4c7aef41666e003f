// Simulated LCF codecs behind /dev/devspi (old board): up to eight
// four-channel chips (chip 2 alone on the 4-line board, chips 1-2 on the
// 8-line board, 1-8 on the 32-line board). Each keeps its coefficient
// blocks, SOP and XOP registers and the last I/O frame (LEDs, lamp,
// polarity, ring and power relays), answers hook reads from per-channel
// hook levels or scripts, and logs every frame. A hook read starts the
// chip's next tick: scripts advance one step per tick and the history keeps
// one row per tick with the I/O frame in force at its end; the frame log
// and the history keep their newest entries (model_log.h). Controls
// (`lcf ...` on the control socket, board/sim/lcf.h in tests): hook levels,
// scripts, pulse trains and flashes, read failures, the history, the frames,
// the registers, and a step mode that holds the reader at each tick.
#include "board/sim/lcf.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "board/abi/devspi.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/sim/devices.h"
#include "board/sim/model_log.h"

namespace sim {
namespace {

// Write applies a command frame to one chip or to all present ones; read takes the chip and
// command from the first two bytes of the caller's buffer and puts the reply behind them. A hook
// read opens a history row for its chip, and I/O frames written later go into that row until the
// chip's next hook read. Driver calls and controls share the state under mu_, and helpers ending
// in _locked expect it held. Board.conf is read once, by whichever call first runs start_locked.
// Ports count through the chips in fours, so port 6 is channel 2 of chip 2.
constexpr uint64_t kNone = ~0ull;

struct Channel {
  uint8_t block[10][8];
  uint8_t sop[6];
  // Holds the level of the last script step once the script has run out.
  bool on_hook = true;
  std::deque<HookSeg> script;
};

// The part that reset_chip clears is the registers and the I/O frame; hook levels, scripts, tick
// count, pending failures and the history row survive a reset.
struct Chip {
  bool present = false;
  uint32_t resets = 0;
  uint8_t xop[7];
  Channel ch[4];
  uint8_t io[4];  // LED, b3, A, B of the last I/O frame
  uint32_t ticks = 0;
  // Reads of this chip still to fail, whatever their command.
  int fail_reads = 0;
  uint64_t row = kNone;  // absolute history index of the current tick
};

class Lcf : public Device {
 public:
  ssize_t write(const void* buf, size_t len) override {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    calls_++;
    const uint8_t* f = static_cast<const uint8_t*>(buf);
    bool ok = apply_write_locked(f, len);
    log_locked('W', static_cast<int>(len), ok, f, len);
    if (!ok) {
      errno = EINVAL;
      return -1;
    }
    return static_cast<ssize_t>(len);
  }

  ssize_t read(void* buf, size_t len) override {
    std::unique_lock<std::mutex> g(mu_);
    start_locked();
    calls_++;
    uint8_t* f = static_cast<uint8_t*>(buf);
    // A frame has at least its chip and command bytes. A refused length is logged without data,
    // since the buffer is not read at such a length.
    if (len < 2 || len > static_cast<size_t>(SPI_FRAME_MAX)) {
      log_locked('R', static_cast<int>(len), false, nullptr, 0);
      errno = EINVAL;
      return -1;
    }
    int chip = f[0];
    Chip* c = chip_of(chip);
    if (f[1] == LCF_CMD_HOOK_RD && c) {
      // Only the lead chip's hook read waits, so one grant lets the reader go on through the other
      // chips until it comes back to the lead. The wait gives up the mutex, which keeps the
      // controls usable meanwhile.
      if (step_on_ && chip == lead_) hold_locked(g);
      tick_locked(chip);
    }
    bool ok = c != nullptr;
    // Checked after the tick, so a hook read that fails still advances the scripts and leaves a
    // row, marked as not read.
    if (ok && c->fail_reads > 0) {
      c->fail_reads--;
      ok = false;
      if (f[1] == LCF_CMD_HOOK_RD) hist_at(c->row)->read_ok = false;
    }
    if (ok) ok = answer_locked(*c, f, len);
    // Logged after the answer: a good read shows the reply, a failed one the buffer as the caller
    // passed it.
    log_locked('R', static_cast<int>(len), ok, f, len);
    if (!ok) {
      errno = EIO;
      return -1;
    }
    return static_cast<ssize_t>(len);
  }

  int ioctl_val(unsigned long req, unsigned long v) override {
    {
      // The lock ends with this block, before the delay, so a sleeping caller does not hold up the
      // controls or other driver calls.
      std::lock_guard<std::mutex> g(mu_);
      start_locked();
      calls_++;
      uint8_t a[4];
      std::memcpy(a, &v, 4);
      log_locked('I', static_cast<int>(req), req == SPI_IOC_USLEEP, a, 4);
      if (req != SPI_IOC_USLEEP) {
        errno = ENOTTY;
        return -1;
      }
    }
    // The driver's own delay, in board time.
    unsigned long us = v > 1000000 ? 1000000 : v;
    // Microseconds become nanoseconds; a longer request has been cut to 1000000 us, one second.
    bsp::sleep_ns(uint64_t{us} * 1000u);
    return 0;
  }
  int ioctl(unsigned long req, void* arg) override {
    return ioctl_val(req, reinterpret_cast<uintptr_t>(arg));
  }

  // ---- controls
  void set_hook(int port, bool on) {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    if (Channel* ch = channel_of(port)) {
      // A script left in place would overwrite the new level at the next tick.
      ch->script.clear();
      ch->on_hook = on;
    }
  }
  bool script(int port, const std::vector<HookSeg>& segs) {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    Channel* ch = channel_of(port);
    if (!ch) return false;
    // Segments queue behind a script still running. Empty ones are dropped because tick_locked
    // counts down before it tests for zero, and a count of 0 would wrap round to a huge one.
    for (auto& s : segs)
      if (s.ticks) ch->script.push_back(s);
    return true;
  }
  void fail(int chip, int n) {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    // Replaces the count still pending; it does not add to it.
    if (Chip* c = chip_of(chip)) c->fail_reads = n;
  }
  std::vector<LcfTick> history(int chip) {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<LcfTick> v;
    for (const LcfTick& r : hist_)
      if (chip == 0 || r.chip == chip) v.push_back(r);
    return v;
  }
  std::vector<LcfFrame> frames() {
    std::lock_guard<std::mutex> g(mu_);
    return frames_.all();
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    hist_.clear();
    frames_.clear();
  }
  uint64_t calls() {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  LcfChipRegs regs(int chip) {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    LcfChipRegs r{};
    Chip* c = chip_of(chip);
    if (!c) return r;
    r.present = true;
    r.resets = c->resets;
    std::memcpy(r.xop, c->xop, sizeof r.xop);
    std::memcpy(r.io, c->io, sizeof r.io);
    for (int i = 0; i < 4; i++) {
      std::memcpy(r.ch[i].block, c->ch[i].block, sizeof r.ch[i].block);
      std::memcpy(r.ch[i].sop, c->ch[i].sop, sizeof r.ch[i].sop);
      r.ch[i].on_hook = c->ch[i].on_hook;
    }
    return r;
  }
  LcfPortOut port_out(int port) {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    return out_locked(port);
  }

  // Takes no lock at the top, because the subcommands use public methods that lock mu_ themselves
  // and the mutex is not recursive. Only the port summary at the end locks it here.
  std::string ctl(const std::vector<std::string>& a) {
    std::string sub = a.size() >= 2 ? a[1] : "";
    auto port_arg = [&](size_t i) { return i < a.size() ? std::atoi(a[i].c_str()) : -1; };
    if (sub == "hook" && a.size() >= 4) {
      int p = port_arg(2);
      if (!valid_port(p)) return "error: no such port\n";
      set_hook(p, a[3] == "on");
      return "ok\n";
    }
    if ((sub == "seq" || sub == "dial" || sub == "flash") && a.size() >= 3) {
      int p = port_arg(2);
      if (!valid_port(p)) return "error: no such port\n";
      // The whole list is built before any of it is queued, so a malformed segment leaves the
      // port's script untouched.
      std::vector<HookSeg> segs;
      if (sub == "seq") {
        for (size_t i = 3; i < a.size(); i++) {
          auto colon = a[i].find(':');
          if (colon == std::string::npos) return "error: segment " + a[i] + " (on:N or off:N)\n";
          std::string lv = a[i].substr(0, colon);
          if (lv != "on" && lv != "off") return "error: segment " + a[i] + "\n";
          segs.push_back({lv == "on", static_cast<unsigned>(std::strtoul(a[i].c_str() + colon + 1, nullptr, 10))});
        }
      } else if (sub == "dial") {
        if (a.size() < 4) return "error: dial PORT DIGITS [BREAK MAKE GAP]\n";
        unsigned brk = a.size() > 4 ? std::atoi(a[4].c_str()) : 6;
        unsigned mk = a.size() > 5 ? std::atoi(a[5].c_str()) : 4;
        unsigned gap = a.size() > 6 ? std::atoi(a[6].c_str()) : 40;
        segs = lcf_dial_script(a[3], brk, mk, gap);
      } else {
        unsigned n = a.size() > 3 ? std::atoi(a[3].c_str()) : 20;
        // The closing off-hook tick is needed because a channel keeps its last level; without it
        // the port would stay on hook after the flash.
        segs = {{true, n}, {false, 1}};
      }
      script(p, segs);
      return "ok\n";
    }
    if (sub == "fail" && a.size() >= 4) {
      fail(port_arg(2), port_arg(3));
      return "ok\n";
    }
    if (sub == "history") {
      int chip = a.size() > 2 ? std::atoi(a[2].c_str()) : 0;
      size_t n = a.size() > 3 ? std::strtoul(a[3].c_str(), nullptr, 10) : 0;
      auto h = history(chip);
      // N of 0 or beyond the size lists everything; with 100 rows and N 10 the list starts at row
      // 90.
      size_t from = n && n < h.size() ? h.size() - n : 0;
      std::string out;
      char b[160];
      for (size_t i = from; i < h.size(); i++) {
        auto& r = h[i];
        std::snprintf(b, sizeof b, "%d %u %.3f %s %02x %d %02x %02x %02x %02x\n", r.chip, r.tick,
                      static_cast<double>(r.t_ns) / 1e6, r.read_ok ? "ok" : "fail", r.hook, r.io_writes,
                      r.io[0], r.io[1], r.io[2], r.io[3]);
        out += b;
      }
      return out;
    }
    if (sub == "frames") {
      size_t n = a.size() > 2 ? std::strtoul(a[2].c_str(), nullptr, 10) : 0;
      auto fr = frames();
      size_t from = n && n < fr.size() ? fr.size() - n : 0;
      std::string out;
      char b[32];
      for (size_t i = from; i < fr.size(); i++) {
        std::snprintf(b, sizeof b, "%c %d %s", fr[i].dir, fr[i].len, fr[i].ok ? "ok" : "fail");
        out += b;
        out += " ";
        for (uint8_t x : fr[i].data) {
          std::snprintf(b, sizeof b, "%02x", x);
          out += b;
        }
        out += "\n";
      }
      return out;
    }
    if (sub == "clear") {
      clear();
      return "ok\n";
    }
    if (sub == "regs" && a.size() >= 3) {
      auto r = regs(port_arg(2));
      if (!r.present) return "error: no such chip\n";
      std::string out;
      char b[64];
      std::snprintf(b, sizeof b, "resets %u\nxop", r.resets);
      out += b;
      for (uint8_t x : r.xop) out += hex(x);
      std::snprintf(b, sizeof b, "\nio %02x %02x %02x %02x\n", r.io[0], r.io[1], r.io[2], r.io[3]);
      out += b;
      for (int c = 0; c < 4; c++) {
        std::snprintf(b, sizeof b, "ch %d sop", c);
        out += b;
        for (uint8_t x : r.ch[c].sop) out += hex(x);
        for (uint8_t blk = 0; blk < 10; blk++) {
          // Not every number below ten is a block; the others are left out of the listing.
          if (!lcf_block_valid(blk)) continue;
          std::snprintf(b, sizeof b, " b%d", blk);
          out += b;
          for (int i = 0; i < (lcf_block_short(blk) ? 4 : 8); i++) out += hex(r.ch[c].block[blk][i]);
        }
        out += "\n";
      }
      return out;
    }
    if (sub == "step" && a.size() >= 3) return step_ctl(a[2]);
    if (!sub.empty() && sub != "ports") return "error: unknown lcf command " + sub + "\n";
    // Summary: every port of a present chip.
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    std::string out;
    char b[200];
    for (int p = 0; p < 32; p++) {
      Channel* ch = channel_of(p);
      if (!ch) continue;
      LcfPortOut o = out_locked(p);
      std::snprintf(b, sizeof b, "port %d hook %s script %zu ring %s lamp %s polarity %s power %s led %s\n", p,
                    ch->on_hook ? "on" : "off", ch->script.size(), o.ring ? "on" : "off", o.lamp ? "on" : "off",
                    o.reversed ? "reversed" : "normal", o.power_off ? "off" : "on", o.led_on ? "on" : "off");
      out += b;
    }
    std::snprintf(b, sizeof b, "step %s ticks %u\n", step_on_ ? (blocked_ ? "held" : "on") : "off",
                  chips_[lead_].ticks);
    return out + b;
  }

 private:
  static std::string hex(uint8_t x) {
    char b[4];
    std::snprintf(b, sizeof b, " %02x", x);
    return b;
  }

  void start_locked() {
    if (started_) return;
    started_ = true;
    big_ = conf_int("cpu_type", 12) == 15;
    long ports = conf_int("ports", 8);
    bool lcf_board = conf("board_type", "LCF") != "SLX";
    for (int c = 1; c <= LCF_CHIPS_MAX; c++) {
      // On the 4-line board chip 2 alone gives ports 4 to 7, on the 8-line board chips 1 and 2
      // give 0 to 7, and the big board has 0 to 31. An SLX board has no chip present.
      chips_[c].present = lcf_board && (big_ ? true : ports == 4 ? c == 2 : c <= 2);
      // Absent chips are cleared too, as the register arrays have no initial values of their own.
      reset_chip(chips_[c]);
    }
    // The first chip fitted on a board with codecs: step mode counts by its hook reads, and a
    // frame to all chips needs it present.
    lead_ = big_ || ports != 4 ? 1 : 2;
    scale_ = conf_int("time_scale", 1);
    if (scale_ < 1) scale_ = 1;
    hist_.set_bound(model_log_bound());
    frames_.set_bound(model_log_bound());
  }

  static void reset_chip(Chip& c) {
    std::memset(c.xop, 0, sizeof c.xop);
    std::memset(c.io, 0, sizeof c.io);
    for (auto& ch : c.ch) {
      std::memset(ch.block, 0, sizeof ch.block);
      std::memset(ch.sop, 0, sizeof ch.sop);
    }
  }

  Chip* chip_of(int chip) {
    if (chip < 1 || chip > LCF_CHIPS_MAX || !chips_[chip].present) return nullptr;
    return &chips_[chip];
  }
  bool valid_port(int port) {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    return channel_of(port) != nullptr;
  }
  // Null for a port out of range or on an absent chip, which is how the callers recognise a port
  // that does not exist.
  Channel* channel_of(int port) {
    if (port < 0 || port >= 32) return nullptr;
    Chip* c = chip_of(port / 4 + 1);
    return c ? &c->ch[port % 4] : nullptr;
  }

  LcfPortOut out_locked(int port) {
    LcfPortOut o{};
    Chip* c = chip_of(port / 4 + 1);
    if (!c) return o;
    int ch = port % 4;
    // LED bits are active low, in the upper half of the byte: channel 2 is 0x40. After a reset,
    // with the frame all zero, the LEDs therefore count as on.
    o.led_on = !(c->io[0] & (0x10 << ch));
    // Two bits per channel, lamp below polarity: channel 1 has its lamp at 0x04 and its polarity
    // at 0x08. Ring and power share the last byte in the same way.
    o.lamp = c->io[2] & (1 << (2 * ch));
    o.reversed = c->io[2] & (2 << (2 * ch));
    o.ring = c->io[3] & (1 << (2 * ch));
    o.power_off = !big_ && (c->io[3] & (2 << (2 * ch)));
    return o;
  }

  // Null before the chip's first hook read. Rows go by absolute number because the log drops old
  // entries, which would shift plain positions.
  LcfTick* hist_at(uint64_t row) { return row == kNone ? nullptr : hist_.at(row); }

  // A hook read of the chip: its next tick begins.
  void tick_locked(int chip) {
    Chip& c = chips_[chip];
    c.ticks++;
    // The upper bit of each channel's pair is fixed at 1 and the lower one means on hook: channels
    // 0 and 2 on hook give 0xAA | 0x01 | 0x10 = 0xBB.
    uint8_t hook = 0xAA;
    for (int i = 0; i < 4; i++) {
      Channel& ch = c.ch[i];
      if (!ch.script.empty()) {
        ch.on_hook = ch.script.front().on_hook;
        // The level is taken before the count falls, so a segment of N ticks is seen by exactly N
        // hook reads.
        if (--ch.script.front().ticks == 0) ch.script.pop_front();
      }
      if (ch.on_hook) hook |= static_cast<uint8_t>(1 << (2 * i));
    }
    LcfTick r{};
    r.chip = chip;
    r.tick = c.ticks;
    r.t_ns = bsp::mono_ns() / static_cast<uint64_t>(scale_);
    r.read_ok = true;
    r.hook = hook;
    // The row starts with the frame already in force, so a tick without an I/O write still shows
    // the true outputs.
    std::memcpy(r.io, c.io, sizeof r.io);
    hist_.push(r);
    c.row = hist_.total() - 1;
  }

  // Step mode: the reader waits at the lead chip's hook read until a tick is
  // granted.
  void hold_locked(std::unique_lock<std::mutex>& g) {
    // Looped because the condition variable also wakes for other reasons. The notify tells a
    // waiting step_ctl that the reader has arrived.
    while (step_on_ && grants_ == 0) {
      blocked_ = true;
      cv_.notify_all();
      cv_.wait(g);
    }
    blocked_ = false;
    // There is no grant to take when the wait ended because step mode was switched off.
    if (grants_ > 0) grants_--;
    cv_.notify_all();
  }

  std::string step_ctl(const std::string& arg) {
    std::unique_lock<std::mutex> g(mu_);
    start_locked();
    if (arg == "off") {
      // Frees a held reader and any step command still waiting for it.
      step_on_ = false;
      grants_ = 0;
      cv_.notify_all();
      return "ok\n";
    }
    if (arg == "on") {
      step_on_ = true;
      grants_ = 0;
      return "ok\n";
    }
    if (!step_on_) return "error: step mode is off\n";
    // "wait" grants nothing and only waits until the reader is held.
    unsigned long n = arg == "wait" ? 0 : std::strtoul(arg.c_str(), nullptr, 10);
    grants_ += n;
    cv_.notify_all();
    // Both conditions count: just after granting, blocked_ is still true from the last hold, and
    // only grants_ shows that the ticks are yet to run. With 3 granted, the reader passes three
    // lead hook reads and is held at the fourth, so the writes after the third are done too. The
    // 20 seconds are host time.
    bool held = cv_.wait_for(g, std::chrono::seconds(20), [&] { return !step_on_ || (blocked_ && grants_ == 0); });
    if (!held) return "error: the reader did not come back\n";
    char b[64];
    std::snprintf(b, sizeof b, "ok tick %u\n", chips_[lead_].ticks);
    return b;
  }

  bool answer_locked(Chip& c, uint8_t* f, size_t len) {
    uint8_t cmd = f[1];
    auto put = [&](const uint8_t* src, size_t n) {
      // The reply is cut to the caller's length; bytes beyond a short reply stay as they were.
      for (size_t i = 0; i < n && 2 + i < len; i++) f[2 + i] = src[i];
    };
    if (cmd == LCF_CMD_HOOK_RD) {
      if (len >= 3) f[2] = hist_at(c.row) ? hist_at(c.row)->hook : 0xFF;
      return true;
    }
    if (cmd == LCF_CMD_XOP_RD) {
      put(c.xop, sizeof c.xop);
      return true;
    }
    // Hook and XOP reads are matched as whole command bytes first; what remains is split into read
    // bit, channel and operation.
    if (!(cmd & LCF_READ_BIT)) return false;
    Channel& ch = c.ch[cmd >> LCF_CH_SHIFT];
    uint8_t op = cmd & LCF_CMD_MASK;
    if (op == LCF_CMD_SOP) {
      put(ch.sop, sizeof ch.sop);
      return true;
    }
    if (!lcf_block_valid(op)) return false;
    put(ch.block[op], lcf_block_short(op) ? 4 : 8);
    return true;
  }

  bool apply_write_locked(const uint8_t* f, size_t len) {
    if (len < 2 || len > static_cast<size_t>(SPI_FRAME_MAX)) return false;
    int chip = f[0];
    bool all = chip == LCF_CHIP_ALL;
    if (all ? !chip_of(lead_) : !chip_of(chip)) return false;
    uint8_t cmd = f[1];
    // Runs fn on the addressed chip, or on every present chip for a frame to all.
    auto each = [&](auto fn) {
      for (int i = 1; i <= LCF_CHIPS_MAX; i++)
        if (chips_[i].present && (all || i == chip)) fn(chips_[i]);
    };
    if (cmd == LCF_CMD_RESET) {
      each([](Chip& c) {
        reset_chip(c);
        c.resets++;
      });
      return true;
    }
    if (cmd == LCF_CMD_XOP_WR) {
      // Lengths must match exactly, because the copy takes a fixed count and would run past a
      // shorter frame. The test comes before any chip is touched, so a refused frame changes
      // nothing.
      if (len != static_cast<size_t>(LCF_XOP_LEN)) return false;
      each([&](Chip& c) { std::memcpy(c.xop, f + 2, sizeof c.xop); });
      return true;
    }
    if (cmd == LCF_CMD_IO_WR) {
      if (len != static_cast<size_t>(LCF_IO_LEN)) return false;
      each([&](Chip& c) {
        std::memcpy(c.io, f + 2, sizeof c.io);
        // The row counts the tick's I/O frames and keeps the last one. Before the first hook read
        // there is no row, and only the chip's own copy changes.
        if (LcfTick* r = hist_at(c.row)) {
          r->io_writes++;
          std::memcpy(r->io, c.io, sizeof r->io);
        }
      });
      return true;
    }
    if (cmd & LCF_READ_BIT) return false;
    int ch = cmd >> LCF_CH_SHIFT;
    uint8_t op = cmd & LCF_CMD_MASK;
    if (op == LCF_CMD_SOP) {
      if (len != static_cast<size_t>(LCF_SOP_LEN)) return false;
      each([&](Chip& c) { std::memcpy(c.ch[ch].sop, f + 2, 6); });
      return true;
    }
    if (!lcf_block_valid(op)) return false;
    size_t want = lcf_block_short(op) ? LCF_BLK_SHORT_LEN : LCF_BLK_LEN;
    if (len != want) return false;
    // The frame's length includes the chip and command bytes, which are not stored.
    each([&](Chip& c) { std::memcpy(c.ch[ch].block[op], f + 2, want - 2); });
    return true;
  }

  // The length is passed apart from the data because they can differ: an ioctl puts its request
  // number there, and a read of a refused length has no data.
  void log_locked(char dir, int len, bool ok, const uint8_t* data, size_t n) {
    LcfFrame fr;
    fr.t_ns = bsp::mono_ns() / static_cast<uint64_t>(scale_);
    fr.dir = dir;
    fr.len = len;
    fr.ok = ok;
    if (data) fr.data.assign(data, data + n);
    frames_.push(std::move(fr));
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool big_ = false;
  long scale_ = 1;
  int lead_ = 1;
  // Indexed by chip number from 1; slot 0 is unused.
  Chip chips_[LCF_CHIPS_MAX + 1];
  ModelLog<LcfTick> hist_;   // rows numbered from the model's start
  ModelLog<LcfFrame> frames_;
  // Driver calls taken, refused ones included; controls do not count.
  uint64_t calls_ = 0;
  bool step_on_ = false, blocked_ = false;
  // Ticks the reader may still pass before it is held.
  unsigned long grants_ = 0;
};

// Null when the board has no such device. The cast relies on the registrar below creating an Lcf
// for this path.
std::shared_ptr<Lcf> lcf() { return std::static_pointer_cast<Lcf>(device(kDevSpiPath)); }

Registrar reg([] {
  register_device(kDevSpiPath, []() -> std::shared_ptr<Device> {
    // The SLX board has no LCF codecs.
    if (model_absent(kDevSpiPath)) return nullptr;
    return std::make_shared<Lcf>();
  });
  register_ctl("lcf",
               "lcf [ports | hook P on|off | seq P on:N off:N.. | dial P DIGITS [BRK MK GAP] | flash P [N] | "
               "fail CHIP N | history [CHIP [N]] | frames [N] | regs CHIP | step on|off|N|wait | clear]: "
               "the LCF codecs",
               [](const std::vector<std::string>& a) {
                 auto d = lcf();
                 return d ? d->ctl(a) : std::string("error: no /dev/devspi on this board\n");
               });
});

}  // namespace

void lcf_set_hook(int port, bool on_hook) {
  if (auto d = lcf()) d->set_hook(port, on_hook);
}
void lcf_script(int port, const std::vector<HookSeg>& segs) {
  if (auto d = lcf()) d->script(port, segs);
}
// Each digit is a train of on-hook breaks with off-hook makes between them, 0 being ten breaks.
// The last break runs straight into the gap: "2" with 6, 4, 40 gives on 6, off 4, on 6, off 40.
// Other characters are skipped.
std::vector<HookSeg> lcf_dial_script(const std::string& digits, unsigned brk, unsigned mk, unsigned gap) {
  std::vector<HookSeg> v;
  for (char c : digits) {
    if (c < '0' || c > '9') continue;
    int n = c == '0' ? 10 : c - '0';
    for (int i = 0; i < n; i++) {
      v.push_back({true, brk});
      if (i + 1 < n) v.push_back({false, mk});
    }
    v.push_back({false, gap});
  }
  return v;
}
void lcf_fail_reads(int chip, int n) {
  if (auto d = lcf()) d->fail(chip, n);
}
std::vector<LcfTick> lcf_history(int chip) {
  auto d = lcf();
  return d ? d->history(chip) : std::vector<LcfTick>{};
}
std::vector<LcfFrame> lcf_frames() {
  auto d = lcf();
  return d ? d->frames() : std::vector<LcfFrame>{};
}
void lcf_clear_log() {
  if (auto d = lcf()) d->clear();
}
uint64_t lcf_calls() {
  auto d = lcf();
  return d ? d->calls() : 0;
}
// Without the device the result is all zero, with present false, the same as for an absent chip.
LcfChipRegs lcf_chip(int chip) {
  auto d = lcf();
  return d ? d->regs(chip) : LcfChipRegs{};
}
LcfPortOut lcf_port_out(int port) {
  auto d = lcf();
  return d ? d->port_out(port) : LcfPortOut{};
}

}  // namespace sim
