// Console queues: keys 0x33550000 + n and message types n from two counters
// in creation order, so start-up's fixed order fixes every queue's key.
// A queue is the process's own (mode 0600); one left by an earlier run is
// emptied, and one that another user made or opened to others is replaced,
// so nobody can type into the console or read it through a queue.
#include <cerrno>
#include <mutex>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include "console/io/chan.h"

namespace {
std::mutex mtxSeed;
uint32_t g_keySeed = 1;
long g_typeSeed = 1;

struct AnyMsg {
  long mtype;
  char text[1];
};
}  // namespace

uint32_t seed_genMsgKey() {
  std::lock_guard<std::mutex> g(mtxSeed);
  return kConsoleKeyBase + (g_keySeed++ & 0xFFFFu);
}

long seed_genMsgType() {
  std::lock_guard<std::mutex> g(mtxSeed);
  return g_typeSeed++;
}

void seed_reset() {
  std::lock_guard<std::mutex> g(mtxSeed);
  g_keySeed = 1;
  g_typeSeed = 1;
}

int li_CreateQueue(int byte_limit) {
  key_t key = static_cast<key_t>(seed_genMsgKey());
  int id = ::msgget(key, IPC_CREAT | 0600);
  msqid_ds st{};
  if (id >= 0 && ::msgctl(id, IPC_STAT, &st) == 0 &&
      (st.msg_perm.uid != ::geteuid() || st.msg_perm.cuid != ::geteuid() || (st.msg_perm.mode & 077))) {
    ::msgctl(id, IPC_RMID, nullptr);
    id = ::msgget(key, IPC_CREAT | IPC_EXCL | 0600);
  }
  if (id < 0) return -1;
  AnyMsg m;
  while (::msgrcv(id, &m, sizeof m.text, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
  }
  if (::msgctl(id, IPC_STAT, &st) == 0) {
    st.msg_qbytes = static_cast<msglen_t>(byte_limit);
    ::msgctl(id, IPC_SET, &st);  // above the namespace's msgmnb only with the right to
  }
  return id;
}
