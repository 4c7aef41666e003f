// Port DSP channels and tones (see vp_channel.h). A port's connection id is
// its port number while the connection exists and -1 otherwise; a port in a
// conference works through its participant and keeps -1. Failed DSP
// commands are traced and the port's state moves on as if they had
// succeeded, except that a connection the library could not make leaves no
// id behind (later commands then send nothing instead of failing on an id
// the library does not know).
#include "voice/vp_channel.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <cstring>

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/base/gw_tick.h"
#include "dsp/vmc_media.h"
#include "dsp/vmp_ops.h"
#include "line/line_tick.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/voice_if.h"
#include "voice/vp_conf.h"
#include "voice/vp_connect.h"
#include "voice/vp_events.h"
#include "voice/vp_ports.h"
#include "voice/vp_request.h"

uint8_t g_oDestroyErrCnt = 0;
uint32_t eCountry = 0;
uint32_t g_uiPotsConnCount = 0;

namespace {
void (*g_pfnChannelClose)(int port) = nullptr;

constexpr uint16_t kConnVoice = 2;  // connection type: voice over IP
constexpr uint8_t kNeutralGain = 34;

bool valid_port(int port) { return port >= 0 && port < kMaxPorts; }
bool ok(int32_t rc) { return rc == 0 || rc == VMP_ERR_PENDING; }

}  // namespace

void Vmp_SetCloseHook(void (*hook)(int port)) { g_pfnChannelClose = hook; }

namespace {
// A connection of the id on the timeslot of the same number, with the TDM
// codec, tracked as a request: the library's status.
int32_t create_connection(uint32_t id, uint32_t dev_id, uint8_t async, uint16_t type) {
  VmpRequestInfo info{};
  InitRequestStruct(&info, nullptr, async);
  ResultNode* node = nullptr;
  AddResNode(&node, id, 0, info.uiReqId, nullptr);
  int32_t rc = VMP_CreateConnection(dev_id, id, type, static_cast<uint16_t>(id), g_TDMCodec, &info, nullptr);
  VP_Submitted(node, id, 0, rc, async == 1);
  return rc;
}
}  // namespace

int32_t CreatePOTSEndPointPort(int port, uint32_t dev_id, uint8_t async, uint16_t type) {
  if (!valid_port(port)) return VMP_ERR_INVALID_ARG;
  int32_t rc = create_connection(static_cast<uint32_t>(port), dev_id, async, type);
  // The library refuses a second connection of the same id: the first stays.
  if (ok(rc) || rc == VMP_ERR_INVALID_CONN) return port;
  return rc;
}

int32_t CreatePOTSEndPoint(uint32_t dev_id, uint8_t async, uint16_t type) {
  const uint32_t id = g_uiPotsConnCount++ % kMaxPorts;
  GWLOG(1, "**********ENABLE_REG_EVT_CBK\r\n");
  if (!ok(create_connection(id, dev_id, async, type))) {
    GWLOG(1, "CreatePOTSEndPoint : Unable to create connection\r\n");
    GWLOG(1, "CreatePOTSEndPoint :EXIT with FAILURE\r\n");
    return -1;
  }
  GWLOG(1, "CreatePOTSEndPoint :EXIT with SUCCESS\r\n");
  return static_cast<int32_t>(id);
}

int Vmp_Create_Channel(int port) {
  if (!valid_port(port)) return VMP_ERR_INVALID_ARG;
  if (uint32_t conf = IsMemberConfRoom(port)) {
    GWLOG(6, "Vmp_Create_Channel >>> ConfPort=%d, ConfID=%d\r\n", port, static_cast<int>(conf));
    g_uiConId[port] = -1;
    GWLOG(1, "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%Unable to Create Connection\r\n");
    return VMP_ERR_INVALID_CONN;
  }
  int32_t id = CreatePOTSEndPointPort(port, g_uiDevID, g_ucFlag, kConnVoice);
  if (id < 0) {
    g_uiConId[port] = -1;
    GWLOG(6, "Vmp_Create_Channel >>> port=%d, VMP_CreateConnection = %d\r\n", port, id);
    return id;
  }
  g_uiConId[port] = id;
  VMP_RegisterEventCallback(static_cast<uint32_t>(id), 0, apfnConnEventCallbacks_daxl[port]);
  Vmp_Create_UDTrace(port);
  if (g_blDataSecurity[port])
    Set_PassThru_FAX_EchoCancel(port);
  else
    Set_PassThru_EchoCancel(port, 1);
  Set_PassThru_Gain(port, kNeutralGain);
  Set_PassThru_Cmd(port, FAX_TONE_DETECT_ENABLE);
  Set_PassThru_Cmd(port, VOIP_DTMFTUNE);
  return Set_PassThru_Cmd(port, VOIP_DTMFDPAR);
}

