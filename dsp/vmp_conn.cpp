// Connection operations: create, destroy, enable and disable, loopback, the
// IP/UDP addresses and the voice settings of a connection, and pass-through
// of caller-built commands to a connection, the device or a conference.
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "dsp/dmgr.h"
#include "dsp/ut_osw.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"

namespace {

// The connection of an operation, its device up; NULL with *rc set. The
// two texts take the connection id.
VmcChnl* conn_up(uint32_t id, const char* not_found, const char* not_up, int32_t* rc) {
  // Every per-connection setter below comes through here, so one that gets a non-null result can
  // use ch->pstDev without testing it again.
  VmcChnl* ch = DMGR_GetConnection(id);
  if (!ch) {
    UT_ErrorLog(LOG_MOD_VMP, not_found, id);
    *rc = VMP_ERR_INVALID_CONN;
    return nullptr;
  }
  // A connection with no device gets the same answer as one whose device is down. The pointer is
  // tested first because the state is read through it.
  if (!ch->pstDev || ch->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, not_up, id);
    *rc = VMP_ERR_DEVICE_NOT_UP;
    return nullptr;
  }
  return ch;
}

// Makes a heap copy of v for a request, so callers can pass a local or a temporary. T follows from
// the argument, and so does the size: params_of(state) copies the four bytes of a uint32_t. The
// copy is shallow, and the result is NULL when there is no memory.
template <typename T>
T* params_of(const T& v) {
  return static_cast<T*>(VMP_ParamsCopy(&v, sizeof v, sizeof v));
}

// A codec the device type supports (its configuration row).
bool codec_supported(VmcChnl* ch, uint32_t codec) {
  VmpDeviceConfig* row = DMGR_GetVMPDeviceConfig(ch->pstDev->ucDevType);
  // The row and the index are tested before the table is read. A true result therefore also proves
  // that the row exists, which VMP_SetPayloadType relies on.
  return row && codec < kVmpCodecs && row->astCodec[codec].ulSupported;
}

}  // namespace

