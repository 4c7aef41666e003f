// Console lines: the serial device records (line 0 /dev/ttyS0, line 1 never
// opened), the virtual-line table and the per-line operations that the
// channels and the remote-maintenance code use without knowing the line.
#include "console/io/comm.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "board/abi/uart.h"
#include "board/bsp.h"
#include "console/io/chan.h"
#include "console/io/con_clock.h"
#include "platform/bell.h"

// Runs character and block input and output for numbered console lines. Each call first tries the
// line as a serial device and otherwise looks up a callback record in the virtual-line table, so
// callers need no knowledge of the transport. Serial input passes through a one-byte peek slot:
// tty_kbhit fills it and tty_readch empties it, both under the device lock. COMM_Initialize must
// run before the serial line is used, and it also empties the virtual table. Virtual lines join by
// COMM_Open_Line_IF and leave by COMM_Close_Line_IF, which frees the record.
SdcDevice devSDC_0;
SdcDevice devSDC_1;
std::atomic<LineFunc*> g_pLineFunc[kCommVirtualLines];

namespace {

std::mutex smComm;  // guards the free-line lookup

// A CR LF or CR NUL (the Enter of a telnet client) is one Enter: the LF or
// NUL right behind a CR is taken off the line. Per line: the last character
// read was a CR.
std::atomic<bool> g_afterCr[kCommFirstVirtual + kCommVirtualLines];

SdcDevice* serial_of(int line) {
  if (line == 0) return &devSDC_0;
  if (line == 1) return &devSDC_1;
  return nullptr;
}

LineFunc* virtual_of(int line) {
  if (line < kCommFirstVirtual || line >= kCommFirstVirtual + kCommVirtualLines) return nullptr;
  // The acquire pairs with the release in COMM_Open_Line_IF, so a reader that sees the pointer
  // also sees a filled record.
  return g_pLineFunc[line - kCommFirstVirtual].load(std::memory_order_acquire);
}

bool console_off(const SdcDevice* d) { return d->flags.load(std::memory_order_relaxed) & SDC_CONSOLE_OFF; }

int apply(SdcDevice* d) { return bsp::dev_ioctl(d->fd, uart_abi::UART_TCSETS, &d->active); }

// Writes every byte; a full output buffer is waited for, but a device that
// takes nothing for 100 ms (nobody drains the line) loses the rest.
int write_all(SdcDevice* d, const uint8_t* p, int len) {
  int left = len, idle = 0;
  while (left > 0 && d->fd >= 0) {
    ssize_t w = bsp::dev_write(d->fd, p, static_cast<size_t>(left));
    if (w > 0) {
      p += w;
      left -= static_cast<int>(w);
      // Progress restarts the patience count, so a slow line that keeps taking bytes is never cut
      // off, however long the block.
      idle = 0;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) break;
    if (++idle > 100) break;
    bsp::sleep_ms(1);
  }
  return len;
}

}  // namespace

void* comm_malloc(size_t size) { return std::malloc(size); }
void comm_free(void* p) { std::free(p); }

int COMM_Initialize(void*, int, int) {
  SdcDevice* d = &devSDC_0;
  // A console that cannot open its device stays silent; it never falls back
  // on the process's standard input.
  d->fd = bsp::dev_open(uart_abi::kConsoleDevice, O_RDWR | O_NOCTTY | O_NONBLOCK);
  std::memset(&d->active, 0, sizeof d->active);
  d->flags = 0;
  if (d->fd >= 0) {
    bsp::dev_ioctl(d->fd, uart_abi::UART_TCGETS, &d->saved);
    // ICRNL turns a typed CR into LF, so Enter on the serial line reads as '\n'.
    d->active.c_iflag = ICRNL | IXOFF;
    // ONLCR sends each '\n' as CR LF: "ab\n" leaves as the four bytes "ab\r\n".
    d->active.c_oflag = OPOST | ONLCR;
    d->active.c_cflag = B115200 | CS8 | CREAD | CLOCAL | CRTSCTS;
    d->active.c_lflag = 0;
    d->active.c_cc[VMIN] = 1;
    d->active.c_cc[VTIME] = 0;
    // Throws away input that arrived but was not yet read, before the new settings apply.
    bsp::dev_ioctl_val(d->fd, uart_abi::UART_TCFLSH, TCIFLUSH);
    apply(d);
  }
  for (auto& e : g_pLineFunc) e.store(nullptr);
  for (auto& cr : g_afterCr) cr = false;
  return 0;
}

void COMM_Uart_OnOff(int device, int on) {
  SdcDevice* d = serial_of(device);
  if (!d) return;
  if (on) {
    // Only the one bit changes, because a peeked byte may be marked in the same word. The flag is
    // cleared before the bell rings, so the woken pump finds the console on.
    d->flags.fetch_and(static_cast<uint8_t>(~SDC_CONSOLE_OFF));
    LI_PumpBell().ring();  // the pump reads the line again
  } else {
    d->flags.fetch_or(SDC_CONSOLE_OFF);
  }
}

