// Fax, modem and T.38 switching of a port's voice connection (see
// vp_fax.h). The arming and the fax-tone message run in the main loop; the
// library completes an asynchronous switch in its receive thread
// (CheckResult_PEP), which starts SetFaxIPUDP in a thread of its own. The
// per-port words of row 8 are shared with the main loop without a lock, as
// the library serialises the commands of one channel; the channel teardown
// joins the thread before the channel goes.
#include "voice/vp_fax.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <cstdint>

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "dsp/vmc_media.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"
#include "voice/vp_request.h"

// Takes a port from arming to a configured T.38 channel. SetT38FaxOption sets the mask and
// bAppSwitch; a later tone message passes through switch_step to SendSwitchToT38, which tracks a
// request and hands it to the library. When that request completes, CheckResult_PEP matches its id
// and starts SetFaxIPUDP, which sends the fax options, addresses and encapsulation. Arming has to
// come first, because tones on a port whose mask is 0 start no switch.
uint8_t g_oTCFEnable = 0, g_FaxEcmMode = 0;

namespace {

bool valid_port(int port) { return port >= 0 && port < kMaxPorts; }

// Connect index of the port's last connect for the tables of a leg: a port
// never connected (index 0) takes leg 1.
int leg_of(int port) { return g_uConnectPort[port] == 2 ? 2 : 1; }

void send_event(int port, uint8_t data) { Evt_SendEventToHUBP(port, kEvtFaxTone, 1, &data); }

// The switch step of an answer tone, V.21 flags or a complete message.
void switch_step(int port, uint8_t tone) {
  // The first qualifying tone wins: once g_bFaxMode is set, a V.21 tone that follows an answer
  // tone stops here. Any non-zero mask passes, whichever bits it holds.
  if (g_bFaxMode[port] != 0 || usAppSwitchMask_g[port] == 0) return;
  // Set ahead of the modem test, so a modem port is also marked but sends no switch.
  g_bFaxMode[port] = 1;
  if (g_ModemFlag[port]) return;
  // The id lands in iT38LocalSwitchReqId, where CheckResult_PEP looks for it to recognise the end
  // of the switch.
  int rc = SendSwitchToT38(port, &iT38LocalSwitchReqId[port], 1);
  switch (tone) {
    case FAX_TONE_V21:
      if (rc)
        GWLOG(1, "USER General : SendSwitchToT38 on eLOCAL_V21 Failed Err = %d\r\n", rc);
      else
        GWLOG(1, "SendSwitchToT38 on eLOCAL_V21 for Connection %d success\r\n", port);
      break;
    case FAX_TONE_COMPLETE:
      if (rc)
        GWLOG(1, "USER General : SendSwitchToT38 on eCOMPLETE Failed Err = %d\r\n", rc);
      else
        GWLOG(1, "2. SendSwitchToT38 on eCOMPLETE for Connection %d success\r\n", port);
      break;
    default:
      if (rc)
        GWLOG(1, "USER General : SendSwitchToT38 on eLOCAL_ANS Failed Err = %d\r\n", rc);
      else
        GWLOG(1, "SendSwitchToT38 on eLOCAL_ANS for Connection %d success\r\n", port);
      break;
  }
}

}  // namespace

void SetPassThruModem(int port) {
  if (!valid_port(port)) return;
  GWLOG(1, "SetPassThruModem :: >>>\n");
  // Fax and T.38 set-up raise this flag as well; it stays up until VP_VoiceReset clears it.
  g_bNonAdaptJitterSet[port] = 1;
  Set_PassThru_Cmd(port, MODEM_VOIP_JB_OPT);
  Set_PassThru_EchoCancel(port, 0);
}

// Unlike the modem treatment, this sends no jitter buffer command and uses the fax form of the
// echo canceller call.
void SetPassThruG711Fax(int port) {
  if (!valid_port(port)) return;
  GWLOG(1, "SetPassThruG711Fax :: >>>\n");
  g_bNonAdaptJitterSet[port] = 1;
  Set_PassThru_FAX_EchoCancel(port);
}

