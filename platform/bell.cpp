// Bells (eventfd) and the one poll over board time that waits on them.
#include "platform/bell.h"

#include <cerrno>
#include <ctime>
#include <sys/eventfd.h>

#include "board/bsp.h"

// Rings by adding one to an eventfd counter and resets by reading it back to zero; being
// non-blocking, a reset of an unrung bell returns at once. The wait polls descriptors under a
// scaled time limit.
Bell::Bell() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Bell::ring() {
  if (fd_ >= 0) eventfd_write(fd_, 1);
}

void Bell::reset() {
  eventfd_t v;
  if (fd_ >= 0) eventfd_read(fd_, &v);
}

int bell_wait(pollfd* fds, int n, int64_t ms) {
  timespec ts{}, *tp = nullptr;
  if (ms >= 0) {
    ms = bsp::deadline_wait_ms(ms);
    // For example, 1500 ms becomes 1 s and 500000000 ns.
    ts = timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    bsp::scale_timespec(&ts);
    tp = &ts;
  }
  int r = ::ppoll(fds, static_cast<nfds_t>(n), tp, nullptr);
  return r < 0 && errno == EINTR ? 0 : r;
}
