// The connection threads of remote maintenance: TcpLine_Task asks a remote
// terminal for the maintenance password, or, on the serial line while the
// console is remote, a local user for the reclaim password; it ends with
// one event to the pump. Lines are read straight from the console line
// (lm_GetArguments), waiting on the line's descriptor for the next key, the
// pump's stop request (the slot's bell) or the prompt's time-out. A thread
// ends when the pump asks it to (it is never cancelled, so it never dies
// holding the serial line's lock).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/bsp.h"
#include "console/io/comm.h"
#include "console/io/con_clock.h"
#include "console/lmon.h"
#include "console/maint_pass.h"
#include "core/base/gw_board.h"
#include "platform/bell.h"
#include "platform/kpriv.h"

const char szTcpTrcNewPage[] = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\r";
const char szTcpTrcPromptPass[] = "\n\rTCP_PASS : ";
const char szTcpTrcAccept[] = "\n\r\a\a\aOK! You are accepted!\n\r";
const char szTcpTrcPermitErr[] = "\n\r\a\a\aSorry! You are not permitted. Bye...";
const char szSvcTrcState[] = "\n\r\a\a\a### The maintenance console was changed to remote tcp mode!\n\t";
const char szSvcTrcGreeting[] = "\n\r\a\a\aEnter password to interrupt the remote tcp maintenance...";
const char szSvcTrcPromptPass[] = "\n\rSVC_PASS : ";
const char szSvcTrcAccept[] = "\n\r\a\a\aOK! TCP maintenance has been halted!\n\r";
const char szSvcTrcTcpHalt[] = "\n\r\a\a\a!!! WARNNING !!!!\n\r       Supervisor console want to connect! Bye...";
const char szLineAllocErr[] = "\n\r\a\a\aSorry! Line allocation error. Bye...";
const char szSlotOverflowErr[] = "\n\r\a\a\aSorry! Port overflow error. Bye...";

namespace {

// 10 ms units: 60 s for the whole password step of a remote terminal, its
// tries together; keys do not extend it, so no client holds the single
// remote slot for longer by typing slowly.
constexpr uint32_t kPassTime = 6000;
constexpr int kPassTries = 5;
constexpr int kStopped = -6;          // the pump asked the thread to end

// The look of a line that gives nothing to wait on, or whose wake brought
// no key (a remote end that closed: the pump's check releases the slot).
constexpr unsigned kLookMs = 1;

thread_local const std::atomic<bool>* t_stop = nullptr;
thread_local Bell* t_stopBell = nullptr;

bool stopping() { return t_stop && t_stop->load(std::memory_order_relaxed); }

// Waits up to ms (< 0: without bound) for a key on the line (line >= 0)
// or the stop request; true when a descriptor or the bell ended it.
bool wait_line(int line, int64_t ms) {
  pollfd p[2];
  int n = 0;
  if (line >= 0) {
    int fd = COMM_Wait_Fd(line);
    if (fd == kCommReadyNow) return true;
    if (fd < 0) {
      bsp::sleep_ms(kLookMs);
      return false;
    }
    p[n++] = {fd, POLLIN, 0};
  }
  if (t_stopBell && t_stopBell->fd() >= 0) p[n++] = {t_stopBell->fd(), POLLIN, 0};
  return bell_wait(p, n, ms) > 0;
}

void put(int line, const char* text) { COMM_Put_String(line, text, static_cast<int>(std::strlen(text))); }

// Waits ms, or until the pump asks the thread to end.
void pause_ms(unsigned ms) {
  if (!t_stopBell || t_stopBell->fd() < 0) {
    for (unsigned t = 0; t < ms && !stopping(); t += 10) bsp::sleep_ms(10);
    return;
  }
  const uint64_t end = bsp::mono_ns() + uint64_t{ms} * 1000000u;
  for (uint64_t now = bsp::mono_ns(); now < end && !stopping(); now = bsp::mono_ns())
    wait_line(-1, static_cast<int64_t>((end - now + 999999) / 1000000u));
}

int finish_line(ParArgs* a, int pos) {
  a->line[pos] = '\0';
  return par_parse(a);
}

}  // namespace

