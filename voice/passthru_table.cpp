// Pending in part: of the template rows only those the gateway core patches
// are filled in so far; the sender waits for the DSP library.
#include "voice/passthru_table.h"

#include <cstdio>
#include <string>

#include "board/bsp.h"

namespace {

PassThruCmd conn_row(uint16_t len, uint16_t class_type, uint16_t fn,
                     std::initializer_list<uint16_t> params) {
  PassThruCmd c{};
  c.flags = 0x000B;
  c.size = static_cast<uint16_t>((len + 3) & ~3);
  c.fifo_len = c.size;
  c.ausFifo[0] = len;
  c.ausFifo[1] = class_type;
  c.ausFifo[2] = fn;
  int i = 4;
  for (uint16_t p : params) c.ausFifo[i++] = p;
  return c;
}

struct Table {
  Table() {
    g_stPassThruCmds[CND_CLI_SET_PARAM] =
        conn_row(18, 0x0200, 0x803A, {0x0801, 0x00B6, 0x0100, 0x002C, 0xB400, 0x0000});
  }
};

int pending_send(uint32_t id, uint8_t level, const PassThruCmd& cmd) {
  std::string words;
  int n = (cmd.ausFifo[0] & 0xFF) / 2;
  for (int i = 0; i < n && i < kPassThruWords; i++) {
    char w[8];
    std::snprintf(w, sizeof w, " %04x", cmd.ausFifo[i]);
    words += w;
  }
  bsp::note("pending PassThru %u %u%s", id, level, words.c_str());
  return 0;
}

}  // namespace

PassThruCmd g_stPassThruCmds[kPassThruRows];
namespace {
const Table g_table_init;
}

int (*g_pfnPassThruSend)(uint32_t, uint8_t, const PassThruCmd&) = pending_send;

int PassThru_Send(uint32_t id, uint8_t level, const PassThruCmd& cmd) {
  return g_pfnPassThruSend(id, level, cmd);
}
