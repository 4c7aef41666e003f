// What the harnesses share: the process set-up (own IPC, network and mount
// namespaces, a tmpfs of its own on /dev/shm, output to /dev/null, a
// simulated board root with fast sleeps and a clock that moves only when a
// harness moves it) and a reboot of the program turned into an exception
// the harness catches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace fuzz {

// Once per process, from LLVMFuzzerInitialize. conf: board.conf keys beside
// the defaults (model DAXL8, no control socket, time_scale 100000).
void start(const std::map<std::string, std::string>& conf = {});

// Thrown by the board's reboot in place of ending the process.
struct Rebooted {};

// Runs f; true when the program rebooted inside it.
template <class F>
bool run(F f) {
  try {
    f();
    return false;
  } catch (const Rebooted&) {
    return true;
  }
}

// With DAXL_FUZZ_INPUT_LOG=FILE in the environment, appends the input to
// FILE (a big-endian 32-bit length, then the bytes) before it runs, so a
// sequence that fails only after others can be run again in one process
// (fuzz/split_log.py makes one file per input). Otherwise nothing.
void log_input(const uint8_t* data, size_t size);

// Moves the driven clock on (the protocol's timers and windows).
void advance_ms(uint64_t ms);

// An input of several messages: records of a control byte, a big-endian
// 16-bit length and that many bytes (a last record shorter than its length
// takes what is left); at most max_records of them. f(ctl, bytes, len).
template <class F>
void records(const uint8_t* data, size_t size, F f, int max_records = 16) {
  size_t at = 0;
  for (int i = 0; i < max_records && at + 3 <= size; i++) {
    uint8_t ctl = data[at];
    size_t len = static_cast<size_t>(data[at + 1] << 8 | data[at + 2]);
    at += 3;
    if (len > size - at) len = size - at;
    f(ctl, data + at, len);
    at += len;
  }
}

}  // namespace fuzz
