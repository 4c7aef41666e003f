// Test fixture for the queue tests: each test case runs in an IPC
// namespace of its own (ctest starts it under unshare --ipc). The board
// program runs with the right to set queue capacities above the kernel's
// default limit; here the namespace's own limit is raised instead.
#pragma once

#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ipc_ns {

inline std::string ns_of(const char* pid) {
  char buf[64] = {};
  std::string link = std::string("/proc/") + pid + "/ns/ipc";
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string mine = ns_of("self"), host = ns_of("1");
    // Fixed keys 100-105 and a sysctl write: never in the host's namespace.
    if (mine.empty() || mine == host) GTEST_SKIP() << "needs an IPC namespace of its own (unshare --ipc)";
    std::ofstream("/proc/sys/kernel/msgmnb") << 1048576;
  }
};

}  // namespace ipc_ns