// The level says what id names: 0 a connection, 1 a device, 2 a conference. Levels 1 and 2 both
// end up on the device's own channel, level 0 on the connection's. The command goes out as a
// private copy, so the caller keeps ownership of msg and its FIFO.
int32_t VMP_PassThru(uint32_t id, uint8_t level, GtlMsg* msg, const VmpRequestInfo* info, void* resp,
                     uint32_t* resp_len) {
  if (int32_t rc = VMP_CheckInit("VMP_PassThru")) return rc;
  if (!msg || !msg->fifo) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_PassThru: Invalid pstMsg\n");
    return VMP_ERR_NULL_PTR;
  }
  // Both ends are accepted: 8 and 252 pass, 7 and 253 do not. As 252 is a multiple of four, the
  // rounding further down cannot go past it; 249, for example, becomes 252.
  if (msg->fifo_len < 8 || msg->fifo_len > 252) {
    // Refused: a shorter FIFO holds no command, a longer one overruns the
    // processor's message.
    UT_ErrorLog(LOG_MOD_VMP, "VMP_PassThru: Warning fifo lenght out of range (%d)\n", static_cast<int>(msg->fifo_len));
    return VMP_ERR_INVALID_ARG;
  }
  VmcChnl* ch = nullptr;
  VmcConf* conf = nullptr;
  if (level == 1) {
    VmpDevice* d = DMGR_GetDevice(id);
    if (!d) {
      UT_ErrorLog(LOG_MOD_VMP, "Invalid device id %u\n", id);
      return VMP_ERR_INVALID_DEVICE;
    }
    ch = &d->stDevChnl;
  } else if (level == 2) {
    conf = DMGR_GetConfById(id);
    if (!conf || !conf->pstDev) {
      UT_ErrorLog(LOG_MOD_VMP, "Invalid Conf id %u\n", id);
      return VMP_ERR_CONF;
    }
    // This writes to the caller's own message, and does so before the command is checked, so
    // param2 stays changed even when the command is refused. The copy made below takes the value
    // over with the other header fields.
    msg->param2 = kVmcDevChannel;
    // One function code alone is let through for a conference; the other levels do not look at the
    // code.
    if (VMC_CmdFcode(msg) != 0x9316) {
      UT_ErrorLog(LOG_MOD_VMP, "This conference command is not supp thru VMP_PassThru\n");
      return VMP_ERR_NOT_SUPPORTED;
    }
    ch = &conf->pstDev->stDevChnl;
  } else if (level == 0) {
    ch = DMGR_GetConnection(id);
    if (!ch) {
      UT_ErrorLog(LOG_MOD_VMP, "Invalid Conn id %u\n", id);
      return VMP_ERR_INVALID_CONN;
    }
  } else {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_PassThru: Invalid Cmd Level %u\n", level);
    return VMP_ERR_INVALID_ARG;
  }
  if (!ch->pstDev || ch->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_PassThru: Device is not up\n");
    return VMP_ERR_DEVICE_NOT_UP;
  }
  // The copy is zeroed to its rounded length: no byte past the caller's
  // FIFO reaches the processor.
  GtlMsg* m = VMC_AllocMsg((msg->fifo_len + 3) & ~3u);
  if (!m) {
    UT_ErrorLog(LOG_MOD_VMP, "No memory avilable\n");
    return VMP_ERR_NO_MEMORY;
  }
  // The header goes through a local so that the new message keeps its own FIFO buffer. A plain *m
  // = *msg would point it at the caller's buffer and lose the allocated one. fifo_len stays the
  // caller's unrounded value: a 10-byte command sits in a 12-byte buffer but still says 10.
  GtlMsg head = *msg;
  head.fifo = m->fifo;
  *m = head;
  std::memcpy(m->fifo, msg->fifo, msg->fifo_len);
  if (conf) bytes::Writer(reinterpret_cast<uint8_t*>(m->fifo) + 8, 2).le16(conf->usConfNo);
  VmcRequest* r = VMP_NewRequest(id, level, VMC_PassThru, m);
  if (!r) {
    // No request has taken the message yet, so it is still owned here.
    VMC_FreeMsg(m);
    return VMP_ERR_NO_MEMORY;
  }
  VmcRequest* kept = nullptr;
  int32_t rc = VMP_SubmitRequest(ch, r, info, &kept);
  // A request handed back in kept belongs to this function, which reads the response from it and
  // then frees it.
  if (kept) {
    uint32_t n = kept->uiRespLen;
    // On entry *resp_len is the room the caller has, on return the size of the response. A 20-byte
    // response with *resp_len at 16 copies nothing and leaves 16 in place. With room but a null
    // resp, just the length is reported.
    if (n && kept->pvRespData && resp_len && *resp_len >= n) {
      if (resp) std::memcpy(resp, kept->pvRespData, n);
      *resp_len = n;
    }
    VMP_FreeRequest(kept);
  }
  return rc;
}

int32_t VMP_CreateConnection(uint32_t dev_id, uint32_t conn_id, uint16_t type, uint16_t timeslot, uint8_t au_law,
                             const VmpRequestInfo* info, VmpEventCallback cb) {
  if (int32_t rc = VMP_CheckInit("VMP_CreateConnection")) return rc;
  // The id must be unused, so a second create with the same id fails here before the device is
  // even looked up.
  if (DMGR_GetConnection(conn_id)) {
    UT_ErrorLog(LOG_MOD_VMP, "Connection %u already exists\n", conn_id);
    return VMP_ERR_INVALID_CONN;
  }
  int32_t rc = 0;
  VmpDevice* d = VMP_DeviceUp(dev_id, "VMP_CreateConnection", &rc);
  if (!d) return rc;
  if (au_law > 1) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_CreateConnection: Invalid ucAU_Law. \n");
    return VMP_ERR_INVALID_ARG;
  }
  // The new connection is first put together on the stack, and fields not set below stay zero.
  // Nothing is registered here; the request carries the finished record.
  VmcChnl t{};
  t.uiConnId = conn_id;
  t.pstDev = d;
  t.pfnEventCallback = cb;
  t.usConnType = type;
  t.usTimeSlot = timeslot;
  // Only these two types get a parameter block. For other types pvParams stays NULL, and au_law is
  // checked but has no further effect.
  if (type == VMC_CONN_VOIP || type == VMC_CONN_FOIP) {
    void* defaults = DMGR_GetChnlDefaults(type);
    if (!defaults) return VMP_ERR_FAILED;
    // The defaults come back as an untyped pointer, so the size has to be chosen by the same type
    // that selected them.
    size_t size = type == VMC_CONN_VOIP ? sizeof(VmpVoipParams) : sizeof(VmpFoipParams);
    t.pvParams = VMP_ParamsCopy(defaults, size, size);
    if (!t.pvParams) return VMP_ERR_NO_MEMORY;
    // The law is written to the private copy, which leaves the shared defaults as they are for the
    // next connection. The call has to come after pvParams is filled in.
    VMC_VceOpt(&t)->ucAuLaw = au_law;
  }
  // The record is copied but the parameter block is not: t and tp point to the same pvParams. That
  // is why the failure paths free the block once and, where tp exists, free tp separately.
  VmcChnl* tp = params_of(t);
  if (!tp) {
    std::free(t.pvParams);
    return VMP_ERR_NO_MEMORY;
  }
  VmcRequest* r = VMP_NewRequest(conn_id, 0, VMC_CreateConnection, tp);
  if (!r) {
    std::free(t.pvParams);
    std::free(tp);
    return VMP_ERR_NO_MEMORY;
  }
  // A synchronous creation that failed before the channel took the record
  // has already released it (the handler does).
  return VMP_SubmitRequest(&d->stDevChnl, r, info);
}

