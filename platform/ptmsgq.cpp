// Queue objects of the application and the protocol stack.
#include "platform/ptmsgq.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>

#include "board/bsp.h"

#include "platform/log.h"
#include "platform/posixq.h"

// Maps each queue object and open mode to one handle record, so callers pass plain integer ids and
// never touch the handles. Open, close, send and receive are refused until ptMsgQInitialize has
// run. A typed sender builds header and parameters in its own buffer and goes through ptMsgQSend
// to ptMsgQSendPrio; receives go through ptMsgQReceivePrio, which checks each message's length
// before handing it over. A semaphore orders opens and closes, while sends and receives read the
// atomic handles and reader flags without it.
const PtMsgQObject g_astrMsgQObjects[PT_MSGQ_OBJ_COUNT] = {
    {"/msg/appmain", 80}, {"/msg/appsub1", 40}, {"/msg/appsub2", 40}, {"/msg/appsub3", 40},
    {"/msg/prottx", 60},  {"/msg/protrx", 20},  {"/msg/prottmr", 20},
};

PtMsgQMngInfo g_astrMsgQMngInfo[PT_MSGQ_OBJ_COUNT][PT_MSGQ_MODE_COUNT];
std::atomic<uint8_t> g_ablRcvMsgQOpened[PT_MSGQ_OBJ_COUNT];
std::atomic<uint8_t> g_blMsgQInited{0};
sem_t g_tMsgQSema;

