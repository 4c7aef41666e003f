// Simulated SLX two-line chips behind /dev/ekora_spi (driver interface in
// board/abi/ekora_spi.h): host registers, the command inbox and outbox, the
// event mailbox, boot and firmware download, the revision and capability
// reply, the commands it keeps and applies (line mode, lamp and level bits,
// line test, coefficients, PCM, GPIO, event enables) and the events it
// raises (hook, faults, test end, start-up, firmware watchdog, command
// errors, GPIO, hardware status).
//
// Host registers: 0x06 controller (0x0080 reset, 0x0002 start firmware),
// 0x10 interrupt status (bit 0 hardware status pending, bit 15 events
// waiting), 0x12 hardware status (write 1 to clear), 0x14 command inbox
// (write) / outbox (read), 0x16 event mailbox, 0x18 outbox words << 8 |
// free inbox words, 0x1A event words << 8, 0x1C mailbox reset (bit 0 reads
// 1 once after the reset), 0x20 boot configuration (write) / boot status
// (read: 0x0010 fused and ready), 0x24 download status (bits 7-4). Other
// registers keep what is written.
//
// Transfers: a frame starting with 0xBE/0x7E + address is a register read
// or write (address bit 0 marks a burst; bursts step by 2 except on the
// mailbox ports). A read frame without a header continues the last read; a
// write frame that follows a full piece (64 data bytes) and does not start
// with a header continues the last write.
//
// Commands: word 0 = read flag (15), group (12-8), channel (7-0); word 1 =
// sub-field (15-13), number (12-8), payload bytes (7-0). A write carries
// its payload; a read request carries whatever parameter words follow it in
// its transfer, and is answered with its header and the requested number of
// payload bytes. Group 1 commands are per line (channel 0/1), group 6 per
// device. Any other group, an odd length, a line above 1 or a payload the
// header does not match raises a command-error event.
//
// Download: boot configuration 3 and a controller reset put the boot loader
// in download mode; command-port writes are then the image, sent in groups
// of four bytes b2 b3 b0 b1 (words high byte first). The loader knows the
// image by its head (see below) and reports status 4 once the whole image
// arrived with a good CRC, 8 when the CRC or head is wrong. A start (0x06 =
// 0x0002) then runs it (fw revision from the image) and raises the start-up
// event; without a downloaded image the start runs the ROM firmware.
//
// Synthetic image head (the images shipped with the program are synthetic:
// the chip maker's are not ours to ship): bytes 0-15 "SLX-SYNTHETIC-FW",
// 16-19 image length (big-endian), 20-21 firmware revision (big-endian),
// last 4 bytes CRC-32 of all bytes before them (big-endian).
//
// Time is the board's monotonic clock (bsp::mono_ns); scheduled hook
// changes and test ends take effect at the first access after they fall
// due, with their own time stamps. The host's polls are counted by reads
// of the interrupt status register (only the event poll reads it); hook
// scripts in polls fall due inside the read that reaches their count.
#include "board/sim/slx_chip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <zlib.h>

#include "base/bytes.h"
#include "board/abi/ekora_spi.h"
#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/sim/devices.h"

namespace sim::slx {
namespace {

constexpr uint8_t kRdHdr = 0xBE, kWrHdr = 0x7E;
constexpr unsigned kInboxWords = 64;
constexpr unsigned kOutboxWords = 127;
constexpr unsigned kEventWords = 255;
constexpr size_t kPiece = 64;
constexpr size_t kLogMax = 20000;
constexpr char kImageMagic[] = "SLX-SYNTHETIC-FW";
constexpr uint16_t kSurplusWord = 0x5A5A;

// Line status bits of a line event.
enum : uint16_t {
  kOnHook = 1 << 0, kOffHook = 1 << 1, kGroundKeyPd = 1 << 5, kOverCurrent = 1 << 6,
  kGroundFaultPd = 1 << 7, kTestDone = 1 << 8, kGroundKey = 1 << 11, kGroundFault = 1 << 12,
};
enum : uint8_t { kEvLine = 1, kEvSystem = 2, kEvGpio = 3 };

struct Due {
  uint64_t t;
  int kind;  // 0 hook toggle, 1 test end, 2 hook toggle at poll count t
  int line;
};

struct ChipModel {
  Chip c{};
  std::vector<uint16_t> inbox;
  std::deque<uint16_t> outbox, events;
  bool faults[8] = {};
  uint16_t rom_fw = 0x010;
  bool reset_busy = false;
  // Open transfer for continuation pieces.
  uint8_t rd_reg = 0, wr_reg = 0;
  bool rd_open = false, wr_open = false;
  uint16_t rd_next = 0, wr_next = 0;  // next burst address
  std::vector<uint16_t> xfer;         // command-port words of the open write transfer
  std::vector<Frame> frames;
  std::vector<Command> cmds;
  std::vector<Due> due;
  uint8_t gr909_fail[2] = {};
  uint8_t gr909_tests[2] = {};  // tests (bit 0 = test 1) of the last run
  bool gr909_done[2] = {};
  uint64_t gr909_ms = 300;
  std::vector<uint8_t> wire;  // image bytes of the current group of four
  bool told[2] = {};          // hook state last reported per line (true = off-hook)

