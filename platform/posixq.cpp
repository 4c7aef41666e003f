// POSIX-style message queues over System V queues.
#include "platform/posixq.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace posixq {

// Carries prioritised messages over System V queues, with a name's position in this table fixing
// its key, lock record and bell. mq_open fills the record in g_Mutex, and mq_send and mq_receive
// look it up by id, so an id not opened in this process is refused. Nothing locks the table
// itself, so opening or deleting must not overlap other calls.
const char g_MsgName[kNameCount][kNameSize] = {
    "/msg/appmain", "/msg/appsub1", "/msg/appsub2", "/msg/prottx", "/msg/prottmr", "/msg/protrx",
};
MqMutex g_Mutex[kNameCount];

namespace {

// A System V message: the type, then the bytes.
struct SysvMsg {
  // Must come first and be above 0 for msgsnd; the lengths passed to the kernel do not count it.
  long mtype;
  char mtext[kMaxMsgBytes];
};

bool stat_queue(int id, msqid_ds* ds) { return msgctl(id, IPC_STAT, ds) == 0; }

// One eventfd per name, opened once for the life of the process.
int bell_of_index(int index) {
  // Set up once, even with several threads calling. Non-blocking, so resetting a bell that was not
  // rung returns at once.
  static const auto bells = [] {
    std::array<int, kNameCount> b{};
    for (int& fd : b) fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return b;
  }();
  return index < 0 || index >= kNameCount ? -1 : bells[index];
}

// Removes every message of the queue; returns how many there were.
int drain(int id) {
  int n = 0;
  // Room for the type alone is enough: size 0 with MSG_NOERROR cuts the text to nothing.
  long scratch;
  while (msgrcv(id, &scratch, 0, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) n++;
  return n;
}

// Reads the record first because IPC_SET also writes owner and mode from it. A refused change is
// silent and the old capacity stays.
void set_capacity(int id, int bytes) {
  msqid_ds ds{};
  if (!stat_queue(id, &ds)) return;
  ds.msg_qbytes = static_cast<msglen_t>(bytes);
  msgctl(id, IPC_SET, &ds);
}

}  // namespace

int capacity_for(const mq_attr& attr) {
  // In 64 bits, since a large count would overflow int. 2000 x 1024 exceeds 0x100000 and gives the
  // default.
  int64_t product = static_cast<int64_t>(attr.mq_maxmsg) * attr.mq_msgsize;
  if (attr.mq_msgsize > 0 && attr.mq_msgsize <= kMaxMsgBytes && product > 0 && product <= kMaxCapacity)
    return static_cast<int>(product);
  return kDefaultCapacity;
}

int get_msg_index(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kNameCount; i++)
    if (std::strcmp(name, g_MsgName[i]) == 0) return i;
  return -1;
}

int get_msg_key(const char* name) {
  int i = get_msg_index(name);
  return i < 0 ? -1 : kKeyBase + i;
}

// Forgets the mutexes without deleting them, so it belongs before the first open.
void InitMqMutex() {
  for (auto& r : g_Mutex) r = MqMutex{nullptr, 0};
}

int create_mq_mutex(int index, int id) {
  if (index < 0 || index >= kNameCount) return -1;
  auto* m = new (std::nothrow) std::recursive_mutex;
  if (!m) return -1;
  g_Mutex[index] = MqMutex{m, id};
  return id;
}

int delete_mq_mutex(int index) {
  if (index < 0 || index >= kNameCount) return -1;
  delete g_Mutex[index].mutex;
  g_Mutex[index] = MqMutex{nullptr, 0};
  return -1;
}

// The mutex is tested too, because empty records hold id 0, which can be a real queue id.
int get_index_of_mutex(int id) {
  for (int i = 0; i < kNameCount; i++)
    if (g_Mutex[i].mutex && g_Mutex[i].id == id) return i;
  return -1;
}

std::recursive_mutex* get_mptr_of_mutex(int id) {
  int i = get_index_of_mutex(id);
  return i < 0 ? nullptr : g_Mutex[i].mutex;
}

int get_msg_id(const char* name) {
  int i = get_msg_index(name);
  if (i < 0 || !g_Mutex[i].mutex) return -1;
  return g_Mutex[i].id;
}

int mq_open(const char* name, int, int, const mq_attr* attr) {
  int index = get_msg_index(name);
  if (index < 0) {
    std::printf("Error1 : mq_open(invalid key or name)\n");
    return -1;
  }
  int id = msgget(kKeyBase + index, IPC_CREAT | 0600);
  if (id < 0) {
    std::printf("Error2 : mq_open(%s)\n", name);
    return -1;
  }
  // Taken before the record is filled. A later open with attributes sets the capacity again but
  // keeps the messages.
  bool first = g_Mutex[index].mutex == nullptr;
  if (attr) {
    set_capacity(id, capacity_for(*attr));
    // The creating open at start: messages left by an earlier run of the
    // program would be taken for new ones.
    if (first) {
      int stale = drain(id);
      if (stale > 0) std::printf("mq_open(%s) : %d messages of an earlier run discarded\n", name, stale);
    }
  }
  if (first && create_mq_mutex(index, id) < 0) {
    std::printf("Error3 : mq_open(mutex)\n");
    mq_close(id);
    return -1;
  }
  return id;
}

