// Pending: the event callbacks and the tone, ring and DTMF commands of the
// voice path come with their own work. Until then these interfaces do the
// least that lets the gateway run: no event callback is registered, the
// tone/ring command rings the line and notes its tones, messages 69-72 are
// accepted and ignored, DTMF tones keep the templates' levels. Port
// channels and the connect commands (vp_channel.cpp, vp_connect.cpp), fax
// switching and conferences (vp_fax.cpp, vp_conf.cpp), the bring-up,
// request tracking, templates, direct command channel, relay, SRTP and
// IPsec control are real. A template sent on a connection the library does
// not know is noted in the call record.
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
// No callbacks yet: events of the port's connections are not followed up.
VmpEventCallback apfnConnEventCallbacks_daxl[kMaxPorts];
// DTMF tone levels: the templates' levels stand.
void SetOneDTMF_PCMConfigureLevel(int, int, int) {}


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

void ProcessCallBackVmp() {}

// Ringing of the tone/ring command; its tones wait for the DSP path.
void Cmd_ToneRingCmdSvc(int port, const uint8_t* code, int len) {
  if (port < 0 || port >= kMaxPorts || !code || len < 3) return;
  uint8_t tone = 0, on = 0;
  for (const ie::Elem& e : ie::Walk(code + 3, static_cast<size_t>(len - 3))) {
    if (e.id == IPS_IE_TONE_RING_TYPE && e.len >= 1) {
      // The last one counts.
      tone = e.v[0];
      on = e.len >= 2 ? e.v[1] : 0;
    } else if (e.id == 35 && e.len >= 1) {
      g_CidSendType[port] = e.v[0] == 1 ? 1 : 2;
    }
  }
  g_oCurrentRingIndex[port] = on ? tone : 0;
  switch (tone) {
    case 0:
      SLTG_RingCommand(port, 0, 0);
      SLTG_RingCommand(port, 1, 0);
      break;
    case 22:
    case 23:
    case 26:
      RingType[port] = tone == 22 ? 0 : tone == 23 ? 1 : 2;
      SLTG_RingCommand(port, RingType[port], on);
      break;
    default:
      bsp::note("pending tone %d %d %d", port, tone, on);
      break;
  }
}
void Cmd_DTMFDigitRTPSendCommand(int, const uint8_t*, int) {}
void SLTG_SetLineAttributes(int, const uint8_t*, int) {}
void Cmd_DTMFDigitCommand(int, const uint8_t*, int) {}
void Cmd_DTMFModeCommand(int, const uint8_t*, int) {}