  bool fault(Fault f) const { return faults[static_cast<int>(f)]; }
};

uint64_t now_ns() { return bsp::mono_ns(); }
uint16_t stamp(uint64_t t) { return static_cast<uint16_t>(t / 1000000u); }

class SlxSpi : public Device {
 public:
  // board.conf is read on the first access, outside the registry's lock.
  void start_locked() {
    if (started_) return;
    started_ = true;
    std::vector<bool> pop(ekora_spi::kChips, false);
    std::string list = conf("slx_chips", "");
    if (list.empty()) {
      // The 32-line board (its CPU type) has 16 chips; the 4/8-line board's
      // port-count bit tells 2 or 4.
      long ports = conf_int("cpu_type", 12) == 15 ? 32 : conf_int("ports", 8);
      list = ports == 4 ? "2-3" : ports == 32 ? "0-15" : "0-3";
    }
    for (char& ch : list)
      if (ch == ',') ch = ' ';
    std::istringstream in(list);
    std::string item;
    while (in >> item) {
      unsigned a = 0, b = 0;
      if (std::sscanf(item.c_str(), "%u-%u", &a, &b) == 2) {
        for (unsigned i = a; i <= b && i < ekora_spi::kChips; i++) pop[i] = true;
      } else if (std::sscanf(item.c_str(), "%u", &a) == 1 && a < ekora_spi::kChips) {
        pop[a] = true;
      }
    }
    for (unsigned i = 0; i < ekora_spi::kChips; i++) {
      auto& m = chips_[i];
      m.c.populated = pop[i];
      auto key = [i](const char* k) { return std::string(k) + "_" + std::to_string(i); };
      auto val = [&](const char* k, long d) { return conf_int(key(k), conf_int(k, d)); };
      m.c.hw_rev = static_cast<uint8_t>(val("slx_hw_rev", 3));
      m.rom_fw = static_cast<uint16_t>(val("slx_rom_fw", 0x010));
      m.c.device_id = static_cast<uint16_t>(val("slx_device_id", 3203));
      m.c.caps = static_cast<uint16_t>(val("slx_caps", 0x1BF));
      m.gr909_ms = static_cast<uint64_t>(val("slx_gr909_ms", 300));
      power_on(m);
    }
  }

  ssize_t write(const void* buf, size_t len) override {
    if (len < 1 || len > ekora_spi::kFrameMax) {
      errno = EINVAL;
      return -1;
    }
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    const auto* b = static_cast<const uint8_t*>(buf);
    if (b[0] >= ekora_spi::kChips) return static_cast<ssize_t>(len);  // no chip there
    ChipModel& m = chips_[b[0]];
    run_due(m);
    if (m.fault(Fault::XferFail)) {
      errno = EIO;
      return -1;
    }
    if (!m.c.populated || m.fault(Fault::Dead)) return static_cast<ssize_t>(len);
    std::vector<uint16_t> w;
    bytes::Reader r(b + 1, len - 1);
    while (r.left() >= 2) w.push_back(r.le16());
    if (r.left()) m.c.odd_frames++;
    take_write(m, w);
    return static_cast<ssize_t>(len);
  }

  ssize_t read(void* buf, size_t len) override {
    // The answer's last byte goes to frame[len]: the frame must hold it.
    if (len < 1 || len >= ekora_spi::kFrameMax) {
      errno = EINVAL;
      return -1;
    }
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    auto* b = static_cast<uint8_t*>(buf);
    size_t m_bytes = len - 1;
    if (b[0] >= ekora_spi::kChips) {
      std::memset(b + ekora_spi::kAnswerAt, 0xFF, m_bytes);
      return static_cast<ssize_t>(len);
    }
    ChipModel& m = chips_[b[0]];
    run_due(m);
    if (m.fault(Fault::XferFail)) {
      errno = EIO;
      return -1;
    }
    uint16_t req = static_cast<uint16_t>(b[1] | (len >= 2 ? b[2] << 8 : 0));
    if (!m.c.populated || m.fault(Fault::Dead)) {
      std::memset(b + ekora_spi::kAnswerAt, 0xFF, m_bytes);
      return static_cast<ssize_t>(len);
    }
    std::vector<uint16_t> ans = take_read(m, req, (m_bytes + 1) / 2, m_bytes == kPiece);
    bytes::Writer wr(b + ekora_spi::kAnswerAt, m_bytes);
    for (uint16_t v : ans) {
      if (wr.left() >= 2) {
        wr.le16(v);
      } else if (wr.left() == 1) {
        wr.u8(static_cast<uint8_t>(v));
      }
    }
    return static_cast<ssize_t>(len);
  }

  int ioctl_val(unsigned long req, unsigned long value) override {
    if (req != ekora_spi::kUsleep) {
      errno = ENOTTY;
      return -1;
    }
    bsp::sleep_ns(uint64_t{value} * 1000u);
    return 0;
  }
  int ioctl(unsigned long req, void* arg) override {
    return ioctl_val(req, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg)));
  }

  // ---- test and control access ----
  template <class F>
  auto with(unsigned n, F f) {
    std::lock_guard<std::mutex> g(mu_);
    start_locked();
    ChipModel& m = chips_[n % ekora_spi::kChips];
    run_due(m);
    return f(m);
  }

  void hook(ChipModel& m, int line, bool off) {
    Line& l = m.c.line[line];
    if (l.offhook == off) return;
    l.offhook = off;
    report_hook(m, line, now_ns());
  }

  void schedule(ChipModel& m, const Due& d) { m.due.push_back(d); }

  void line_event(ChipModel& m, int line, uint16_t status, uint64_t t) {
    push_event(m, kEvLine, static_cast<uint8_t>(line), {stamp(t), status});
  }

