// Frames from the media processor as the DSP library takes them from its
// transport (VMC_GTLReadCallback on the receive thread): the three roads
// (events, alert messages, responses to the request engine), every event
// code decoded into its record for the connection's, the device's or the
// library-wide callback, alerts at both levels, fax tones starting the
// automatic T.38 switch, the link state.
//
// Set-up as the library's event tests: the library started, device 0 open,
// a VoIP connection on DSP channel 5. Input: as fuzz/dsp_rx.cpp (set-up
// byte, channel, records). The harness waits until the receive thread has
// taken the frame and handled it.
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dsp/dmgr.h"
#include "dsp/teth.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmc_event.h"
#include "dsp/vmp_api.h"
#include "dsp/vmp_params.h"
#include "fuzz/fuzz.h"
#include "fuzz/mce_frame.h"
#include "platform/log.h"

namespace {

uint8_t g_mac[6];

// Every field of the record read, as a callback does.
void read_event(uint32_t code, VmpEventData* e) {
  volatile uint32_t sum = code;
  const auto* b = reinterpret_cast<const uint8_t*>(e);
  for (size_t i = 0; i < sizeof *e; i++) sum = sum + b[i];
  // Event 11's pointer: w5 of the received FIFO, the one word it promises.
  if (code == eVMP_CALLER_ID_DETECTED_EVENT && e->stCidDet.pusData) sum = sum + e->stCidDet.pusData[0];
}
void link_hook(uint8_t) {}
int gtl_hook(uint32_t, GtlMsg* m) { return VMC_CmdType(m) == 0xFF; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  for (auto& s : aucSeverity_g) s = 0;  // every trace formatted, then dropped with stdout
  sim::mp_reset();
  if (VMP_Init() != 0 || VMP_OpenDevice(0, read_event) != 0) std::abort();
  VmcChnl t{};
  t.uiConnId = 77;
  t.usConnType = VMC_CONN_VOIP;
  t.pfnEventCallback = read_event;
  auto* p = static_cast<VmpVoipParams*>(std::malloc(sizeof(VmpVoipParams)));
  DMGR_SetVoIPDefaults(p);
  t.pvParams = p;
  if (!VMC_InitChannel(DMGR_GetDevice(0), 5, &t)) std::abort();
  VMC_SetLinkHook(link_hook);
  VMC_SetGtlReadHook(gtl_hook);
  sim::mp_mac(g_mac);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::send_mce_frame(data, size, g_mac)) return -1;
  // Sent by the model, then taken off the socket by the receive thread.
  for (int i = 0; i < 5000 && sim::mp_log().empty(); i++) ::usleep(100);
  int queued = 1;
  for (int i = 0; i < 50000 && queued > 0; i++) {
    if (::ioctl(iSockFd_g.load(), FIONREAD, &queued) != 0) std::abort();
    if (queued > 0) ::usleep(20);
  }
  if (queued > 0) std::abort();  // the receive thread stopped reading
  VMC_RxBarrier();
  return 0;
}