int32_t VMP_DestroyConnection(uint32_t conn_id, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_DestroyConnection")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_DestroyConnection\n");
  int32_t rc = 0;
  VmcChnl* ch = conn_up(conn_id, "VMP_DestroyConnection: Invalid connection id\n",
                        "VMP_DestroyConnection: Device is not up\n", &rc);
  if (!ch) return rc;
  // Plays started and not stopped are all marked stopped.
  UT_SemWait(ch->pstRecPlaySem, UT_WAIT_FOREVER);
  // With 5 in slot 2 and 3 in slot 3, slot 3 becomes 5; if slot 3 is already equal or higher it is
  // left alone. The semaphore keeps the comparison and the write together.
  if (ch->auiRecPlayCnt[2] > ch->auiRecPlayCnt[3]) ch->auiRecPlayCnt[3] = ch->auiRecPlayCnt[2];
  UT_SemPost(ch->pstRecPlaySem);
  uint32_t before = ch->uiState;
  // The old state is copied before it is changed, so running out of memory here returns with the
  // connection untouched. The copy travels with the request as its parameter.
  auto* p = params_of(before);
  if (!p) return VMP_ERR_NO_MEMORY;
  // Set before the request is submitted, so the connection already counts as closing while the
  // request waits.
  ch->uiState = VMC_CHNL_CLOSING;
  // After this call ch is used again only in the no-memory case. Keep it that way: a completed
  // destroy may have released the channel, and the closing log line needs only the id.
  rc = VMP_Submit(ch, conn_id, 0, VMC_DestroyConnection, p, info);
  // Not queued (no memory): nothing will restore the state.
  if (rc == VMP_ERR_NO_MEMORY) ch->uiState = before;
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_DestroyConnection, ConnId = %u\n", conn_id);
  return rc;
}

namespace {

// Shared body of enable (state 2) and disable (state 1). The state value itself is the parameter
// of the request; otherwise it just selects the names used in the log.
int32_t chng_state(uint32_t conn_id, uint32_t state, const VmpRequestInfo* info) {
  bool enable = state == 2;
  const char* name = enable ? "VMP_EnableConnection" : "VMP_DisableConnection";
  if (int32_t rc = VMP_CheckInit(name)) return rc;
  int32_t rc = 0;
  VmcChnl* ch = enable ? conn_up(conn_id, "VMP_EnableConnection : Invalid connection id\n",
                                 "VMP_EnableConnection: Device not up\n", &rc)
                       : conn_up(conn_id, "VMP_DisableConnection: Invalid connection id\n",
                                 "VMP_DisableConnection: Device is not up\n", &rc);
  // When conn_up fails, rc already holds its error and nothing is submitted. The code still runs
  // on to the log line, so failed calls are traced with their status too.
  if (ch) rc = VMP_Submit(ch, conn_id, 0, VMC_ChngConnState, params_of(state), info);
  VLOG(LOG_MOD_VMP, 1, "Exiting %s Status = %d\n", name, rc);
  return rc;
}

}  // namespace

