// The power-supply monitor's control and event queues; control messages of
// 1 to 4 bytes (at most 20) come from the peer's attribute command and from
// the console, sent without waiting.
#include "console/psu_queue.h"

#include <cerrno>
#include <cstring>
#include <sys/msg.h>

#include "board/bsp.h"

#include "console/io/chan.h"
#include "console/console_if.h"

namespace {
int g_psuCtrlQ = -1, g_psuEvtQ = -1;
long g_psuCtrlType = 0, g_psuEvtType = 0;

struct Msg {
  long mtype;
  uint8_t b[108];
};

int recv(int q, long type, uint8_t* dst, size_t max) {
  if (q < 0 || !dst) return 0;
  Msg m;
  ssize_t n = ::msgrcv(q, &m, max, type, IPC_NOWAIT | MSG_NOERROR);
  if (n <= 0) return 0;
  std::memcpy(dst, m.b, static_cast<size_t>(n));
  return static_cast<int>(n);
}

int send(int q, long type, const uint8_t* data, int len, int max) {
  if (q < 0 || !data || len < 1 || len > max) return -1;
  Msg m;
  m.mtype = type;
  std::memcpy(m.b, data, static_cast<size_t>(len));
  return ::msgsnd(q, &m, static_cast<size_t>(len), IPC_NOWAIT);
}
}  // namespace

void mnt_PsuQueuesInitialize() {
  g_psuCtrlQ = li_CreateQueue(256);
  g_psuCtrlType = seed_genMsgType();
  g_psuEvtQ = li_CreateQueue(2000);
  g_psuEvtType = seed_genMsgType();
}

int mnt_SendPsuCtrl(const uint8_t* bytes, int len) {
  send(g_psuCtrlQ, g_psuCtrlType, bytes, len, 20);
  return len;
}

int mnt_RecvPsuCtrl(uint8_t* dst) { return recv(g_psuCtrlQ, g_psuCtrlType, dst, 24); }

void mnt_WaitPsuCtrl() {
  // A receive into no room fails with E2BIG once a message is there (every
  // control message has a byte at least) and leaves it in the queue.
  Msg m;
  if (g_psuCtrlQ >= 0 && ::msgrcv(g_psuCtrlQ, &m, 0, g_psuCtrlType, 0) < 0 && (errno == E2BIG || errno == EINTR))
    return;
  bsp::sleep_ms(5);  // no queue to wait on: the look of every 5 ms
}
int mnt_SendPsuEvt(const uint8_t* data, int len) { return send(g_psuEvtQ, g_psuEvtType, data, len, 100); }
int mnt_RecvPsuEvt(uint8_t* dst) { return recv(g_psuEvtQ, g_psuEvtType, dst, 108); }
