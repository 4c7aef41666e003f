// Receive classification, event decoding and the automatic T.38 switch.
#include "dsp/vmc_event.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dsp/dmgr.h"
#include "dsp/teth.h"
#include "dsp/ut_list.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_params.h"
#include "dsp/ut_osw.h"
#include "platform/log.h"

namespace {

// FIFO word i of the event (w4 is the first parameter); 0 past the FIFO.
uint16_t w(const GtlMsg* m, size_t i) { return VMC_CmdWord(m, i); }

VmpEventCallback callback_for(const VmcChnl* ch) {
  if (ch && ch->pfnEventCallback) return ch->pfnEventCallback;
  if (ch && ch->pstDev && ch->pstDev->pfnEventCallback) return ch->pstDev->pfnEventCallback;
  return pfnEventCallback_g;
}

// The fax event a tone starts on a VoIP channel that switches by itself; 0 none.
uint32_t auto_fax_event(const VmcChnl* ch, const GtlMsg* m) {
  if (ch->usConnType != VMC_CONN_VOIP || !ch->pvParams) return 0;
  const auto* p = static_cast<const VmpVoipParams*>(ch->pvParams);
  if (!p->uAutoFaxSwitch) return 0;
  uint16_t mask = p->usFaxSwitchMask, fc = VMC_CmdFcode(m), tone = w(m, 4);
  if (fc == 0x800D && mask) {
    if (tone == 0x20 && (mask & 0x01)) {
      VLOG(LOG_MOD_VMC, 2, " VMC_ProcessEvent: Got eLOCAL_CNG Flags event\n");
      return eLOCAL_CNG;
    }
    if (tone == 0x22 && (mask & 0x10)) {
      VLOG(LOG_MOD_VMC, 2, " VMC_ProcessEvent: Got eLOCAL_V21 Flags event\n");
      return eLOCAL_V21;
    }
    if (tone == 0x10 && (mask & 0x04)) {
      VLOG(LOG_MOD_VMC, 2, " VMC_ProcessEvent: Got eLOCAL_ANS EVENT\n");
      return eLOCAL_ANS;
    }
  } else if (fc == 0x805C) {
    if (mask & 0x02) {
      if (tone != 0x2403) return 0;
      VLOG(LOG_MOD_VMC, 2, " VMC_ProcessEvent: GOT eREM_CNG event\n");
      return eREM_CNG;
    }
    if (mask & 0x08) {
      if (tone != 0x2003) return 0;
      VLOG(LOG_MOD_VMC, 2, " VMC_ProcessEvent: GOT eREM_ANS event\n");
      return eREM_ANS;
    }
    if ((mask & 0x20) && tone == 5) {
      VLOG(LOG_MOD_VMC, 2, " VMC_ProcessEvent:GOT eREM_UDPTL event\n");
      return eREM_UDPTL;
    }
  }
  return 0;
}

}  // namespace

namespace {
// Held while a received message is handled, so that closing a device can
// wait for what the receive thread is doing with it.
std::mutex g_rx_mu;
}  // namespace

void VMC_RxBarrier() {
  if (UT_ThreadIsSelf(pstCbThread_g)) return;
  std::lock_guard<std::mutex> g(g_rx_mu);
}

void VMC_GTLReadCallback(uint32_t dev_id, GtlMsg* m) {
  std::lock_guard<std::mutex> rx(g_rx_mu);
  VLOG(LOG_MOD_VMC, 1, "Enetred VMC_GTLReadCallback DevId = %u pstMsg = 0x%x\n", dev_id,
       static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)));
  if (!m || !m->fifo) {
    UT_ErrorLog(LOG_MOD_VMC, "Exit VMC_GTLReadCallback pstMsg is NULL\n");
    return;
  }
  VMC_DumpGTLMsg(m, 0);
  if (!(m->msg_id & kGtlValid)) {
    UT_ErrorLog(LOG_MOD_VMC, "Invalid Message from GTL -> msg_id = 0x%X\n", m->msg_id);
    VMC_CountStat(kStatErrorReceived, 1);
    return;
  }
  VMC_CountStat(kStatReceived, 1);
  uint8_t cls = VMC_CmdClass(m), type = VMC_CmdType(m);
  if (cls != VMC_CLASS_BOOT && cls != VMC_CLASS_EVENT && type == VMC_TYPE_EVENT)
    VMC_ProcessEvent(dev_id, m);
  else if (type == VMC_TYPE_ALERT) {
    if (pfnGtlReadHook_g) pfnGtlReadHook_g(dev_id, m);
  } else {
    VMC_ProcessResponse(dev_id, m);
  }
  VLOG(LOG_MOD_VMC, 1, "Exit VMC_GTLReadCallback\n");
}

