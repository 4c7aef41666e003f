// The plain TFTP download (TftpRead, no per-block CRC) against Debian's
// tftpd-hpa on the LAN side of the sandbox; containers made by the
// independent Python writer (web/testing/fwcontainer.py).
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "web/testing/fw_fixture.h"
#include "web/tftp.h"
#include "web/upgrade.h"
#include "web/web_if.h"

// Runs _TftpDownloadImageToFlash against a real TFTP daemon in the LAN network namespace. The
// fixture starts the daemon and waits for its port, a test then downloads by file name, and the
// checks look at the result, the files left on the board and the download flag.
int _TftpDownloadImageToFlash(uint32_t server, const char* name);

using namespace fwtest;

namespace {

const std::string kSource = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/'));

class TftpdHpa : public FwBoard {
 protected:
  void SetUp() override {
    FwBoard::SetUp();
    const char* ns = std::getenv("DAXL_LAN_NS");
    if (!ns) GTEST_SKIP() << "needs the sandbox (tools/sandbox exec)";
    if (::access("/usr/sbin/in.tftpd", X_OK) != 0) GTEST_FAIL() << "tftpd-hpa is not installed";
    dir_ = board_.dir() + "/tftproot";
    ASSERT_EQ(0, std::system(("mkdir -p " + dir_).c_str()));
    // The -L option keeps in.tftpd in the foreground and ip netns exec replaces itself with it, so
    // pid_ is the server's own and TearDown can stop it.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/sbin/ip", "ip", "netns", "exec", ns, "/usr/sbin/in.tftpd", "-L", "-s", dir_.c_str(), "-a",
              "198.18.0.1:69", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // it answers once its socket is bound (15 s at most on a busy machine)
    const std::string bound = std::string("ip netns exec ") + ns + " ss -Huln 'sport = :69' | grep -q 198.18.0.1:69";
    for (int i = 0; i < 300 && std::system(bound.c_str()) != 0; ++i) ::usleep(50000);
    // The loop ends on success and on its last try alike, so the port is probed once more.
    ASSERT_EQ(std::system(bound.c_str()), 0) << "in.tftpd never bound its port";
  }
  void TearDown() override {
    // TearDown also runs after SetUp skips or fails, when pid_ can still be -1; kill with -1 would
    // signal every process the test may reach.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void make(const std::string& name, size_t image_size) {
    std::string cmd = "python3 " + kSource + "/testing/fwcontainer.py " + dir_ + "/" + name + " " +
                      std::to_string(image_size);
    ASSERT_EQ(0, std::system(cmd.c_str()));
  }
  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(TftpdHpa, PlainDownloadInstalls) {
  struct Case {
    const char* what;
    // The 32 + 36 bytes ahead of the image count too: 300068 bytes make 586 full blocks and one of
    // 36, while 307200 make exactly 600, so an empty block 601 ends the transfer.
    size_t image;
  } cases[] = {{"blocks and a short one", 300000}, {"whole blocks only", 512 * 600 - 32 - 36}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpWebReset();  // the next start
    std::remove(host(kAutoloadPath).c_str());  // running slot 2: slot 1 is written
    make("41G", c.image);
    std::string blob = testing_board::slurp(dir_ + "/41G");
    EXPECT_EQ(1, _TftpDownloadImageToFlash(inet_addr("198.18.0.1"), "41G"));
    EXPECT_TRUE(blob.substr(32 + 36) == read(kRomSlot1));
    EXPECT_EQ(kRomSlot1, read(kAutoloadPath));
    EXPECT_FALSE(exists("/home/ZV41G____,rom"));
    EXPECT_EQ(0, g_bDownloading.load());
  }
}

TEST_F(TftpdHpa, MissingFileFailsAtOnce) {
  // No make() call comes first, so the server has no 41G to send.
  EXPECT_EQ(0, _TftpDownloadImageToFlash(inet_addr("198.18.0.1"), "41G"));
  EXPECT_FALSE(exists(kRomSlot1));
  EXPECT_FALSE(exists("/home/ZV41G____,rom"));
  EXPECT_EQ(0, g_bDownloading.load());
}

}  // namespace