  void push_event(ChipModel& m, uint8_t type, uint8_t ch, const std::vector<uint16_t>& payload) {
    std::vector<uint16_t> w{ch, static_cast<uint16_t>(type << 8 | (payload.size() * 2))};
    w.insert(w.end(), payload.begin(), payload.end());
    push_words(m, w);
  }

  void push_words(ChipModel& m, const std::vector<uint16_t>& w) {
    if (m.events.size() + w.size() > kEventWords) {
      m.c.events_dropped++;
      return;
    }
    m.events.insert(m.events.end(), w.begin(), w.end());
  }

  void watchdog(ChipModel& m) {
    reset_chip(m, false);
    m.c.state = State::Rom;
    push_event(m, kEvSystem, 0, {0, 0x0004, 4});
  }

  // A named line fault as the chip reports it.
  void line_fault(ChipModel& m, int line, char kind) {
    Line& l = m.c.line[line];
    uint16_t st = 0;
    if (kind == 'f') {
      st = l.gf_powerdown ? kGroundFaultPd : kGroundFault;
    } else if (kind == 'k') {
      st = l.gf_powerdown ? kGroundKeyPd : kGroundKey;
    } else {
      st = kOverCurrent;
    }
    if (st & (kGroundFaultPd | kGroundKeyPd)) set_mode(m, line, static_cast<uint16_t>(l.mode_word & ~0xF));
    if (l.events_on) line_event(m, line, st, now_ns());
  }

 private:
  void power_on(ChipModel& m) {
    m.c.state = State::Rom;
    m.c.fw_rev = m.rom_fw;
    m.c.boot_cfg = 0;
    m.c.dl_status = 0;
    reset_chip(m, true);
  }

  // Controller reset: firmware state, mailboxes and lines back to their start.
  void reset_chip(ChipModel& m, bool cold) {
    m.inbox.clear();
    m.xfer.clear();
    m.wire.clear();
    m.told[0] = m.told[1] = false;
    m.outbox.clear();
    if (cold) m.events.clear();
    m.c.dev.clear();
    m.c.dev[{12, 0}] = {0xF8F8};
    m.c.dev[{2, 0}] = {0x00FF};
    for (int i = 0; i < 2; i++) {
      Line& l = m.c.line[i];
      bool off = l.offhook;
      auto modes = std::move(l.modes);
      auto polls = std::move(l.mode_polls);
      l = Line{};
      l.offhook = off;
      l.modes = std::move(modes);
      l.mode_polls = std::move(polls);
      m.c.cram[i].assign(2048, 0);
    }
    m.due.erase(std::remove_if(m.due.begin(), m.due.end(), [](const Due& d) { return d.kind == 1; }),
                m.due.end());
  }

  void log_mode(ChipModel& m, int ch, uint64_t t) {
    Line& l = m.c.line[ch];
    if (l.modes.size() >= kLogMax) return;
    l.modes.emplace_back(t, l.mode_word);
    l.mode_polls.push_back(m.c.polls);
  }

  void log_frame(ChipModel& m, Frame f) {
    if (m.frames.size() < kLogMax) m.frames.push_back(std::move(f));
  }

  void take_write(ChipModel& m, const std::vector<uint16_t>& w) {
    if (w.empty()) return;
    size_t at = 0;
    Frame f{now_ns(), true, false, 0, 0, {}, false};
    bool is_hdr = (w[0] >> 8) == kWrHdr || (w[0] >> 8) == kRdHdr;
    if (m.wr_open && !is_hdr) {
      f.reg = m.wr_reg;
    } else if ((w[0] >> 8) == kWrHdr) {
      f.header = true;
      f.hdr = w[0];
      f.reg = static_cast<uint8_t>(w[0] & 0xFE);
      m.wr_reg = f.reg;
      m.wr_next = f.reg;
      m.xfer.clear();
      at = 1;
    } else {
      m.c.stray_frames++;
      m.wr_open = false;
      f.words = w;
      log_frame(m, std::move(f));
      return;
    }
    f.words.assign(w.begin() + static_cast<long>(at), w.end());
    bool mailbox = f.reg == 0x14 || f.reg == 0x16;
    f.image = f.reg == 0x14 && m.c.state == State::Download;
    for (uint16_t v : f.words) {
      if (mailbox) {
        reg_write(m, f.reg, v);
      } else {
        reg_write(m, static_cast<uint8_t>(m.wr_next), v);
        m.wr_next = static_cast<uint16_t>(m.wr_next + 2);
      }
    }
    if (f.image) m.c.image_pieces++;
    m.wr_open = f.words.size() * 2 == kPiece;
    if (f.reg == 0x14 && !f.image) command_port_flush(m, m.wr_open);
    log_frame(m, std::move(f));
  }

  std::vector<uint16_t> take_read(ChipModel& m, uint16_t req, size_t nwords, bool full) {
    Frame f{now_ns(), false, false, 0, 0, {}, false};
    if ((req >> 8) == kRdHdr) {
      f.header = true;
      f.hdr = req;
      f.reg = static_cast<uint8_t>(req & 0xFE);
      m.rd_reg = f.reg;
      m.rd_next = f.reg;
      m.rd_open = true;
    } else if (m.rd_open && req == 0) {
      f.reg = m.rd_reg;
    } else {
      m.c.stray_frames++;
      f.words.assign(nwords, 0);
      log_frame(m, f);
      return f.words;
    }
    bool mailbox = f.reg == 0x14 || f.reg == 0x16;
    for (size_t i = 0; i < nwords; i++) {
      if (mailbox) {
        f.words.push_back(reg_read(m, f.reg));
      } else {
        f.words.push_back(reg_read(m, static_cast<uint8_t>(m.rd_next)));
        m.rd_next = static_cast<uint16_t>(m.rd_next + 2);
      }
    }
    m.rd_open = full;
    auto out = f.words;
    log_frame(m, std::move(f));
    return out;
  }

