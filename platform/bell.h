// Bells: an eventfd that a thread rings when it leaves work for another
// thread, so the other waits for the work (poll on the bell beside its
// descriptors) instead of looking on a short clock.
#pragma once

#include <cstdint>
#include <poll.h>

// A bell lives as long as the process (its descriptor is never closed, so a
// late ring never reaches a descriptor that was opened again).
class Bell {
 public:
  Bell();
  Bell(const Bell&) = delete;
  Bell& operator=(const Bell&) = delete;
  // Readable while rung since the last reset.
  int fd() const { return fd_; }
  void ring();
  // The waiter resets before it looks for work: what rings after the reset
  // ends its next wait.
  void reset();

 private:
  int fd_;
};

// poll() over board time: ms < 0 waits without bound; time_scale shortens
// the wait as it shortens bsp::sleep_ms, and on a driven clock it ends in a
// short look (bsp::deadline_wait_ms), so a caller waiting for a deadline
// looks at the clock again. Returns poll's result (EINTR as 0).
int bell_wait(pollfd* fds, int n, int64_t ms);
