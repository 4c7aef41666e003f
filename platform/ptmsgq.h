// Queue objects of the application and the protocol stack: seven named
// queues opened in four modes, queue ids, reader flags and typed senders.
//
// Opening order at start-up: protocol timers (objects 5, 4, 0, 1 write:
// these create the queues), receive thread (5 read), transmit thread (4
// read), application (0 read non-blocking, 4 write). Queue id = object << 16
// | mode; a send to an object nobody reads here is refused, a receive through
// a write id is refused, and a received message whose header claims more
// bytes than came is discarded. The main loop takes a batch per tick from
// /msg/appmain: the first message, then up to g_cMaxChannel / 2 + 5 more,
// ending early after codes 65, 66, 68.
// On the simulated board the process may not raise a queue's capacity above
// the IPC namespace's kernel.msgmnb (16384): the queue tests and
// bench/msgq_latency make their own IPC namespace and raise it there.
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore.h>

#include "platform/ptmsg.h"

// Queue objects; the number is also the sender id of PtMsgQHeader.
enum {
  PT_MSGQ_OBJ_APP_MAIN = 0,  // "/msg/appmain", the application's input
  PT_MSGQ_OBJ_APP_SUB1 = 1,
  PT_MSGQ_OBJ_APP_SUB2 = 2,
  PT_MSGQ_OBJ_APP_SUB3 = 3,  // no queue behind its name: opening fails
  PT_MSGQ_OBJ_PROT_TX = 4,   // "/msg/prottx", the transmit thread's input
  PT_MSGQ_OBJ_PROT_RX = 5,   // "/msg/protrx", the receive thread's input
  PT_MSGQ_OBJ_PROT_TMR = 6,
  PT_MSGQ_OBJ_COUNT = 7,
};
// Open modes; queue id = object << 16 | mode.
enum {
  PT_MSGQ_MODE_READ = 0,
  PT_MSGQ_MODE_READ_NB = 1,
  PT_MSGQ_MODE_WRITE = 2,
  PT_MSGQ_MODE_WRITE_NB = 3,
  PT_MSGQ_MODE_COUNT = 4,
};
constexpr unsigned PT_MSGQ_PRIO_DEFAULT = 16;

struct PtMsgQObject {
  const char* name;
  int32_t maxMsgs;  // messages of 1024 bytes at creation
};
extern const PtMsgQObject g_astrMsgQObjects[PT_MSGQ_OBJ_COUNT];

struct PtMsgQMngInfo {
  uint32_t id;                  // object << 16 | mode
  std::atomic<int32_t> handle;  // -1 when not open
};
extern PtMsgQMngInfo g_astrMsgQMngInfo[PT_MSGQ_OBJ_COUNT][PT_MSGQ_MODE_COUNT];
extern std::atomic<uint8_t> g_ablRcvMsgQOpened[PT_MSGQ_OBJ_COUNT];
extern std::atomic<uint8_t> g_blMsgQInited;
extern sem_t g_tMsgQSema;

inline int ptMsgQMakeId(int object, int mode) { return object << 16 | mode; }

// Failures return -1 with errno EINVAL.
int ptMsgQInitialize();
void ptMsgQTerminate();
// Returns the queue id. A write mode opened again returns the same id; a
// read mode opens once per process.
int ptMsgQOpen(int object, int mode, int both);
int ptMsgQClose(int id);
// Sends 4 + the header's parameter length; refused (EINVAL) to an object
// that no reader opened in this process. A full queue fails at once.
int ptMsgQSendPrio(int id, const void* msg, unsigned prio);
int ptMsgQSend(int id, const void* msg);  // priority 16
// Takes the next message without waiting: its length, header included, or
// -1 when the queue is empty; refused (EINVAL) through a write id. A
// message whose header claims more bytes than were queued is discarded
// (with a log line) and the next one taken.
int ptMsgQReceivePrio(int id, void* buf, int size, unsigned* prio);
int ptMsgQReceive(int id, void* buf, int size);
// The same, but when the queue is empty waits up to wait_ms for a message
// to be sent and tries once more (-1 when none came). A read id without a
// bell, or a failed receive, sleeps the whole wait_ms instead.
int ptMsgQReceiveWait(int id, void* buf, int size, int wait_ms);
// The descriptor that turns readable when a message is sent to the object
// of a read id (-1 for none), and its reset; a reader waiting on it with
// others resets it before it takes the queue's messages.
int ptMsgQBell(int id);
void ptMsgQBellReset(int id);
int ptMsgQCheckRcvMsgQOpened(int object);

// Typed senders: build the message in a 1024-byte buffer of their own and
// send it at priority 16. -1 when the header is refused (sender id above
// 6, parameter length above 1020), else the result of the send.
int ptMsgQSendType0Msg(int id, uint8_t sender, uint8_t code, const void* data, int len);
int ptMsgQSendType1Msg(int id, uint8_t sender, uint8_t code, uint32_t sub, const void* data, int len);
int ptMsgQSendType2Msg(int id, uint8_t sender, uint8_t code, uint32_t sub, uint32_t v1, uint32_t v2);
int ptMsgQSendType3Msg(int id, uint8_t sender, uint8_t code, uint32_t sub, const void* data1,
                       int len1, const void* data2, int len2);
int ptMsgQSendType4Msg(int id, uint8_t sender, uint8_t code, uint32_t sub, uint32_t value,
                       const void* data, int len);
// An MPPPEvt, sub-message 3, to the signalling multicast group.
int ptMsgQSendMPPPEvtMC(int id, uint8_t sender, const void* payload, int len);
