// Helpers of the network library's sandbox tests: the sandbox's addresses,
// LAN-side sockets and commands, and tshark captures read back with
// checksum validation on.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"

extern char** environ;

namespace nstest {

inline std::string env(const char* k) {
  const char* v = std::getenv(k);
  return v ? v : "";
}
inline std::string lan_ns() { return env("DAXL_LAN_NS"); }
inline uint32_t host_ip(const char* k) { return ntohl(inet_addr(env(k).c_str())); }
inline uint32_t gw_ip() { return host_ip("DAXL_GW_IP"); }
inline uint32_t lan_ip() { return host_ip("DAXL_LAN_IP"); }
inline void parse_mac(const std::string& s, uint8_t* mac) {
  unsigned b[6] = {};
  std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(b[i]);
}
inline std::string mac_text(const uint8_t* m) {
  char b[18];
  std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return b;
}
inline sockaddr_in sin_of(uint32_t host, uint16_t port = 0) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(host);
  s.sin_port = htons(port);
  return s;
}
inline std::string in_lan(const std::string& cmd) { return "ip netns exec " + lan_ns() + " " + cmd; }

// Runs a shell command and returns its standard output.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A socket of the LAN namespace (made on a thread that enters it).
inline int lan_socket(int domain, int type, int proto) {
  int fd = -1;
  std::thread t([&] {
    int ns = ::open(("/run/netns/" + lan_ns()).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    if (::setns(ns, CLONE_NEWNET) == 0) fd = ::socket(domain, type | SOCK_CLOEXEC, proto);
    ::close(ns);
  });
  t.join();
  return fd;
}

// A background command (sh -c), its output in a file; stopped with SIGINT.
class Background {
 public:
  explicit Background(const std::string& cmd) {
    char tmpl[] = "/tmp/daxl-bg-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    out_ = tmpl;
    std::string full = "exec " + cmd + " >" + out_ + " 2>&1";
    const char* argv[] = {"sh", "-c", full.c_str(), nullptr};
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~Background() {
    stop();
    ::unlink(out_.c_str());
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  std::string output() const {
    std::ifstream in(out_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Waits until the output holds text (or the process ended).
  bool wait_for(const std::string& text, int ms = 10000) {
    for (int i = 0; i < ms / 20; i++) {
      if (output().find(text) != std::string::npos) return true;
      int st;
      if (pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return output().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int wait() {
    int st = 0;
    if (pid_ > 0) ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return st;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    int st;
    for (int i = 0; i < 250; i++) {
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string out_;
};

// A tshark capture to a pcap file; fields() reads it back with IP and UDP
// checksum validation on.
class Capture {
 public:
  // lan false: capture in the gateway namespace.
  Capture(const std::string& filter, const std::string& iface = "lan0", bool lan = true) {
    char tmpl[] = "/tmp/daxl-cap-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    pcap_ = std::string(tmpl) + ".pcap";
    ::unlink(tmpl);
    std::string cmd = "tshark -q -i " + iface + " -f '" + filter + "' -w " + pcap_;
    bg_ = std::make_unique<Background>(lan ? in_lan(cmd) : cmd);
    ready_ = bg_->wait_for("Capturing on");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Capture() {
    bg_.reset();
    ::unlink(pcap_.c_str());
  }
  bool ready() const { return ready_; }
  void stop() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bg_->stop();
  }
  // One row per frame (matching the display filter), one column per field.
  std::vector<std::vector<std::string>> fields(const std::vector<std::string>& names,
                                               const std::string& display = "",
                                               const std::string& extra = "") {
    std::string cmd = "tshark -r " + pcap_ +
                      " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE " + extra +
                      " -T fields -E separator=, -E occurrence=f";
    for (auto& n : names) cmd += " -e " + n;
    if (!display.empty()) cmd += " -Y '" + display + "'";
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(run(cmd + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> row;
      std::string cell;
      std::istringstream ls(line);
      while (std::getline(ls, cell, ',')) row.push_back(cell);
      while (row.size() < names.size()) row.push_back("");
      rows.push_back(row);
    }
    return rows;
  }
  // The full decode (tshark -V).
  std::string verbose(const std::string& display = "") {
    return run("tshark -r " + pcap_ + " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -V" +
               (display.empty() ? "" : " -Y '" + display + "'") + " 2>/dev/null");
  }

 private:
  std::string pcap_;
  std::unique_ptr<Background> bg_;
  bool ready_ = false;
};

// The simulated board root the seam needs, made once for the whole binary.
class BoardEnv : public ::testing::Environment {
 public:
  void SetUp() override { root_ = std::make_unique<testing_board::BoardRoot>(); }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<testing_board::BoardRoot> root_;
};
inline ::testing::Environment* const kBoardEnv = ::testing::AddGlobalTestEnvironment(new BoardEnv);

}  // namespace nstest