void SetT38FaxOption(int port) {
  if (!valid_port(port)) return;
  GWLOG(1, "SetT38FaxOption :: %04d \n", g_uConnectPort[port]);
  // The peer's fax packets come with an SSRC of their own.
  va_updateRealyClearSSRC(port, g_uConnectPort[port]);
  g_bNonAdaptJitterSet[port] = 1;
  Set_PassThru_FAX_EchoCancel(port);
  // OR keeps bits that are already set: 0 becomes 0x15, and 0x02 would become 0x17.
  usAppSwitchMask_g[port] |= kT38ArmMask;
  GWLOG(1, "usAppSwitchMask_g[%d] : %02x\r\n", port, usAppSwitchMask_g[port]);
  // CheckResult_PEP clears this when it starts SetFaxIPUDP, so one arming yields at most one
  // thread.
  bAppSwitch[port] = 1;
}

// A return of 0 from an asynchronous call means only that the library took the request; the
// outcome arrives later in CheckResult_PEP.
int SendSwitchToT38(int port, int32_t* req_id, int async) {
  if (!valid_port(port)) return -1;
  // Leaves before an id is drawn, so *req_id keeps its old value and no event is sent.
  if (!g_T38Enable) {
    GWLOG(1, "T38 is not enable.\r\n");
    return 0;
  }
  va_updateRealyClearSSRC(port, g_uConnectPort[port]);
  VmpRequestInfo info{};
  InitRequestStruct(&info, CheckResult_PEP, static_cast<uint8_t>(async ? 1 : 0));
  ResultNode* node = nullptr;
  // The node and *req_id must be in place before the library call, since the callback may run in
  // another thread before that call returns.
  AddResNode(&node, static_cast<uint32_t>(port), 0, info.uiReqId, nullptr);
  if (req_id) *req_id = static_cast<int32_t>(info.uiReqId);
  int32_t rc = VMP_SwitchToT38(static_cast<uint32_t>(port), nullptr, &info);
  // A synchronous request carries no callback, so its completion is run by hand. That frees the
  // node, which must not be used afterwards.
  if (!async && rc == 0) CheckResult_PEP(static_cast<uint32_t>(port), 0, 0, nullptr, 0, info.uiReqId);
  int ret = 0;
  if (rc != 0 && rc != VMP_ERR_PENDING) {
    UT_ErrorLog(LOG_MOD_GW, "VMP_SwitchToT38 Failed Err = %d\r\n", rc);
    // A refused request gets no completion, so its node is dropped here.
    CleanUp(node, pstTree_g, 0);
    ret = -1;
  } else {
    GWLOG(1, "VMP_SwitchToT38 for Connection %d success\r\n", port);
  }
  // Sent after a refused switch as well as an accepted one.
  send_event(port, FAX_EVT_SWITCHED);
  return ret;
}

void Cmd_Fax_Tone(int port, const uint8_t* body, int len) {
  if (!valid_port(port) || !body || len < 1) return;
  uint8_t tone = body[0];
  switch (tone) {
    case FAX_TONE_CNG:
      GWLOG(1, "eLOCAL_CNG is received from HUBM\r\n");
      break;
    case FAX_TONE_ANS:
      GWLOG(1, "eLOCAL_ANS is received from HUBM\r\n");
      // Reported even if switch_step then does nothing, for example because the port is already in
      // fax mode.
      if (g_blDataSecurity[port] && g_T38Enable) send_event(port, FAX_EVT_DATA_ANS);
      switch_step(port, tone);
      break;
    case FAX_TONE_V21:
      GWLOG(1, "eLOCAL_V21 is received from HUBM\r\n");
      switch_step(port, tone);
      break;
    case FAX_TONE_COMPLETE:
      GWLOG(1, "eCOMPLETE is received from HUBM\r\n");
      switch_step(port, tone);
      break;
    case FAX_TONE_NONE:
      break;
    default:
      GWLOG(1, "Fax Tone CMD is received from HUBM : 0x%02x\r\n", tone);
      break;
  }
}

