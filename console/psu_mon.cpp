// The cabinet power-supply monitor (thread PsuMon_Task). Switched on by a
// control message (the peer's attributes or the console's psu keyword), it
// takes the UART from the console, optionally sets the monitor's cabinet
// number ("setcn NNN", repeated until a frame with that number answers),
// asks for the status and then takes the monitor's frames LF LF text LF LF
// CAN one character at a time: each new valid text is acknowledged and
// forwarded to the peer, a repeat is ignored, an invalid one reported. Off
// gives the UART back to the console.
#include "console/psu_mon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/bsp.h"
#include "console/io/comm.h"
#include "console/io/mt_print.h"
#include "console/lmon.h"
#include "console/psu_queue.h"
#include "console/uart_init.h"
#include "core/base/gw_send.h"
#include "platform/kpriv.h"
#include "platform/thread.h"

PsuRxFrame rxPsuMon;
PsuLastText dbPsuMon;
char txPsuCommand[16];

namespace {

constexpr int kSecondWordMax = 20;
constexpr int kNoResponsePolls = 1000;

enum Request { REQ_IDLE = 0, REQ_SET_CABINET = 1, REQ_WAIT_CABINET = 2, REQ_MONITOR = 3 };
enum Mode { MODE_IDLE = 0, MODE_MONITOR = 3 };

void pause_us(long us) { bsp::sleep_ns(static_cast<uint64_t>(us) * 1000u); }

// Back to state 0 (which empties the text).
int restart(PsuRxFrame* f) {
  mnt_ResetPsuMonMessage(f);
  return 0;
}

}  // namespace

void mnt_ControlUart(int on) { COMM_Uart_OnOff(0, on); }
int mnt_RecvPsuChar(uint8_t* out) { return COMM_Get_PsuChar(out); }
void mnt_SendPsuMonACK() { COMM_Put_PsuChar(PSU_ACK); }
void mnt_SendPsuMonSTATUS() { COMM_Put_PsuChar(PSU_STATUS); }

void mnt_SendPsuMonCOMMAND(const char* text, int pause) {
  COMM_Put_PsuChar(PSU_CMD);
  for (const char* p = text; *p; p++) {
    COMM_Put_PsuChar(static_cast<uint8_t>(*p));
    pause_us(pause);
  }
  COMM_Put_PsuChar(PSU_CR);
}

void mnt_ResetPsuMonMessage(PsuRxFrame* f) {
  f->state = 0;
  f->length = 0;
  f->text[0] = '\0';
}

void mnt_ResetPsuMonDb(PsuLastText* db) {
  db->length = 0;
  db->text[0] = '\0';
}

int mnt_RecvPsuMonMessage(PsuRxFrame* f) {
  uint8_t c;
  if (mnt_RecvPsuChar(&c) != 1) return f->state;
  if (c == PSU_CAN && f->state != 5) {
    mnt_SendPsuMonACK();
    return restart(f);
  }
  switch (f->state) {
    case 0:
    case 1:
    case 4:
      if (c == PSU_LF) return ++f->state;
      return restart(f);
    case 2:
      if (c == PSU_LF) {
        f->length = 0;
        f->text[0] = '\0';
        return f->state;
      }
      f->text[0] = static_cast<char>(c);
      f->text[1] = '\0';
      f->length = 1;
      return f->state = 3;
    case 3:
      if (c == PSU_LF) return f->state = 4;
      if (f->length >= kPsuTextMax) {
        mt_printf(" psu_mon> msg overflow!\n\r");
        return f->state;
      }
      f->text[f->length++] = static_cast<char>(c);
      f->text[f->length] = '\0';
      return f->state;
    case 5:
      if (c == PSU_CAN) {
        f->text[f->length] = '\0';
        return f->state = 6;
      }
      return restart(f);
    default:  // 6, or anything unknown
      return restart(f);
  }
}

int mnt_CheckPsuMcNum(const char* text, int len) {
  if (!text || len < 0 || static_cast<int>(strnlen(text, kPsuTextMax + 1)) != len) return -1;
  const char* word = nullptr;
  const char* word_end = nullptr;
  if (const char* b1 = std::strchr(text, ' ')) {
    const char* b2 = std::strchr(b1 + 1, ' ');
    if (!b2) return -2;
    if (b2 - b1 - 1 > kSecondWordMax) return -3;
    word = b1 + 1;
    word_end = b2;
  }
  const char* mc = std::strstr(text, "MC");
  // An "MC" inside the second word does not count.
  while (mc && word && mc >= word && mc < word_end) mc = std::strstr(mc + 1, "MC");
  if (!mc) return -4;
  long n = std::strtol(mc + 2, nullptr, 10);
  if (n < 0 || n > 999) return -5;
  return static_cast<int>(n);
}