int Vmp_Destroy_Channel(int port) {
  if (!valid_port(port)) return VMP_ERR_INVALID_ARG;
  // The T.38 set-up sends on this connection: it ends first (one the
  // receive thread is starting now included), and a switch still under way
  // starts none when it completes (its set-up would send on the connection
  // the destroy frees).
  if (pthread_t t = VP_DisarmT38(port)) pthread_join(t, nullptr);
  if (g_pfnChannelClose) g_pfnChannelClose(port);  // the statistics take its last counters
  Vmp_Destroy_UDTrace(port);
  VmpRequestInfo info{};
  InitRequestStruct(&info, nullptr, g_ucFlag);
  ResultNode* node = nullptr;
  AddResNode(&node, static_cast<uint32_t>(port), 0, info.uiReqId, nullptr);
  // Relay entries and SAs of both legs, then the multicast relay.
  va_ReleasePortRelay(port);
  VMP_DisableConnection(static_cast<uint32_t>(port), nullptr);
  int32_t rc = VMP_DestroyConnection(static_cast<uint32_t>(port), &info);
  VP_Submitted(node, static_cast<uint32_t>(port), 0, rc, g_ucFlag == 1);
  if (rc == 0) {
    g_oDestroyErrCnt = 0;
  } else if (rc == VMP_ERR_INVALID_CONN || rc == VMP_ERR_NOT_INITIALIZED) {
    // Nothing the DSP refused: the library holds no such connection.
    GWLOG(1, "Vmp_Destroy_Channel : port=%d has no connection (%d)\r\n", port, rc);
  } else if (rc != VMP_ERR_PENDING) {
    GWLOG(1, "Unable to destroy connection : port=%d\r\n", port);
    g_oDestroyErrCnt++;
    if (g_oDestroyErrCnt > 3) {
      GWLOG(6, "Vmp_Destroy_Channel >>> ERROR!!! RESET!!! \r\n");
      g_bWatchdog = 0;
      reset_gw("Vmp_Destroy_Channel >>> ERROR!!!");
    }
  }
  va_ReleasePortSrtp(port);
  Vmp_Destroy_InitVal(port);
  GWLOG(1, "############################ Port=%d, Connection %d Destroyed \r\n", port, g_uiConId[port]);
  return rc;
}

void Vmp_Destroy_InitVal(int port) {
  if (!valid_port(port)) return;
  g_ulSoftRestartChan &= ~(1u << port);
  g_uiConId[port] = -1;
  g_IPEnable[port] = 0;
  g_VoiceConnectedChan[port] = 0;
  g_dwDestChanIpAddr[port] = 0;
  g_dwDestChanPort[port] = 0;
  g_oConnectedRxTx[port][0] = g_oConnectedRxTx[port][1] = 0;
  g_oDtmfBypass[port] = 0;
  std::memset(g_oDestMacAddress[port], 0, 6);
  g_oSrtpConnected[port] = 0;
  for (int leg = 0; leg < 2; leg++) {
    SavedSrtp[port][leg].UseFlag = 0;
    SavedConfSrtp[port][leg] = SavedSrtpLeg{};
  }
  g_uSetCodecType[port] = 255;
  g_oReceiveFaxToneData[port] = 0;
  g_aucDtmfTone[port] = 0;
  g_oT38RsvdFlag[port] = 0;
  g_o711RsvdFlag[port] = 0;
  usAppSwitchMask_g[port] = 0;
  bAppSwitch[port] = 0;
  g_bFaxMode[port] = 0;
  g_bNonAdaptJitterSet[port] = 0;
  g_CidSendType[port] = 0;
  g_bVoiSiDetected[port] = 0;
  g_bVoiSiDetEnabled[port] = 0;
  g_oAutoFaxFlag[port] = 0;
  g_AudioToneIPKTS[port] = 0;
  g_ModemDelayTime[port] = 0;
  g_wPacket_Codec_Fifo5[port] = 0;
  g_wPacket_Ssrc_Fifo9[port] = 0;
  g_wPacket_Ssrc_Fifo10[port] = 0;
  g_oUkRingIndex[port] = 0;
  g_oCurrentRingIndex[port] = 0;
  g_oRsvdTone[port] = 255;
  g_bEchoCancelDisabled[port] = 255;
  g_wToneCtrl_Fifo4[port] = g_ModemFlag[port] ? 0x001F : 0x0001;
  g_ModemFlag[port] = 0;
  g_info_voice_channel[port] = VoiceChannelInfo{};
  if (g_oBlkChannel[port] == 1) g_oBlkChannel[port] = 2;
  CidInfo& c = pxCidInfo[port];
  c.CidState = 0;
  c.dwCidTicks = 0;
  c.CliRcvBit = 0;
  c.CliSndBit = 0;
  c.ucCidWaitCount = 0;
}