void VMC_ProcessEvent(uint32_t dev_id, GtlMsg* m) {
  VLOG(LOG_MOD_VMC, 1, "VMC_ProcessEvent Entry Dev = %u\n", dev_id);
  uint16_t fc = VMC_CmdFcode(m);
  bool device_alert = fc == 0x0000 && w(m, 6) == 0xFFFE;
  uint16_t chno = fc == 0x0000 ? (device_alert ? kVmcDevChannel : w(m, 6)) : m->param2;
  VmcChnl* ch = DMGR_GetChannel(dev_id, chno);
  if (!ch) return;
  if (uint32_t fax = auto_fax_event(ch, m)) {
    VMC_SendProcessFaxEvent(ch, fax);
    return;
  }
  auto* e = static_cast<VmpEventData*>(std::calloc(1, sizeof(VmpEventData)));
  if (!e) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_ProcessEvent: Allocation of pvData Failed\n");
    return;
  }
  uint32_t code;
  uint32_t conn = ch->uiConnId;
  switch (fc) {
    case 0x9305:
      code = eVMP_SPI_EVENT;
      e->stSpi = {dev_id, static_cast<uint32_t>(w(m, 4) | w(m, 5) << 16)};
      break;
    case 0x800D:
      code = eVMP_TONE_DETECT_EVENT;
      e->stTone = {conn, w(m, 4), w(m, 7), static_cast<uint32_t>(w(m, 5) | w(m, 6) << 16)};
      break;
    case 0x8010:
      code = eVMP_TONE_GEN_CMPLT_EVENT;
      e->stConnWord = {conn, w(m, 4)};
      break;
    case 0x800F:
      code = eVMP_PT_CHANGE_EVENT;
      e->stConnValue = {conn, w(m, 4)};
      break;
    case 0x800E:
    case 0x8027:
      code = fc == 0x800E ? eVMP_SSRC_CHANGE_EVENT : eVMP_SSRC_VIOLATION_EVENT;
      e->stConnValue = {conn, static_cast<uint32_t>(w(m, 4) | w(m, 5) << 16)};
      break;
    case 0x801F:
      code = eVMP_NTE_TRANSMIT_COMPLETE_EVENT;
      e->stNteTx = {conn};
      break;
    case 0x8020:
      code = eVMP_NTE_RECVD_EVENT;
      e->stNteRx = {conn, static_cast<uint32_t>(w(m, 4) << 16 | w(m, 5)), w(m, 6),
                    static_cast<uint32_t>(w(m, 8) << 16 | w(m, 9)), w(m, 7)};
      break;
    case 0x803D:
      // The pending caller-ID request takes the event as its response.
      UT_SemWait(ch->pstIndexSem, UT_WAIT_FOREVER);
      VMC_SetCmdIndex(m, ch->ucSeqIndex);
      UT_SemPost(ch->pstIndexSem);
      VMC_ProcessResponse(dev_id, m);
      code = eVMP_CALLER_ID_CMPLT_EVENT;
      e->stConnWord = {conn, w(m, 4)};
      break;
    case 0x8017: {
      uint16_t v = w(m, 4);
      if (v == 0x40 || v == 0x44 || v == 0x45) {
        code = eVMP_G711_CONCURRENT_DECODER_EVENT;
        e->stConnWord = {conn, v};
      } else if (v >= 0x46 && v <= 0x48) {
        code = eVMP_PASSTHRU_CONCURRENT_DECODER_EVENT;
        e->stConnWord = {conn, v};
      } else {
        code = eVMP_UNDEFINED_EVENT;
      }
      break;
    }
    case 0x80AD:
      VLOG(LOG_MOD_VMC, 2, "Caller Id Detection Event (CNDRXMSG)\n");
      code = eVMP_CALLER_ID_DETECTED_EVENT;
      e->stCidDet.uiConnId = conn;
      e->stCidDet.usW4 = w(m, 4);
      e->stCidDet.ucW5High = static_cast<uint8_t>(w(m, 5) >> 8);
      e->stCidDet.pusData = m->fifo_len >= 12 ? m->fifo + 5 : nullptr;
      break;
    case 0x805C:
      VLOG(LOG_MOD_VMC, 2, "Remote Detection Event (REMDET)\n");
      code = eVMP_REMOTE_DETECT_EVENT;
      e->stRemDet = {conn, static_cast<uint8_t>(w(m, 4) >> 8), static_cast<uint8_t>(w(m, 4)), w(m, 5)};
      break;
    case 0x9402:
    case 0x9403:
      // Recorded or played data: the running record or play request's response.
      if (ch->uiRecPlayMode) VMC_ProcessResponse(dev_id, m);
      std::free(e);
      return;
    case 0x9333:
      if (pfnLinkHook_g) pfnLinkHook_g(w(m, 4) ? 1 : 0);
      std::free(e);
      return;  // the link state is the gateway's, not an event of the connection
    case 0x0000:
      code = eVMP_ALERT_IND;
      e->stAlert.ucLevel = device_alert ? 1 : 0;
      e->stAlert.uiId = device_alert ? dev_id : w(m, 6);
      e->stAlert.usW4 = w(m, 4);
      e->stAlert.ucW5Low = static_cast<uint8_t>(w(m, 5));
      e->stAlert.usW7 = w(m, 7);
      e->stAlert.uiW12W13 = static_cast<uint32_t>(w(m, 12) | w(m, 13) << 16);
      break;
    default:
      code = eVMP_UNDEFINED_EVENT;
      break;
  }
  if (code == eVMP_UNDEFINED_EVENT) {
    auto& u = e->stUndef;
    bool own = ch == &ch->pstDev->stDevChnl;
    u.ucLevel = own ? 1 : 0;
    u.uiId = own ? dev_id : conn;
    u.ucIndex = VMC_CmdIndex(m);
    u.ucClass = VMC_CmdClass(m);
    u.ucType = VMC_CmdType(m);
    u.usFcode = fc;
    uint32_t n = m->fifo_len >= 6 ? (m->fifo_len - 6) / 2 : 0;
    if (n > kVmpEventWords) n = kVmpEventWords;
    u.usCount = static_cast<uint16_t>(n);
    for (uint32_t i = 0; i < n; i++) u.ausWords[i] = w(m, 3 + i);
  }
  if (VmpEventCallback cb = callback_for(ch)) {
    VLOG(LOG_MOD_VMC, 1, "VMC_ProcessEvent Calling event CB Code = %u\n", code);
    cb(code, e);
  }
  std::free(e);
  VLOG(LOG_MOD_VMC, 1, "VMC_ProcessEvent Exit\n");
}

