// LCF codec SPI driver /dev/devspi (old board): one frame per write or
// read; byte 0 selects the chip, the request follows; a read returns the
// chip's answer in the same buffer. Shared by the line code and the model.
// (The SLX chips' /dev/ekora_spi is board/abi/ekora_spi.h.)
#pragma once

#include <cstdint>

constexpr const char* kDevSpiPath = "/dev/devspi";

// A frame never exceeds this; lengths are 8-bit counts.
constexpr int SPI_FRAME_MAX = 256;
// ioctl: wait the argument's number of microseconds in the driver.
constexpr unsigned long SPI_IOC_USLEEP = 51;

// ---- LCF four-channel codecs on /dev/devspi ----
// Byte 0: chip 1..8 (= port / 4 + 1), or 15 for all chips at once.
constexpr uint8_t LCF_CHIP_ALL = 15;
constexpr int LCF_CHIPS_MAX = 8;
// Byte 1: the command; channel 0..3 in bits 7..6, read bit 0x20.
constexpr uint8_t LCF_CH_SHIFT = 6;
constexpr uint8_t LCF_READ_BIT = 0x20;
constexpr uint8_t LCF_CMD_MASK = 0x1F;

enum : uint8_t {
  LCF_CMD_RESET = 0x98,    // [15][0x98]
  LCF_CMD_XOP_WR = 0x1E,   // [chip][0x1E][7 bytes]
  LCF_CMD_XOP_RD = 0x3E,   // 9 bytes
  LCF_CMD_SOP = 0x15,      // [chip][0x15|ch][port][port][CR3][CR2][CR1][CR0]
  LCF_CMD_IO_WR = 0x1B,    // [chip][0x1B][LED][b3][relay A][relay B]
  LCF_CMD_HOOK_RD = 0x38,  // 3 bytes, hook bits in byte 2
  LCF_SOP_BLOCK = 0x13,    // byte 1 of a stored set's SOP block
};

// Coefficient blocks (command low bits); 8 data bytes, AX and AR 4.
enum : uint8_t {
  LCF_BLK_TH1 = 0,
  LCF_BLK_TH2 = 1,
  LCF_BLK_TH3 = 2,
  LCF_BLK_IM1 = 4,
  LCF_BLK_IM2 = 5,
  LCF_BLK_FRX = 6,
  LCF_BLK_FRR = 7,
  LCF_BLK_AX = 8,
  LCF_BLK_AR = 9,
};
constexpr bool lcf_block_short(uint8_t blk) { return blk == LCF_BLK_AX || blk == LCF_BLK_AR; }
constexpr bool lcf_block_valid(uint8_t blk) { return blk <= LCF_BLK_AR && blk != 3; }

// Frame lengths (chip and command bytes included).
constexpr int LCF_BLK_LEN = 10;
constexpr int LCF_BLK_SHORT_LEN = 6;
constexpr int LCF_XOP_LEN = 9;
constexpr int LCF_SOP_LEN = 8;
constexpr int LCF_IO_LEN = 6;
constexpr int LCF_HOOK_LEN = 3;

// I/O frame bytes. Channel c of the chip:
//   LED byte: bit 4 + c, 1 = LED off (the low nibble is written 1s);
//   relay A: bit 2c message-lamp relay, bit 2c + 1 polarity reversal;
//   relay B: bit 2c ring relay, bit 2c + 1 line power removed (on the
//   32-line board the odd bits are held 1 and switch nothing).
constexpr int LCF_IO_LED = 2;
constexpr int LCF_IO_B3 = 3;
constexpr int LCF_IO_RELAY_A = 4;
constexpr int LCF_IO_RELAY_B = 5;
// Hook answer byte 2: bit 2c = 1 while channel c is on-hook (the odd bits
// are other inputs and carry no hook state).
constexpr int LCF_HOOK_BYTE = 2;
constexpr uint8_t LCF_HOOK_MASK = 0x55;
