// Frames from the media processor as the MCE transport's receive handler
// takes them off the media-control socket (TETH_RcvHandler): the record
// count the driver gives, each record's header and words, the source
// device, the frame's kind, boot-ROM replies; then the GTL message it hands
// on, walked command by command (VMC_GetNextMsg) with every command's fields
// and the receive trace, as the library's reader walks a reply or event.
//
// Input: a set-up byte (bits 0-1 the kind: 1, 2, 3 or 9; bit 2 from a MAC
// that is not a device's; bits 3-7 added to the record count the frame
// claims, which is otherwise the records it carries), the channel (two
// bytes, big-endian), then the records, back to back: each a length byte
// (at most 1508) and that many bytes; the last is cut to what is left.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>

#include "board/sim/mp.h"
#include "dsp/gtl.h"
#include "dsp/gtl_msg.h"
#include "dsp/teth.h"
#include "fuzz/fuzz.h"
#include "fuzz/mce_frame.h"
#include "platform/log.h"

namespace {

uint8_t g_mac[6];

// The reader's walk: every command of a host-order FIFO; a cursor that
// does not move on would walk for ever.
void on_read(uint32_t, GtlMsg* m) {
  GtlMsg cursor = *m;
  int cmds = 0;
  for (GtlMsg* c = &cursor; c; cmds++) {
    volatile uint32_t sum = VMC_CmdLength(c) + VMC_CmdIndex(c) + VMC_CmdClass(c) + VMC_CmdType(c) + VMC_CmdFcode(c);
    for (size_t i = 3; i < 8; i++) sum = sum + VMC_CmdWord(c, i);
    (void)sum;
    VMC_DumpGTLMsg(c, 0);
    if (!(m->msg_id & kGtlHostOrder)) break;
    const uint16_t* before = c->fifo;
    c = VMC_GetNextMsg(c);
    if (c && c->fifo == before) std::abort();  // the walk stands still
    if (cmds > static_cast<int>(m->fifo_len)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  // Every trace formatted (every argument read), then dropped with stdout.
  for (auto& s : aucSeverity_g) s = 0;
  sim::mp_reset();
  bStartedCbThread_g = 1;  // no receive thread: the harness calls the handler
  if (GTL_Init(on_read) != 0 || GTL_Open(0) != 0) std::abort();
  sim::mp_mac(g_mac);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::send_mce_frame(data, size, g_mac)) return -1;
  pollfd p{iSockFd_g.load(), POLLIN, 0};
  int ready = 0;
  for (int i = 0; i < 5000 && ready == 0; i++) {
    ready = ::poll(&p, 1, 1);
    if (ready < 0 && errno == EINTR) ready = 0;  // libFuzzer's own timer
  }
  if (ready != 1) std::abort();  // the model always delivers
  TETH_RcvHandler(iSockFd_g.load());
  return 0;
}
