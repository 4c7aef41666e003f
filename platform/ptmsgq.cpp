// Pending: the queue layer comes with the messaging issue; until then no
// queue opens (-1, errno EINVAL).
#include "platform/ptmsgq.h"

#include <cerrno>

int ptMsgQInitialize() { return 0; }
int ptMsgQOpen(int, int, int) {
  errno = EINVAL;
  return -1;
}
int ptMsgQClose(int) {
  errno = EINVAL;
  return -1;
}
int ptMsgQSend(int, const void*) {
  errno = EINVAL;
  return -1;
}
int ptMsgQReceive(int, void*, int) {
  errno = EINVAL;
  return -1;
}
