// Frames from the media processor as the DSP library takes them from its
// transport (VMC_GTLReadCallback on the receive thread): the three roads
// (events, alert messages, responses to the request engine), every event
// code decoded into its record for the connection's, the device's or the
// library-wide callback, alerts at both levels, fax tones starting the
// automatic T.38 switch, the link state; the voice path's read hook
// (vp_gtlReadCB: version texts, alerts, the walk over a reply's commands)
// and its event callbacks on its port channels (digits and their timing,
// fax tones, voice detection, caller-ID completion) with the main loop's
// tick that turns what they noted into DSP commands and events to the peer
// (ProcessCallBackVmp).
//
// Set-up as the library's and the voice path's event tests: the voice path
// up (fuzz/voice_up.h), device 0 open, a library VoIP connection on DSP
// channel 5, the port channels of ports 0-3 opened by the voice path on
// channels 0-3 (0 idle; 1-3 in a call, 1 with DTMF in bypass, 3 a data
// port). Input: records (fuzz::records), each one frame: its control byte
// is the set-up byte of fuzz/dsp_rx.cpp, its bytes the channel and the
// frame's records. After each frame the harness waits until the receive
// thread has taken and handled it, then ticks. An input that changed the connections (a fax
// switch) has the whole set-up made anew after it.
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/base/gw_board.h"
#include "core/base/gw_dspalarm.h"
#include "core/base/gw_initval.h"
#include "core/gw_config.h"
#include "core/testing/peer_queues.h"
#include "core/testing/peer_queues.h"
#include "dsp/dmgr.h"
#include "dsp/teth.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmc_event.h"
#include "dsp/vmp_api.h"
#include "dsp/vmp_params.h"
#include "fuzz/fuzz.h"
#include "fuzz/mce_frame.h"
#include "fuzz/voice_up.h"
#include "line/line_if.h"
#include "platform/log.h"
#include "voice/voice_if.h"
#include "voice/vp_channel.h"
#include "voice/vp_direct.h"
#include "voice/vp_events.h"
#include "voice/vp_ports.h"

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
// The voice path's hook (version texts, alerts, direct-command replies),
// and type 0xFF taken as a direct command's reply would be.
int gtl_hook(uint32_t dev, GtlMsg* m) { return vp_gtlReadCB(dev, m) | (VMC_CmdType(m) == 0xFF); }

}  // namespace

namespace {

constexpr int kPorts = 4;
peer_test::Queues* g_queues;

// The library's connection on channel 5 and the voice path's port channels
// on 0-3, every port's event state as at start.
void set_up() {
  voiceup::up(read_event);
  VmcChnl t{};
  t.uiConnId = 77;
  t.usConnType = VMC_CONN_VOIP;
  t.pfnEventCallback = read_event;
  auto* p = static_cast<VmpVoipParams*>(std::malloc(sizeof(VmpVoipParams)));
  DMGR_SetVoIPDefaults(p);
  t.pvParams = p;
  if (!VMC_InitChannel(DMGR_GetDevice(0), 5, &t)) std::abort();
  VP_VoiceReset();
  SLTG_LineReset();
  for (int port = 0; port < kPorts; port++) {
    g_wToneCtrl_Fifo4[port] = 0x001F;
    if (Vmp_Create_Channel(port) < 0) std::abort();
    VmcChnl* c = DMGR_GetConnection(static_cast<uint32_t>(port));
    if (!c || c->usMspChnl != port) std::abort();  // the input names channels 0-3
  }
  VMC_SetLinkHook(link_hook);
  VMC_SetGtlReadHook(gtl_hook);
  sim::mp_log_clear();
  g_queues->sent();
}

// True while the connections are those set_up made.
bool as_set_up() {
  for (int port = 0; port < kPorts; port++) {
    VmcChnl* c = DMGR_GetConnection(static_cast<uint32_t>(port));
    if (!c || c->usMspChnl != port || c->usConnType != VMC_CONN_VOIP || g_uiConId[port] != port || pstT38Thread[port])
      return false;
  }
  return true;
}

// The event state of the ports (what the callbacks and the tick note).
void reset_events() {
  int32_t ids[32];
  std::memcpy(ids, g_uiConId, sizeof ids);
  VP_VoiceReset();
  SLTG_LineReset();
  std::memcpy(g_uiConId, ids, sizeof ids);
  std::memset(g_adwDtmfTime, 0, sizeof g_adwDtmfTime);
  std::memset(g_bReceiveFaxTone, 0, sizeof g_bReceiveFaxTone);
  for (int port = 0; port < kMaxPorts; port++) g_wToneCtrl_Fifo4[port] = 0x001F;
  // Port 0 idle; 1-3 in a call: 1 with DTMF in bypass, 3 a data port.
  g_bSetVoiSiDetect = 1;
  for (int port = 1; port < kPorts; port++) g_VoiceConnectedChan[port] = 1;
  g_oDtmfBypass[1] = 1;
  g_blDataSecurity[3] = 1;
  for (int i = 0; i < kDspAlarms; i++) clearDspAlarm(i);  // what the read hook queued
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  for (auto& s : aucSeverity_g) s = 0;  // every trace formatted, then dropped with stdout
  g_queues = new peer_test::Queues;
  peer_test::reset_peer_state();
  set_up();
  reset_events();
  sim::mp_mac(g_mac);
  return 0;
}

// One frame: sent by the model, taken off the socket by the receive
// thread and handled, then the main loop's tick.
void frame(const uint8_t* data, size_t size) {
  if (!fuzz::send_mce_frame(data, size, g_mac)) return;
  for (int i = 0; i < 5000 && sim::mp_log().empty(); i++) ::usleep(100);
  int queued = 1;
  for (int i = 0; i < 50000 && queued > 0; i++) {
    if (::ioctl(iSockFd_g.load(), FIONREAD, &queued) != 0) std::abort();
    if (queued > 0) ::usleep(20);
  }
  if (queued > 0) std::abort();  // the receive thread stopped reading
  VMC_RxBarrier();
  ProcessCallBackVmp();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> f;
  fuzz::records(data, size, [&f](uint8_t ctl, const uint8_t* m, size_t n) {
    f.assign(1, ctl);
    f.insert(f.end(), m, m + n);
    frame(f.data(), f.size());
  });
  g_queues->sent();
  if (!as_set_up()) {
    voiceup::join_t38();
    set_up();
  }
  reset_events();
  return 0;
}
