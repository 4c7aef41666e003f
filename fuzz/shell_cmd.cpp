// Lines typed in the maintenance shell after login, as the shell runs them
// (MNT_Main): its own words (x, exit, help, the "!" recall), the command
// table's rows with their real handlers (version, board issue, network
// resources, trace options, the HTTP and TCP maintenance ports, the system
// and reset logs, threads, ping, arping, the web password, history, the
// shell command, help, SRTP, reset), the fixed words after them (relay
// diagnostics, memory read and write, PHY registers, Ethernet statistics,
// priorities, factory settings), and the service command interpreter for
// every other line, with the IP dialog when a line opens it; keys a
// handler asks for are the next ones typed.
//
// The state the handlers read is set up once as the service interpreter's
// harness has it (8 ports, no DSP channel, GPIO open, the store); a
// command that restarts the program ends the input, and the store starts
// again from its defaults. While the shell takes no key the driven clock
// moves on (the watchdog, if a command started it, starves without a
// reset); when every key is read, the console moves to another terminal
// (as a TCP login takes it), which ends every console read.
//
// Input: the keys (at most 4000); the harness types a CR after them.
#include <atomic>
#include <cstring>
#include <thread>

#include "board/sim/board.h"
#include "console/cmd_table.h"
#include "console/cread.h"
#include "console/maint.h"
#include "console/io/maint_state.h"
#include "console/uart_ipcfg.h"
#include "fuzz/console_keys.h"
#include "fuzz/svc_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  console_keys::start();
  // Nothing pulses the watchdog here, and the driven clock runs while the
  // shell is still: a watchdog a command started would end the process
  // with no input saved. It starves without a reset, so a shell that never
  // ends is libFuzzer's time-out, its input written.
  sim::conf_set("watchdog_reset", "0");
  svc_state::setup();
  // As the console's start-up sets the shell up.
  std::memset(&k_stack, 0, sizeof k_stack);
  cmd_table_sort();
  if (par_init(&k_stack, szPromptMain, 10, __start_cmd_maint, __stop_cmd_maint) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4000) return -1;
  // Back on the serial line, as a new login there.
  LI_ChangeIputLine(0, 0);
  uint8_t c;
  while (LI_GetCharInput(0, &c) == 0) {
  }
  hist_init(&k_stack);
  k_stack.hist_setup = 1;
  par_reset(&k_stack);
  k_stack.held = 0;
  hist_cmd = 0;
  mnt_BeginLoginTerminal();
  console_keys::type(data, size);
  static const uint8_t kCr = '\r';
  console_keys::type(&kCr, 1);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    // The shell is still when no key is taken for 2 ms: it waits for keys
    // or in board time (a handler's time-out, with keys still queued).
    size_t last = ~size_t{0};
    int still = 0;
    bool moved = false;
    while (!done) {  // a shell that never ends is libFuzzer's time-out
      ::usleep(100);
      size_t w = console_keys::waiting();
      if (w != last) {
        last = w;
        still = 0;
        continue;
      }
      if (++still < 20) continue;
      if (w == 0 && !moved) {
        LI_ChangeIputLine(0, 1);  // every key read: the console moves
        moved = true;
      }
      if (still % 10 == 0) fuzz::advance_ms(10000);
    }
  });
  static ParArgs args;
  bool rebooted = fuzz::run([&] { MNT_Main(&args); });
  done = true;
  watcher.join();
  mnt_EndLoginTerminal();
  uart_IPCFG_Initialize(0);
  if (rebooted) svc_state::fresh_store();
  return 0;
}
