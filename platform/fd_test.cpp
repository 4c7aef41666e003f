// The descriptor owner: one close, moves, close-on-exec sockets.
#include "platform/fd.h"

#include <cerrno>
#include <fcntl.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks descriptor ownership against the kernel's own view. is_open asks fcntl about the number
// and takes only EBADF as closed. One test passes pipe ends through moves, a vector, resets and a
// release, watching when they close; the other checks the close-on-exec flag of a socket and the
// result of a refused domain.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesOnceAcrossMovesAndResets) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  {
    UniqueFd a(p[0]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(b.get(), p[0]);
    std::vector<UniqueFd> v;
    v.push_back(std::move(b));
    v.reserve(16);  // moves the element again
    EXPECT_TRUE(is_open(p[0]));
    UniqueFd c(p[1]);
    v[0] = std::move(c);  // closes p[0], takes p[1]
    EXPECT_FALSE(is_open(p[0]));
    EXPECT_TRUE(is_open(p[1]));
    v[0].reset(v[0].get());  // the same descriptor again: kept open
    EXPECT_TRUE(is_open(p[1]));
  }
  EXPECT_FALSE(is_open(p[1]));

  int q[2];
  ASSERT_EQ(::pipe2(q, O_CLOEXEC), 0);
  UniqueFd r(q[0]);
  int raw = r.release();
  EXPECT_FALSE(r.ok());
  // After the release this has nothing to close, so raw must survive it.
  r.reset();
  EXPECT_TRUE(is_open(raw)) << "released: no longer owned";
  ::close(raw);
  ::close(q[1]);
}

TEST(UniqueFd, SocketsAreCloseOnExec) {
  UniqueFd s = UniqueFd::socket(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(::fcntl(s.get(), F_GETFD) & FD_CLOEXEC);
  UniqueFd bad = UniqueFd::socket(-1, SOCK_DGRAM);
  EXPECT_FALSE(bad.ok());
}

}  // namespace
