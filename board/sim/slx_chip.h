// The simulated SLX line chips behind /dev/ekora_spi, as tests see them:
// what each chip received (frames, commands, the downloaded image), the
// state of its two lines, fault switches and event injection. The same
// controls are on the board's control socket ("slx ...").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim::slx {

// Fault switches of one chip.
enum class Fault {
  Dead,           // reads give 0xFF bytes, writes vanish (a chip that does not answer)
  CobTimeout,     // replies never reach the command outbox
  Surplus,        // every reply carries one word more than asked for
  Unfused,        // boot status never shows the fused bit
  NoDownload,     // a downloaded image is never reported as running
  MbxResetStuck,  // the mailbox-reset bit never clears
  XferFail,       // the SPI device refuses the chip's frames (EIO)
  InboxFull,      // the command inbox never reports free space
};
bool fault_from_name(const std::string& name, Fault* out);

// Controller states.
enum class State { Rom, Download, Loaded, Running };

// One frame as the chip took it.
struct Frame {
  uint64_t t_ns;
  bool write;
  bool header;                  // began with a host-register access header
  uint16_t hdr;                 // that header (0 for a continuation piece)
  uint8_t reg;                  // register (address bit 0 cleared)
  std::vector<uint16_t> words;  // data words written, or answered
  bool image;                   // an image piece (command port in download mode)
};

// One command taken from the command inbox.
struct Command {
  uint64_t t_ns;
  bool read;
  uint8_t group, number, channel, length;
  uint8_t sub;
  std::vector<uint16_t> payload;  // written payload, or the words of a read request
  bool error;                     // refused (a command-error event followed)
};

struct Line {
  uint16_t mode_word;  // last line-mode payload in force (bits 3-0 mode)
  bool offhook;        // the handset
  bool events_on;      // line events enabled by the host
  bool gf_powerdown;   // basic DC configuration word 2 bit 3
  bool testing;        // a GR-909 test runs
  std::vector<std::pair<uint64_t, uint16_t>> modes;  // (time, mode word) of every change
  std::vector<uint64_t> mode_polls;                  // the chip's poll count at each change
  std::map<int, std::vector<uint16_t>> stored;       // group-1 command number -> payload
};

struct Chip {
  bool populated;
  State state;
  uint16_t boot_cfg;
  uint8_t dl_status;     // download status nibble: 0 idle, 2 receiving, 4 running, 8 bad image
  std::vector<uint8_t> image;  // the image as reassembled from the transfer
  unsigned image_pieces;
  bool image_valid;
  uint8_t hw_rev;
  uint16_t fw_rev;       // revision in force (ROM, or the downloaded image's)
  uint16_t device_id;
  uint16_t caps;
  uint16_t hw_status;
  std::map<uint8_t, uint16_t> regs;                        // plain registers written
  std::map<std::pair<int, int>, std::vector<uint16_t>> dev;  // group 6 (number, channel) -> payload
  std::vector<uint16_t> cram[2];                           // coefficient RAM per line
  Line line[2];
  size_t outbox_words, event_words;
  uint64_t polls;        // reads of the interrupt status register (the host's polls)
  unsigned odd_frames, stray_frames, outbox_underruns, events_dropped, mbx_resets;
};

// A chip's state (chip select 0..15); a chip that is not on the board reads
// as not populated.
Chip chip(unsigned n);
std::vector<Frame> frames(unsigned n);
std::vector<Command> commands(unsigned n);
void clear_log(unsigned n);

bool set_fault(unsigned n, Fault f, bool on);
// Identity answered by the revision command (before any download).
void set_identity(unsigned n, uint8_t hw_rev, uint16_t rom_fw, uint16_t device_id, uint16_t caps);

// The handset of a port (chip = port / 2, line = port % 2).
void hook(unsigned port, bool off);
// Hook changes at the given offsets (ms from now, each from the previous),
// alternating from the current state: pulse trains and flashes.
void hook_sequence(unsigned port, const std::vector<unsigned>& ms);
// Hook changes after the given numbers of the chip's polls (reads of its
// interrupt status register, once per tick of the host), each counted from
// the previous, alternating from the current state; a change falls due
// within the poll that reaches it, so the host sees it on that tick.
void hook_polls(unsigned port, const std::vector<unsigned>& polls);
// A line's GR-909 outcome: tests (bit 0 = test 1) that fail; default none.
void gr909_outcome(unsigned port, uint8_t fail_mask);
// Events as the chip raises them (bypassing the host's enables).
void line_event(unsigned n, unsigned line, uint16_t status);
// A line fault as the chip reports it: 'f' ground fault, 'k' ground key
// (both power the line down when its DC configuration asks for it), 'o'
// overcurrent; only while the host has the line's events enabled.
void line_fault(unsigned port, char kind);
void gpio_event(unsigned n, uint16_t bits);
void hw_status(unsigned n, uint16_t bits);
void watchdog_reset(unsigned n);
void push_event_words(unsigned n, const std::vector<uint16_t>& words);

}  // namespace sim::slx
