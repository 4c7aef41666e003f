// The voice path's per-port data (index = port), shared by its files and the
// lines', which drive the same calls, and read by the console's commands.
// The core reads a few items where it decides per message or per tick:
// g_uiConId (a port's channel), g_bFaxMode (the connect's condition),
// g_VoiceConnectedChan (polling supervision, registration), and those a
// forced release takes down (g_IPEnable, g_oConnectedRxTx,
// g_wPacket_Tx_Fifo4, g_wPacket_Rx_Fifo5); it writes g_wLocalRTPPort when it
// builds the status reply.
#pragma once

#include <cstdint>

#include "core/base/gw_board.h"  // kMaxPorts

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
// Tone last started into the port's conference (0 none).
extern uint8_t g_oConfStartTone[kMaxPorts];
