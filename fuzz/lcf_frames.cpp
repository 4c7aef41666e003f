// The LCF codecs' answers as the line services read them through the
// board's /dev/devspi, tick by tick (SLTG_Services): the hook frames of
// every chip, through the hook state machine (off-hook, on-hook, flash,
// pulse digits, ring trip), with the I/O frames written back. A device of
// the harness stands in for the simulated codecs and answers each read
// from the input.
//
// Input: a set-up byte (bits 0-1 the nation: Korea, UK, Australia,
// Denmark; bits 2-7 ports 0-5 ringing), then the answers: every read takes
// the next bytes of its length; once they run out reads fail and the ticks
// end.
#include <cerrno>
#include <cstring>

#include "board/abi/devspi.h"
#include "board/sim/board.h"
#include "core/base/gw_board.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "core/testing/peer_queues.h"
#include "fuzz/fuzz.h"
#include "line/line_if.h"
#include "line/testing/line_fixture.h"

namespace {

const uint8_t* g_at;
size_t g_left;

class Answers : public sim::Device {
 public:
  ssize_t read(void* buf, size_t len) override {
    if (len < 2 || len > static_cast<size_t>(SPI_FRAME_MAX)) {
      errno = EINVAL;
      return -1;
    }
    if (len > g_left) {
      g_left = 0;
      errno = EIO;
      return -1;
    }
    std::memcpy(buf, g_at, len);
    g_at += len;
    g_left -= len;
    return static_cast<ssize_t>(len);
  }
  ssize_t write(const void*, size_t len) override { return static_cast<ssize_t>(len); }
  int ioctl_val(unsigned long, unsigned long) override { return 0; }
};

peer_test::Queues* g_queues;
constexpr int kMaxTicks = 4000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start(line_test::model_conf("DAXL8"));
  sim::register_device(kDevSpiPath, [] { return std::make_shared<Answers>(); });
  g_queues = new peer_test::Queues;
  peer_test::reset_peer_state();
  line_test::reset_line_state();
  GW_GetCpuType();
  SLTG_InitGpio();
  SLTG_InitBoardLines();
  SLTG_InitSPI();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  static constexpr uint16_t kNations[4] = {0x82FF, 0x44FF, 0x61FF, 0x45FF};
  peer_test::reset_peer_state();
  line_test::reset_line_state();
  for (int i = 0; i < 33; i++) {
    const uint8_t id[4] = {0xC0, 0x00, 0x01, static_cast<uint8_t>(i)};
    std::memcpy(&g_dwCallID[i], id, 4);
  }
  g_usNationCode = kNations[data[0] & 3];
  SLTG_InitTimeValues();
  for (int p = 0; p < 6; p++)
    if (data[0] >> (2 + p) & 1) SLTG_RingCommand(p, 0, 1);
  g_at = data + 1;
  g_left = size - 1;
  fuzz::run([] {
    for (int t = 0; t < kMaxTicks && g_left > 0; t++) {
      SLTG_Services(TimeCountInterval.load());
      TimeCountInterval++;
      if (t % 64 == 63) g_queues->sent();
    }
  });
  g_queues->sent();
  return 0;
}
