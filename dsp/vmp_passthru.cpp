// Pass-through: a caller-built command sent unchanged on a connection, the
// device or (the conference DTS command only) a conference, the reply's
// FIFO handed back as response data; device-channel replies update the
// device record.
//
// Pending with the connection parameter records: a VoIP connection's
// parameter record does not yet follow the commands passed through.
#include <cstdlib>
#include <cstring>

#include "dsp/dmgr.h"
#include "dsp/ut_log.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_api.h"
#include "platform/log.h"

namespace {

// The request's parameter block is the private message and its FIFO (one
// allocation, freed with the request).
GtlMsg* msg_of(VmcRequest* r) { return static_cast<GtlMsg*>(r->pvParams); }

int32_t complete(VmcChnl* ch, VmcRequest* r, int32_t st) {
  bool direct = r->pfnCompCallback && r->bLaunchedAtSubmit && r->usState == 1;
  r->iStatus = st;
  VMC_DoReqCompletion(ch, r, 1);
  return direct && st == 0 ? VMC_DONE_AT_STEP1 : st;
}

// What a device command that succeeded tells of the device.
void note_device(VmpDevice* d, const GtlMsg* m) {
  if (!d) return;
  switch (VMC_CmdFcode(m)) {
    case 0x0013: d->ucSpuState = 1; break;
    case 0x0100: d->ulEthHdrSet = 1; break;
    case 0x010F: d->ulAddrMode = 1; break;
    case 0x0302: d->ulIpMode = 1; break;
    case 0x0303:
      d->ulAddrMode = 2;
      d->ulIpAddr = static_cast<uint32_t>(VMC_CmdWord(m, 4)) << 16 | VMC_CmdWord(m, 5);
      break;
    case 0x0500: d->ulIpMode = 2; break;
    default: break;
  }
}

}  // namespace

int32_t VMC_PassThru(VmcChnl* ch, GtlMsg* rcvd) {
  if (!ch) return VMP_ERR_INVALID_ARG;
  VmcRequest* r = VMC_NextStep(ch, "VMC_PassThru");
  if (!r) return VMP_ERR_FAILED;
  GtlMsg* m = msg_of(r);
  if (!m) return complete(ch, r, VMP_ERR_INVALID_ARG);
  if (r->usState == 1) {
    m->param2 = ch->usMspChnl;
    uint8_t cls = VMC_CmdClass(m);
    if ((cls == VMC_CLASS_CHNL || cls == VMC_CLASS_DEV) && VMC_CmdType(m) == VMC_TYPE_IND) {
      m->fifo[3] = 0;
      m->param1 = static_cast<uint16_t>(m->fifo_len);
      return complete(ch, r, VMC_SendIndToMsp(ch, m));
    }
    // The send adds the terminator's length back for a host-order FIFO.
    m->param1 = static_cast<uint16_t>(m->fifo_len >= kGtlTerminatorLen ? m->fifo_len - kGtlTerminatorLen : 0);
    int32_t rc = VMC_SendMSPReq(ch, m);
    return rc ? complete(ch, r, rc) : 0;
  }
  if (!rcvd || !rcvd->fifo) return complete(ch, r, VMP_ERR_INVALID_ARG);
  int32_t st = VMC_CheckStatusMulti(ch, m, rcvd);
  if (st == 0) {
    if (rcvd->fifo_len) {
      r->pvRespData = std::malloc(rcvd->fifo_len);
      if (!r->pvRespData) return complete(ch, r, VMP_ERR_NO_MEMORY);
      std::memcpy(r->pvRespData, rcvd->fifo, rcvd->fifo_len);
      r->uiRespLen = rcvd->fifo_len;
    }
    if (ch->usMspChnl == kVmcDevChannel) note_device(ch->pstDev, m);
  }
  return complete(ch, r, st);
}

int32_t VMP_PassThru(uint32_t id, uint8_t level, GtlMsg* msg, const VmpRequestInfo* info, void* resp,
                     uint32_t* resp_len) {
  if (int32_t rc = VMP_CheckInit("VMP_PassThru")) return rc;
  if (!msg) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_PassThru: Invalid pstMsg\n");
    return VMP_ERR_NULL_PTR;
  }
  if (msg->fifo_len < 8 || msg->fifo_len > 252)
    UT_ErrorLog(LOG_MOD_VMP, "VMP_PassThru: Warning fifo lenght out of range (%d)\n", static_cast<int>(msg->fifo_len));
  VmcChnl* ch = nullptr;
  VmpDevice* dev = nullptr;
  uint16_t conf_no = 0;
  bool conf = false;
  switch (level) {
    case 1:
      dev = DMGR_GetDevice(id);
      if (!dev) {
        UT_ErrorLog(LOG_MOD_VMP, "Invalid device id %u\n", id);
        return VMP_ERR_INVALID_DEVICE;
      }
      ch = &dev->stDevChnl;
      break;
    case 2: {
      VmcConf* c = DMGR_GetConfById(id);
      if (!c) {
        UT_ErrorLog(LOG_MOD_VMP, "Invalid Conf id %u\n", id);
        return VMP_ERR_CONF;
      }
      msg->param2 = kVmcDevChannel;
      if (!msg->fifo || msg->fifo_len < 6 || msg->fifo[2] != 0x9316) {
        UT_ErrorLog(LOG_MOD_VMP, "This conference command is not supp thru VMP_PassThru\n");
        return VMP_ERR_NOT_SUPPORTED;
      }
      dev = c->pstDev;
      if (!dev) return VMP_ERR_INVALID_DEVICE;
      ch = &dev->stDevChnl;
      conf = true;
      conf_no = c->usConfNo;
      break;
    }
    case 0:
      ch = DMGR_GetConnection(id);
      if (!ch) {
        UT_ErrorLog(LOG_MOD_VMP, "Invalid Conn id %u\n", id);
        return VMP_ERR_INVALID_CONN;
      }
      dev = ch->pstDev;
      break;
    default:
      UT_ErrorLog(LOG_MOD_VMP, "VMP_PassThru: Invalid Cmd Level %u\n", level);
      return VMP_ERR_INVALID_ARG;
  }
  if (!dev || dev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_PassThru: Device is not up\n");
    return VMP_ERR_DEVICE_NOT_UP;
  }
  if (!msg->fifo) return VMP_ERR_NULL_PTR;
  // A private copy, zeroed beyond what the caller hands to its rounded
  // length and the terminator.
  uint32_t n = msg->fifo_len;
  GtlMsg* copy = VMC_AllocMsg((n + 3) & ~3u);
  if (!copy) return VMP_ERR_NO_MEMORY;
  uint16_t* fifo = copy->fifo;
  *copy = *msg;
  copy->fifo = fifo;
  std::memcpy(fifo, msg->fifo, n);
  if (conf && n >= 10) fifo[4] = conf_no;
  VmcRequest* req = VMP_NewRequest(id, level, VMC_PassThru, copy);
  if (!req) {
    VMC_FreeMsg(copy);
    return VMP_ERR_NO_MEMORY;
  }
  VmcRequest* kept = nullptr;
  int32_t rc = VMP_SubmitRequest(ch, req, info, &kept);
  if (kept) {
    if (kept->pvRespData && resp_len && *resp_len >= kept->uiRespLen) {
      if (resp) std::memcpy(resp, kept->pvRespData, kept->uiRespLen);
      *resp_len = kept->uiRespLen;
    }
    VMP_FreeRequest(kept);
  }
  return rc;
}
