// The simulated LCF codecs behind /dev/devspi, as tests see them. A chip's
// tick is the span from one hook read of the chip to the next: the line
// services read every chip's hook bits once per 10 ms tick, so hook scripts
// advance one step per tick and the history has one row per tick.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A stretch of hook state: on-hook (true) or off-hook for n ticks.
struct HookSeg {
  bool on_hook;
  unsigned ticks;
};

// Hook of a port (chip port / 4 + 1, channel port % 4): set now (any
// script is dropped), or a script appended to what is queued; after its
// last step the line stays at the last level.
void lcf_set_hook(int port, bool on_hook);
void lcf_script(int port, const std::vector<HookSeg>& segs);
// Pulse train of a digit string ('0' = 10 breaks): for each digit n breaks
// of brk ticks with makes of mk ticks between them, then gap ticks of make.
std::vector<HookSeg> lcf_dial_script(const std::string& digits, unsigned brk, unsigned mk, unsigned gap);
// The next n reads of a chip fail (EIO, buffer untouched).
void lcf_fail_reads(int chip, int n);

struct LcfTick {
  int chip;
  uint32_t tick;    // hook reads of the chip so far, from 1
  uint64_t t_ns;    // board time of the hook read
  bool read_ok;     // false: injected failure
  uint8_t hook;     // hook byte answered (byte 2)
  int io_writes;    // I/O frames written to the chip in this tick
  uint8_t io[4];    // last I/O frame bytes 2..5 (LED, b3, A, B) in force
};
std::vector<LcfTick> lcf_history(int chip = 0);  // 0: every chip

struct LcfFrame {
  uint64_t t_ns;
  char dir;                   // 'W' write, 'R' read, 'I' ioctl
  int len;                    // length asked for (ioctl: the argument)
  bool ok;
  std::vector<uint8_t> data;  // write: the frame; read: the answer buffer
};
std::vector<LcfFrame> lcf_frames();
void lcf_clear_log();  // frames and history
uint64_t lcf_calls();  // every write, read and ioctl so far

struct LcfChannelRegs {
  uint8_t block[10][8];  // coefficient blocks by number (AX, AR: 4 bytes)
  uint8_t sop[6];        // port, port, CR3, CR2, CR1, CR0
  bool on_hook;
};
struct LcfChipRegs {
  bool present;
  uint32_t resets;
  uint8_t xop[7];
  LcfChannelRegs ch[4];
  uint8_t io[4];  // LED, b3, relay A, relay B
};
LcfChipRegs lcf_chip(int chip);

// Per-port outputs of the last I/O frame (ring, lamp, polarity, power, LED).
struct LcfPortOut {
  bool ring, lamp, reversed, power_off, led_on;
};
LcfPortOut lcf_port_out(int port);

}  // namespace sim