  uint16_t reg_read(ChipModel& m, uint8_t reg) {
    switch (reg) {
      case 0x10: {
        m.c.polls++;
        run_due(m);
        uint16_t v = 0;
        if (m.c.hw_status) v |= 0x0001;
        if (!m.events.empty()) v |= 0x8000;
        return v;
      }
      case 0x12:
        return m.c.hw_status;
      case 0x14:
        if (m.outbox.empty()) {
          m.c.outbox_underruns++;
          return 0;
        } else {
          uint16_t v = m.outbox.front();
          m.outbox.pop_front();
          return v;
        }
      case 0x16:
        if (m.events.empty()) return 0;
        {
          uint16_t v = m.events.front();
          m.events.pop_front();
          return v;
        }
      case 0x18: {
        unsigned out = static_cast<unsigned>(std::min<size_t>(m.outbox.size(), kOutboxWords));
        unsigned in = m.fault(Fault::InboxFull) ? 0 : kInboxWords - static_cast<unsigned>(std::min<size_t>(m.inbox.size(), kInboxWords));
        if (m.c.state == State::Download) in = kInboxWords;  // the loader takes image words at once
        return static_cast<uint16_t>(out << 8 | in);
      }
      case 0x1A:
        return static_cast<uint16_t>(std::min<size_t>(m.events.size(), kEventWords) << 8);
      case 0x1C:
        if (m.fault(Fault::MbxResetStuck)) return 1;
        if (m.reset_busy) {
          m.reset_busy = false;
          return 1;
        }
        return 0;
      case 0x20:
        return m.fault(Fault::Unfused) ? 0 : 0x0010;
      case 0x24:
        return static_cast<uint16_t>(m.c.dl_status << 4);
      default: {
        auto it = m.c.regs.find(reg);
        return it == m.c.regs.end() ? 0 : it->second;
      }
    }
  }

  void reg_write(ChipModel& m, uint8_t reg, uint16_t v) {
    switch (reg) {
      case 0x06:
        m.c.regs[reg] = v;
        if (v & 0x0080) {
          reset_chip(m, false);
          if (m.c.boot_cfg == 3) {
            m.c.state = State::Download;
            m.c.image.clear();
            m.c.image_pieces = 0;
            m.c.image_valid = false;
            m.c.dl_status = 2;
          } else {
            m.c.state = State::Rom;
            m.c.fw_rev = m.rom_fw;
            m.c.dl_status = 0;
          }
        } else if (v & 0x0002) {
          if (m.c.state == State::Download) return;  // nothing complete to run
          m.c.state = State::Running;
          push_event(m, kEvSystem, 0, {0, 0x0004, 0});
        }
        return;
      case 0x12:
        m.c.hw_status = static_cast<uint16_t>(m.c.hw_status & ~v);
        return;
      case 0x14:
        if (m.c.state == State::Download) {
          image_word(m, v);
        } else {
          m.xfer.push_back(v);
        }
        return;
      case 0x1C:
        if (v & 1) {
          m.inbox.clear();
          m.xfer.clear();
          m.outbox.clear();
          m.reset_busy = true;
          m.c.mbx_resets++;
        }
        return;
      case 0x20:
        m.c.boot_cfg = v;
        return;
      default:
        m.c.regs[reg] = v;
        return;
    }
  }

  // ---- download ----
  void image_word(ChipModel& m, uint16_t v) {
    // Words arrive high byte first; each group of four bytes b2 b3 b0 b1.
    m.wire.push_back(static_cast<uint8_t>(v >> 8));
    m.wire.push_back(static_cast<uint8_t>(v));
    if (m.wire.size() == 4) {
      m.c.image.insert(m.c.image.end(), {m.wire[2], m.wire[3], m.wire[0], m.wire[1]});
      m.wire.clear();
    }
    check_image(m);
  }

  void check_image(ChipModel& m) {
    auto& img = m.c.image;
    if (m.c.dl_status != 2 || img.size() < 24) return;
    bytes::Reader r(img.data(), img.size());
    r.skip(16);
    uint32_t len = r.be32();
    uint16_t rev = r.be16();
    bool head = std::memcmp(img.data(), kImageMagic, 16) == 0 && len >= 28;
    if (!head) {
      m.c.dl_status = 8;
      return;
    }
    if (img.size() < len) return;
    bytes::Reader t(img.data() + len - 4, 4);
    uint32_t want = t.be32();
    uint32_t got = static_cast<uint32_t>(::crc32(0L, img.data(), len - 4));
    m.c.image_valid = want == got;
    if (!m.c.image_valid) {
      m.c.dl_status = 8;
      return;
    }
    if (m.fault(Fault::NoDownload)) return;
    m.c.dl_status = 4;
    m.c.state = State::Loaded;
    m.c.fw_rev = static_cast<uint16_t>(rev & 0x3FF);
  }

