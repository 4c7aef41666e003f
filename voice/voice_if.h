// Services of the voice path control used by the gateway core, the lines and
// the console: its operations and its peer commands (the per-port data is in
// vp_ports.h).
#pragma once

#include <cstdint>
#include <span>

#include "core/base/ipkts_route.h"

// Operations.
int Vmp_Init_Dev();
int Vmp_Create_Channel(int port);
int Vmp_Destroy_Channel(int port);
void ProcessCallBackVmp();
int Set_PassThru_Cmd(int port, int row);
int Set_PassThru_Cmd_ConID(int conn, int row);
int Set_PassThru_Cmd_Device(int row);
int Vmp_Start_Tone(int port, int tone, int direction);
int Vmp_Stop_Tone(int port);
// Stops the tone the peer started on the port, if any.
void vmp_currentToneStop(int port);
// Mutes (mode 1) or unmutes (any other mode) a direction of a port's packet
// side (direction 1 receive, other transmit); row 8 is sent either way.
int SetPacketSideCtrl(int port, int direction, int mode);
// The level words of DTMF tones before they start.
void SetOneDTMF_PCMConfigureLevel(int port, int tone, int direction);

// The voice path's state as at start (start-up, GW_SetGlobalVar, and the
// tests): the per-port call state, conference numbering, the T.38 thread
// handles, the DSP code texts and the switches the console sets.
void VP_VoiceReset();

// The dispatcher's rows of the voice path's peer commands.
std::span<const IpktsRow> VoiceIpktsRows();

// Peer voice-path commands. Code form: pointer to the message code byte and
// IE-area length + 3. IE form: the IE area and its length.
void Cmd_OpenRtpPort(int port, const uint8_t* code, int len);
void Cmd_CloseRtpPort(int port, const uint8_t* code, int len);
void Dev_Connect_Voice(int port, const uint8_t* ie, int len);
void Dev_Disconnect_Voice(int port, const uint8_t* ie, int len);
void Cmd_ToneRingCmdSvc(int port, const uint8_t* code, int len);
void Cmd_DTMFDigitRTPSendCommand(int port, const uint8_t* code, int len);
int SLTG_SetLineAttributes(int port, const uint8_t* code, int len);  // the coefficient type
void LineAttributesMsg(int port, const uint8_t* code, int len);  // message 70: the type unused
void Cmd_DTMFDigitCommand(int port, const uint8_t* code, int len);
void Cmd_DTMFModeCommand(int port, const uint8_t* code, int len);
void Cmd_Dev_Rtp_Band(int port, const uint8_t* code, int len);
void Set_Echo_Cancel(int port, const uint8_t* ie, int len);

// Pass-through templates: command word of a row (rows 0-104), patched in
// place and kept for every later sending.
uint16_t PassThru_GetWord(int row, int word);
void PassThru_SetWord(int row, int word, uint16_t value);