namespace {
// The automatic switch queued or running on the channel, if any.
bool auto_switch_queued(VmcChnl* ch) {
  UT_SemWait(ch->pstReqListSem, UT_WAIT_FOREVER);
  bool found = false;
  auto* r = UT_IsListEmpty(ch->pstReqList) ? nullptr : static_cast<VmcRequest*>(UT_GetFrontNode(ch->pstReqList));
  for (; r && !found; r = r->pstNext)
    found = r->pfnReqHdlr == VMC_SwitchToT38 && r->pfnCompCallback == VMC_NotifyT38Switchover;
  UT_SemPost(ch->pstReqListSem);
  return found;
}
}  // namespace

void VMC_SendProcessFaxEvent(VmcChnl* ch, uint32_t fax_event) {
  // A fax tone goes on being reported while the switch it started waits for
  // the processor; one switch per channel is enough, and further ones would
  // pile up on its queue for as long as the tone lasts.
  if (auto_switch_queued(ch)) {
    VLOG(LOG_MOD_VMC, 2, "VMC_SendProcessFaxEvent: switch already queued on Conn %u, fax event %u ignored\n",
         ch->uiConnId, fax_event);
    return;
  }
  auto* r = static_cast<VmcRequest*>(std::calloc(1, sizeof(VmcRequest)));
  if (!r) {
    UT_ErrorLog(LOG_MOD_VMC, "No memory avilable\n");
    return;
  }
  r->uiId = ch->uiConnId;
  r->pfnCompCallback = VMC_NotifyT38Switchover;
  r->uiReqId = fax_event;
  r->pfnReqHdlr = VMC_SwitchToT38;
  r->ucCmdLevel = 0;
  uint32_t conn = ch->uiConnId;
  int32_t rc = VMC_ProcessRequest(ch, r);
  // Refused before it was queued: it is still ours (once queued the engine
  // owns it, and may have freed it already).
  if (rc == -68027) std::free(r);
  // A switch that ended at once makes no callback: its end is reported
  // here, so the application always sees event 13.
  if (rc != -68012) VMC_NotifyT38Switchover(conn, 0, rc, nullptr, 0, fax_event);
}

void VMC_NotifyT38Switchover(uint32_t conn_id, uint8_t, int32_t status, void*, uint32_t, uint32_t req_id) {
  VLOG(LOG_MOD_VMC, 1, "VMC_NotifyT38Switchover Entry Conn = %u\n", conn_id);
  VmcChnl* ch = DMGR_GetConnection(conn_id);
  if (!ch) {
    UT_ErrorLog(LOG_MOD_VMC, "Errors while notifying swithover to user\n");
    return;
  }
  VmpEventData e{};
  e.stFaxSwitch = {conn_id, status, req_id};
  if (VmpEventCallback cb = callback_for(ch)) {
    VLOG(LOG_MOD_VMC, 1, "VMC_NotifyT38Switchover Calling event CB Code = %u\n", 13u);
    cb(eVMP_FAX_SWITCH_CMPLT_EVENT, &e);
  }
  VLOG(LOG_MOD_VMC, 1, "VMC_NotifyT38Switchover Exit\n");
}