  // ---- commands ----
  // Takes the whole commands of the open command-port transfer; a read
  // request takes the words after it as its parameters, so it waits for
  // the end of its transfer.
  void command_port_flush(ChipModel& m, bool more_coming) {
    auto& w = m.xfer;
    size_t at = 0;
    while (w.size() - at >= 2) {
      bool read = w[at] & 0x8000;
      unsigned len = w[at + 1] & 0xFF;
      size_t need = read ? w.size() - at : 2 + (len + 1) / 2;
      if (read && more_coming) break;
      if (w.size() - at < need) break;
      run_command(m, std::vector<uint16_t>(w.begin() + static_cast<long>(at), w.begin() + static_cast<long>(at + need)));
      at += need;
    }
    w.erase(w.begin(), w.begin() + static_cast<long>(at));
    m.inbox = w;
  }

  void command_error(ChipModel& m, Command& c, uint16_t code, uint16_t h0, uint16_t h1) {
    c.error = true;
    push_event(m, kEvSystem, 0, {0, 0x0002, code, h0, h1});
  }

  void run_command(ChipModel& m, const std::vector<uint16_t>& w) {
    Command c{now_ns(), (w[0] & 0x8000) != 0, static_cast<uint8_t>(w[0] >> 8 & 0x1F), static_cast<uint8_t>(w[1] >> 8 & 0x1F),
              static_cast<uint8_t>(w[0] & 0xFF), static_cast<uint8_t>(w[1] & 0xFF), static_cast<uint8_t>(w[1] >> 13),
              std::vector<uint16_t>(w.begin() + 2, w.end()), false};
    if (c.group != 1 && c.group != 6) {
      command_error(m, c, 1, w[0], w[1]);
    } else if (c.group == 1 && c.channel > 1) {
      command_error(m, c, 2, w[0], w[1]);
    } else if (c.length & 1) {
      command_error(m, c, 3, w[0], w[1]);
    } else if (c.read) {
      answer(m, c, w);
    } else if (!apply(m, c)) {
      command_error(m, c, 4, w[0], w[1]);
    }
    if (m.cmds.size() < kLogMax) m.cmds.push_back(std::move(c));
  }

  static std::vector<uint16_t> sized(std::vector<uint16_t> v, size_t n) {
    v.resize(n, 0);
    return v;
  }

  void answer(ChipModel& m, const Command& c, const std::vector<uint16_t>& w) {
    size_t n = c.length / 2;
    std::vector<uint16_t> p;
    int ch = c.channel & 1;
    if (c.group == 1) {
      Line& l = m.c.line[ch];
      switch (c.number) {
        case 0:
          p = {static_cast<uint16_t>(m.c.hw_rev << 10 | (m.c.fw_rev & 0x3FF)), m.c.device_id, m.c.caps};
          break;
        case 7:
          p = {l.mode_word};
          break;
        case 9:
          p = gr909_result(m, ch, c.payload.empty() ? 0 : c.payload[0]);
          break;
        case 13: {
          uint16_t q = c.payload.empty() ? 0 : c.payload[0];
          unsigned addr = q >> 5, cnt = q & 0x1F;
          for (unsigned i = 0; i < cnt; i++) p.push_back(m.c.cram[ch][(addr + i) & 0x7FF]);
          break;
        }
        default: {
          auto it = l.stored.find(c.number);
          if (it != l.stored.end()) p = it->second;
        }
      }
    } else {
      if (c.number == 17) {
        p = {static_cast<uint16_t>(m.c.line[ch].offhook ? 0x0002 : 0x0001)};
      } else {
        auto it = m.c.dev.find({c.number, c.channel});
        if (it != m.c.dev.end()) p = it->second;
      }
    }
    if (m.fault(Fault::CobTimeout)) return;
    std::vector<uint16_t> reply{w[0], w[1]};
    auto body = sized(p, n);
    reply.insert(reply.end(), body.begin(), body.end());
    if (m.fault(Fault::Surplus)) reply.push_back(kSurplusWord);
    m.outbox.insert(m.outbox.end(), reply.begin(), reply.end());
  }

  bool apply(ChipModel& m, const Command& c) {
    size_t n = c.length / 2;
    if (c.payload.size() != n) return false;
    int ch = c.channel & 1;
    if (c.group == 6) {
      if (c.number == 3 && !c.payload.empty()) {
        auto& d = m.c.dev[{3, 0}];
        d.resize(1, 0xFF00);
        uint16_t set = static_cast<uint16_t>(~c.payload[0] >> 8 & 0xFF);  // pins whose high bit is clear
        d[0] = static_cast<uint16_t>((c.payload[0] & 0xFF00) | (((d[0] & ~set) | (c.payload[0] & set)) & 0xFF));
        return true;
      }
      m.c.dev[{c.number, c.channel}] = c.payload;
      if (c.number == 15 && c.channel <= 1) m.c.line[c.channel].events_on = !c.payload.empty() && c.payload[0] != 0;
      return true;
    }
    Line& l = m.c.line[ch];
    switch (c.number) {
      case 7:
        if (n < 1) return false;
        set_mode(m, ch, c.payload[0]);
        return true;
      case 13: {
        if (n < 1) return false;
        unsigned addr = c.payload[0] >> 5, cnt = c.payload[0] & 0x1F;
        if (cnt != n - 1) return false;
        for (unsigned i = 0; i < cnt; i++) m.c.cram[ch][(addr + i) & 0x7FF] = c.payload[1 + i];
        return true;
      }
      case 4:
        l.stored[4] = c.payload;
        l.gf_powerdown = n > 2 && (c.payload[2] & 0x0008);
        return true;
      case 16:
        // A capacitance measurement ends at once: 20 nF on every pair
        // (raw values of the line module's scale 7.5, 15, 15 per nF).
        l.stored[16] = n == 3 && (c.payload[0] & 0x8000) ? std::vector<uint16_t>{150, 300, 300} : c.payload;
        return true;
      default:
        l.stored[c.number] = c.payload;
        return true;
    }
  }