int32_t VMP_EnableConnection(uint32_t conn_id, const VmpRequestInfo* info) { return chng_state(conn_id, 2, info); }
int32_t VMP_DisableConnection(uint32_t conn_id, const VmpRequestInfo* info) { return chng_state(conn_id, 1, info); }

int32_t VMP_Loopback(uint32_t conn1, uint32_t conn2, uint32_t type, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_Loopback")) return rc;
  VLOG(LOG_MOD_VMP, 1, "Entered VMP_Loopback ConnId1 = %u, ConnId2 = %u, type = %d\n", conn1, conn2,
       static_cast<int>(type));
  // The lookup is written out here because the error text names both connections, while conn_up
  // passes a single id.
  VmcChnl* a = DMGR_GetConnection(conn1);
  if (!a) {
    UT_ErrorLog(LOG_MOD_VMP, "Loopback %u & %u: Invalid ConnId", conn1, conn2);
    return VMP_ERR_INVALID_CONN;
  }
  if (!a->pstDev || a->pstDev->ulState != VMP_DEV_UP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_Loopback: Device is not up\n");
    return VMP_ERR_DEVICE_NOT_UP;
  }
  if (a->usConnType != VMC_CONN_VOIP) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_Loopback: Channel type is not VOIP\n");
    return VMP_ERR_PREREQUISITE;
  }
  VmcChnl* b = nullptr;
  // These types join two connections, so conn2 is looked up and checked. For other types conn2
  // appears just in the logs and the request carries a null second connection.
  if (type == 5 || type == 6 || type == 7 || type == 9 || type == 10 || type == 11) {
    b = DMGR_GetConnection(conn2);
    // The second connection must exist, differ from the first and sit on the same device. Sharing
    // the device also means its state needs no second test, because the first connection's check
    // has covered it.
    if (!b || b->pstDev != a->pstDev || b == a) {
      UT_ErrorLog(LOG_MOD_VMP, "Loopback %u & %u: Invalid ConnId", conn1, conn2);
      return VMP_ERR_INVALID_CONN;
    }
    if (b->usConnType != VMC_CONN_VOIP) return VMP_ERR_PREREQUISITE;
  }
  // The second connection is passed as a pointer to the channel, not by its id.
  auto* p = params_of(VmcLoopbackParams{b, type});
  if (!p) {
    UT_ErrorLog(LOG_MOD_VMP, "Exiting VMP_Loopback FAILED,ConnId1 = %u, ConnId2 = %u, Status = %d\n", conn1, conn2,
                VMP_ERR_NO_MEMORY);
    return VMP_ERR_NO_MEMORY;
  }
  int32_t rc = VMP_Submit(a, conn1, 0, VMC_Loopback, p, info);
  VLOG(LOG_MOD_VMP, 1, "Exiting VMP_Loopback,ConnId1 = %u, ConnId2 = %u, Status = %d\n", conn1, conn2, rc);
  return rc;
}

int32_t VMP_SetConnIpParams(uint32_t conn_id, const VmpConnIpParams* ip, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SetConnIpParams")) return rc;
  int32_t rc = 0;
  VmcChnl* ch = conn_up(conn_id, "VMP_SetConnIpParams:Invalid connection id:%d\n",
                        "VMP_SetConnIpParams: Device not up\n", &rc);
  if (!ch) return rc;
  // Tested after the connection, so a call with both a bad id and a null ip reports the id.
  if (!ip) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetConnIpParams: Invalid IP params passed\n");
    return VMP_ERR_INVALID_ARG;
  }
  // The values are moved by name, so the caller's structure and the request's record may be laid
  // out differently. Fields not named here go out as zero.
  VmcIpUdpInfo v{};
  v.uiDestIp = ip->uiDestIp;
  v.usDestUdp = ip->usDestUdp;
  v.usSrcUdp = ip->usSrcUdp;
  v.uiSrcIp = ip->uiSrcIp;
  return VMP_Submit(ch, conn_id, 0, VMC_SetConnIPParams, params_of(v), info);
}