namespace {

// Replaces any errno a lower call left, so a failed mq_open also reaches the caller as EINVAL.
int fail() {
  errno = EINVAL;
  return -1;
}

class TableLock {
 public:
  TableLock() {
    // A signal can end sem_wait early. Without the retry the destructor would post a semaphore it
    // never took, and two threads could then hold the table at once.
    while (sem_wait(&g_tMsgQSema) != 0 && errno == EINTR) {
    }
  }
  ~TableLock() { sem_post(&g_tMsgQSema); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

bool is_read(int mode) { return mode == PT_MSGQ_MODE_READ || mode == PT_MSGQ_MODE_READ_NB; }

// Call with the table lock held: open uses the answer to decide on creating the queue, close to
// decide on removing its name.
bool any_open(int object) {
  for (auto& r : g_astrMsgQMngInfo[object])
    if (r.handle.load() >= 0) return true;
  return false;
}

// Splits a queue id; false for an object above 6 or a mode above 3.
bool split(int id, int* object, int* mode) {
  // Once negative ids are gone both parts are non-negative, so upper bounds suffice below. Id
  // 0x40001 gives object 4, mode 1.
  if (id < 0) return false;
  *object = id >> 16;
  *mode = id & 0xFFFF;
  return *object < PT_MSGQ_OBJ_COUNT && *mode < PT_MSGQ_MODE_COUNT;
}

}  // namespace

int ptMsgQInitialize() {
  if (g_blMsgQInited.load()) return 0;
  for (int o = 0; o < PT_MSGQ_OBJ_COUNT; o++) {
    for (int m = 0; m < PT_MSGQ_MODE_COUNT; m++) {
      g_astrMsgQMngInfo[o][m].id = static_cast<uint32_t>(ptMsgQMakeId(o, m));
      // Handle 0 counts as open, so the zeroed static table would look fully open without this.
      g_astrMsgQMngInfo[o][m].handle = -1;
    }
    g_ablRcvMsgQOpened[o] = 0;
  }
  sem_init(&g_tMsgQSema, 0, 1);
  // Set last, because the other calls take this flag as proof that the records and the semaphore
  // are ready.
  g_blMsgQInited = 1;
  return 0;
}

void ptMsgQTerminate() {
  if (!g_blMsgQInited.load()) return;
  g_blMsgQInited = 0;
  for (auto& object : g_astrMsgQMngInfo)
    for (auto& r : object)
      if (r.handle.load() >= 0) {
        ptMsgQClose(static_cast<int>(r.id));
        r.handle = -1;
      }
  sem_destroy(&g_tMsgQSema);
}

int ptMsgQOpen(int object, int mode, int both) {
  if (object < 0 || object >= PT_MSGQ_OBJ_COUNT || mode < 0 || mode >= PT_MSGQ_MODE_COUNT ||
      !g_blMsgQInited.load())
    return fail();
  // Held from the lookup to the stored handle, so two threads cannot both find the object unopened
  // or fill the same record.
  TableLock lock;
  PtMsgQMngInfo& rec = g_astrMsgQMngInfo[object][mode];
  // Opens are not counted: everyone who opens a write mode shares one handle, and one successful
  // close ends it for them all.
  if (rec.handle.load() >= 0) return is_read(mode) ? fail() : static_cast<int>(rec.id);

  // The first open in any mode creates the queue and fixes its capacity; later opens only attach.
  bool create = !any_open(object);
  posixq::mq_attr attr{0, g_astrMsgQObjects[object].maxMsgs, PT_MSGQ_MSG_SIZE, 0};
  int flags = 0;
  switch (mode) {
    case PT_MSGQ_MODE_READ: flags = both ? O_RDWR : O_RDONLY; break;
    case PT_MSGQ_MODE_READ_NB: flags = (both ? O_RDWR : O_RDONLY) | O_NONBLOCK; break;
    case PT_MSGQ_MODE_WRITE: flags = O_WRONLY; break;
    default: flags = O_WRONLY | O_NONBLOCK; break;
  }
  if (create) flags |= O_CREAT;
  int h = posixq::mq_open(g_astrMsgQObjects[object].name, flags, 0600, create ? &attr : nullptr);
  if (h < 0) return fail();
  rec.handle = h;
  if (is_read(mode)) g_ablRcvMsgQOpened[object] = 1;
  return static_cast<int>(rec.id);
}

int ptMsgQClose(int id) {
  int object, mode;
  if (!split(id, &object, &mode) || !g_blMsgQInited.load()) return fail();
  TableLock lock;
  PtMsgQMngInfo& rec = g_astrMsgQMngInfo[object][mode];
  int h = rec.handle.load();
  if (h < 0) return fail();
  int rc = posixq::mq_close(h);
  if (rc == 0) {
    rec.handle = -1;
    // The record is already -1 here, so any_open looks only at the object's other modes.
    if (!any_open(object)) posixq::mq_unlink(g_astrMsgQObjects[object].name);
    if (is_read(mode)) g_ablRcvMsgQOpened[object] = 0;
  }
  return rc;
}

int ptMsgQSendPrio(int id, const void* msg, unsigned prio) {
  int object, mode;
  if (!split(id, &object, &mode) || !msg || prio > 32 || !g_blMsgQInited.load() ||
      !g_ablRcvMsgQOpened[object].load())
    return fail();
  int h = g_astrMsgQMngInfo[object][mode].handle.load();
  uint16_t n;
  // The caller's buffer must hold the header plus the length it states: a length of 12 sends 16
  // bytes.
  ptMsgQReadHeaderParamLen(msg, &n);
  if (h < 0 || n > PT_MSGQ_MAX_PARAM_LEN) return fail();
  return posixq::mq_send(h, msg, PT_MSGQ_HEADER_LEN + n, prio);
}

int ptMsgQSend(int id, const void* msg) { return ptMsgQSendPrio(id, msg, PT_MSGQ_PRIO_DEFAULT); }

int ptMsgQReceivePrio(int id, void* buf, int size, unsigned* prio) {
  int object, mode;
  uint16_t room = static_cast<uint16_t>(size);
  // The sign is tested on size itself, since -1 cut to 16 bits would pass as room for 65535 bytes.
  // A size of 0x10003 is cut to 3, too small for a header, and is refused.
  if (!split(id, &object, &mode) || size < 0 || room <= 3 || !buf || !g_blMsgQInited.load()) return fail();
  // A write id would take messages meant for the object's reader.
  if (!is_read(mode)) return fail();
  int h = g_astrMsgQMngInfo[object][mode].handle.load();
  if (h < 0) return fail();
  for (;;) {
    int n = posixq::mq_receive(h, buf, room, prio);
    // errno stays as mq_receive set it; ptMsgQReceiveWait needs ENOMSG to tell an empty queue from
    // a failure.
    if (n < 0) return -1;
    uint16_t plen = 0;
    // A message too short for a header keeps length 0 and is dropped below. One of 8 bytes
    // claiming 500 is dropped too, as 504 exceeds 8.
    if (n >= PT_MSGQ_HEADER_LEN) ptMsgQReadHeaderParamLen(buf, &plen);
    // Readers trust the header's length; it must not reach past what came.
    if (n >= PT_MSGQ_HEADER_LEN && plen <= PT_MSGQ_MAX_PARAM_LEN && PT_MSGQ_HEADER_LEN + plen <= n)
      return n;
    GWLOG(6, "ptMsgQReceive(%s) : message of %d bytes with parameter length %u discarded\r\n",
          g_astrMsgQObjects[object].name, n, plen);
  }
}

int ptMsgQReceive(int id, void* buf, int size) { return ptMsgQReceivePrio(id, buf, size, nullptr); }

int ptMsgQBell(int id) {
  int object, mode;
  if (!split(id, &object, &mode) || !is_read(mode) || !g_blMsgQInited.load()) return -1;
  int h = g_astrMsgQMngInfo[object][mode].handle.load();
  return h < 0 ? -1 : posixq::mq_bell(h);
}

void ptMsgQBellReset(int id) {
  int object, mode;
  if (!split(id, &object, &mode) || !is_read(mode) || !g_blMsgQInited.load()) return;
  int h = g_astrMsgQMngInfo[object][mode].handle.load();
  if (h >= 0) posixq::mq_bell_reset(h);
}

int ptMsgQReceiveWait(int id, void* buf, int size, int wait_ms) {
  int n = ptMsgQReceive(id, buf, size);
  if (n >= 0) return n;
  // Only an empty queue is worth waiting on; any other failure takes the sleeping branch, so a
  // caller that loops on a bad id does not spin.
  int bell = errno == ENOMSG ? ptMsgQBell(id) : -1;
  if (bell < 0) {
    // The caller must see why the receive failed, not what the sleep left in errno.
    int e = errno;
    bsp::sleep_ms(static_cast<unsigned>(wait_ms));
    errno = e;
    return -1;
  }
  // A send after a receive rings the bell; a ring left by a message already
  // taken only ends one poll early, and the wait goes on for the time left.
  const uint64_t wait_ns = uint64_t(wait_ms) * 1000000u, start = bsp::mono_ns();
  // Time is measured from the one start, so repeated rings or signals cannot stretch the wait. A
  // wait of 0 skips the loop and reports empty.
  for (uint64_t spent = 0; spent < wait_ns; spent = bsp::mono_ns() - start) {
    uint64_t left = wait_ns - spent;
    // 1500000000 ns left becomes 1 s and 500000000 ns.
    timespec t{static_cast<time_t>(left / 1000000000u), static_cast<long>(left % 1000000000u)};
    bsp::scale_timespec(&t);
    pollfd p{bell, POLLIN, 0};
    int r = ::ppoll(&p, 1, &t, nullptr);
    if (r == 0 || (r < 0 && errno != EINTR)) break;  // the whole time passed
    // Reset before the receive: a message sent in between rings again. In the other order its ring
    // would be wiped and the reader would sleep with a message queued.
    ptMsgQBellReset(id);
    n = ptMsgQReceive(id, buf, size);
    if (n >= 0 || errno != ENOMSG) return n;
  }
  errno = ENOMSG;
  return -1;
}

int ptMsgQCheckRcvMsgQOpened(int object) {
  if (object < 0 || object >= PT_MSGQ_OBJ_COUNT) return 0;
  return g_ablRcvMsgQOpened[object].load() ? 1 : 0;
}

namespace {

// The header first: it refuses a sender above 6 or a length above 1020.
// Lengths come as int so that a sum past 16 bits is refused, not wrapped.
bool header(uint8_t* buf, uint8_t sender, uint8_t code, long total) {
  if (total < 0 || total > PT_MSGQ_MAX_PARAM_LEN) return false;
  return ptMsgQWriteHeaderAll(buf, sender, code, static_cast<uint16_t>(total)) == 0;
}

// Each length is tested alone before any sum. In a type 4 message a length of -12 plus 12 fixed
// bytes would total 0 and pass the header, then turn into 65524 in the 16-bit cast.
bool bad_len(int len) { return len < 0 || len > PT_MSGQ_MAX_PARAM_LEN; }

}  // namespace

int ptMsgQSendType0Msg(int id, uint8_t sender, uint8_t code, const void* data, int len) {
  uint8_t buf[PT_MSGQ_MSG_SIZE] = {};
  if (bad_len(len) || !header(buf, sender, code, len)) return -1;
  if (ptMsgQWriteParamType0(buf, data, static_cast<uint16_t>(len)) == 0) return fail();
  return ptMsgQSend(id, buf);
}

int ptMsgQSendType1Msg(int id, uint8_t sender, uint8_t code, uint32_t sub, const void* data, int len) {
  uint8_t buf[PT_MSGQ_MSG_SIZE] = {};
  // The sub-message word takes 4 bytes, leaving at most 1016 for data.
  if (bad_len(len) || !header(buf, sender, code, len + 4L)) return -1;
  if (ptMsgQWriteParamType1(buf, sub, data, static_cast<uint16_t>(len)) == 0) return fail();
  return ptMsgQSend(id, buf);
}

int ptMsgQSendType2Msg(int id, uint8_t sender, uint8_t code, uint32_t sub, uint32_t v1, uint32_t v2) {
  uint8_t buf[PT_MSGQ_MSG_SIZE] = {};
  if (!header(buf, sender, code, 12)) return -1;
  ptMsgQWriteParamType2(buf, sub, v1, v2);
  return ptMsgQSend(id, buf);
}

int ptMsgQSendType3Msg(int id, uint8_t sender, uint8_t code, uint32_t sub, const void* data1,
                       int len1, const void* data2, int len2) {
  uint8_t buf[PT_MSGQ_MSG_SIZE] = {};
  // 12 fixed bytes go with the two blocks, so 10 + 998 just fits in 1020 and 10 + 999 does not.
  if (bad_len(len1) || bad_len(len2) || !header(buf, sender, code, len1 + len2 + 12L)) return -1;
  // A result of 0 means the parameters were refused, such as a null block with a length of 4;
  // nothing has been queued by then.
  if (ptMsgQWriteParamType3(buf, sub, data1, static_cast<uint16_t>(len1), data2,
                            static_cast<uint16_t>(len2)) == 0)
    return fail();
  return ptMsgQSend(id, buf);
}

int ptMsgQSendType4Msg(int id, uint8_t sender, uint8_t code, uint32_t sub, uint32_t value,
                       const void* data, int len) {
  uint8_t buf[PT_MSGQ_MSG_SIZE] = {};
  if (bad_len(len) || !header(buf, sender, code, len + 12L)) return -1;
  if (ptMsgQWriteParamType4(buf, sub, value, data, static_cast<uint16_t>(len)) == 0) return fail();
  return ptMsgQSend(id, buf);
}

int ptMsgQSendMPPPEvtMC(int id, uint8_t sender, const void* payload, int len) {
  uint8_t addr[10];
  int n = ptPktTxMakeAddrInfoMC(addr);
  // The group address goes as the first block and the payload as the second, so the address length
  // comes off the room for the payload.
  return ptMsgQSendType3Msg(id, sender, MPPPEvt, PT_SUB_MPPP_MCAST_TX, addr, n, payload, len);
}