  void set_mode(ChipModel& m, int ch, uint16_t word) {
    Line& l = m.c.line[ch];
    uint8_t before = l.mode_word & 0xF;
    l.mode_word = word;
    uint8_t mode = word & 0xF;
    log_mode(m, ch, now_ns());
    if (mode == 7 && before != 7) {
      // A GR-909 run of the tests the line-test command asks for.
      uint16_t ctl = l.stored.count(8) && !l.stored[8].empty() ? l.stored[8][0] : 0;
      uint8_t tests = 0;
      for (int k = 0; k < 5; k++)
        if (ctl & (1 << (4 - k))) tests |= static_cast<uint8_t>(1 << k);
      m.gr909_tests[ch] = tests;
      m.gr909_done[ch] = false;
      l.testing = true;
      schedule(m, Due{now_ns() + m.gr909_ms * 1000000u, 1, ch});
    } else if (mode != 7 && l.testing) {
      l.testing = false;  // stopped before its end
      m.due.erase(std::remove_if(m.due.begin(), m.due.end(), [ch](const Due& d) { return d.kind == 1 && d.line == ch; }),
                  m.due.end());
    }
    if (before == 0 && mode != 0) report_hook(m, ch, now_ns());
  }

  // Tells the host the handset's state when it differs from the last told
  // one; an unpowered line detects nothing. Off-hook trips ringing and
  // leaves standby.
  void report_hook(ChipModel& m, int ch, uint64_t t) {
    Line& l = m.c.line[ch];
    uint8_t mode = l.mode_word & 0xF;
    if (mode == 0 || m.c.state != State::Running) return;
    if (l.offhook == m.told[ch]) return;
    m.told[ch] = l.offhook;
    if (l.offhook && (mode == 1 || mode == 2)) {
      l.mode_word = static_cast<uint16_t>((l.mode_word & ~0x080F) | 3);
      log_mode(m, ch, t);
    }
    if (l.events_on) line_event(m, ch, l.offhook ? kOffHook : kOnHook, t);
  }

  std::vector<uint16_t> gr909_result(ChipModel& m, int ch, uint16_t sel) {
    bool ext = m.c.caps & 0x20;
    uint16_t valid = 0, passed = 0;
    if (m.gr909_done[ch]) {
      for (int k = 0; k < 5; k++) {
        if (!(m.gr909_tests[ch] & (1 << k))) continue;
        valid |= static_cast<uint16_t>(1 << (15 - k));
        if (!(m.gr909_fail[ch] & (1 << k))) passed |= static_cast<uint16_t>(1 << (15 - k));
      }
    }
    auto values = [](int from, int count) {
      std::vector<uint16_t> v;
      for (int i = 0; i < count; i++) v.push_back(static_cast<uint16_t>(0x1000 + from + i));
      return v;
    };
    std::vector<uint16_t> p{static_cast<uint16_t>(valid | (m.gr909_done[ch] ? 0 : 0x0010)), passed};
    if (ext) {
      auto v = values(2, 12);
      p.insert(p.end(), v.begin(), v.end());
      return p;
    }
    const int groups[4][3] = {{8, 2, 6}, {4, 8, 3}, {2, 11, 2}, {1, 13, 1}};
    for (auto& g : groups) {
      if (!(sel & g[0])) continue;
      auto v = values(g[1], g[2]);
      p.insert(p.end(), v.begin(), v.end());
    }
    return p;
  }

  void run_due(ChipModel& m) {
    uint64_t now = now_ns();
    for (;;) {
      auto it = m.due.end();
      for (auto i = m.due.begin(); i != m.due.end(); ++i)
        if ((i->kind == 2 ? i->t <= m.c.polls : i->t <= now) && (it == m.due.end() || i->t < it->t)) it = i;
      if (it == m.due.end()) return;
      Due d = *it;
      m.due.erase(it);
      Line& l = m.c.line[d.line];
      if (d.kind == 2) {
        l.offhook = !l.offhook;
        report_hook(m, d.line, now);
      } else if (d.kind == 0) {
        l.offhook = !l.offhook;
        report_hook(m, d.line, d.t);
      } else if (l.testing) {
        l.testing = false;
        m.gr909_done[d.line] = true;
        l.mode_word = static_cast<uint16_t>(l.mode_word & ~0xF);
        log_mode(m, d.line, d.t);
        if (l.events_on) line_event(m, d.line, kTestDone, d.t);
      }
    }
  }

 public:
  std::mutex mu_;
  bool started_ = false;
  ChipModel chips_[ekora_spi::kChips];
};

std::shared_ptr<SlxSpi> model() { return std::static_pointer_cast<SlxSpi>(device(ekora_spi::kPath)); }

const char* const kFaultNames[] = {"dead", "cob_timeout", "surplus", "unfused", "nodownload", "mbxreset_stuck", "xfer_fail", "inbox_full"};
const char* const kStateNames[] = {"rom", "download", "loaded", "running"};