int32_t VMP_SetConnDestIpUdp(uint32_t conn_id, uint32_t ip, uint16_t port, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SetConnDestIpUdp")) return rc;
  int32_t rc = 0;
  VmcChnl* ch = conn_up(conn_id, "VMP_SetConnDestIpUdp:Invalid connection id:%d\n",
                        "VMP_SetConnDestIpUdp: Device not up\n", &rc);
  if (!ch) return rc;
  // One command serves both this function and VMP_SetConnSrcUdp. The last value tells them apart:
  // 1 with address and port in the first two places sets the destination, 0 with the port in the
  // third place sets the source.
  return VMP_Submit(ch, conn_id, 0, VMC_SetSrcDestConIpUdp, params_of(VmcSrcDestParams{ip, port, 0, 1}), info);
}

// The third parameter is unnamed and has no effect.
int32_t VMP_SetConnSrcUdp(uint32_t conn_id, uint16_t port, uint32_t, const VmpRequestInfo* info) {
  if (!bVmpInitialized_g) return VMP_CheckInit("VMP_SetSrcUdp");
  int32_t rc = 0;
  VmcChnl* ch =
      conn_up(conn_id, "VMP_SetConnSrcUdp:Invalid connection id\n", "VMP_SetSrcUdp: Device not up\n", &rc);
  if (!ch) return rc;
  return VMP_Submit(ch, conn_id, 0, VMC_SetSrcDestConIpUdp, params_of(VmcSrcDestParams{0, 0, port, 0}), info);
}

int32_t VMP_SetCodecType(uint32_t conn_id, uint8_t codec, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SetCodecType")) return rc;
  int32_t rc = 0;
  VmcChnl* ch =
      conn_up(conn_id, "VMP_SetCodecType:Invalid connection id\n", "VMP_SetCodecType: Device not up\n", &rc);
  if (!ch) return rc;
  if (codec >= 32) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetCodecType: Invalid codec vlue\n");
    return VMP_ERR_INVALID_ARG;
  }
  // Being in range is not enough. In the default row 0, codec 3 passes the test above but is
  // refused here because its supported value is 0, while row 1 accepts it.
  if (!codec_supported(ch, codec)) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetCodecType: Codec %u not supported on device %u of type %u\n", codec,
                ch->pstDev->ulDevId, ch->pstDev->ucDevType);
    return VMP_ERR_INVALID_ARG;
  }
  return VMP_Submit(ch, conn_id, 0, VMC_SetCodecType, params_of(VmcCodecParams{codec, 0, 0, 0}), info);
}

int32_t VMP_SetPacketInterval(uint32_t conn_id, uint8_t ms, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SetPacketInterval")) return rc;
  int32_t rc = 0;
  VmcChnl* ch = conn_up(conn_id, "VMP_SetPacketInterval:Invalid connection id %u\n",
                        "VMP_SetPacketInterval: Device %u not up\n", &rc);
  if (!ch) return rc;
  // Allowed are 5 and the multiples of ten: 5, 10, 20 and 30 pass, 15 and 25 do not.
  if (ms != 5 && ms % 10 != 0) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetPacketInterval: Conn %u - Invalid Pkt. interval: %u\n", conn_id, ms);
    return VMP_ERR_INVALID_ARG;
  }
  VmpDeviceConfig* row = DMGR_GetVMPDeviceConfig(ch->pstDev->ucDevType);
  if (!row) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetPacketInterval:Device type for this conn. id is invalid \n");
    return VMP_ERR_INVALID_CONN;
  }
  // The codec's own limits apply only when the connection has voice parameters and its current
  // codec is inside the table. Otherwise the test above is the only one.
  if (VmpVoipParams* v = VMC_Voip(ch); v && v->uCurrentCodec < kVmpCodecs) {
    const VmpCodecCaps& c = row->astCodec[v->uCurrentCodec];
    // A codec without ranges accepts any interval that got this far.
    bool inside = c.ucRanges == 0;
    // An interval has to fall inside one of the ranges, ends included. Codec 4 of the default row
    // 0 has 30-30 and 60-60, so 30 and 60 pass and 40 is refused. The second bound keeps the index
    // within the two entries of astRange.
    for (int i = 0; i < c.ucRanges && i < 2; i++)
      if (ms >= c.astRange[i].ucMin && ms <= c.astRange[i].ucMax) inside = true;
    if (!inside) {
      UT_ErrorLog(LOG_MOD_VMP, "VMP_SetPacketInterval: Conn %u - Invalid Pkt. interval: %u\n", conn_id, ms);
      return VMP_ERR_INVALID_ARG;
    }
  }
  return VMP_Submit(ch, conn_id, 0, VMC_SetPacketInterval, params_of(VmcIntervalParams{ms, 0, 0, 0}), info);
}

