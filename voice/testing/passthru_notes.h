// Test doubles of the pass-through templates: a sender that notes every
// template sent in the board's call record as "sent pass-through <id>
// <level> 0x<function code>" and answers 0 (the sender in force before is
// put back at the end of the scope); the rows as they stood, put back at
// the end of the scope (the templates keep every patch).
#pragma once

#include <algorithm>
#include <vector>

#include "board/bsp.h"
#include "voice/passthru_table.h"

namespace voice_test {

class PassThruNotes {
 public:
  PassThruNotes() : saved_(g_pfnPassThruSend) {
    g_pfnPassThruSend = [](uint32_t id, uint8_t level, const PassThruCmd& c) {
      bsp::probe_event("sent pass-through %u %u 0x%04x", id, level, c.ausFifo[2]);
      return 0;
    };
  }
  ~PassThruNotes() { g_pfnPassThruSend = saved_; }
  // Templates go to the sender in force before (the library) again.
  void off() { g_pfnPassThruSend = saved_; }
  PassThruNotes(const PassThruNotes&) = delete;
  PassThruNotes& operator=(const PassThruNotes&) = delete;

 private:
  int (*saved_)(uint32_t, uint8_t, const PassThruCmd&);
};

class PassThruRowsSaved {
 public:
  PassThruRowsSaved() : rows_(g_stPassThruCmds, g_stPassThruCmds + kPassThruRows) {}
  ~PassThruRowsSaved() { std::copy(rows_.begin(), rows_.end(), g_stPassThruCmds); }
  PassThruRowsSaved(const PassThruRowsSaved&) = delete;
  PassThruRowsSaved& operator=(const PassThruRowsSaved&) = delete;

 private:
  std::vector<PassThruCmd> rows_;
};

}  // namespace voice_test
