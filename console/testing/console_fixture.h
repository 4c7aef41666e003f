// Test fixture of the console: an IPC namespace of its own (the console
// queues have fixed keys), a board root whose serial console is a
// pseudo-terminal held by the test (the master, read by a thread), and the
// console lines and channel tables set up as start-up does.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/msg.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"
#include "console/io/chan.h"
#include "console/io/comm.h"
#include "console/io/maint_state.h"

namespace console_testing {

// The master side of the serial console's pty.
class Terminal {
 public:
  Terminal() {
    if (::openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) master_ = slave_ = -1;
    if (master_ >= 0) reader_ = std::thread([this] { read_loop(); });
  }
  ~Terminal() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0; }
  std::string path() const { return name_; }
  void type(const std::string& s) { (void)!::write(master_, s.data(), s.size()); }
  std::string got() {
    std::lock_guard<std::mutex> g(mu_);
    return data_;
  }
  // Waits until at least n bytes came (or the time is up); what came.
  std::string wait_bytes(size_t n, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> g(mu_);
        if (data_.size() >= n) return data_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got();
  }

 private:
  void read_loop() {
    char b[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(master_, b, sizeof b);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> g(mu_);
      data_.append(b, static_cast<size_t>(n));
    }
  }
  int master_ = -1, slave_ = -1;
  char name_[128] = {};
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string data_;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "cannot make an IPC namespace";
    std::ofstream("/proc/sys/kernel/msgmnb") << 1048576;
    if (!term_.ok()) GTEST_SKIP() << "no pseudo-terminal";
    board_.write_conf({{"model", "DAXL8"}, {"control_socket", "0"}, {"serial_pty", term_.path()}});
    mnt_ConsoleIoReset();
    seed_reset();
    COMM_Initialize(nullptr, 0, 0);
    LI_PrnInitialize(nullptr);
    LI_InpInitialize(nullptr);
  }
  // Channels left open would take the texts of later tests in the program.
  void TearDown() override {
    for (int ch = 0; ch < kPrnChannels; ch++) LI_ClosePrint(ch);
  }

  Terminal term_;
  testing_board::BoardRoot board_;
};

// The shell's channels open: print channel 0 and input channel 0 on the
// serial line; keys are put on the input channel as the pump would, and
// what was printed is taken off print channel 0.
class ShellChannels : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(LI_OpenPrint(0, 0, 16384, 1), 0);
    // Room for a whole typed line at once (the console's own is 1024).
    ASSERT_EQ(LI_OpenInput(0, 0, 4096, 1), 0);
  }
  void keys(const std::string& s) {
    for (char ch : s) {
      struct {
        long t;
        char c;
      } m{g_InpDrv[0].mtype, ch};
      ASSERT_EQ(msgsnd(g_InpDrv[0].qid, &m, 1, IPC_NOWAIT), 0);
    }
  }
  std::string printed() {
    std::string s;
    char buf[kPrnMsgMax];
    int n;
    while ((n = LI_GetStringPrn(0, buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
};

}  // namespace console_testing
