// The peer's tone, ring, DTMF and line-attribute commands (messages 68-72)
// and the level rule of DTMF tones that every tone start applies.
#pragma once

#include <cstdint>

// DTMF tones are tone ids 65 (digit 0) to 80.
constexpr int kDtmfToneFirst = 65, kDtmfToneLast = 80;
// Level indexes a DTMF tone may take: its first frequency is two steps
// below its second.
constexpr int kDtmfLevelMin = 2, kDtmfLevelMax = 46;

// The message handlers (Cmd_ToneRingCmdSvc, Cmd_DTMFDigitRTPSendCommand,
// SLTG_SetLineAttributes, Cmd_DTMFDigitCommand, Cmd_DTMFModeCommand) are
// declared in voice/voice_if.h.

// SetOneDTMF_PCMConfigureLevel (voice/voice_if.h) writes the two level words
// of a DTMF tone (65-80) of the tone table before it is started: direction 0
// towards the line (the peer's level of the tone corrected by the port's
// receive gain), 1 towards the network. The level index it uses, limited
// to 2-46:
int DtmfLevelIndex(int port, int tone, int direction);

// Not called by the gateway: Start_Mix_Voice looks up IEs 25, 26 (twice),
// 27 and 44 of a message (handler arguments) and does nothing with them;
// End_Mix_Voice returns its argument.
void Start_Mix_Voice(int port, const uint8_t* code, int len);
int End_Mix_Voice(int value);
