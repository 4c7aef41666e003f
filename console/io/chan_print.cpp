// Print channels: ten queues each drained by the pump to its current line.
// A string put never waits: a text that does not fit the free room is cut
// to it and ends "~\n\r", or dropped whole with 2 bytes of room or less.
// Every put that queued something and every drain switched on rings the
// pump's bell, so the pump waits for output instead of looking for it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/msg.h>

#include "board/bsp.h"
#include "console/io/chan.h"
#include "console/io/comm.h"
#include "platform/bell.h"

PrnDrv g_PrnDrv[kPrnChannels];

Bell& LI_PumpBell() {
  static Bell b;
  return b;
}

namespace {

std::mutex smPrn;  // opening, closing, redirection and flag changes
int g_trcHookQueue = -1;
long g_trcHookType = 0;
struct {
  int32_t first = 0;
  int32_t second = -1;
} gUdpTrc;

bool bad(int ch) { return ch < 0 || ch >= kPrnChannels; }

// A print channel is open once its line is stored (release, after its queue).
PrnDrv* open_drv(int ch) {
  if (bad(ch)) return nullptr;
  PrnDrv* p = &g_PrnDrv[ch];
  return p->line.load(std::memory_order_acquire) == kPrnClosed ? nullptr : p;
}

struct PrnMsg {
  long mtype;
  char text[kPrnMsgMax];
};

}  // namespace

long LI_PrnInitialize(void*) {
  std::lock_guard<std::mutex> g(smPrn);
  for (auto& p : g_PrnDrv) {
    p.line = kPrnClosed;
    p.backup = kPrnClosed;
    p.enabled = p.drain = p.blocking = 0;
    p.qsize = 0;
    p.qid = -1;
  }
  g_trcHookQueue = li_CreateQueue(160);
  g_trcHookType = seed_genMsgType();
  gUdpTrc.first = 0;
  gUdpTrc.second = -1;
  return g_trcHookType;
}

int LI_OpenPrint(int ch, int line, int size, int blocking) {
  if (bad(ch) || size <= 0) return -1;
  std::lock_guard<std::mutex> g(smPrn);
  PrnDrv& p = g_PrnDrv[ch];
  if (p.line.load() != kPrnClosed) return -1;
  std::lock_guard<std::recursive_mutex> lk(p.lock);
  p.qid = li_CreateQueue(size);
  p.mtype = seed_genMsgType();
  p.qsize = size;
  p.backup = kPrnClosed;
  p.enabled = 1;
  p.drain = 1;
  p.blocking = blocking ? 1 : 0;
  p.line.store(line, std::memory_order_release);
  return 0;
}

int LI_ClosePrint(int ch) {
  if (bad(ch)) return -1;
  std::lock_guard<std::mutex> g(smPrn);
  PrnDrv& p = g_PrnDrv[ch];
  std::lock_guard<std::recursive_mutex> lk(p.lock);
  if (p.line.load() == kPrnClosed) return -1;
  p.line.store(kPrnClosed, std::memory_order_release);
  int q = p.qid.exchange(-1);
  if (q >= 0) ::msgctl(q, IPC_RMID, nullptr);
  return 0;
}

int LI_GetPrintLine(int ch) { return bad(ch) ? -1 : g_PrnDrv[ch].line.load(); }

int LI_ChangePrintLine(int ch, int line) {
  if (bad(ch)) return -1;
  std::lock_guard<std::mutex> g(smPrn);
  PrnDrv& p = g_PrnDrv[ch];
  int old = p.line.load();
  if (old == kPrnClosed) return -1;
  p.backup = old;
  p.line.store(line, std::memory_order_release);
  return old;
}

void LI_ChangeAllPrintLine(int line) {
  std::lock_guard<std::mutex> g(smPrn);
  for (auto& p : g_PrnDrv) {
    int old = p.line.load();
    if (old == kPrnClosed) continue;
    p.backup = old;
    p.line.store(line, std::memory_order_release);
  }
}

void LI_RecoverBackupPrintLine() {
  std::lock_guard<std::mutex> g(smPrn);
  for (auto& p : g_PrnDrv) {
    int b = p.backup.load();
    if (b == kPrnClosed) continue;
    p.line.store(b, std::memory_order_release);
    p.backup = kPrnClosed;
  }
}