int mq_send(int id, const void* msg, size_t len, unsigned prio) {
  msqid_ds ds{};
  if (!stat_queue(id, &ds)) {
    std::printf("Error0 : mq_send(%d)\n", id);
    return -1;
  }
  std::recursive_mutex* m = get_mptr_of_mutex(id);
  if (prio >= static_cast<unsigned>(kMaxPrio) || !msg || !m || len == 0 || len > kMaxMsgBytes) {
    std::printf("Error1 : mq_send(%d)\n", id);
    return -1;
  }
  SysvMsg mb;
  // Gives 1 for priority 31 and 32 for priority 0, never the 0 that msgsnd refuses.
  mb.mtype = kMaxPrio - static_cast<long>(prio);
  std::memcpy(mb.mtext, msg, len);
  {
    std::lock_guard<std::recursive_mutex> lock(*m);
    if (msgsnd(id, &mb, len, IPC_NOWAIT) != 0) return -1;
  }
  int bell = mq_bell(id);
  // Rung after the message is queued, so a woken reader finds it.
  if (bell >= 0) eventfd_write(bell, 1);
  return 0;
}

int mq_bell(int id) { return bell_of_index(get_index_of_mutex(id)); }

// Reset first, then receive until empty, then sleep; resetting after the last receive could wipe
// out the ring of a message that just came.
void mq_bell_reset(int id) {
  eventfd_t v;
  int bell = mq_bell(id);
  if (bell >= 0) eventfd_read(bell, &v);
}

int mq_receive(int id, void* buf, size_t size, unsigned* prio) {
  msqid_ds ds{};
  if (!stat_queue(id, &ds)) {
    std::printf("Error0 : mq_receive(%d)\n", id);
    return -1;
  }
  std::recursive_mutex* m = get_mptr_of_mutex(id);
  // A zero-byte buffer could take no message at all.
  if (!buf || !m || size == 0) {
    std::printf("Error1 : mq_receive(%d)\n", id);
    return -1;
  }
  size_t want = std::min(size, static_cast<size_t>(kMaxMsgBytes));
  SysvMsg mb;
  std::lock_guard<std::recursive_mutex> lock(*m);
  for (;;) {
    // A negative type takes the lowest type up to 32, hence the highest priority, oldest first.
    // Both receives select alike under one lock, so the one below removes the message that did not
    // fit.
    ssize_t n = msgrcv(id, &mb, want, -kMaxPrio, IPC_NOWAIT);
    if (n >= 0) {
      std::memcpy(buf, mb.mtext, static_cast<size_t>(n));
      if (prio) *prio = static_cast<unsigned>(kMaxPrio - mb.mtype);
      return static_cast<int>(n);
    }
    if (errno != E2BIG) return -1;
    // Too long for the buffer: it would stand at the head for good. Take it
    // out (truncated to nothing) and go on with the next one.
    long scratch;
    if (msgrcv(id, &scratch, 0, -kMaxPrio, IPC_NOWAIT | MSG_NOERROR) < 0) return -1;
    std::printf("mq_receive(%d) : message longer than %zu bytes discarded\n", id, want);
  }
}

int mq_close(int) { return -1; }
int mq_unlink(const char*) { return -1; }
int mq_destroy(int) { return -1; }

int mq_setattr(int id, const mq_attr* newattr, mq_attr* oldattr) {
  msqid_ds ds{};
  int rc = msgctl(id, IPC_STAT, &ds);
  if (rc != 0) return rc;
  // Only the message count is filled in; the other fields keep their values.
  if (oldattr) oldattr->mq_curmsgs = static_cast<int32_t>(ds.msg_qnum);
  if (newattr && newattr->mq_maxmsg != 0 && newattr->mq_msgsize != 0) {
    ds.msg_qbytes = static_cast<msglen_t>(static_cast<int64_t>(newattr->mq_maxmsg) * newattr->mq_msgsize);
    rc = msgctl(id, IPC_SET, &ds);
  }
  return rc;
}

int mq_getattr(int id, mq_attr* attr) {
  msqid_ds ds{};
  int rc = msgctl(id, IPC_STAT, &ds);
  if (rc == 0 && attr) attr->mq_curmsgs = static_cast<int32_t>(ds.msg_qnum);
  return rc;
}

// Passes attributes, so the first call for a name also empties its queue.
int call_mq_open(const char* name, int nonblock, int msgsize, int maxmsg) {
  mq_attr attr{0, maxmsg, msgsize, 0};
  int flags = O_RDWR | O_CREAT | (nonblock ? O_NONBLOCK : 0);
  return mq_open(name, flags, 0600, &attr);
}

}  // namespace posixq
