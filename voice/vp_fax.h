// Fax and modem treatments of a voice connection: modem and G.711 fax
// pass-through, arming and starting the switch to T.38 fax relay, the
// peer's fax-tone message, and the per-port thread that configures the fax
// channel once the library has made it.
#pragma once

#include <cstdint>

// Fax tones of the peer's message and of event 74.
enum : uint8_t {
  FAX_TONE_CNG = 1,         // local calling tone
  FAX_TONE_ANS = 4,         // local answer tone
  FAX_TONE_V21 = 16,        // local V.21 flags
  FAX_TONE_NONE = 254,
  FAX_TONE_COMPLETE = 255,
  FAX_EVT_SWITCHED = 0xFD,  // event 74 after a switch attempt
  FAX_EVT_DATA_ANS = 0xFF,  // event 74: answer tone on a T.38 data port
};
constexpr uint8_t kEvtFaxTone = 74;
constexpr uint16_t kT38ArmMask = 0x15;  // local CNG, answer tone, V.21 flags

// Console options: the TCF and ECM settings of the fax channel.
extern uint8_t g_oTCFEnable, g_FaxEcmMode;

void SetPassThruModem(int port);
void SetPassThruG711Fax(int port);
// Arms the switch: data mode, fax echo canceller, the relay leg's SSRC check
// off, switch mask and bAppSwitch set.
void SetT38FaxOption(int port);
// Starts the switch of the port's connection; the request id goes to
// *req_id. 0 (also when T.38 is not allowed, then nothing is sent) or -1.
int SendSwitchToT38(int port, int32_t* req_id, int async);
// Message 96: the first byte of the body is the tone.
void Cmd_Fax_Tone(int port, const uint8_t* body, int len);
// Thread body: the fax channel's options, addresses and encapsulation.
void* SetFaxIPUDP(void* conn);
// T.38 options of a connection (32 bytes); 0 or -1.
int SendConfigureT38(uint32_t conn, const void* options, int async);