// The argument is the port number itself cast to a pointer, as CheckResult_PEP passes it, and is
// never dereferenced.
void* SetFaxIPUDP(void* arg) {
  int port = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
  if (!valid_port(port)) return nullptr;
  GWLOG(1, "SetFaxIPUDP : Configuring FAX Ports ucCID : %d\r\n", port);
  Vmp_Create_UDTrace(port);
  // The TCF switch changes bit 0 only, and the word is set before the T38_FAXOPT command is
  // issued.
  PassThru_SetWord(T38_FAXOPT, 4, g_oTCFEnable ? 0x2301 : 0x2300);
  Set_PassThru_Cmd(port, T38_FAXOPT);
  Set_PassThru_Cmd(port, T38_FAXLVL);
  Set_PassThru_Cmd(port, FOIP_FAXSPLOPT);

  int leg = leg_of(port);
  VmpConnIpParams ip{};
  // The getters' values are converted to network order, while the local address and port are
  // passed as stored. Leg 1 or 2 becomes column 0 or 1.
  ip.uiDestIp = htonl(csp_getRelayIp());
  ip.usDestUdp = htons(csp_getRelayPort(port, 0, leg - 1));
  ip.uiSrcIp = g_dwLocalIpAddr;
  ip.usSrcUdp = g_wLocalRTPPort[port][leg - 1];
  int32_t rc = VMP_SetConnIpParams(static_cast<uint32_t>(port), &ip, nullptr);
  // Pending counts as accepted. Any other error ends the thread before the ECM and encapsulation
  // commands, with both packet words unchanged.
  if (rc != 0 && rc != VMP_ERR_PENDING) {
    UT_ErrorLog(LOG_MOD_GW, "Error in sending Commands thru VMP_SetConnDestIpUdp for channel\r\n");
    return nullptr;
  }
  if (g_FaxEcmMode) {
    GWLOG(1, "FOIP_SET_DATAGRAM Start\r\n");
    Set_PassThru_Cmd(port, FOIP_FAXOPT_ECM_ON);
    Set_PassThru_Cmd(port, FOIP_SET_DATAGRAM);
    GWLOG(1, "FOIP_SET_DATAGRAM End\r\n");
  }
  // With the codec value 1 that VP_VoiceReset sets, this gives 0x1412 | 1 = 0x1413.
  g_wPacket_Tx_Fifo4[port] = static_cast<uint16_t>(0x1412 | g_TDMCodec);
  g_wPacket_Rx_Fifo5[port] = 0x3C00;
  Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
  Set_PassThru_Cmd(port, FOIP_UDPTL_ENCAPS);
  // Asynchronous cancellation is turned on only after the last command has been issued.
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  return nullptr;
}

// Follows the same steps as SendSwitchToT38 (track, call, then complete or drop), but sends no
// event and does not check conn.
int SendConfigureT38(uint32_t conn, const void* options, int async) {
  GWLOG(1, "USER General : SendConfigureT38\r\n");
  VmpRequestInfo info{};
  InitRequestStruct(&info, CheckResult_PEP, static_cast<uint8_t>(async ? 1 : 0));
  ResultNode* node = nullptr;
  AddResNode(&node, conn, 0, info.uiReqId, nullptr);
  int32_t rc = VMP_ConfigureT38Options(conn, static_cast<const VmpT38Options*>(options), &info);
  if (!async && rc == 0) CheckResult_PEP(conn, 0, 0, nullptr, 0, info.uiReqId);
  if (rc != 0 && rc != VMP_ERR_PENDING) {
    GWLOG(1, "USER SendConfigureT38: VMP_ConfigureT38Options Failed\r\n");
    CleanUp(node, pstTree_g, 0);
    return -1;
  }
  GWLOG(1, "Successful VMP_ConfigureT38Options for Conn: %d\r\n", static_cast<int>(conn));
  return 0;
}
