// Test double of the pass-through sender: every template sent is noted in
// the board's call record as "sent pass-through <id> <level> 0x<function
// code>" and answered 0; the sender in force before is put back at the end
// of the scope.
#pragma once

#include "board/bsp.h"
#include "voice/passthru_table.h"

namespace voice_test {

class PassThruNotes {
 public:
  PassThruNotes() : saved_(g_pfnPassThruSend) {
    g_pfnPassThruSend = [](uint32_t id, uint8_t level, const PassThruCmd& c) {
      bsp::note("sent pass-through %u %u 0x%04x", id, level, c.ausFifo[2]);
      return 0;
    };
  }
  ~PassThruNotes() { g_pfnPassThruSend = saved_; }
  PassThruNotes(const PassThruNotes&) = delete;
  PassThruNotes& operator=(const PassThruNotes&) = delete;

 private:
  int (*saved_)(uint32_t, uint8_t, const PassThruCmd&);
};

}  // namespace voice_test
