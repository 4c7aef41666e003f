// The agent's start and end in a process of its own: a start without root
// rights switches LLDP off and the gateway goes on; the registration
// socket is its owner's only; SIGHUP is ignored and SIGTERM ends the
// process cleanly, removing the socket.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "lldp/testing/lldp_fixture.h"

namespace {

using namespace lldp_testing;

class LldpAgent : public LldpTest {};

// A forked child, killed and reaped on every path out of the test; its
// status waited for 10 s at most.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  int wait_status() {
    int st = 0;
    for (int i = 0; i < 1000; i++) {
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      }
      if (r < 0) return -1000;
      ::usleep(10000);
    }
    return -1001;  // still running
  }

 private:
  pid_t pid_;
};

TEST_F(LldpAgent, UsageText) {
  testing::internal::CaptureStdout();
  lldp_usage();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Usage: (null) [-i interface] [-d] [-s] [-l logfile] [-D categories] [-h]\n"
            "  -i interface   serve only this interface (default eth0)\n"
            "  -d             run as a daemon\n"
            "  -s             log to the system log\n"
            "  -l logfile     log to this file\n"
            "  -D categories  debug categories, as letters: A all, c config, s state,\n"
            "                 t TLV, m MSAP, i INT, n SNMP, e ALL, x excessive\n"
            "  -h             this text\n");
}

TEST_F(LldpAgent, WithoutRootLldpIsSwitchedOffAndTheGatewayGoesOn) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    LLDPService();  // LLDP on: the store has no key
    for (int i = 0; i < 100 && lldpThreadRunning(); i++) ::usleep(20000);
    ::_exit(g_ucLLDPEnable == 0 && !lldpThreadRunning() ? 7 : 1);
  }
  Child child(pid);
  EXPECT_EQ(child.wait_status(), 7);
}

TEST_F(LldpAgent, SignalsAndTheRegistrationSocket) {
  std::filesystem::create_directories(board_.host("/var/run"));
  const std::string sock = board_.host("/var/run/lldpagent.sock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    LLDPService();  // returns once the agent has started (handlers set)
    if (::write(ready[1], "s", 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  Child child(pid);
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  struct stat st{};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner only";
  ::kill(pid, SIGHUP);
  ::usleep(100000);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "SIGHUP is ignored";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(child.wait_status(), 0);
  EXPECT_NE(::stat(sock.c_str(), &st), 0) << "the socket is removed";
}

TEST_F(LldpAgent, OneThreadAcrossStartsAndStops) {
  // Switched off and on again within one select: the running thread goes on;
  // a start after it ended starts one new thread.
  g_ucLLDPEnable = 1;
  ASSERT_EQ(startLLDPService(), 0);
  EXPECT_TRUE(lldpThreadRunning());
  g_ucLLDPEnable = 0;
  g_ucLLDPEnable = 1;
  EXPECT_EQ(startLLDPService(), 0);
  g_ucLLDPEnable = 0;
  for (int i = 0; i < 200 && lldpThreadRunning(); i++) ::usleep(20000);
  EXPECT_FALSE(lldpThreadRunning()) << "ended within about a second";
  g_ucLLDPEnable = 1;
  ASSERT_EQ(startLLDPService(), 0);
  EXPECT_TRUE(lldpThreadRunning());
  g_ucLLDPEnable = 0;
  for (int i = 0; i < 200 && lldpThreadRunning(); i++) ::usleep(20000);
  EXPECT_FALSE(lldpThreadRunning());
}

}  // namespace