int COMM_Get_PsuChar(uint8_t* out) {
  if (!tty_kbhit(&devSDC_0)) return -1;
  int c = tty_readch(&devSDC_0);
  if (c < 0) return -1;
  *out = static_cast<uint8_t>(c);
  return 1;
}

int COMM_Put_PsuChar(uint8_t c) {
  tty_writech(&devSDC_0, c);
  return 0;
}

static int get_char(int line, uint8_t* out) {
  if (SdcDevice* d = serial_of(line)) {
    // Testing for input first keeps tty_readch from waiting; -1 means no character now.
    if (console_off(d) || !tty_kbhit(d)) return -1;
    int c = tty_readch(d);
    if (c < 0) return -1;
    *out = static_cast<uint8_t>(c);
    return 1;
  }
  LineFunc* f = virtual_of(line);
  if (!f || !f->recv_char) return 0;
  return f->recv_char(out, f->ctx);
}

int COMM_Get_Char(int line, uint8_t* out) {
  for (;;) {
    int r = get_char(line, out);
    // An unknown or free line returns here with 0, so g_afterCr is never indexed with a line
    // outside its range.
    if (r != 1) return r;
    // The exchange stores the state for the next character while fetching that of the previous
    // one. For CR LF LF, the CR is returned and sets the flag, the first LF is dropped and clears
    // it, and the second LF is returned.
    bool after_cr = g_afterCr[line].exchange(*out == '\r', std::memory_order_relaxed);
    if (!after_cr || (*out != '\n' && *out != '\0')) return 1;
  }
}

int COMM_Put_Char(int line, uint8_t c) {
  if (SdcDevice* d = serial_of(line)) {
    if (console_off(d)) return 0;
    tty_writech(d, c);
    return 0;
  }
  LineFunc* f = virtual_of(line);
  if (!f || !f->send_char) return COMM_ERR_LINE;
  return f->send_char(c, f->ctx);
}

int COMM_Put_String(int line, const void* data, int len) {
  if (SdcDevice* d = serial_of(line)) {
    // A switched-off console reports the full length, so callers carry on as if the text had been
    // printed.
    if (console_off(d) || len <= 0) return len;
    return write_all(d, static_cast<const uint8_t*>(data), len);
  }
  LineFunc* f = virtual_of(line);
  if (!f || !f->send_block) return 0;
  return f->send_block(static_cast<const uint8_t*>(data), len, f->ctx, f);
}

// Gives 1 when a character is held or could be read, -1 when none is there, and 0 when the serial
// console is off. The test takes the byte off the device into the peek slot, where the next read
// finds it.
int COMM_Recv_Bytes(int line) {
  if (SdcDevice* d = serial_of(line)) {
    if (console_off(d)) return 0;
    return tty_kbhit(d) ? 1 : -1;
  }
  LineFunc* f = virtual_of(line);
  if (!f || !f->recv_ready) return -1;
  return f->recv_ready(f->ctx, f);
}

int COMM_Wait_Fd(int line) {
  if (SdcDevice* d = serial_of(line)) {
    if (console_off(d) || d->fd < 0) return -1;
    // A peeked byte has already left the device, so polling the descriptor would not report it and
    // the reader could sleep on a waiting key.
    if (d->flags.load() & SDC_PEEKED) return kCommReadyNow;
    int fd = bsp::dev_poll_fd(d->fd);
    return fd >= 0 ? fd : kCommNoFd;
  }
  LineFunc* f = virtual_of(line);
  if (!f || !f->recv_char) return -1;
  // COMM_Open_Line_IF leaves wait_fd null, so a line has no descriptor to poll until its opener
  // sets one in the returned record.
  return f->wait_fd ? f->wait_fd(f->ctx) : kCommNoFd;
}

int COMM_Get_String(int line, uint8_t* buf, int size) {
  if (SdcDevice* d = serial_of(line)) {
    int n = 0;
    while (n < size && !console_off(d) && tty_kbhit(d)) {
      int c = tty_readch(d);
      if (c < 0) break;
      buf[n++] = static_cast<uint8_t>(c);
    }
    return n;
  }
  LineFunc* f = virtual_of(line);
  if (!f || !f->recv_block) return 0;
  return f->recv_block(buf, size, f->ctx);
}

int COMM_printf(int line, const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  // vsnprintf returns the untruncated length: a 3000-character text gives 3000, but the buffer
  // holds 2047 and the terminator.
  if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
  LineFunc* f = virtual_of(line);
  if (serial_of(line) || (f && f->send_block)) return COMM_Put_String(line, buf, n);
  // A virtual line without a block callback gets the text one character at a time.
  for (int i = 0; i < n; i++) COMM_Put_Char(line, static_cast<uint8_t>(buf[i]));
  return n;
}

