// UniqueFd: the one owner of a kernel descriptor. Closes it exactly once;
// moves, never copies. Sockets it opens are close-on-exec.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // A new socket, SOCK_CLOEXEC added to type; !ok() when the call failed.
  static UniqueFd socket(int domain, int type, int protocol = 0) {
    return UniqueFd(::socket(domain, type | SOCK_CLOEXEC, protocol));
  }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor over; this owns none afterwards.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  // Closes the one held (unless it is fd) and takes fd.
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};
