// Pass-through command templates: ready-made DSP command messages, one per
// row, patched in place and sent through the DSP library's pass-through.
#pragma once

#include <cstdint>

constexpr int kPassThruRows = 105;
constexpr int kPassThruWords = 750;

// Only the first 12 bytes (the message header fields) and ausFifo reach the
// library.
struct PassThruCmd {
  uint16_t flags;     // 0x000B: FIFO words in host order, message valid
  uint16_t size;      // FIFO bytes rounded up to a multiple of 4
  uint16_t channel;   // 0 connection level, 0xFFFF device level
  uint16_t reserved;
  uint32_t fifo_len;  // FIFO bytes handed to the library
  // Word 0 command length in bytes, 1 class << 8 | type, 2 function code,
  // 3 zero, 4 onward parameters.
  uint16_t ausFifo[kPassThruWords];
};

// Row numbers by name.
enum : uint8_t {
  VOIP_VOICE_OPT_ENABLE = 8,
  CND_CLI_SET_PARAM = 81,
};

extern PassThruCmd g_stPassThruCmds[kPassThruRows];

// Pass-through levels.
enum : uint8_t { PASSTHRU_CONN = 0, PASSTHRU_DEVICE = 1, PASSTHRU_CONF = 2 };
// Sends a command synchronously on a connection, the device or a conference;
// the library's status (0 or -68012 count as success).
int PassThru_Send(uint32_t id, uint8_t level, const PassThruCmd& cmd);
// Until the DSP library is built the sender only notes the command in the
// board's call record ("pending PassThru id level words...") and answers
// 0; tests may put their own sender in its place.
extern int (*g_pfnPassThruSend)(uint32_t id, uint8_t level, const PassThruCmd& cmd);