std::string hexw(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

std::string describe(unsigned n, const Chip& c) {
  std::ostringstream o;
  o << "chip " << n << (c.populated ? "" : " (not populated)") << ": " << kStateNames[static_cast<int>(c.state)]
    << " hw " << int(c.hw_rev) << " fw 0x" << hexw(c.fw_rev) << " id " << c.device_id << " caps 0x" << hexw(c.caps)
    << " dl " << int(c.dl_status) << " image " << c.image.size() << " bytes/" << c.image_pieces << " pieces"
    << (c.image_valid ? " valid" : "") << " hw_status 0x" << hexw(c.hw_status) << " outbox " << c.outbox_words
    << " events " << c.event_words << "\n";
  for (int i = 0; i < 2; i++) {
    const Line& l = c.line[i];
    o << "  line " << i << ": mode " << (l.mode_word & 0xF) << " word 0x" << hexw(l.mode_word)
      << (l.mode_word & 0x8000 ? " reversed" : "") << (l.mode_word & 0x4000 ? " high" : "")
      << (l.mode_word & 0x0800 ? " lamp" : "") << (l.offhook ? " off-hook" : " on-hook")
      << (l.events_on ? "" : " events-off") << (l.testing ? " testing" : "") << "\n";
  }
  auto pcm = c.dev.find({0, 0});
  if (pcm != c.dev.end() && !pcm->second.empty()) o << "  pcm if 0x" << hexw(pcm->second[0]) << "\n";
  for (int i = 0; i < 2; i++) {
    auto it = c.dev.find({1, i});
    if (it != c.dev.end() && it->second.size() >= 2)
      o << "  pcm ch " << i << " 0x" << hexw(it->second[0]) << " slots 0x" << hexw(it->second[1]) << "\n";
  }
  auto gc = c.dev.find({2, 0});
  auto gd = c.dev.find({3, 0});
  o << "  gpio cfg 0x" << hexw(gc != c.dev.end() && !gc->second.empty() ? gc->second[0] : 0) << " data 0x"
    << hexw(gd != c.dev.end() && !gd->second.empty() ? gd->second[0] : 0) << "\n";
  return o.str();
}

long num(const std::string& s) { return std::strtol(s.c_str(), nullptr, 0); }

std::string ctl(const std::vector<std::string>& a) {
  auto d = model();
  if (!d) return "error: no /dev/ekora_spi on this board\n";
  auto chipn = [&](size_t i) { return static_cast<unsigned>(num(a[i])) % ekora_spi::kChips; };
  if (a.size() == 1) {
    std::string out;
    for (unsigned n = 0; n < ekora_spi::kChips; n++) {
      Chip c = chip(n);
      if (c.populated) out += describe(n, c);
    }
    return out;
  }
  const std::string& op = a[1];
  if (op == "fault" && a.size() >= 5) {
    Fault f;
    if (!fault_from_name(a[3], &f)) return "error: unknown fault\n";
    set_fault(chipn(2), f, a[4] == "on" || a[4] == "1");
    return "ok\n";
  }
  if (op == "hook" && a.size() >= 4) {
    hook(static_cast<unsigned>(num(a[2])), a[3] == "off");
    return "ok\n";
  }
  if (op == "hookseq" && a.size() >= 4) {
    std::vector<unsigned> ms;
    for (size_t i = 3; i < a.size(); i++) ms.push_back(static_cast<unsigned>(num(a[i])));
    hook_sequence(static_cast<unsigned>(num(a[2])), ms);
    return "ok\n";
  }
  if (op == "hookpolls" && a.size() >= 4) {
    std::vector<unsigned> n;
    for (size_t i = 3; i < a.size(); i++) n.push_back(static_cast<unsigned>(num(a[i])));
    hook_polls(static_cast<unsigned>(num(a[2])), n);
    return "ok\n";
  }
  if (op == "polls" && a.size() >= 3) return std::to_string(chip(chipn(2)).polls) + "\n";
  if (op == "gr909" && a.size() >= 4) {
    gr909_outcome(static_cast<unsigned>(num(a[2])), static_cast<uint8_t>(num(a[3])));
    return "ok\n";
  }
  if (op == "line" && a.size() >= 5) {
    line_event(chipn(2), static_cast<unsigned>(num(a[3])) & 1, static_cast<uint16_t>(num(a[4])));
    return "ok\n";
  }
  if ((op == "groundfault" || op == "groundkey" || op == "overcurrent") && a.size() >= 3) {
    unsigned port = static_cast<unsigned>(num(a[2]));
    line_fault(port, op[6] == 'f' ? 'f' : op[6] == 'k' ? 'k' : 'o');
    return "ok\n";
  }
  if (op == "gpio" && a.size() >= 4) {
    gpio_event(chipn(2), static_cast<uint16_t>(num(a[3])));
    return "ok\n";
  }
  if (op == "hw" && a.size() >= 4) {
    hw_status(chipn(2), static_cast<uint16_t>(num(a[3])));
    return "ok\n";
  }
  if (op == "watchdog" && a.size() >= 3) {
    watchdog_reset(chipn(2));
    return "ok\n";
  }
  if (op == "modes" && a.size() >= 3) {
    unsigned port = static_cast<unsigned>(num(a[2]));
    Chip c = chip(port / 2);
    std::ostringstream o;
    const Line& l = c.line[port & 1];
    for (size_t i = 0; i < l.modes.size(); i++)
      o << l.modes[i].first / 1000000u << " " << (l.modes[i].second & 0xF) << " 0x" << hexw(l.modes[i].second) << " "
        << (i < l.mode_polls.size() ? l.mode_polls[i] : 0) << "\n";
    return o.str();
  }
  if (op == "log" && a.size() >= 3) {
    std::ostringstream o;
    for (const Command& c : commands(chipn(2))) {
      o << (c.read ? "R" : "W") << " g" << int(c.group) << " n" << int(c.number) << " ch" << int(c.channel) << " len"
        << int(c.length) << (c.error ? " ERROR" : "");
      for (uint16_t w : c.payload) o << " " << hexw(w);
      o << "\n";
    }
    return o.str();
  }
  if (op == "clear" && a.size() >= 3) {
    clear_log(chipn(2));
    return "ok\n";
  }
  if (a.size() >= 2 && std::isdigit(static_cast<unsigned char>(op[0]))) return describe(chipn(1), chip(chipn(1)));
  return "error: bad slx command\n";
}

Registrar reg([] {
  register_device(ekora_spi::kPath, []() -> std::shared_ptr<Device> {
    if (model_absent(ekora_spi::kPath)) return nullptr;
    return std::make_shared<SlxSpi>();
  });
  register_ctl("slx",
               "slx [CHIP | fault CHIP NAME on|off | hook PORT off|on | hookseq PORT MS... | hookpolls PORT N... | polls CHIP | gr909 PORT FAILMASK | "
               "line CHIP LINE STATUS | groundfault|groundkey|overcurrent PORT | gpio CHIP BITS | hw CHIP BITS | "
               "watchdog CHIP | modes PORT | log CHIP | clear CHIP]: the SLX line chips",
               ctl);
});

}  // namespace

