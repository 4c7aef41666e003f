// Pending: the transmit path comes with its own work; until then the
// transmit queue is checked for the stop message only, and a packet record
// is sent by the socket's own send.
#include "sigproto/pttx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/ptmsgq.h"
#include "sigproto/ptkts.h"
#include "sigproto/pttimer.h"

int ptPktTxMsgQProcess() {
  uint8_t msg[PT_MSGQ_MSG_SIZE];
  int id = g_siPktTxMsgQIDs[PT_MSGQ_OBJ_PROT_TX];
  if (id < 0 || ptMsgQReceive(id, msg, sizeof msg) < PT_MSGQ_HEADER_LEN) {
    ptTmrMSleep(2);
    return 0;
  }
  if (msg[1] == GenCmd && msg[0] == kPtTxSenderId) ptPktTxProcessMyGenCmd(msg);
  return 0;
}

int ptPktTxSendPkt(const PtTxRBufRecord* rec) {
  if (!rec) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(rec->send.dstPort);
  to.sin_addr.s_addr = htonl(rec->send.dstAddr);
  return static_cast<int>(sendto(rec->send.sock, rec->packet(), rec->send.pktLen, 0,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to));
}
