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

#include "lldp/lldp_debug.h"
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

// Every value the reset owns, changed, and back as at start.
TEST_F(LldpAgent, ResetPutsTheStartValuesBack) {
  TestPort port;
  port.publish();
  g_ucLLDPEnable = 1;
  g_ucLLDPMEDEnable = 1;
  g_usLLDPNetVLAN = 100;
  lldptrace = 1;
  debug_set_flags(255);
  lci.location_data_format = 2;
  lci.civic_ca[1] = "Seoul";
  std::snprintf(lldp_systemname, sizeof lldp_systemname, "DAXL8");
  validate_tlv[9] = validate_tia_media_capabilities;
  validate_tlv[0] = nullptr;
  ASSERT_STRNE(g_aucLLDPSysName, "");
  g_usLLDPCapabilities = 4;

  LLDPReset();
  EXPECT_EQ(lldp_ports.load(), nullptr);
  EXPECT_EQ(g_ucLLDPEnable, 0);
  EXPECT_EQ(g_ucLLDPMEDEnable, 0);
  EXPECT_EQ(g_usLLDPNetVLAN, 0xFFFF);
  EXPECT_EQ(g_usLLDPCapabilities, 0x0020);
  for (const char* t : {g_aucLLDPSysName, g_aucLLDPSysDesc, g_aucLLDPHardRev, g_aucLLDPFirmRev, g_aucLLDPSoftRev,
                        g_aucLLDPSerialN, g_aucLLDPManName, g_aucLLDPModName, g_aucLLDPAssetID})
    EXPECT_STREQ(t, "");
  EXPECT_EQ(lldptrace, 0);
  EXPECT_EQ(debug_level, 0);
  EXPECT_EQ(lci.location_data_format, 0);
  EXPECT_EQ(lci.civic_ca[1], "");
  EXPECT_STREQ(lldp_systemname, "");
  EXPECT_EQ(validate_tlv[9], nullptr);
  EXPECT_NE(validate_tlv[0], nullptr);
  EXPECT_EQ(validate_tlv[127], nullptr) << "set again by initializeTLVFunctionValidators";
  lldp_init_val();
  initializeTLVFunctionValidators();
  EXPECT_NE(validate_tlv[127], nullptr);
}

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
