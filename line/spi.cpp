// Line-chip SPI transport: opens the board's line-chip device once, builds
// the SLX transfer frames (byte pairs swapped behind the chip byte), the
// LCF frame calls and the driver's microsecond delay. Every frame is one
// system call under g_mtxLineSpi, so the console's exchanges never
// interleave with the main loop's.
#include "line/spi.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "board/abi/devspi.h"
#include "board/abi/ekora_spi.h"
#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "core/base/gw_tick.h"
#include "line/drv_slx/os/slxos.h"
#include "platform/log.h"

// Starts at -1 because 0 is a valid descriptor. Both init functions store here, so the later one
// replaces the earlier device.
int devspi = -1;
uint8_t g_spiPrintEnabled;
uint8_t g_spiRdPrint = 1;
// Recursive because a caller that already holds it across several frames calls the transfer
// functions, which lock it again.
std::recursive_mutex g_mtxLineSpi;

namespace {

// Frame of an SLX transfer: chip byte, then the request in swapped pairs.
void build_frame(uint8_t* f, uint8_t chip, const uint8_t* req, int len) {
  std::memset(f, 0, SPI_FRAME_MAX);
  f[0] = chip;
  // For chip 3 and request 7E 15 12 34 the frame is 03 15 7E 34 12. A pair that would not fit
  // whole is left out.
  for (int k = 0; 2 * k < len && 2 * k + 2 < SPI_FRAME_MAX; k++) {
    f[2 * k + 1] = req[2 * k + 1];
    f[2 * k + 2] = req[2 * k];
  }
}

bool trace_on() { return g_spiPrintEnabled && SLXOS_PrnUsrModule_SLX <= 3; }

void open_dev(const char* path) {
  // Closing and reopening under the frame lock keeps another thread's transfer off a descriptor
  // that is already closed.
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  if (devspi >= 0) bsp::dev_close(devspi);
  devspi = bsp::dev_open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

void SLTG_InitDevSPI() {
  GWLOG(6, "\t1) Dev Spi device file open\r\n");
  open_dev(kDevSpiPath);
  if (devspi < 0) mt_printf(" >>> devspi device init fail\r\n\r\n");
}

void SLTG_InitDevSPI_SLX() {
  mt_printf("Dev SLX Spi device file open\r");
  open_dev(ekora_spi::kPath);
  if (devspi < 0) mt_printf(" >>> Dev SLX device init fail\r\n\r");
}

int SPI_Send(uint8_t chip, const uint8_t* req, int req_len, uint8_t* ans, int ans_len) {
  if (ans) return SPI_Send_Read(chip, req, req_len, ans, ans_len);
  return SPI_Send_Write(chip, req, req_len);
}

int SPI_Send_Write(uint8_t chip, const uint8_t* req, int len) {
  uint8_t f[SPI_FRAME_MAX];
  build_frame(f, chip, req, len);
  ssize_t r;
  {
    std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
    // The length counts the chip byte, so a 4-byte request is a 5-byte write.
    r = bsp::dev_write(devspi, f, static_cast<uint8_t>(len + 1));
  }
  // f[1] holds the request's second byte. A write with both bits set there is not traced: 0x15 is
  // printed, 0x12 is not.
  if (trace_on() && !((f[1] & 0x10) && (f[1] & 0x02))) {
    std::string t;
    char b[64];
    std::snprintf(b, sizeof b, "SPI_WR[%d,%d] : wbuf[len:%d]:", static_cast<int>(TimeCountInterval.load()), chip,
                  len);
    t += b;
    for (int k = 0; 2 * k < len && 2 * k + 2 < SPI_FRAME_MAX; k++) {
      // Swaps each pair back, so the trace shows the request's own order.
      std::snprintf(b, sizeof b, " %02x%02x", f[2 * k + 2], f[2 * k + 1]);
      t += b;
      if (len > 8 && k % 10 == 0) t += "\n";
    }
    t += "\n";
    SLXOS_fctDbgPrintf("%s", t.c_str());
  }
  return r < 0 ? -1 : 0;
}

int SPI_Send_Read(uint8_t chip, const uint8_t* req, int req_len, uint8_t* ans, int ans_len) {
  uint8_t f[SPI_FRAME_MAX];
  build_frame(f, chip, req, req_len);
  ssize_t r;
  {
    std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
    r = bsp::dev_read(devspi, f, static_cast<uint8_t>(ans_len + 1));
  }
  // The answer starts at frame byte 2, so ans[1] comes from f[3]. The copy is made even after a
  // failed read, so only the result tells whether ans holds an answer.
  for (int i = 0; i < ans_len && 2 + i < SPI_FRAME_MAX; i++) ans[i] = f[2 + i];
  if (trace_on() && g_spiRdPrint == 1) {
    std::string t;
    char b[96];
    std::snprintf(b, sizeof b, "SPI_RD[%d,%d] : wbuf[len:%d]: %02x%02x, rbuf[len:%d]:",
                  static_cast<int>(TimeCountInterval.load()), chip, req_len, req_len > 0 ? req[0] : 0,
                  req_len > 1 ? req[1] : 0, ans_len);
    t += b;
    for (int k = 0; 2 * k < ans_len; k++) {
      if (ans_len > 4 && k % 10 == 0) t += "\n";
      uint8_t lo = ans[2 * k];
      // The first answer byte is the low one: CD AB prints as abcd. An odd last byte gets a zero
      // high half.
      uint8_t hi = 2 * k + 1 < ans_len ? ans[2 * k + 1] : 0;
      std::snprintf(b, sizeof b, " %02x%02x", hi, lo);
      t += b;
    }
    t += "\n";
    SLXOS_fctDbgPrintf("%s", t.c_str());
  }
  return r < 0 ? -1 : 0;
}

int Usleep(unsigned long us) {
  // The wait takes no lock, so other threads can send frames meanwhile unless the caller holds
  // g_mtxLineSpi. The device's result is dropped.
  bsp::dev_ioctl_val(devspi, SPI_IOC_USLEEP, us);
  return 0;
}

int lcf_frame_write(const uint8_t* frame, int len) {
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  return static_cast<int>(bsp::dev_write(devspi, frame, static_cast<size_t>(len)));
}

int lcf_frame_read(uint8_t* frame, int len) {
  std::lock_guard<std::recursive_mutex> g(g_mtxLineSpi);
  return static_cast<int>(bsp::dev_read(devspi, frame, static_cast<size_t>(len)));
}