void COMM_Reset_Receiver(int line) {
  uint8_t c;
  // The bound ends the drain even if the sender keeps typing.
  for (int i = 0; i < 4096 && COMM_Get_Char(line, &c) == 1; i++) {
  }
}

int COMM_Get_Char_Echo(int line, uint8_t* out, int add_lf) {
  int r = COMM_Get_Char(line, out);
  if (r == 1) {
    COMM_Put_Char(line, *out);
    if (add_lf && *out == '\r') COMM_Put_Char(line, '\n');
  }
  return r;
}

int COMM_Get_Baud_Rate(int) { return 0; }
static int serial_query(int line) { return serial_of(line) ? 0 : COMM_ERR_LINE; }
int COMM_Set_Baud_Rate(int line, int) { return serial_query(line); }
int COMM_Get_Parity(int line) { return serial_query(line); }
int COMM_Get_Data_Bits(int line) { return serial_query(line); }
int COMM_Get_Stop_Bits(int line) { return serial_query(line); }
int COMM_Get_Flow_Control(int line) { return serial_query(line); }

int COMM_Get_Line_Free() {
  // The lock covers the search only; the line found is not reserved until COMM_Open_Line_IF stores
  // a record.
  std::lock_guard<std::mutex> g(smComm);
  for (int k = 0; k < kCommVirtualLines; k++)
    if (!g_pLineFunc[k].load(std::memory_order_acquire)) return k + kCommFirstVirtual;
  return COMM_ERR_NOLINE;
}

LineFunc* COMM_Open_Line_IF(int line, LineRecvChar rc, LineSendChar sc, LineRecvBlock rb, LineSendBlock sb,
                            LineRecvReady ready, LineClose close, const void* ctx, int ctx_size) {
  if (line < kCommFirstVirtual || line >= kCommFirstVirtual + kCommVirtualLines || ctx_size < 0) return nullptr;
  auto* f = static_cast<LineFunc*>(comm_malloc(sizeof(LineFunc)));
  if (!f) return nullptr;
  // At least one byte is requested, so a null result always means failure, even for an empty
  // context.
  void* copy = comm_malloc(ctx_size > 0 ? static_cast<size_t>(ctx_size) : 1);
  if (!copy) {
    comm_free(f);
    return nullptr;
  }
  if (ctx_size > 0) std::memcpy(copy, ctx, static_cast<size_t>(ctx_size));
  *f = LineFunc{rc, sc, rb, sb, ready, close, copy, nullptr};
  // Cleared before the record is published, so a CR that ended the line's previous use cannot
  // swallow the first LF of the new one.
  g_afterCr[line] = false;
  g_pLineFunc[line - kCommFirstVirtual].store(f, std::memory_order_release);
  return f;
}

void COMM_Close_Line_IF(int line) {
  if (line < kCommFirstVirtual || line >= kCommFirstVirtual + kCommVirtualLines) return;
  // Taking the pointer out first makes the close callback run once; a second close finds null and
  // returns. The context is freed only after the callback has used it.
  LineFunc* f = g_pLineFunc[line - kCommFirstVirtual].exchange(nullptr, std::memory_order_acq_rel);
  if (!f) return;
  if (f->close) f->close(f->ctx, f);
  comm_free(f->ctx);
  comm_free(f);
}

void COMM_Reset_Line_IF(int line) {
  if (line < kCommFirstVirtual || line >= kCommFirstVirtual + kCommVirtualLines) return;
  g_pLineFunc[line - kCommFirstVirtual].store(nullptr, std::memory_order_release);
}

int tty_kbhit(SdcDevice* d) {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (d->flags.load() & SDC_PEEKED) return 1;
  if (d->fd < 0) return 0;
  // With VMIN and VTIME both 0 a read returns at once when nothing is waiting; VMIN goes back to 1
  // right after.
  d->active.c_cc[VMIN] = 0;
  apply(d);
  uint8_t c;
  ssize_t n = bsp::dev_read(d->fd, &c, 1);
  d->active.c_cc[VMIN] = 1;
  apply(d);
  if (n != 1) return 0;
  d->peeked = c;
  d->flags.fetch_or(SDC_PEEKED);
  return 1;
}

int tty_readch(SdcDevice* d) {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (d->flags.load() & SDC_PEEKED) {
    d->flags.fetch_and(static_cast<uint8_t>(~SDC_PEEKED));
    return d->peeked;
  }
  // Waits in 1 ms steps with the device lock held, so the readers above call tty_kbhit first and
  // normally find a peeked byte.
  for (;;) {
    if (d->fd < 0) return -1;
    uint8_t c;
    ssize_t n = bsp::dev_read(d->fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return -1;
    bsp::sleep_ms(1);
  }
}

int tty_writech(SdcDevice* d, uint8_t c) { return write_all(d, &c, 1) == 1 ? 0 : -1; }
