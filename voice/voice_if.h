// Services of the voice path control used by the gateway core and the
// platform services, and the per-port data both sides share.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/gw_board.h"
#include "core/base/ipkts_route.h"
#include "dsp/vmc_engine.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/vp_conf.h"
#include "voice/vp_events.h"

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
void SLTG_SetLineAttributes(int port, const uint8_t* code, int len);
void Cmd_DTMFDigitCommand(int port, const uint8_t* code, int len);
void Cmd_DTMFModeCommand(int port, const uint8_t* code, int len);
void Cmd_Dev_Rtp_Band(int port, const uint8_t* code, int len);
void Set_Echo_Cancel(int port, const uint8_t* ie, int len);

// Pass-through templates: command word of a row (rows 0-104), patched in
// place and kept for every later sending.
uint16_t PassThru_GetWord(int row, int word);
void PassThru_SetWord(int row, int word, uint16_t value);

// Shared per-port data (index = port).
extern int32_t g_uiConId[kMaxPorts];
extern uint8_t g_bFaxMode[kMaxPorts];
extern uint8_t g_VoiceConnectedChan[kMaxPorts];
extern uint8_t g_oConnectedRxTx[kMaxPorts][2];
extern uint8_t g_IPEnable[kMaxPorts];
extern uint16_t g_wPacket_Tx_Fifo4[kMaxPorts];
extern uint16_t g_wPacket_Rx_Fifo5[kMaxPorts];
extern uint16_t g_wPacket_PLC_Fifo8[kMaxPorts];
extern uint8_t g_bEchoCancelDisabled[kMaxPorts];
extern int32_t g_PotsEnable[kMaxPorts];
extern uint16_t g_wLocalRTPPort[33][2];
extern uint8_t RingType[kMaxPorts];         // ring type 0-2 of the last ring request
extern uint8_t g_uSetCodecType[kMaxPorts];  // configured codec, 0xFF none

// Per-port call state reset at start-up (index = port).
extern uint8_t g_oRsvdTone[kMaxPorts], g_oReceiveFaxToneData[kMaxPorts];
extern int32_t iT38LocalSwitchReqId[kMaxPorts], iT38RemSwitchReqId[kMaxPorts];
extern uint8_t g_ModemFlag[kMaxPorts], g_AudioToneIPKTS[kMaxPorts], g_oDtmfBypass[kMaxPorts],
    g_oDisablePLC[kMaxPorts], g_aucDtmfTone[kMaxPorts], g_oT38RsvdFlag[kMaxPorts],
    g_o711RsvdFlag[kMaxPorts], g_oPacketRxDisableFlag[kMaxPorts], g_bDigitDetected[kMaxPorts],
    g_oDigitDetectedData[kMaxPorts], g_bNonAdaptJitterSet[kMaxPorts], g_oAutoFaxFlag[kMaxPorts],
    g_blDataSecurity[kMaxPorts], g_bVoiSiDetected[kMaxPorts], g_bVoiSiDetEnabled[kMaxPorts];
extern uint16_t g_wPacketRxDisabled[kMaxPorts], usAppSwitchMask_g[kMaxPorts],
    g_CurrentTxGain[kMaxPorts], g_ModemDelayTime[33];
extern uint32_t g_IncGain[kMaxPorts], bAppSwitch[kMaxPorts], g_uiRTPSSRC[kMaxPorts],
    g_dwDestChanIpAddr[kMaxPorts], g_dwDestChanPort[kMaxPorts];

// Connect state shared by the call and conference connects (index = port):
// connect index of the last connect, directions connected with SRTP, the
// far end's MAC of the last connect that carried one.
extern uint8_t g_uConnectPort[kMaxPorts];
extern uint8_t g_oSrtpConnected[kMaxPorts];
extern uint8_t g_oDestMacAddress[kMaxPorts][7];
// The per-port DSP event callbacks (slot = port = timeslot).
extern VmpEventCallback apfnConnEventCallbacks_daxl[kMaxPorts];
