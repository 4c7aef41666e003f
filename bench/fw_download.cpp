// A 4 MiB firmware container fetched by the gateway's TFTP client (from
// Debian's tftpd-hpa) and FTP client (from pyftpdlib as the peer's FTP
// service), side by side with Debian's tftp-hpa client and curl fetching
// the same file from the same servers; the median of five runs each, and
// the ratios. Run inside the sandbox:
//   tools/sandbox exec -- build/bench/bench_fw_download [SOURCE_DIR]
#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "board/sim/board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "web/container.h"
#include "web/ftpcli.h"
#include "web/merge_file.h"
#include "web/tftp.h"

namespace {

constexpr int kRuns = 5;
constexpr size_t kImage = 4 * 1024 * 1024;
const char* kLan = "198.18.0.1";

// pause_ms between runs, not timed.
double median_ms(const char* what, const std::function<bool()>& run, int pause_ms = 0) {
  std::vector<double> t;
  for (int i = 0; i < kRuns; i++) {
    if (i && pause_ms) ::usleep(static_cast<useconds_t>(pause_ms) * 1000);
    auto a = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "%s: run %d failed\n", what, i);
      std::exit(1);
    }
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

pid_t lan(const std::vector<std::string>& argv) {
  pid_t p = ::fork();
  if (p == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<const char*> a = {"ip", "netns", "exec", std::getenv("DAXL_LAN_NS")};
    for (auto& s : argv) a.push_back(s.c_str());
    a.push_back(nullptr);
    ::execvp("ip", const_cast<char* const*>(a.data()));
    ::_exit(127);
  }
  return p;
}

void stop(pid_t p) {
  ::kill(-p, SIGTERM);
  ::kill(p, SIGTERM);
  ::waitpid(p, nullptr, 0);
}

// The plain TFTP transfer of the client into a board file (no installation).
bool daxl_tftp(const char* out) {
  TftpSession* t = TftpOpen(inet_addr(kLan), "41G");
  if (!t) return false;
  int fd = MergeFileOpen(out, O_RDWR | O_CREAT | O_TRUNC);
  uint8_t buf[2048];
  size_t total = 0;
  for (int n; (n = TftpRead(t, buf, sizeof buf)) > 0;) {
    if (MergeFileWrite(fd, n, buf) != n) break;
    total += static_cast<size_t>(n);
  }
  bool ok = (TftpStatus(t) >> 16) == TFTP_STATE_LAST && total > kImage;
  TftpClose(t);
  MergeFileClose(fd);
  return ok;
}

// One FTP attempt of the client: login, passive RETR, installation.
bool daxl_ftp(std::vector<uint8_t>& staging) {
  _FTPCliSocketClose();
  strFTPCliSocket.upgradeDone = 0;
  strFTPCliSocket.passive = 1;
  strFTPCliSocket.staging = staging.data();
  strFTPCliSocket.server.sin_family = AF_INET;
  strFTPCliSocket.server.sin_addr.s_addr = inet_addr(kLan);
  strFTPCliSocket.server.sin_port = htons(kFtpServerPort);
  bool ok = _FTPOpenControl() && _FTPCLI_ProcessCMD();
  _FTPCliSocketClose();
  giActiveWorkingRomDir = -1;
  return ok;
}

bool shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DAXL_LAN_NS")) {
    std::fprintf(stderr, "run inside tools/sandbox exec\n");
    return 2;
  }
  std::string src = argc > 1 ? argv[1] : ".";
  char tmpl[] = "/tmp/daxl-fwbench-XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  std::string srv = root + "/srv";
  shell("mkdir -p " + root + "/home/http " + root + "/etc " + srv);
  std::ofstream(root + "/board.conf") << "model = DAXL8\ncontrol_socket = 0\n";
  if (::chdir(root.c_str()) != 0) return 2;
  std::memcpy(FTP_ROM_FILENAME, "41G", 4);
  g_dwLocalIpAddr = inet_addr("198.18.0.2");
  const uint8_t mac[6] = {0x02, 0xda, 0x00, 0x00, 0x00, 0x02};
  std::memcpy(g_oMacAddress, mac, 6);
  if (!shell("python3 " + src + "/web/testing/fwcontainer.py " + srv + "/41G " + std::to_string(kImage))) return 2;
  // Everything the clients print goes nowhere: only the figures are shown.
  std::fflush(stdout);
  int saved = ::dup(1);
  int null = ::open("/dev/null", O_WRONLY);

  // The client's fixed control port (6790) would wait out TIME_WAIT
  // between runs; this namespace lets it take such a port over a second
  // later.
  std::ofstream("/proc/sys/net/ipv4/tcp_tw_reuse") << "1\n";
  pid_t tftpd = lan({"/usr/sbin/in.tftpd", "-L", "-s", srv, "-a", std::string(kLan) + ":69"});
  pid_t ftpd = lan({"/usr/bin/python3", src + "/web/testing/ftppeer.py", "--bind", kLan, "--root", srv, "--announce"});
  // The same service for curl, which sends no MAC digits to wait for.
  pid_t ftpd2 = lan({"/usr/bin/python3", src + "/web/testing/ftppeer.py", "--bind", kLan, "--port", "2121", "--root", srv,
                     "--announce", "--mac-wait", "0"});
  ::usleep(800000);

  if (!std::getenv("FWBENCH_VERBOSE")) ::dup2(null, 1);
  double tftp_daxl = median_ms("daxl tftp", [&] { return daxl_tftp("/home/tftp.out"); });
  double tftp_hpa = median_ms("tftp-hpa", [&] {
    return shell("cd " + root + " && tftp -m binary " + kLan + " -c get 41G hpa.out >/dev/null 2>&1");
  });
  std::vector<uint8_t> staging(kFtpBufferSize);
  double ftp_daxl = median_ms("daxl ftp", [&] { return daxl_ftp(staging); }, 1100);
  double install = median_ms("install", [&] {
    giActiveWorkingRomDir = -1;
    return shell("cp " + srv + "/41G " + root + "/home/inst.rom") && DeMergeFile("/home/http", "/home/inst.rom", 1) == 1;
  });
  double ftp_curl = median_ms("curl", [&] {
    return shell(std::string("curl -s -o ") + root + "/curl.out 'ftp://user%2002da00000002:quiltmob@" + kLan + ":2121/41G'");
  });
  std::fflush(stdout);
  ::dup2(saved, 1);
  stop(tftpd);
  stop(ftpd);
  stop(ftpd2);

  std::printf("firmware download of a %zu-byte container (median of %d runs)\n", kImage + 68, kRuns);
  std::printf("  TFTP  daxl client %8.1f ms   tftp-hpa %8.1f ms   ratio %5.2f\n", tftp_daxl, tftp_hpa,
              tftp_daxl / tftp_hpa);
  std::printf("  FTP   daxl client %8.1f ms   curl     %8.1f ms   ratio %5.2f  (daxl includes installing: %.1f ms;"
              " without it %.1f ms, ratio %.2f)\n",
              ftp_daxl, ftp_curl, ftp_daxl / ftp_curl, install, ftp_daxl - install, (ftp_daxl - install) / ftp_curl);
  shell("rm -rf " + root);
  return 0;
}
