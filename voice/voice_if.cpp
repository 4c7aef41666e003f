// The voice path's rows of the dispatch table and the pass-through sender
// of connections the library does not know (its per-port data is in
// vp_ports.cpp). Port channels and the connect
// commands (vp_channel.cpp, vp_connect.cpp), event callbacks and the tone,
// ring and DTMF commands (vp_events.cpp, vp_tonecmd.cpp), fax switching and
// conferences (vp_fax.cpp, vp_conf.cpp), the bring-up, request tracking,
// templates, direct command channel, relay, SRTP and IPsec control are in
// their own files. A template sent on a connection the library does not
// know is noted in the call record.
#include "voice/voice_if.h"

#include <cstdio>
#include <string>

#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "core/base/ipkts_msg.h"
#include "core/base/ipkts_route.h"
#include "platform/ie.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/vp_channel.h"
#include "voice/vp_connect.h"
#include "voice/vp_direct.h"
#include "voice/vp_fax.h"
#include "voice/vp_multicast.h"
#include "voice/vp_request.h"

// A port's connection id is set without a DSP channel, so the library
// knows no connection for it: its commands are reported to the board's
// probe ("pending PassThru id 0 words..."; key commands by function code
// and length only) and count as sent.
int PassThru_NoConnection(uint32_t id, const PassThruCmd& cmd) {
  if constexpr (!bsp::kProbeWatched) return 0;
  uint16_t fcode = cmd.ausFifo[2];
  unsigned len = cmd.ausFifo[0] & 0xFFu;
  if ((cmd.ausFifo[1] >> 8) == 0x02 && (fcode == 0x8200 || fcode == 0x8201)) {
    bsp::probe_event("pending PassThru %u 0 key command 0x%04x length %u", id, fcode, len);
    return 0;
  }
  std::string words;
  for (unsigned i = 0; i < (len + 1) / 2 && i < kPassThruWords; i++) {
    char w[8];
    std::snprintf(w, sizeof w, " %04x", cmd.ausFifo[i]);
    words += w;
  }
  bsp::probe_event("pending PassThru %u 0%s", id, words.c_str());
  return 0;
}

namespace {
using F = IpktsForm;
constexpr IpktsRow kVoiceRows[] = {
    {IPKTS_OPEN_RTP, {.form = F::PortFromCode, .port_bytes = Cmd_OpenRtpPort}},
    {IPKTS_CLOSE_RTP, {.form = F::PortFromCode, .port_bytes = Cmd_CloseRtpPort}},
    {IPKTS_CONNECT, {.form = F::PortArea, .cond = IpktsCond::NotFax, .port_bytes = Dev_Connect_Voice}},
    {IPKTS_DISCONNECT, {.form = F::PortArea, .port_bytes = Dev_Disconnect_Voice}},
    {IPKTS_TONE_RING, {.form = F::PortFromCode, .port_bytes = Cmd_ToneRingCmdSvc}},
    {IPKTS_DTMF_RTP, {.form = F::PortFromCode, .port_bytes = Cmd_DTMFDigitRTPSendCommand}},
    {IPKTS_LINE_ATTR, {.form = F::PortFromCode, .port_bytes = SLTG_SetLineAttributes}},
    {IPKTS_DTMF_PLAY, {.form = F::PortFromCode, .port_bytes = Cmd_DTMFDigitCommand}},
    {IPKTS_DTMF_MODE, {.form = F::PortFromCode, .port_bytes = Cmd_DTMFModeCommand}},
    {IPKTS_RTP_BAND, {.form = F::PortFromCode, .port_bytes = Cmd_Dev_Rtp_Band}},
    {IPKTS_ECHO_CANCEL, {.form = F::PortArea, .port_bytes = Set_Echo_Cancel}},
    {IPKTS_FAX_TONE, {.form = F::PortArea, .port_bytes = Cmd_Fax_Tone}},
};
}  // namespace

std::span<const IpktsRow> VoiceIpktsRows() { return kVoiceRows; }