int lm_GetArguments(int line, int mask, int lower, ParArgs* a, uint32_t since) {
  if (!a) return -1;
  a->count = 0;
  for (auto& w : a->words) w = nullptr;
  int pos = 0;
  bool woken = false;
  for (;;) {
    if (stopping()) return kStopped;
    uint8_t c;
    int r = COMM_Get_Char(line, &c);
    if (r == 1) {
      woken = false;
      if (c == '\r' || c == '\n') {
        finish_line(a, pos);
        COMM_Put_Char(line, '\n');
        COMM_Put_Char(line, '\r');
        return 0;
      }
      if (c == 0x08) {
        if (pos > 0) {
          a->line[--pos] = '\0';
          put(line, "\b \b");
        }
        continue;
      }
      COMM_Put_Char(line, mask && c != ' ' ? '*' : c);
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
      a->line[pos++] = static_cast<char>(c);
      if (pos >= kParLineMax) return finish_line(a, pos) > 0 ? 0 : -1;
      continue;
    }
    int64_t ms = -1;
    if (line != 0) {
      if (r < 0) return -4;
      if (lm_CheckTimeOut(since, kPassTime)) return -5;
      ms = lm_TimeOutLeftMs(since, kPassTime);
    }
    if (woken) {  // the last wake brought no key
      bsp::sleep_ms(kLookMs);
      woken = false;
      continue;
    }
    woken = wait_line(line, ms);
  }
}

void* TcpLine_Task(void* arg) {
  auto* slot = static_cast<TcpLine*>(arg);
  t_stop = &slot->stop;
  t_stopBell = &lm_SlotBell(slot);
  setthreadname("TcpLine_Task");
  const int line = slot->line;
  const bool reclaim = line == 0;
  ParArgs a;
  uint16_t code = 0;
  if (!reclaim) {
    put(line, szTcpTrcNewPage);
    char welcome[96];
    std::snprintf(welcome, sizeof welcome, "- Welcome to %s, remote maintenance\n\r", g_UTIL_NAME);
    put(line, welcome);
  } else {
    put(0, szSvcTrcState);
    uint8_t c;
    while (COMM_Get_Char(0, &c) == 1) {
    }
    put(0, szSvcTrcGreeting);
  }
  int fails = 0;
  const uint32_t since = lm_gettimeby10ms();
  while (code == 0 && !stopping()) {
    put(line, reclaim ? szSvcTrcPromptPass : szTcpTrcPromptPass);
    int r = lm_GetArguments(line, 1, 1, &a, since);
    if (r == kStopped) break;
    if (reclaim) {
      if (r != 0 || a.count == 0) continue;
      if (maint_pass_check(PASS_SVC, a.words[0])) {
        maint_pass_succeeded(PASS_SVC);
        put(0, szSvcTrcAccept);
        code = LM_EVT_LOCAL_ACCEPTED;
      } else {
        pause_ms(maint_pass_failed(PASS_SVC));
      }
      continue;
    }
    if (r == -4) {
      code = LM_EVT_RECV_ERROR;
    } else if (r == -5) {
      code = LM_EVT_PASS_TIMEOUT;
    } else if (r != 0) {
      continue;
    } else if (a.count > 0 && maint_pass_check(PASS_TCP, a.words[0])) {
      maint_pass_succeeded(PASS_TCP);
      put(line, szTcpTrcAccept);
      code = LM_EVT_TCP_ACCEPTED;
    } else {
      pause_ms(maint_pass_failed(PASS_TCP));
      if (++fails >= kPassTries) {
        put(line, szTcpTrcPermitErr);
        code = LM_EVT_PASS_REFUSED;
      }
    }
  }
  if (code != 0) lm_SendEvent(reclaim ? kLmReclaimSocket : static_cast<uint16_t>(slot->sock), code);
  delthreadname(0);
  t_stop = nullptr;
  t_stopBell = nullptr;
  return nullptr;
}
