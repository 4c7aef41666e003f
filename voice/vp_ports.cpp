// The voice path's per-port data and the voice path's state as at start.
#include "voice/vp_ports.h"

#include <cstring>

#include "voice/passthru.h"
#include "voice/security.h"
#include "voice/voice_if.h"
#include "voice/vp_bringup.h"
#include "voice/vp_channel.h"
#include "voice/vp_conf.h"
#include "voice/vp_connect.h"
#include "voice/vp_direct.h"
#include "voice/vp_events.h"
#include "voice/vp_fax.h"
#include "voice/vp_multicast.h"
#include "voice/vp_request.h"

// Holds the voice path's per-port arrays and returns them, with related state of other voice
// files, to their starting values in VP_VoiceReset. Some arrays idle at a value other than zero,
// so their initialisers here and the fills in the reset have to be kept in step. The reset writes
// memory without taking mutex_g and stops no thread, so calls and fax threads must have ended
// before it runs.
int32_t g_uiConId[kMaxPorts] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Raised by switch_step on the first qualifying tone, which blocks further switches until it is
// cleared.
uint8_t g_bFaxMode[kMaxPorts];
uint8_t g_VoiceConnectedChan[kMaxPorts];
uint8_t g_oConnectedRxTx[kMaxPorts][2];
uint8_t g_IPEnable[kMaxPorts];
uint16_t g_wPacket_Tx_Fifo4[kMaxPorts];
uint16_t g_wPacket_Rx_Fifo5[kMaxPorts];
// The written-out lists hold 32 values; with a larger kMaxPorts the remaining entries would start
// at 0 instead of the idle value.
uint16_t g_wPacket_PLC_Fifo8[kMaxPorts] = {
    0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101,
    0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101,
    0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101, 0x0101};
uint8_t g_bEchoCancelDisabled[kMaxPorts] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
int32_t g_PotsEnable[kMaxPorts] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                   -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// The second index is the leg minus 1. VP_VoiceReset leaves this table and g_uSetCodecType alone.
uint16_t g_wLocalRTPPort[33][2];
uint8_t RingType[kMaxPorts];
uint8_t g_uSetCodecType[kMaxPorts];
uint8_t g_oRsvdTone[kMaxPorts], g_oReceiveFaxToneData[kMaxPorts];
// Zero at load and -1 after VP_VoiceReset; CheckResult_PEP also writes -1 once a switch has
// completed.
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
// 0 means never connected, and leg_of then takes leg 1; only the value 2 selects leg 2.
uint8_t g_uConnectPort[kMaxPorts];
uint8_t g_oSrtpConnected[kMaxPorts];
uint8_t g_oDestMacAddress[kMaxPorts][7];
uint8_t g_oConfStartTone[kMaxPorts];

namespace {
// T is deduced from both the array and the value, so the two must agree exactly; hence the typed
// constants such as uint8_t{0xFF} in the calls.
template <typename T, size_t N>
void fill(T (&a)[N], T v) {
  for (auto& x : a) x = v;
}
}  // namespace