int Vmp_Start_Tone(int port, int tone, int direction) {
  if (!valid_port(port)) return VMP_ERR_INVALID_ARG;
  if (g_uiConId[port] < 0) {
    GWLOG(1, "Process_IPKTS_Msg : Vmp_Create_Channel : %d ****************************** \r\n", port);
    Vmp_Create_Channel(port);
  }
  SetOneDTMF_PCMConfigureLevel(port, tone, direction);
  // A digit being detected holds the tone back until it ends.
  if (g_aucDtmfTone[port]) {
    g_oRsvdTone[port] = static_cast<uint8_t>(tone);
    return 0;
  }
  int32_t rc = VMP_StartTone(static_cast<uint32_t>(g_uiConId[port]), static_cast<uint8_t>(direction),
                             static_cast<uint32_t>(tone), eCountry, nullptr);
  if (!ok(rc)) GWLOG(1, "Error in sending Commands thru VMP_StartTone\r\n");
  return rc;
}

void Vmp_Start_Tone_ConnID(int port, uint32_t conn, int tone, int direction) {
  if (!valid_port(port)) return;
  g_oConfStartTone[port] = static_cast<uint8_t>(tone);
  SetOneDTMF_PCMConfigureLevel(port, tone, direction);
  int32_t rc = VMP_StartTone(conn, static_cast<uint8_t>(direction), static_cast<uint32_t>(tone), eCountry, nullptr);
  if (!ok(rc))
    GWLOG(1, "Error in sending Commands thru VMP_StartTone\r\n");
  else
    GWLOG(1, "The Tone Start Command send success\r\n");
}

int Vmp_Stop_Tone(int port) {
  if (!valid_port(port) || g_uiConId[port] < 0) return 0;
  if (g_aucDtmfTone[port]) {
    GWLOG(1, "[T:%d] TEST :: Hold Vmp_Stop_Tone(%d) off .....\r\n", static_cast<int>(TimeCountInterval), port);
    g_oRsvdTone[port] = 0;
    return 0;
  }
  GWLOG(1, "[T:%d] TEST :: Vmp_Stop_Tone(%d) .....\r\n", static_cast<int>(TimeCountInterval), port);
  int32_t rc = VMP_StopTone(static_cast<uint32_t>(g_uiConId[port]), 0, nullptr);
  if (!ok(rc)) GWLOG(1, "Error in sending Commands thru VMP_StopTone\r\n");
  return rc;
}

void Vmp_Stop_Tone_ConnID(uint32_t conn) {
  int32_t rc = VMP_StopTone(conn, 0, nullptr);
  if (!ok(rc))
    GWLOG(1, "Error in sending Commands thru VMP_StopTone\r\n");
  else
    GWLOG(1, "The Tone Stop Command send success\r\n");
}

void vmp_currentToneStop(int port) {
  if (!valid_port(port) || !g_AudioToneIPKTS[port]) return;
  GWLOG(1, "Vmp_Stop_Tone : port %d ****************************** \r\n", port);
  Vmp_Stop_Tone(port);
  g_AudioToneIPKTS[port] = 0;
}

int32_t vmp_setMultiTxIpParams(int port, int index, uint32_t addr, uint16_t udp_port) {
  if (!valid_port(port) || index < 1 || index > 2) return VMP_ERR_INVALID_ARG;
  VmpConnIpParams ip{};
  ip.uiDestIp = addr;
  ip.usDestUdp = udp_port;
  ip.uiSrcIp = g_dwLocalIpAddr;
  ip.usSrcUdp = g_wLocalRTPPort[port][index - 1];
  int32_t rc = VMP_SetConnIpParams(static_cast<uint32_t>(g_uiConId[port]), &ip, nullptr);
  if (!ok(rc)) GWLOG(1, "Error in sending Commands thru VMP_SetConnIpParams\r\n");
  return rc;
}

int32_t vmp_setUnicastIpParams(int port, int index) {
  if (!valid_port(port) || index < 1 || index > 2) return VMP_ERR_INVALID_ARG;
  return vmp_setMultiTxIpParams(port, index, htonl(csp_getRelayIp()), htons(csp_getRelayPort(port, 0, index - 1)));
}

int32_t vmp_setEthAddress(int port) {
  if (!valid_port(port)) return VMP_ERR_INVALID_ARG;
  GWLOG(1, ">>>>>> VMP_SetEthMac >>>>>>>\r\n");
  uint8_t relay[6];
  csp_getRelayMac(relay);
  int32_t rc = VMP_SetEthMac(static_cast<uint32_t>(g_uiConId[port]), 0, g_oMacAddress, relay, nullptr);
  if (!ok(rc)) GWLOG(1, "Error in sending Commands thru VMP_SetEthMac\r\n");
  return rc;
}

uint32_t vmp_getRtpSsrc(int port) {
  // The call ID is kept as received: a big-endian number.
  uint32_t ssrc = ntohl(g_dwCallID[VP_CallIdIndex(port)]) + 1;
  GWLOG(1, "SSRC >>>> 0x%08x\r\n", ssrc);
  return ssrc;
}
