// Key-to-echo latency of the remote maintenance console over TCP: a client
// on loopback types one key at a time at the password prompt (echoed by
// the connection's thread) and, logged in, at the shell's prompt (the key
// goes through the pump, input channel 0, the line editor, print channel 0
// and the pump again) and waits for each echo. Runs the console chain in this process, so it must run
// in a network namespace of its own (tools/sandbox exec -- ...) and makes
// an IPC namespace of its own (needs root).
//   tools/sandbox exec -- build/bench/bench_console_echo [keys]
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "console/console_if.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads until the bytes received end with `tail`; false after 5 s.
bool read_until(int s, const std::string& tail, std::string* got) {
  auto end = Clock::now() + std::chrono::seconds(5);
  char b[4096];
  while (Clock::now() < end) {
    if (got->size() >= tail.size() && got->compare(got->size() - tail.size(), tail.size(), tail) == 0) return true;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(s, b, sizeof b, 0);
    if (n <= 0) return false;
    got->append(b, static_cast<size_t>(n));
  }
  return false;
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(10, std::min(1500, std::atoi(argv[1]))) : 500;
  if (unshare(CLONE_NEWIPC) != 0) {
    std::perror("unshare(CLONE_NEWIPC)");
    return 2;
  }
  std::ofstream("/proc/sys/kernel/msgmnb") << 1048576;
  int master, slave;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 2;
  std::thread([master] {
    char b[65536];
    while (read(master, b, sizeof b) > 0) {
    }
  }).detach();
  char dir[] = "/tmp/daxl-bench-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0 || mkdir("home", 0700) != 0) return 2;
  std::ofstream("board.conf") << "model = DAXL8\ncontrol_socket = 0\nserial_pty = " << name << "\n";
  sim::reset_for_test();
  if (!bsp::net_changes_allowed()) {
    std::fprintf(stderr, "run inside tools/sandbox exec: the console listens on TCP port 5003\n");
    return 2;
  }
  UartInit();

  int s = -1;
  std::string got;
  for (int i = 0; i < 200 && s < 0; i++) {
    s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5003);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      s = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int one = 1;
  if (s < 0 || setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      !read_until(s, "TCP_PASS : ", &got)) {
    std::fprintf(stderr, "no welcome from the console\n");
    return 1;
  }
  auto measure = [&](const char* where, const char* key, const char* echo) {
    std::vector<double> us;
    for (int i = 0; i < keys; i++) {
      got.clear();
      auto t0 = Clock::now();
      if (send(s, key, 1, MSG_NOSIGNAL) != 1 || !read_until(s, echo, &got)) {
        std::fprintf(stderr, "no echo of key %d at the %s\n", i, where);
        return false;
      }
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::printf("key to echo over TCP (%s, %d keys): median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n", where,
                keys, pct(us, 0.5), pct(us, 0.9), pct(us, 0.99), pct(us, 1.0));
    return true;
  };
  if (!measure("password prompt", "a", "*")) return 1;
  // Log in: end the password line, the maintenance password, a key, the
  // console password.
  got.clear();
  const char* login = "\rkvostad\r";
  send(s, login, std::strlen(login), MSG_NOSIGNAL);
  if (!read_until(s, "OK! You are accepted!\n\r", &got)) return 1;
  got.clear();
  send(s, " ", 1, MSG_NOSIGNAL);
  if (!read_until(s, "Enter Password: ", &got)) return 1;
  got.clear();
  send(s, "wubzo\r", 6, MSG_NOSIGNAL);
  if (!read_until(s, "main> ", &got)) return 1;
  if (!measure("shell prompt", "a", "a")) return 1;
  close(s);
  return 0;
}
