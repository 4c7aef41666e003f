// What the console harnesses share: the serial console on a pseudo-terminal
// of the harness, print channel 0 and input channel 0 as the console's
// start-up opens them, keys typed into the input channel as the line
// monitor queues them, and the print pump's part: the echo and every
// command's output taken off by a thread of its own as it comes (so
// nothing waits for room), or the print channel switched off (the
// console's own output-off state: a put returns at once, having formatted
// its text), so that no key waits for another thread or costs the queue.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sys/msg.h>
#include <thread>
#include <unistd.h>

#include "console/io/chan.h"
#include "console/io/comm.h"
#include "fuzz/fuzz.h"
#include "platform/config.h"

namespace console_keys {

inline int& master() {
  static int m = -1;
  return m;
}

// Takes off what the console printed; true when there was something.
inline bool drain() {
  char buf[kPrnMsgMax];
  char t[4096];
  bool any = false;
  while (LI_GetStringPrn(0, buf) > 0) any = true;
  while (::read(master(), t, sizeof t) > 0) any = true;
  return any;
}

// pump: a thread takes the output off as it comes; else print channel 0
// is off.
inline void start(bool pump = true) {
  int slave = -1;
  char name[128] = {};
  if (::openpty(&master(), &slave, name, nullptr, nullptr) != 0) std::abort();
  ::fcntl(master(), F_SETFL, O_NONBLOCK);
  fuzz::start({{"serial_pty", name}});
  config_testing::forget();
  ConfigParamInit();
  std::ofstream("/proc/sys/kernel/msgmnb") << 1048576;
  COMM_Initialize(nullptr, 0, 0);
  LI_PrnInitialize(nullptr);
  LI_InpInitialize(nullptr);
  if (LI_OpenPrint(0, 0, 16384, pump ? 1 : 0) != 0 || LI_OpenInput(0, 0, 8192, 1) != 0) std::abort();
  if (!pump) {
    LI_ChangePrintState(0, 0, 0, 0, 1);
    return;
  }
  std::thread([] {
    for (;;)
      if (!drain()) ::usleep(200);
  }).detach();
}

inline void type(const uint8_t* keys, size_t n) {
  for (size_t i = 0; i < n; i++) {
    struct {
      long t;
      char c;
    } m{g_InpDrv[0].mtype, static_cast<char>(keys[i])};
    if (msgsnd(g_InpDrv[0].qid, &m, 1, IPC_NOWAIT) != 0) std::abort();
  }
}

// Keys typed and not yet read.
inline size_t waiting() {
  msqid_ds st{};
  if (msgctl(g_InpDrv[0].qid, IPC_STAT, &st) != 0) std::abort();
  return st.msg_qnum;
}

}  // namespace console_keys