int LI_ChangePrintState(int ch, uint8_t drain, uint8_t enabled, uint8_t blocking, int op) {
  if (bad(ch)) return -1;
  std::lock_guard<std::mutex> g(smPrn);
  PrnDrv& p = g_PrnDrv[ch];
  if (p.line.load() == kPrnClosed) return -1;
  if (op == 0) {
    p.drain |= drain;
    p.enabled |= enabled;
    p.blocking |= blocking;
  } else if (op == 1) {
    p.drain &= drain;
    p.enabled &= enabled;
    p.blocking &= blocking;
  }
  LI_PumpBell().ring();
  return 0;
}

static void set_drain(int line, int spare, uint8_t v) {
  std::lock_guard<std::mutex> g(smPrn);
  for (int ch = 0; ch < kPrnChannels; ch++) {
    PrnDrv& p = g_PrnDrv[ch];
    if (ch == spare || p.line.load() == kPrnClosed || p.line.load() != line) continue;
    p.drain = v;
  }
  if (v) LI_PumpBell().ring();
}

void LI_DisablePrintLine(int line, int spare) { set_drain(line, spare, 0); }
void LI_EnablePrintLine(int line, int spare) { set_drain(line, spare, 1); }

int LI_PutStringPrn(int ch, const void* text, int len) {
  PrnDrv* p = open_drv(ch);
  if (!p || !text || len <= 0) return 0;
  PrnMsg m;
  int n = std::min(len, kPrnMsgMax);
  std::memcpy(m.text, text, static_cast<size_t>(n));
  bool cut = n < len;
  std::lock_guard<std::recursive_mutex> lk(p->lock);
  int q = p->qid.load();
  if (!p->enabled.load() || q < 0) return 0;
  msqid_ds st{};
  if (::msgctl(q, IPC_STAT, &st) != 0) return 0;
  long room = static_cast<long>(st.msg_qbytes) - static_cast<long>(st.__msg_cbytes);
  if (room < n) {
    if (room <= 2) return 0;
    n = static_cast<int>(room);
    cut = true;
  }
  if (cut) {
    m.text[n - 3] = '~';
    m.text[n - 2] = '\n';
    m.text[n - 1] = '\r';
  }
  m.mtype = p->mtype;
  if (::msgsnd(q, &m, static_cast<size_t>(n), IPC_NOWAIT) != 0) return 0;
  LI_PumpBell().ring();
  return n;
}

int LI_PutCharPrn(int ch, uint8_t c) {
  PrnDrv* p = open_drv(ch);
  if (!p) return -1;
  if (!p->enabled.load()) return 0;
  struct {
    long mtype;
    char c;
  } m{p->mtype, static_cast<char>(c)};
  // Each try under the channel's lock, so the character never takes the
  // room a string put has measured; a blocking channel waits for room
  // between tries, holding no lock (a string put never waits).
  for (;;) {
    bool full;
    {
      std::lock_guard<std::recursive_mutex> lk(p->lock);
      int q = p->qid.load();
      if (q < 0) break;
      if (::msgsnd(q, &m, 1, IPC_NOWAIT) == 0) {
        LI_PumpBell().ring();
        return 1;
      }
      full = errno == EAGAIN;
    }
    if (!full || !p->blocking.load()) break;
    bsp::sleep_ms(1);
  }
  std::fputs("------- error\n\r", stdout);
  return 0;
}

int LI_GetStringPrn(int ch, void* dst) {
  PrnDrv* p = open_drv(ch);
  if (!p) return -1;
  if (!p->drain.load()) return 0;
  int q = p->qid.load();
  if (q < 0) return 0;
  PrnMsg m;
  ssize_t n = ::msgrcv(q, &m, sizeof m.text, p->mtype, IPC_NOWAIT | MSG_NOERROR);
  if (n <= 0) return 0;
  std::memcpy(dst, m.text, static_cast<size_t>(n));
  return static_cast<int>(n);
}

int LI_PrintAll(int trace) {
  LI_PrintUdpTraceEvt(trace);
  static char buf[kPrnMsgMax];  // the pump's own buffer
  int moved = 0;
  for (int ch = 0; ch < kPrnChannels; ch++) {
    if (!open_drv(ch)) continue;
    for (int i = 0; i < 7; i++) {
      int n = LI_GetStringPrn(ch, buf);
      if (n <= 0) break;
      LI_PrintUdpTraceData(buf, n);
      COMM_Put_String(g_PrnDrv[ch].line.load(std::memory_order_acquire), buf, n);
      moved = 1;
    }
  }
  return moved;
}

int LI_PrintGetUdpTrace() { return gUdpTrc.first; }
void LI_PrintUdpTraceEvt(int) {}
void LI_PrintUdpTraceData(const void*, int) {}
int LI_PrintInitUdpTrace() { return 0; }
int LI_PrintSetupUdpTrace() { return 0; }