int32_t VMP_SetPayloadType(uint32_t conn_id, uint8_t codec, uint8_t pt, uint8_t dir, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SetPayloadType")) return rc;
  int32_t rc = 0;
  VmcChnl* ch =
      conn_up(conn_id, "VMP_SetPayloadType:Invalid connection id\n", "VMP_SetPayloadType: Device not up\n", &rc);
  if (!ch) return rc;
  if (codec > 31) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetPayloadType: Invalid Codec type,Codec = %d\n", codec);
    return VMP_ERR_INVALID_ARG;
  }
  // Directions 0, 1 and 2 are accepted.
  if (dir >= 3) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetPayloadType: Invalid Dir,eDir = %d\n", dir);
    return VMP_ERR_INVALID_ARG;
  }
  if (!codec_supported(ch, codec)) {
    UT_ErrorLog(LOG_MOD_VMP, "VMP_SetPayloadType: Codec %u not supported on device %u of type %u\n", codec,
                ch->pstDev->ulDevId, ch->pstDev->ucDevType);
    return VMP_ERR_INVALID_ARG;
  }
  // The row is used without a null test because codec_supported has just found it. The request
  // carries both the index and the coding value of the codec: index 2 goes with coding 9 in the
  // default row 0.
  uint16_t coding = DMGR_GetVMPDeviceConfig(ch->pstDev->ucDevType)->astCodec[codec].usCoding;
  return VMP_Submit(ch, conn_id, 0, VMC_SetPayloadType, params_of(VmcPayloadParams{codec, coding, pt, dir}), info);
}

int32_t VMP_EchoCancellorReset(uint32_t conn_id, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_EchoCancellorReset")) return rc;
  int32_t rc = 0;
  VmcChnl* ch = conn_up(conn_id, "VMP_EchoCancellorReset:Invalid connection id\n",
                        "VMP_EchoCancellorReset: Device not up\n", &rc);
  if (!ch) return rc;
  // This command has no parameters, so the request is made directly with a null pointer instead of
  // through params_of and VMP_Submit.
  VmcRequest* r = VMP_NewRequest(conn_id, 0, VMC_EchoCancellorReset, nullptr);
  return r ? VMP_SubmitRequest(ch, r, info) : VMP_ERR_NO_MEMORY;
}

int32_t VMP_SendNteEvent(uint32_t conn_id, uint32_t event, uint16_t part2, uint16_t value, uint32_t event2,
                         uint16_t value2, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SendNteEvent")) return rc;
  int32_t rc = 0;
  VmcChnl* ch =
      conn_up(conn_id, "VMP_SendNteEvent:Invalid connection id\n", "VMP_SendNteEvent: Device not up\n", &rc);
  if (!ch) return rc;
  return VMP_Submit(ch, conn_id, 0, VMC_SendNte, params_of(VmcNteParams{event, part2, value, event2, value2}), info);
}

int32_t VMP_SetRtpSsrcHeader(uint32_t conn_id, uint32_t ssrc, const VmpRequestInfo* info) {
  if (int32_t rc = VMP_CheckInit("VMP_SetRtpSsrcHeader")) return rc;
  int32_t rc = 0;
  VmcChnl* ch = conn_up(conn_id, "VMP_SetRtpSsrcHeader:Invalid connection id\n",
                        "VMP_SetRtpSsrcHeader: Device not up\n", &rc);
  if (!ch) return rc;
  // The parameter is the bare 32-bit value and not a record.
  return VMP_Submit(ch, conn_id, 0, VMC_SetRtpSsrcHeader, params_of(ssrc), info);
}
