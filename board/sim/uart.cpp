// Simulated serial console (/dev/ttyS0): the slave side of a pseudo-terminal,
// so the program's terminal settings, ICRNL/ONLCR and all, act as a UART's
// line discipline would. board.conf "serial_pty = /dev/pts/N" names a pty
// made outside the program (tests and tools/run-gateway hold its master and
// keep it across restarts); without it the model makes its own pty and joins
// its master to the process's standard output and input, as the board's init
// joins the console to the program.
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "board/abi/uart.h"
#include "board/seam_host.h"
#include "board/sim/board.h"
#include "board/sim/devices.h"

namespace sim {
namespace {

// Writes all of buf to fd, waiting while it is full.
void write_all(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t w = ::write(fd, buf, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return;
    }
    buf += w;
    len -= static_cast<size_t>(w);
  }
}

int open_slave();

// board.conf is read on the first request, outside the registry's lock.
class Uart : public Device {
 public:
  int ioctl(unsigned long req, void* arg) override {
    int s = slave();
    if (s < 0) return no_device();
    switch (req) {
      case uart_abi::UART_TCGETS:
      case uart_abi::UART_TCSETS:
      case uart_abi::UART_FIONREAD:
        return ::ioctl(s, req, arg);
      default:
        errno = ENOTTY;
        return -1;
    }
  }
  int ioctl_val(unsigned long req, unsigned long value) override {
    int s = slave();
    if (s < 0) return no_device();
    if (req != uart_abi::UART_TCFLSH) {
      errno = ENOTTY;
      return -1;
    }
    return ::ioctl(s, req, static_cast<int>(value));
  }
  ssize_t read(void* buf, size_t len) override {
    int s = slave();
    return s < 0 ? no_device() : ::read(s, buf, len);
  }
  ssize_t write(const void* buf, size_t len) override {
    int s = slave();
    return s < 0 ? no_device() : ::write(s, buf, len);
  }
  int poll_fd() override { return slave(); }

 private:
  static int no_device() {
    errno = EIO;
    return -1;
  }
  int slave() {
    std::call_once(once_, [this] { slave_ = open_slave(); });
    return slave_;
  }
  std::once_flag once_;
  int slave_ = -1;
};

std::mutex g_mu;
bool g_mirrored = false;
std::string g_slave_name;  // guarded by g_mu

void set_name(const std::string& name, bool mirrored) {
  std::lock_guard<std::mutex> g(g_mu);
  g_slave_name = name;
  g_mirrored = mirrored;
}

// The model's own pty: master output to fd 1, fd 0 into the master.
int own_pty() {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) {
    if (m >= 0) ::close(m);
    return -1;
  }
  const char* name = ::ptsname(m);
  int s = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (s < 0) {
    ::close(m);
    return -1;
  }
  set_name(name, true);
  // At a reboot: a moment for the program's last texts to reach the pty,
  // then until the mirror has taken them out.
  register_exit_flush([m] {
    bsp::detail::sleep_host_ns(30000000);
    for (int i = 0; i < 100; i++) {
      int waiting = 0;
      if (::ioctl(m, FIONREAD, &waiting) != 0 || waiting == 0) break;
      bsp::detail::sleep_host_ns(2000000);
    }
    bsp::detail::sleep_host_ns(2000000);
  });
  std::thread([m] {
    pthread_setname_np(pthread_self(), "sim-uart-out");
    char b[4096];
    for (;;) {
      ssize_t n = ::read(m, b, sizeof b);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      write_all(1, b, static_cast<size_t>(n));
    }
  }).detach();
  std::thread([m] {
    pthread_setname_np(pthread_self(), "sim-uart-in");
    char b[256];
    for (;;) {
      ssize_t n = ::read(0, b, sizeof b);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // no standard input (or its end): the console only prints
      write_all(m, b, static_cast<size_t>(n));
    }
  }).detach();
  return s;
}

int open_slave() {
  std::string named = conf("serial_pty");
  if (named.empty()) {
    int s = own_pty();
    if (s < 0) record("uart: no pseudo-terminal");
    return s;
  }
  int s = ::open(named.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (s >= 0 && !::isatty(s)) {
    ::close(s);
    s = -1;
  }
  if (s < 0) {
    record("uart: serial_pty " + named + " does not open as a terminal");
    return -1;
  }
  set_name(named, false);
  // At a reboot: a moment for the program's last texts to reach the pty
  // (the master's holder keeps what arrived).
  register_exit_flush([] { bsp::detail::sleep_host_ns(30000000); });
  return s;
}

Registrar reg([] {
  register_device(uart_abi::kConsoleDevice, []() -> std::shared_ptr<Device> {
    if (model_absent(uart_abi::kConsoleDevice)) return nullptr;
    return std::make_shared<Uart>();
  });
  register_ctl("uart", "the serial console's pseudo-terminal", [](const std::vector<std::string>&) {
    std::lock_guard<std::mutex> g(g_mu);
    if (g_slave_name.empty()) return std::string("uart: not opened\n");
    return "uart: " + g_slave_name + (g_mirrored ? " (joined to standard output and input)\n" : "\n");
  });
});

}  // namespace
}  // namespace sim
