// The line monitor LMON_Task: the console's pump and its TCP maintenance
// service in one thread. Each cycle it follows a changed maintenance port,
// accepts a remote terminal, checks the remote connections, handles the
// connection threads' events, moves print messages to their lines and input
// keys into their channels. A cycle that moved something is followed by the
// next after 1 ms, so output and typed keys flow at the 1 ms pace; after a
// cycle with nothing to do the pump waits for work: a connection, a socket
// that hangs up, a key on a line an input channel reads, or its bell (a
// print put, a connection event, a drain or the serial console switched
// back on, a changed port), at most until the retry of a failed listener
// and never beyond 1 s. Nothing in the cycle waits.
#include "console/lmon.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/bsp.h"
#include "console/io/chan.h"
#include "console/io/comm.h"
#include "console/io/con_clock.h"
#include "console/io/maint_state.h"
#include "platform/bell.h"
#include "platform/kpriv.h"
#include "platform/sockwrap.h"
#include "platform/thread.h"
#include "web/http_ports.h"

TcpLine g_TcpLine[kTcpLineSlots];
int g_lmEventQueue = -1;
long g_lmEventType = 0;
int g_lmLinkQueue = -1;
long g_lmLinkType = 0;

namespace {

std::atomic<int> g_lmInitialized{0};
std::atomic<int> g_lmPid{0};
unsigned g_lmLoopCounter = 0;

// A failed listen on a new port is retried this often (ms); the old
// listener serves meanwhile.
constexpr uint32_t kListenRetry = 500;  // 10 ms units

// The pace of a cycle that moved something, the look of a pump whose wake
// found nothing it could take (a line it cannot clear), and the bound of a
// wait for work (a writer the bells do not reach).
constexpr unsigned kBusyNapMs = 1;
constexpr unsigned kIdleNapMs = 5;
constexpr int64_t kIdleWaitMs = 1000;

struct EventMsg {
  long mtype;
  uint32_t word;
};

// The line of a slot was closed by the pump (events 1 and 2): its socket
// number may already belong to someone else, so it is never probed again.
bool g_lineClosed[kTcpLineSlots];

int slot_index(const TcpLine* s) { return static_cast<int>(s - g_TcpLine); }

void send_text(int sock, const char* text) {
  vm_DataSend(sock, text, static_cast<int>(std::strlen(text)), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

int LMON_Initialize(void*, int) {
  g_lmEventQueue = li_CreateQueue(24);
  g_lmEventType = seed_genMsgType();
  g_lmLinkQueue = li_CreateQueue(24);
  g_lmLinkType = seed_genMsgType();
  for (auto& s : g_TcpLine) {
    s.state = -1;
    s.stop = false;
  }
  thread_start(nullptr, LMON_Task, nullptr, {.name = "LMON_Task", .stack = 32768});
  return 0;
}

int lmon_setupFd(int port) {
  int s = vm_DataSocket();
  if (s < 0) return -1;
  vm_DataFcntl(s, F_SETFD, FD_CLOEXEC);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  vm_DataAddr a{AF_INET, static_cast<uint16_t>(port), INADDR_ANY};
  if (vm_DataBind(s, &a) < 0 || vm_DataListen(s, 5) < 0) {
    int e = errno;
    vm_DataCloseSocket(s);
    errno = e;
    return -1;
  }
  vm_DataFcntl(s, F_SETFL, vm_DataFcntl(s, F_GETFL, 0) | O_NONBLOCK);
  return s;
}

int lm_GetClient(int listener, int* clients) {
  if (listener < 0) return -1;
  int s = vm_DataAccept(listener, nullptr, nullptr);
  if (s < 0) return -1;
  vm_DataFcntl(s, F_SETFD, FD_CLOEXEC);
  if (*clients > 0) {
    vm_DataCloseSocket(s);
    return -1;
  }
  vm_DataFcntl(s, F_SETFL, vm_DataFcntl(s, F_GETFL, 0) | O_NONBLOCK);
  (*clients)++;
  return s;
}

int lm_MakeNewLine(int sock) {
  int line = COMM_Get_Line_Free();
  if (line < 0) return COMM_ERR_NOLINE;
  int32_t ctx = sock;
  LineFunc* f = COMM_Open_Line_IF(line, ETHER_Recv_Char, ETHER_Send_Char, ETHER_Recv_Packet, ETHER_Send_Packet,
                                  ETHER_Check_Rx_Bytes, ETHER_Close, &ctx, sizeof ctx);
  if (!f) return COMM_ERR_NOLINE;
  f->wait_fd = ETHER_Wait_Fd;
  return line;
}

void lm_CloseLine(int line) { COMM_Close_Line_IF(line); }

TcpLine* lm_AllocTcpLine() {
  for (auto& s : g_TcpLine) {
    if (s.state.load() != -1) continue;
    s.state = 0;
    s.sw_prn = -1;
    s.sw_inp = -1;
    s.stop = false;
    g_lineClosed[slot_index(&s)] = false;
    return &s;
  }
  return nullptr;
}

void lm_FreeTcpLine(TcpLine* slot) {
  if (slot) slot->state = -1;
}

TcpLine* lm_SearchTcpLineByFd(int sock) {
  for (auto& s : g_TcpLine)
    if (s.state.load() != -1 && s.sock == sock) return &s;
  return nullptr;
}

TcpLine* lm_SearchTcpLineByLineId(int line) {
  for (auto& s : g_TcpLine)
    if (s.state.load() != -1 && s.line == line) return &s;
  return nullptr;
}

int lm_CreateThread(TcpLine* slot) {
  if (!slot) return -1;
  slot->stop = false;
  lm_SlotBell(slot).reset();
  if (thread_start(&slot->thread, TcpLine_Task, slot, {.name = "TcpLine_Task", .stack = 16384, .joinable = true}) != 0)
    return -1;
  slot->state = 1;
  return 1;
}

void lm_DeleteThread(TcpLine* slot) {
  if (!slot || slot->state.load() != 1) return;
  // The thread is asked to end and joined: cancelling it could leave the
  // serial line's lock held.
  delthreadname(static_cast<uint32_t>(slot->thread));
  slot->stop = true;
  lm_SlotBell(slot).ring();
  int rc = pthread_join(slot->thread, nullptr);
  if (rc != 0) std::printf("Thread pthread_join failed, err=%d, thread=%08x\n\r", rc, static_cast<unsigned>(slot->thread));
  slot->state = 0;
}

void lm_RecoverToSvc(TcpLine* slot) {
  if (!slot) return;
  lm_DeleteThread(slot);
  if (!g_lineClosed[slot_index(slot)]) lm_CloseLine(slot->line);
  g_lineClosed[slot_index(slot)] = true;
  LI_RecoverBackupPrintLine();
  if (slot->sw_inp >= 0) {
    LI_ChangeIputLine(slot->sw_inp, 0);
    if (slot->sw_inp == 0) LI_ChangeInputState(0, 1, 1, 0, 0);
  }
  lm_FreeTcpLine(slot);
}

namespace {

void stop_reclaim(TcpLine** reclaim) {
  if (!*reclaim) return;
  lm_DeleteThread(*reclaim);
  lm_FreeTcpLine(*reclaim);
  *reclaim = nullptr;
}

void handle_event(uint32_t word, int* clients, TcpLine** reclaim, bool* stop) {
  uint16_t sock = static_cast<uint16_t>(word >> 16);
  uint16_t code = static_cast<uint16_t>(word & 0xFFFF);
  TcpLine* slot = sock == kLmReclaimSocket ? nullptr : lm_SearchTcpLineByFd(sock);
  if (!slot && sock != kLmReclaimSocket) {
    *stop = true;
    return;
  }
  switch (code) {
    case LM_EVT_PASS_REFUSED:
    case LM_EVT_PASS_TIMEOUT:
      if (!slot) return;
      if (!g_lineClosed[slot_index(slot)]) lm_CloseLine(slot->line);
      g_lineClosed[slot_index(slot)] = true;
      if (slot->sw_prn >= 0) LI_ChangePrintLine(slot->sw_prn, 0);
      if (slot->sw_inp >= 0) LI_ChangeIputLine(slot->sw_inp, 0);
      return;
    case LM_EVT_TCP_ACCEPTED: {
      if (!slot) return;
      LI_EnablePrintLine(LI_GetPrintLine(0), 0);
      slot->sw_prn = 0;
      LI_ChangeAllPrintLine(slot->line);
      slot->sw_inp = 0;
      // Moving input channel 0 ends any login on the serial console.
      LI_ChangeIputLine(0, slot->line);
      stop_reclaim(reclaim);
      TcpLine* r = lm_AllocTcpLine();
      if (!r) return;
      r->sock = -1;
      r->line = 0;
      *reclaim = r;
      if (lm_CreateThread(r) < 0) stop_reclaim(reclaim);
      return;
    }
    case LM_EVT_LOCAL_ACCEPTED: {
      TcpLine* remote = lm_SearchTcpLineByLineId(LI_GetPrintLine(0));
      if (remote && remote->sock >= 0 && !g_lineClosed[slot_index(remote)])
        COMM_Put_String(remote->line, szSvcTrcTcpHalt, static_cast<int>(std::strlen(szSvcTrcTcpHalt)));
      stop_reclaim(reclaim);
      if (remote && remote->sock >= 0) {
        lm_RecoverToSvc(remote);
        if (*clients > 0) (*clients)--;
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

Bell& lm_SlotBell(const TcpLine* slot) {
  static Bell bells[kTcpLineSlots];
  return bells[slot - g_TcpLine];
}

namespace {

// Waits for the next cycle's work (see the head of the file); returns
// whether a descriptor or the bell ended the wait.
bool wait_work(int listener, const TcpLine* reclaim, int64_t bound_ms) {
  constexpr int kMax = 1 + 1 + kTcpLineSlots + kInpChannels;
  pollfd p[kMax];
  int n = 0;
  p[n++] = {LI_PumpBell().fd(), POLLIN, 0};
  if (listener >= 0) p[n++] = {listener, POLLIN, 0};
  for (const auto& s : g_TcpLine)
    if (s.state.load() != -1 && s.sock >= 0 && &s != reclaim && !g_lineClosed[slot_index(&s)])
      p[n++] = {s.sock, POLLRDHUP, 0};  // hang-ups only: its keys may belong to its thread
  for (int ch = 0; ch < kInpChannels; ch++) {
    if (g_InpDrv[ch].line.load() == kInpClosed) continue;
    if (g_InpDrv[ch].held >= 0) bound_ms = std::min<int64_t>(bound_ms, kIdleNapMs);  // room is not rung
    int fd = COMM_Wait_Fd(g_InpDrv[ch].line.load());
    if (fd == kCommReadyNow) return true;
    if (fd >= 0)
      p[n++] = {fd, POLLIN, 0};
    else if (fd == kCommNoFd)
      bound_ms = std::min<int64_t>(bound_ms, kIdleNapMs);  // input without a descriptor: looked at
  }
  if (p[0].fd < 0) bound_ms = std::min<int64_t>(bound_ms, kIdleNapMs);
  int r = bell_wait(p, n, bound_ms);
  return r > 0;
}

}  // namespace

int lm_CheckLineState(int* clients, TcpLine** reclaim) {
  int recovered = 0;
  for (auto& s : g_TcpLine) {
    if (s.state.load() == -1 || s.sock < 0 || &s == *reclaim) continue;
    bool gone = g_lineClosed[slot_index(&s)] || !vm_DataIsConnected(s.sock) || COMM_Recv_Bytes(s.line) < 0;
    if (!gone) continue;
    stop_reclaim(reclaim);
    lm_RecoverToSvc(&s);
    if (*clients > 0) (*clients)--;
    recovered++;
  }
  EventMsg m;
  bool stop = false;
  int handled = 0;
  while (!stop && g_lmEventQueue >= 0 &&
         ::msgrcv(g_lmEventQueue, &m, sizeof m.word, g_lmEventType, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    handle_event(m.word, clients, reclaim, &stop);
    handled++;
  }
  return handled + recovered;
}

int lm_SendEvent(uint16_t sock, uint16_t code) {
  if (g_lmEventQueue < 0) return -1;
  EventMsg m{g_lmEventType, static_cast<uint32_t>(sock) << 16 | code};
  // The queue has room for 6 events and at most 5 threads send one each;
  // the wait is bounded all the same.
  for (int i = 0; i < 1000; i++) {
    if (::msgsnd(g_lmEventQueue, &m, sizeof m.word, IPC_NOWAIT) == 0) {
      LI_PumpBell().ring();
      return 0;
    }
    if (errno != EAGAIN && errno != EINTR) return -1;
    bsp::sleep_ms(1);
  }
  return -1;
}

void* LMON_Task(void*) {
  setthreadname("LMON_Task");
  int port = RdPsysTcpMaintPort();
  std::printf("TCP maintenance port : %d\r\n", port);
  std::fflush(stdout);
  int listener = lmon_setupFd(port);
  if (listener < 0) std::printf("TCP listen, open(port=%d) error=%d\n", port, errno);
  int failed_port = listener < 0 ? port : -1;
  uint32_t failed_at = lm_gettimeby10ms();
  int clients = 0;
  TcpLine* reclaim = nullptr;
  g_lmInitialized = 1;
  bool woken = false;
  for (;;) {
    g_lmLoopCounter = 0;
    LI_PumpBell().reset();
    maint_port_bell().reset();
    // 1. A changed port: the old listener serves until the new one listens.
    int want = RdPsysTcpMaintPort();
    if ((want != port || listener < 0) && (want != failed_port || lm_CheckTimeOut(failed_at, kListenRetry))) {
      if (want != port && want != failed_port) std::printf("TCP listen port is changed(%d -> %d)\n", port, want);
      int s = lmon_setupFd(want);
      if (s >= 0) {
        if (listener >= 0) vm_DataCloseSocket(listener);
        listener = s;
        port = want;
        failed_port = -1;
      } else {
        if (want != failed_port) std::printf("TCP listen, reopen(port=%d) error=%d\n", want, errno);
        failed_port = want;
        failed_at = lm_gettimeby10ms();
      }
      std::fflush(stdout);
    }
    // 2. A new remote terminal.
    int s = lm_GetClient(listener, &clients);
    bool worked = s >= 0;
    if (s >= 0) {
      TcpLine* slot = lm_AllocTcpLine();
      if (!slot) {
        send_text(s, szSlotOverflowErr);
        vm_DataCloseSocket(s);
        clients--;
      } else {
        int line = lm_MakeNewLine(s);
        if (line < 0) {
          send_text(s, szLineAllocErr);
          vm_DataCloseSocket(s);
          lm_FreeTcpLine(slot);
          clients--;
        } else {
          slot->sock = s;
          slot->line = line;
          if (lm_CreateThread(slot) < 0) {
            lm_CloseLine(line);
            lm_FreeTcpLine(slot);
            clients--;
          }
        }
      }
    }
    // 3.-6.
    worked |= lm_CheckLineState(&clients, &reclaim) > 0;
    worked |= LI_PrintAll(0) > 0;
    worked |= LI_PutCharAll(0) > 0;
    if (worked) {
      bsp::sleep_ms(kBusyNapMs);
      woken = false;
      continue;
    }
    // A wake that brought nothing to take: a line the pump cannot clear
    // (a hang-up the check does not confirm, keys of a disabled channel)
    // is looked at at the old pace instead of waking the pump at once.
    if (woken) {
      bsp::sleep_ms(kIdleNapMs);
      woken = false;
      continue;
    }
    int64_t bound = kIdleWaitMs;
    if (failed_port >= 0) {
      int64_t left = static_cast<int64_t>(failed_at + kListenRetry - lm_gettimeby10ms()) * 10;
      bound = std::clamp<int64_t>(left + 10, 0, kIdleWaitMs);
    }
    woken = wait_work(listener, reclaim, bound);
  }
  return nullptr;
}

int lm_Initialized() { return g_lmInitialized.load(); }
int lm_Pid() {
  g_lmPid = static_cast<int>(::getpid());
  return g_lmPid.load();
}
void lm_UpdateLoopCounter() { g_lmLoopCounter++; }
void LMON_CheckEthLink() {}
void lm_DisplayRtcMinute() {}
int lm_SendEventPhyLinkCheck() {
  if (g_lmLinkQueue < 0) return -1;
  struct {
    long mtype;
    char b;
  } m{g_lmLinkType, 1};
  return ::msgsnd(g_lmLinkQueue, &m, 1, IPC_NOWAIT);
}

void lm_procTelnetCommans(int line, int patience_ms) {
  bsp::sleep_ms(30);
  uint8_t opt[3];
  int have = 0, idle = 0;
  while (idle < patience_ms) {
    uint8_t c;
    if (COMM_Get_Char(line, &c) != 1) {
      bsp::sleep_ms(1);
      idle++;
      continue;
    }
    if (have == 0 && c != 0xFF) continue;
    opt[have++] = c;
    if (have == 2 && opt[1] != 0xFB) have = 0;
    if (have == 3) {
      const uint8_t dont[3] = {0xFF, 0xFE, opt[2]};
      COMM_Put_String(line, dont, 3);
      have = 0;
      idle = 0;
    }
  }
}
