// The SLX line chip's answers as the driver reads them over its SPI
// transport (SLX_SetSpiTransport): host registers, the command outbox
// (revision, read-back of commands, GPIO), the command inbox's free space,
// the event mailbox and its pieces, the tick's event poll with the
// decoders of line, system, GPIO, tone and DTMF messages, the chip start
// and the firmware initialisation.
//
// Input: a count n (1-8), n operation bytes (low 3 bits the operation, the
// high bits its argument), then the chip's answers: every read transfer
// takes the next bytes; once they run out every read fails.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz.h"
#include "line/drv_slx/src/slx_alm.h"
#include "line/drv_slx/src/slx_api.h"
#include "line/drv_slx/src/slx_dwld.h"
#include "line/drv_slx/src/slx_evt.h"
#include "line/drv_slx/src/slx_gpio.h"
#include "line/drv_slx/src/slx_pcm.h"
#include "line/drv_slx/testing/slx_records.h"
#include "line/slx_tables.h"

namespace {

const uint8_t* g_at;
size_t g_left;

int send(int, const uint8_t*, int, uint8_t* ans, int ans_len) {
  if (!ans) return 0;
  if (ans_len < 0 || static_cast<size_t>(ans_len) > g_left) return -1;
  std::memcpy(ans, g_at, static_cast<size_t>(ans_len));
  g_at += ans_len;
  g_left -= static_cast<size_t>(ans_len);
  return 0;
}
int no_sleep(uint32_t) { return 0; }
uint8_t g_trace = 1;

// The driver's prints formatted (every argument read), then dropped.
int quiet(const char* fmt, ...) {
  char b[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  return n;
}

void op(SLX_DEVICE* d, uint8_t code) {
  uint8_t arg = code >> 3;
  switch (code & 7) {
    case 0: {
      if (arg & 1) {  // the tick's poll: status registers, the mailbox drained and every message decoded
        SLX_interrupt_handler(d);
        break;
      }
      // one read of the event mailbox
      uint16_t buf[SLX_EVT_PIECE / 2];
      uint8_t count = static_cast<uint8_t>(arg ? arg * 2 : SLX_EVT_PIECE);
      SLX_EvtRead(d, buf, &count);
      break;
    }
    case 1: {  // chip start without a download
      SLX_FW_DESC fw{1, nullptr, 0};
      SLX_FW_Start(d, &fw);
      break;
    }
    case 2:
      SLX_TEL_LL_FW_Init(d, nullptr);
      break;
    case 3: {  // a command read of arg words
      uint16_t cmd[SLX_CMD_WORDS_MAX] = {};
      SLX_CmdHdrSet(cmd, static_cast<uint8_t>(arg & 1), 6, 15, static_cast<uint8_t>(arg * 2));
      SLX_CmdRead(d, cmd, cmd);
      break;
    }
    case 4:
      slx_ReadRevision(d);
      break;
    case 5:
      SLX_MbxReset(d);
      break;
    case 6: {  // coefficient download (reads back the ring and basic blocks)
      SLX_BBD_DESC desc{slx_bbd_data_8_KOR.data(), static_cast<uint32_t>(slx_bbd_data_8_KOR.size())};
      SLX_BBD_Download(&d->pChannel[arg & 1], &desc, BBD_SLX_ALL);
      break;
    }
    case 7: {  // GPIO pins read
      SLX_GPIO_HANDLE* h = nullptr;
      if (SLX_GpioReserve(d, static_cast<uint16_t>(1u << (arg & 7)), &h) == 0 && h) {
        uint16_t v = 0;
        SLX_GpioGet(h, &v, static_cast<uint16_t>(1u << (arg & 7)));
        SLX_GpioRelease(h);
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start({{"board_type", "SLX"}});
  static const SLX_SPI_TRANSPORT t{send, no_sleep, &g_trace};
  SLX_SetSpiTransport(&t);
  SLXOS_PrintDbgFctSet(quiet);
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_LOW;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  size_t n = 1 + (data[0] & 7);
  if (size < 1 + n) return -1;
  g_at = data + 1 + n;
  g_left = size - 1 - n;
  SLX_DEVICE* d = slx_test::prepare_device(0);
  g_firstBBDDwld = 0;
  nAllowedDcDcType = 3;
  for (size_t i = 0; i < n; i++) op(d, data[1 + i]);
  slx_test::free_device(d);
  return 0;
}
