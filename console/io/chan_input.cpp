// Input channels: one character per queue message, read from the channel's
// line by the pump and taken by whoever polls the channel first. The pump
// never waits: a key that a full blocking channel cannot take is held and
// sent before the line is read again (so no key is lost and the line's own
// buffer holds the rest); a full non-blocking channel drops the key.
// Each channel has a bell, rung for every key queued and every change of
// its line or flags, on which its reader waits instead of polling.
// A key belongs to the terminal it was typed on: moving a channel drops the
// keys of the old terminal still queued, and while the channel is locked by
// a login of the old terminal the new one's keys stay on their line.
#include <sys/msg.h>

#include "console/io/chan.h"
#include "board/bsp.h"
#include "console/io/comm.h"
#include "platform/bell.h"

InpDrv g_InpDrv[kInpChannels];

namespace {

std::mutex smInp;

bool bad(int ch) { return ch < 0 || ch >= kInpChannels; }

Bell& bell_of(int ch) {
  static Bell bells[kInpChannels];
  return bells[ch];
}

InpDrv* open_drv(int ch) {
  if (bad(ch)) return nullptr;
  InpDrv* p = &g_InpDrv[ch];
  return p->line.load(std::memory_order_acquire) == kInpClosed ? nullptr : p;
}

// Another open channel on the line that takes its characters.
bool enabled_other(int ch, int line) {
  for (int k = 0; k < kInpChannels; k++) {
    if (k == ch) continue;
    const InpDrv& o = g_InpDrv[k];
    if (o.line.load() != kInpClosed && o.line.load() == line && o.enabled.load()) return true;
  }
  return false;
}

struct InpMsg {
  long mtype;
  char c;
};

}  // namespace

int LI_InpInitialize(void*) {
  std::lock_guard<std::mutex> g(smInp);
  for (auto& p : g_InpDrv) {
    p.line = kInpClosed;
    p.backup = kInpClosed;
    p.enabled = p.read_enabled = p.blocking = p.locked = 0;
    p.qsize = 0;
    p.qid = -1;
    p.held = -1;
  }
  return 0;
}

int LI_OpenInput(int ch, int line, int size, int blocking) {
  if (bad(ch) || size <= 0) return -1;
  std::lock_guard<std::mutex> g(smInp);
  if (enabled_other(ch, line)) return -1;
  InpDrv& p = g_InpDrv[ch];
  if (p.line.load() != kInpClosed) return -1;
  p.qid = li_CreateQueue(size);
  p.mtype = seed_genMsgType();
  p.qsize = size;
  p.backup = kInpClosed;
  p.enabled = 1;
  p.read_enabled = 1;
  p.blocking = blocking ? 1 : 0;
  p.locked = 0;
  p.held = -1;
  p.line.store(line, std::memory_order_release);
  return 0;
}

int LI_CloseInput(int ch) {
  if (bad(ch)) return -1;
  std::lock_guard<std::mutex> g(smInp);
  InpDrv& p = g_InpDrv[ch];
  if (p.line.load() == kInpClosed) return -1;
  p.line.store(kInpClosed, std::memory_order_release);
  int q = p.qid.exchange(-1);
  if (q >= 0) ::msgctl(q, IPC_RMID, nullptr);
  bell_of(ch).ring();
  return 0;
}

int LI_GetIputLine(int ch) { return bad(ch) ? kInpClosed : g_InpDrv[ch].line.load(); }

