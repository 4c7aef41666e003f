// Test fixture for the queue tests: each test case gets an IPC namespace
// of its own (the queues have fixed keys), made here so that no run of a
// test binary ever touches the host's queues. The board program runs with
// the right to set queue capacities above the kernel's default limit; here
// the private namespace's own limit is raised instead.
#pragma once

#include <fstream>
#include <sched.h>

#include <gtest/gtest.h>

#include "platform/posixq.h"

namespace ipc_ns {

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "cannot make an IPC namespace";
    std::ofstream("/proc/sys/kernel/msgmnb") << 1048576;
    for (int i = 0; i < posixq::kNameCount; i++) posixq::delete_mq_mutex(i);
  }
};

}  // namespace ipc_ns
