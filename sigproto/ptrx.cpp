// Pending: the receive path comes with its own work; until then a wait
// reads and drops datagrams, and the own queue is checked for the stop
// message only.
#include "sigproto/ptrx.h"

#include <sys/select.h>
#include <sys/socket.h>

#include "platform/ptmsgq.h"
#include "sigproto/ptkts.h"

int ptPktRxSelectProcess() {
  int socks[2] = {g_siPktRxSocket, g_siPktRxMCSocket};
  fd_set rd;
  FD_ZERO(&rd);
  int maxfd = -1;
  for (int s : socks)
    if (s >= 0) {
      FD_SET(s, &rd);
      if (s > maxfd) maxfd = s;
    }
  timeval tv{0, 30000};
  if (select(maxfd + 1, maxfd >= 0 ? &rd : nullptr, nullptr, nullptr, &tv) <= 0) return 0;
  unsigned char buf[1020];
  for (int s : socks)
    if (s >= 0 && FD_ISSET(s, &rd)) recv(s, buf, sizeof buf, 0);
  return 0;
}

int ptPktRxMsgQProcess() {
  uint8_t msg[PT_MSGQ_MSG_SIZE];
  int id = g_siPktRxMsgQIDs[PT_MSGQ_OBJ_PROT_RX];
  if (id < 0 || ptMsgQReceive(id, msg, sizeof msg) < PT_MSGQ_HEADER_LEN) return -1;
  if (msg[1] == GenCmd && msg[0] == kPtRxSenderId) ptPktRxProcessMyGenCmd(msg);
  return 0;
}