int mnt_UpdatePsuMonDb(PsuLastText* db, const char* text, int len) {
  int mc = mnt_CheckPsuMcNum(text, len);
  if (mc < 0) return mc;
  if (len <= 7) return -6;
  if (db->length == len && std::memcmp(db->text, text, static_cast<size_t>(len)) == 0) return 0;
  std::memcpy(db->text, text, static_cast<size_t>(len));
  db->text[len] = '\0';
  db->length = len;
  return len;
}

void* PsuMon_Task(void*) {
  setthreadname("PsuMon_Task");
  mnt_ResetPsuMonMessage(&rxPsuMon);
  mnt_ResetPsuMonDb(&dbPsuMon);
  int request = REQ_IDLE, mode = MODE_IDLE;
  uint16_t cabinet = 0, responses = 0;
  for (;;) {
    uint8_t m[24];
    int n = mnt_RecvPsuCtrl(m);
    if (n > 0) {
      mt_printf(" psu_mon> ctrl-message: %02x\n\r", m[0]);
      if (m[0] == 0) {
        mnt_ControlUart(1);
        request = REQ_IDLE;
      } else if (m[0] == 1) {
        mnt_ControlUart(0);
        if (n == 1) {
          request = REQ_MONITOR;
        } else if (n >= 4 && m[1] == 0) {
          cabinet = static_cast<uint16_t>(m[2] << 8 | m[3]);
          std::snprintf(txPsuCommand, sizeof txPsuCommand, "setcn %03d", cabinet);
          request = REQ_SET_CABINET;
        }
      }
    }
    if (mode == MODE_IDLE) {
      if (request == REQ_IDLE) {
        // Idle until a control message comes: the 5 ms look at the queue
        // becomes a wait on it.
        mnt_WaitPsuCtrl();
        continue;
      }
      if (request == REQ_MONITOR) {
        mode = MODE_MONITOR;
        mnt_ResetPsuMonMessage(&rxPsuMon);
        mnt_ResetPsuMonDb(&dbPsuMon);
        mnt_SendPsuMonSTATUS();
        mt_printf(" psu_mon> start monitoring...\n\r");
      } else if (request == REQ_SET_CABINET) {
        mt_printf(" psu_mon> command: %s\n\r", txPsuCommand);
        mnt_SendPsuMonCOMMAND(txPsuCommand, 1);
        mnt_SendPsuMonSTATUS();
        request = REQ_WAIT_CABINET;
        responses = 0;
      } else if (request == REQ_WAIT_CABINET) {
        if (mnt_RecvPsuMonMessage(&rxPsuMon) == 6) {
          mnt_SendPsuMonACK();
          if (mnt_CheckPsuMcNum(rxPsuMon.text, rxPsuMon.length) == cabinet) {
            mt_printf(" psu_mon> set of mc(%d) is ok!, start monitoring...\n\r", cabinet);
            request = REQ_MONITOR;
          } else {
            mt_printf(" psu_mon> set of mc(%d) is fail!, set again...\n\r", cabinet);
            request = REQ_SET_CABINET;
          }
          mnt_ResetPsuMonMessage(&rxPsuMon);
          continue;
        }
        if (++responses >= kNoResponsePolls) {
          mt_printf(" psu_mon> set of mc(%d), no response!, set again...\n\r", cabinet);
          request = REQ_SET_CABINET;
        }
        bsp::sleep_ms(1);
        continue;
      }
    } else if (request == REQ_IDLE) {
      mode = MODE_IDLE;
      mnt_ResetPsuMonMessage(&rxPsuMon);
      mnt_ResetPsuMonDb(&dbPsuMon);
      mt_printf(" psu_mon> stop monitoring...\n\r");
      continue;
    }
    // The monitoring step.
    if (mnt_RecvPsuMonMessage(&rxPsuMon) == 6) {
      int r = mnt_UpdatePsuMonDb(&dbPsuMon, rxPsuMon.text, rxPsuMon.length);
      if (r < 0) {
        mt_printf(" psu_mon> decoding-error:%d\n\r", r);
      } else if (r > 0) {
        mt_printf(" psu_mon> rcv_msg:%s[eol]\n\r", dbPsuMon.text);
        mnt_SendPsuMonACK();
        Send_CabinetCheck_Msg(dbPsuMon.length, dbPsuMon.text);
      }
      mnt_ResetPsuMonMessage(&rxPsuMon);
    }
    bsp::sleep_ms(1);
  }
  return nullptr;
}

void mnt_StartPsuMonitor() { thread_start(&taskPsuMon, PsuMon_Task, nullptr, {.name = "PsuMon_Task", .stack = 8192}); }