int LI_ChangeIputLine(int ch, int line) {
  if (bad(ch)) return kInpClosed;
  std::lock_guard<std::mutex> g(smInp);
  if (enabled_other(ch, line)) return -1;
  InpDrv& p = g_InpDrv[ch];
  int old = p.line.load();
  if (old == kInpClosed) return kInpClosed;
  p.backup = old;
  p.line.store(line, std::memory_order_release);
  if (old != line) {
    // Keys of the old terminal are not typed on the new one.
    p.held = -1;
    InpMsg m;
    int q = p.qid.load();
    while (q >= 0 && ::msgrcv(q, &m, 1, p.mtype, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
    p.generation.fetch_add(1, std::memory_order_acq_rel);
  }
  bell_of(ch).ring();
  return old;
}

int LI_ChangeInputState(int ch, uint8_t read_enabled, uint8_t enabled, uint8_t blocking, int op) {
  if (bad(ch)) return -1;
  std::lock_guard<std::mutex> g(smInp);
  InpDrv& p = g_InpDrv[ch];
  if (p.line.load() == kInpClosed) return -1;
  if (op == 0) {
    p.read_enabled |= read_enabled;
    p.enabled |= enabled;
    p.blocking |= blocking;
  } else if (op == 1) {
    p.read_enabled &= read_enabled;
    p.enabled &= enabled;
    p.blocking &= blocking;
  }
  bell_of(ch).ring();
  return 0;
}

int LI_LockInputLine(int ch) {
  if (bad(ch)) return -1;
  std::lock_guard<std::mutex> g(smInp);
  InpDrv& p = g_InpDrv[ch];
  int line = p.line.load();
  if (line == kInpClosed) return -1;
  for (int k = 0; k < kInpChannels; k++) {
    const InpDrv& o = g_InpDrv[k];
    if (k != ch && o.line.load() == line && o.locked.load()) return -1;
  }
  p.lock_gen = p.generation.load();
  p.locked = 1;
  return 0;
}

int LI_UnlockInputLine(int ch) {
  if (bad(ch)) return -1;
  std::lock_guard<std::mutex> g(smInp);
  InpDrv& p = g_InpDrv[ch];
  if (p.line.load() == kInpClosed) return -1;
  p.locked = 0;
  return 0;
}

int LI_GetInputMode(int ch) {
  InpDrv* p = open_drv(ch);
  return p ? p->locked.load() : -1;
}

int LI_PutCharInput(int ch) {
  InpDrv* p = open_drv(ch);
  if (!p) return -2;
  // Locked by a login of an earlier terminal: the keys wait on their line.
  if (p->locked.load() && p->lock_gen.load() != p->generation.load()) return 0;
  int q = p->qid.load();
  InpMsg m{p->mtype, 0};
  if (p->held >= 0) {
    m.c = static_cast<char>(p->held);
    if (q < 0 || ::msgsnd(q, &m, 1, IPC_NOWAIT) != 0) return 0;  // still full: the line waits
    p->held = -1;
    bell_of(ch).ring();
    return 1;
  }
  uint8_t c;
  if (COMM_Get_Char(p->line.load(std::memory_order_acquire), &c) != 1) return 0;
  if (!p->enabled.load() || q < 0) return 0;
  m.c = static_cast<char>(c);
  if (::msgsnd(q, &m, 1, IPC_NOWAIT) == 0) {
    bell_of(ch).ring();
    return 1;
  }
  if (p->blocking.load()) p->held = c;
  return 0;
}

int LI_PutCharAll(int) {
  int queued = 0;
  for (int ch = 0; ch < kInpChannels; ch++)
    if (open_drv(ch) && LI_PutCharInput(ch) == 1) queued++;
  return queued;
}

int LI_GetCharInput(int ch, uint8_t* out) {
  if (bad(ch)) return -1;
  InpDrv* p = open_drv(ch);
  if (!p) return -2;
  if (!p->read_enabled.load()) return -1;
  int q = p->qid.load();
  InpMsg m;
  if (q < 0 || ::msgrcv(q, &m, 1, p->mtype, IPC_NOWAIT | MSG_NOERROR) != 1) return -1;
  *out = static_cast<uint8_t>(m.c);
  return 0;
}

void LI_ResetInput(int ch) {
  uint8_t c;
  for (int i = 0; i < 4096 && LI_GetCharInput(ch, &c) == 0; i++) {
  }
}

void LI_WaitInput(int ch, int64_t ms) {
  if (bad(ch)) return;
  Bell& b = bell_of(ch);
  if (b.fd() < 0) {  // no bell: the readers' old look every 5 ms
    bsp::sleep_ms(ms >= 0 && ms < 5 ? static_cast<uint32_t>(ms) : 5);
    return;
  }
  pollfd p{b.fd(), POLLIN, 0};
  if (bell_wait(&p, 1, ms) > 0) b.reset();
}

uint32_t LI_InputGeneration(int ch) { return bad(ch) ? 0 : g_InpDrv[ch].generation.load(std::memory_order_acquire); }

uint32_t LI_InputLockGeneration(int ch) {
  if (bad(ch)) return 0;
  std::lock_guard<std::mutex> g(smInp);
  const InpDrv& p = g_InpDrv[ch];
  return p.locked.load() ? p.lock_gen.load() : p.generation.load();
}