void VP_VoiceReset() {
  // Per-port call state as at start.
  fill(g_uiConId, -1);
  fill(g_PotsEnable, -1);
  // Request ids count up from 1, so -1 keeps an ordinary completion from being taken for a T.38
  // switch.
  fill(iT38LocalSwitchReqId, -1);
  fill(iT38RemSwitchReqId, -1);
  fill(g_oRsvdTone, uint8_t{0xFF});
  fill(g_oReceiveFaxToneData, uint8_t{0xFF});
  fill(g_bEchoCancelDisabled, uint8_t{0xFF});
  fill(g_wPacket_PLC_Fifo8, uint16_t{0x0101});
  // Arrays become plain pointers in this list and sizeof would give the pointer's size, so the
  // length is spelled out. An array with fewer than kMaxPorts entries must not be added.
  for (uint8_t* a : {g_ModemFlag, g_AudioToneIPKTS, g_oDtmfBypass, g_oDisablePLC, g_VoiceConnectedChan,
                     g_aucDtmfTone, g_oT38RsvdFlag, g_o711RsvdFlag, g_oPacketRxDisableFlag, g_bDigitDetected,
                     g_oDigitDetectedData, g_bNonAdaptJitterSet, g_bFaxMode, g_oAutoFaxFlag, g_blDataSecurity,
                     g_bVoiSiDetected, g_bVoiSiDetEnabled, g_IPEnable, RingType, g_uConnectPort,
                     g_oSrtpConnected, g_oConfStartTone})
    std::memset(a, 0, kMaxPorts);
  for (uint16_t* a : {g_wPacket_Tx_Fifo4, g_wPacket_Rx_Fifo5, g_wPacketRxDisabled, usAppSwitchMask_g,
                      g_CurrentTxGain})
    std::memset(a, 0, kMaxPorts * sizeof(uint16_t));
  // Cleared apart from the loop above because it has its own length of 33.
  std::memset(g_ModemDelayTime, 0, sizeof g_ModemDelayTime);
  for (uint32_t* a : {g_IncGain, bAppSwitch, g_uiRTPSSRC, g_dwDestChanIpAddr, g_dwDestChanPort})
    std::memset(a, 0, kMaxPorts * sizeof(uint32_t));
  std::memset(g_oConnectedRxTx, 0, sizeof g_oConnectedRxTx);
  std::memset(g_oDestMacAddress, 0, sizeof g_oDestMacAddress);
  std::memset(SavedSrtp, 0, sizeof SavedSrtp);
  std::memset(SavedConfSrtp, 0, sizeof SavedConfSrtp);
  // Zero makes each slot free again for GetIdxMulticastIP.
  std::memset(g_dwMulticastIP, 0, sizeof g_dwMulticastIP);
  // The per-port command words (passthru.cpp).
  fill(g_wToneCtrl_Fifo4, uint16_t{0x001F});
  // Needs fill, since memset repeats a single byte and cannot produce -50 in 16 bits.
  fill(g_CurrentRxGain, int16_t{-50});
  // These arrays are sized by kVoicePorts, not kMaxPorts, so they need a loop of their own.
  for (uint16_t* a : {g_wPacket_Codec_Fifo5, g_wPacket_Ssrc_Fifo9, g_wPacket_Ssrc_Fifo10})
    std::memset(a, 0, kVoicePorts * sizeof(uint16_t));
  std::memset(g_udsetch, 0, sizeof g_udsetch);
  g_TDMCodec = 1;
  g_oDestroyErrCnt = 0;
  g_uiPotsConnCount = 0;
  g_oVad = 0;
  // Conference numbering and legs, the ports' T.38 thread handles and
  // voice-leg records, the DSP code texts (the bring-up fills them again).
  Conf_InitIds();
  std::memset(g_oConnectedConfRxTx, 0, sizeof g_oConnectedConfRxTx);
  // This forgets the handles without joining; a thread still running has to be taken with
  // VP_TakeT38Thread and joined beforehand.
  std::memset(pstT38Thread, 0, sizeof pstT38Thread);
  std::memset(g_info_voice_channel, 0, sizeof g_info_voice_channel);
  std::memset(g_ascSPUCode, 0, sizeof g_ascSPUCode);
  std::memset(g_ascMSPCode, 0, sizeof g_ascMSPCode);
  std::memset(g_ascT38Code, 0, sizeof g_ascT38Code);
  // The TDM bus's U1 and U2 as at load (the line start-up sets them by board).
  astTdmSetupParams_g.astBus[0].usU1 = astTdmSetupParams_g.astBus[0].usU2 = 0;
  // The console's switches of the voice path.
  g_FaxEcmMode = g_oTCFEnable = 0;
  g_blDTMFFlag = 0;
  g_udtrace = 0;
}