bool fault_from_name(const std::string& name, Fault* out) {
  for (int i = 0; i < 8; i++)
    if (name == kFaultNames[i]) {
      *out = static_cast<Fault>(i);
      return true;
    }
  return false;
}

Chip chip(unsigned n) {
  auto d = model();
  if (!d) return Chip{};
  return d->with(n, [](ChipModel& m) {
    Chip c = m.c;
    c.outbox_words = m.outbox.size();
    c.event_words = m.events.size();
    return c;
  });
}

std::vector<Frame> frames(unsigned n) {
  auto d = model();
  return d ? d->with(n, [](ChipModel& m) { return m.frames; }) : std::vector<Frame>{};
}

std::vector<Command> commands(unsigned n) {
  auto d = model();
  return d ? d->with(n, [](ChipModel& m) { return m.cmds; }) : std::vector<Command>{};
}

void clear_log(unsigned n) {
  if (auto d = model())
    d->with(n, [](ChipModel& m) {
      m.frames.clear();
      m.cmds.clear();
      for (auto& l : m.c.line) l.modes.clear(), l.mode_polls.clear();
      return 0;
    });
}

bool set_fault(unsigned n, Fault f, bool on) {
  auto d = model();
  if (!d) return false;
  d->with(n, [&](ChipModel& m) {
    m.faults[static_cast<int>(f)] = on;
    return 0;
  });
  return true;
}

void set_identity(unsigned n, uint8_t hw_rev, uint16_t rom_fw, uint16_t device_id, uint16_t caps) {
  if (auto d = model())
    d->with(n, [&](ChipModel& m) {
      m.c.hw_rev = hw_rev;
      m.rom_fw = rom_fw;
      if (m.c.state == State::Rom) m.c.fw_rev = rom_fw;
      m.c.device_id = device_id;
      m.c.caps = caps;
      return 0;
    });
}

void hook(unsigned port, bool off) {
  if (auto d = model())
    d->with(port / 2, [&](ChipModel& m) {
      d->hook(m, static_cast<int>(port & 1), off);
      return 0;
    });
}

void hook_sequence(unsigned port, const std::vector<unsigned>& ms) {
  if (auto d = model())
    d->with(port / 2, [&](ChipModel& m) {
      uint64_t t = now_ns();
      for (unsigned v : ms) {
        t += static_cast<uint64_t>(v) * 1000000u;
        d->schedule(m, Due{t, 0, static_cast<int>(port & 1)});
      }
      return 0;
    });
}

void hook_polls(unsigned port, const std::vector<unsigned>& polls) {
  if (auto d = model())
    d->with(port / 2, [&](ChipModel& m) {
      uint64_t at = m.c.polls;
      for (unsigned v : polls) {
        at += v;
        d->schedule(m, Due{at, 2, static_cast<int>(port & 1)});
      }
      return 0;
    });
}

void gr909_outcome(unsigned port, uint8_t fail_mask) {
  if (auto d = model())
    d->with(port / 2, [&](ChipModel& m) {
      m.gr909_fail[port & 1] = fail_mask;
      return 0;
    });
}

void line_event(unsigned n, unsigned line, uint16_t status) {
  if (auto d = model())
    d->with(n, [&](ChipModel& m) {
      d->line_event(m, static_cast<int>(line), status, now_ns());
      return 0;
    });
}

void line_fault(unsigned port, char kind) {
  if (auto d = model())
    d->with(port / 2, [&](ChipModel& m) {
      d->line_fault(m, static_cast<int>(port & 1), kind);
      return 0;
    });
}

void gpio_event(unsigned n, uint16_t bits) {
  if (auto d = model())
    d->with(n, [&](ChipModel& m) {
      d->push_event(m, kEvGpio, 0, {0, bits});
      return 0;
    });
}

void hw_status(unsigned n, uint16_t bits) {
  if (auto d = model())
    d->with(n, [&](ChipModel& m) {
      m.c.hw_status |= bits;
      return 0;
    });
}

void watchdog_reset(unsigned n) {
  if (auto d = model())
    d->with(n, [&](ChipModel& m) {
      d->watchdog(m);
      return 0;
    });
}

void push_event_words(unsigned n, const std::vector<uint16_t>& words) {
  if (auto d = model())
    d->with(n, [&](ChipModel& m) {
      d->push_words(m, words);
      return 0;
    });
}

}  // namespace sim::slx
