// The voice path's rows of the dispatch table (its per-port data is in
// vp_ports.cpp). Port channels and the connect
// commands (vp_channel.cpp, vp_connect.cpp), event callbacks and the tone,
// ring and DTMF commands (vp_events.cpp, vp_tonecmd.cpp), fax switching and
// conferences (vp_fax.cpp, vp_conf.cpp), the bring-up, request tracking,
// templates, direct command channel, relay, SRTP and IPsec control are in
// their own files.
#include "voice/voice_if.h"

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

namespace {
using F = IpktsForm;
constexpr IpktsRow kVoiceRows[] = {
    {IPKTS_OPEN_RTP, {.form = F::PortFromCode, .port_bytes = Cmd_OpenRtpPort}},
    {IPKTS_CLOSE_RTP, {.form = F::PortFromCode, .port_bytes = Cmd_CloseRtpPort}},
    {IPKTS_CONNECT, {.form = F::PortArea, .cond = IpktsCond::NotFax, .port_bytes = Dev_Connect_Voice}},
    {IPKTS_DISCONNECT, {.form = F::PortArea, .port_bytes = Dev_Disconnect_Voice}},
    {IPKTS_TONE_RING, {.form = F::PortFromCode, .port_bytes = Cmd_ToneRingCmdSvc}},
    {IPKTS_DTMF_RTP, {.form = F::PortFromCode, .port_bytes = Cmd_DTMFDigitRTPSendCommand}},
    {IPKTS_LINE_ATTR, {.form = F::PortFromCode, .port_bytes = LineAttributesMsg}},
    {IPKTS_DTMF_PLAY, {.form = F::PortFromCode, .port_bytes = Cmd_DTMFDigitCommand}},
    {IPKTS_DTMF_MODE, {.form = F::PortFromCode, .port_bytes = Cmd_DTMFModeCommand}},
    {IPKTS_RTP_BAND, {.form = F::PortFromCode, .port_bytes = Cmd_Dev_Rtp_Band}},
    {IPKTS_ECHO_CANCEL, {.form = F::PortArea, .port_bytes = Set_Echo_Cancel}},
    {IPKTS_FAX_TONE, {.form = F::PortArea, .port_bytes = Cmd_Fax_Tone}},
};
}  // namespace

std::span<const IpktsRow> VoiceIpktsRows() { return kVoiceRows; }
