// What a cabinet power-supply monitor sends on the serial console's UART,
// as the monitor thread reads it: one character at a time off the UART
// (mnt_RecvPsuMonMessage: the LF LF text LF LF CAN frame, the CANs answered
// with ACK, the 100-character limit), then each complete text's checks
// (mnt_UpdatePsuMonDb, mnt_CheckPsuMcNum: the blanks, the second word, the
// "MC" number, the length), a new text acknowledged and forwarded to the
// peer (Send_CabinetCheck_Msg, its IEs), a repeat ignored; or, while the
// thread waits for the confirmation of a cabinet number it set, the
// frame's number compared with it, monitoring starting when they match.
//
// Input: a set-up byte (bit 0 a cabinet number was set: the next two bytes,
// big-endian, are it), then the bytes on the serial line (at most 3000).
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "console/io/comm.h"
#include "console/psu_mon.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/testing/peer_queues.h"
#include "fuzz/fuzz.h"
#include "platform/config.h"

namespace {

int g_master = -1;
peer_test::Queues* g_queues;

void drain_master() {
  char b[4096];
  while (::read(g_master, b, sizeof b) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int slave = -1;
  char name[128] = {};
  if (::openpty(&g_master, &slave, name, nullptr, nullptr) != 0) std::abort();
  ::fcntl(g_master, F_SETFL, O_NONBLOCK);
  fuzz::start({{"serial_pty", name}});
  g_queues = new peer_test::Queues;
  config_testing::forget();
  ConfigParamInit();
  COMM_Initialize(nullptr, 0, 0);
  g_CabinetCheck = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 3001) return -1;
  const bool confirming = data[0] & 1;
  size_t at = 1;
  int cabinet = 0;
  if (confirming) {
    if (size < 3) return -1;
    cabinet = data[1] << 8 | data[2];
    at = 3;
  }
  mnt_ResetPsuMonMessage(&rxPsuMon);
  mnt_ResetPsuMonDb(&dbPsuMon);
  bool waiting = confirming;
  const size_t n = size - at;
  if (n > 0 && ::write(g_master, data + at, n) != static_cast<ssize_t>(n)) std::abort();
  for (size_t taken = 0; taken < n;) {
    // The monitor thread's step: one character, when one waits.
    int quiet = 0;
    while (!tty_kbhit(&devSDC_0)) {
      if (++quiet > 200000) std::abort();  // typed bytes never arrived
      ::usleep(1);
    }
    taken++;
    if (mnt_RecvPsuMonMessage(&rxPsuMon) != 6) continue;
    if (waiting) {
      mnt_SendPsuMonACK();
      if (mnt_CheckPsuMcNum(rxPsuMon.text, rxPsuMon.length) == cabinet) waiting = false;
    } else if (mnt_UpdatePsuMonDb(&dbPsuMon, rxPsuMon.text, rxPsuMon.length) > 0) {
      mnt_SendPsuMonACK();
      Send_CabinetCheck_Msg(dbPsuMon.length, dbPsuMon.text);
    }
    mnt_ResetPsuMonMessage(&rxPsuMon);
  }
  drain_master();
  g_queues->sent();
  return 0;
}
