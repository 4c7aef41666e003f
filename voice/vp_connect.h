// The peer's media-path commands of a port: open (64) and close (65) the
// RTP channel, connect (66) and disconnect (67) one direction of a call
// leg, codec change (73), data call (77); the packet-side mute of the line
// logic. The handlers themselves are declared in voice_if.h.
#pragma once

#include <cstdint>

// Far end of a port's last connect.
struct VoiceChannelInfo {
  uint32_t dwIpAddr;  // network order
  uint16_t wRtpPort;  // network order
  uint8_t oIndex;     // connect index 1-2
  uint8_t aoMac[6];   // TX connects only
};
extern VoiceChannelInfo g_info_voice_channel[32];
// g_uConnectPort, g_oDestMacAddress and g_oSrtpConnected: voice_if.h.
extern uint8_t g_oVad;  // voice activity detection in row 8; nothing sets it

// DTMF passed in-band and no longer reported (rows on the port's own
// connection), once until detection is asked for again.
void VP_DtmfBypass(int port);
// The same rows, sent whether or not the port passes DTMF in-band already.
void VP_DtmfBypassOn(int port);
