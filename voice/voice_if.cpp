// The voice path's shared per-port data and the pass-through sender of
// connections the library does not know. Port channels and the connect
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
#include "core/gw_board.h"
#include "platform/log.h"
#include "core/gw_dispatch.h"
#include "core/gw_stats.h"
#include "core/ipkts_msg.h"
#include "platform/ie.h"
#include "line/line_if.h"
#include "voice/passthru_table.h"
#include "voice/vp_request.h"

int32_t g_uiConId[kMaxPorts] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
uint8_t g_bFaxMode[kMaxPorts];
uint8_t g_VoiceConnectedChan[kMaxPorts];
uint8_t g_oConnectedRxTx[kMaxPorts][2];
uint8_t g_IPEnable[kMaxPorts];
uint16_t g_wPacket_Tx_Fifo4[kMaxPorts];
uint16_t g_wPacket_Rx_Fifo5[kMaxPorts];
uint16_t g_wPacket_PLC_Fifo8[kMaxPorts] = {
    0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101,
    0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101,
    0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101};
uint8_t g_bEchoCancelDisabled[kMaxPorts] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
int32_t g_PotsEnable[kMaxPorts] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                   -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
uint16_t g_wLocalRTPPort[33][2];
uint8_t RingType[kMaxPorts];
uint8_t g_uSetCodecType[kMaxPorts];
uint8_t g_oRsvdTone[kMaxPorts], g_oReceiveFaxToneData[kMaxPorts];
int32_t iT38LocalSwitchReqId[kMaxPorts], iT38RemSwitchReqId[kMaxPorts];
uint8_t g_ModemFlag[kMaxPorts], g_AudioToneIPKTS[kMaxPorts], g_oDtmfBypass[kMaxPorts],
    g_oDisablePLC[kMaxPorts], g_aucDtmfTone[kMaxPorts], g_oT38RsvdFlag[kMaxPorts],
    g_o711RsvdFlag[kMaxPorts], g_oPacketRxDisableFlag[kMaxPorts], g_bDigitDetected[kMaxPorts],
    g_oDigitDetectedData[kMaxPorts], g_bNonAdaptJitterSet[kMaxPorts], g_oAutoFaxFlag[kMaxPorts],
    g_blDataSecurity[kMaxPorts], g_bVoiSiDetected[kMaxPorts], g_bVoiSiDetEnabled[kMaxPorts];
uint16_t g_wPacketRxDisabled[kMaxPorts], usAppSwitchMask_g[kMaxPorts], g_CurrentTxGain[kMaxPorts],
    g_ModemDelayTime[33];
uint32_t g_IncGain[kMaxPorts], bAppSwitch[kMaxPorts], g_uiRTPSSRC[kMaxPorts],
    g_dwDestChanIpAddr[kMaxPorts], g_dwDestChanPort[kMaxPorts];
uint8_t g_uConnectPort[kMaxPorts];
uint8_t g_oSrtpConnected[kMaxPorts];
uint8_t g_oDestMacAddress[kMaxPorts][7];
uint8_t g_oConfStartTone[kMaxPorts];


// A port's connection id is set without a DSP channel, so the library
// knows no connection for it: its commands are noted in the call record
// ("pending PassThru id 0 words..."; key commands by function code and
// length only) and count as sent.
int PassThru_NoConnection(uint32_t id, const PassThruCmd& cmd) {
  uint16_t fcode = cmd.ausFifo[2];
  unsigned len = cmd.ausFifo[0] & 0xFFu;
  if ((cmd.ausFifo[1] >> 8) == 0x02 && (fcode == 0x8200 || fcode == 0x8201)) {
    bsp::note("pending PassThru %u 0 key command 0x%04x length %u", id, fcode, len);
    return 0;
  }
  std::string words;
  for (unsigned i = 0; i < (len + 1) / 2 && i < kPassThruWords; i++) {
    char w[8];
    std::snprintf(w, sizeof w, " %04x", cmd.ausFifo[i]);
    words += w;
  }
  bsp::note("pending PassThru %u 0%s", id, words.c_str());
  return 0;
}


