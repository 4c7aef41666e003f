// Request handlers that set the processor up as a network and TDM device:
// the TDM buses, the Ethernet header (of the device, or of one connection),
// and the device's own IPv4 address with its IP service configuration.
#include "dsp/dmgr.h"
#include "dsp/vmc_hdlr.h"
#include "platform/log.h"

// Selects the TDM mode, enables the buses, then sets them up one by one, each command waiting for
// a good reply to the last. With ucBusCount 2, step 3 sends astBus[0], step 4 sends astBus[1], and
// step 5 computes bus 2 and completes. A count of 0 completes at step 3.
int32_t VMC_SetTDMParams(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetTDMParams");
  if (!r) return -68011;
  auto* t = static_cast<VmpTdmParams*>(r->pvParams);
  if (!t) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_SetTDMParams: pstTdm is NULL\n");
    return VMC_CompleteRequest(ch, r, -68004);
  }
  int32_t rc;
  uint16_t s = r->usState;
  if (s == 1) {
    rc = VMC_SelectTdm(ch, t);
  } else {
    static constexpr uint16_t kAwaited[] = {0x0417, 0x0405, 0x0407};
    // The index is s - 2, held at 2 from step 4 on, because each bus set-up awaits the same
    // 0x0407.
    int32_t st = VMC_CheckDev(msg, kAwaited[s > 3 ? 2 : s - 2]);
    if (st) return VMC_CompleteRequest(ch, r, st);
    if (s == 2) {
      rc = VMC_TdmEnableBus(ch, t->ucBusCount);
    } else {
      // Step 3 sends bus 1, steps 4 to 6 the next bus while there is one.
      unsigned bus = s - 3u;
      // The second test stops at index 3 even when ucBusCount is larger.
      if (bus >= t->ucBusCount || bus >= 4) return VMC_CompleteRequest(ch, r, 0);
      rc = VMC_SetupTdmParam(ch, &t->astBus[bus]);
    }
  }
  return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
}

namespace {

int32_t eth_end(VmcChnl* ch, VmcRequest* r, int32_t st) {
  auto* p = static_cast<VmcEthMacParams*>(r->pvParams);
  return VMC_CompleteRequest(ch, r, p && p->iSavedErr ? p->iSavedErr : st);
}

// The voice path goes on again after the header, whether it took or not.
int32_t eth_voice_on(VmcChnl* ch, VmcRequest* r, VmpVopena* vo) {
  vo->uVoiceOperation = 1;
  int32_t rc = VMC_VoipVopena(ch, vo);
  return rc ? eth_end(ch, r, rc) : 0;
}

}  // namespace

// Sets the header of the device or of one connection, depending on the channel. The device channel
// goes straight to the header; a connection with its voice path on has it closed first and
// reopened afterwards.
int32_t VMC_SetEthMac(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetEthMac");
  if (!r) return -68011;
  auto* p = static_cast<VmcEthMacParams*>(r->pvParams);
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  bool dev = ch->usMspChnl == kVmcDevChannel;
  VmpVoipParams* v = VMC_Voip(ch);
  int32_t rc;
  switch (r->usState) {
    case 1:
      p->uiVoiceOff = 0;
      p->iSavedErr = 0;
      if (!dev) {
        if (!v) return VMC_CompleteRequest(ch, r, -68007);
        if (v->stVopena.uVoiceOperation != 0 && v->stVceOpt.ucDisable != 1) {
          v->stVopena.uVoiceOperation = 0;
          p->uiVoiceOff = 1;
          rc = VMC_VoipVopena(ch, &v->stVopena);
          return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
        }
      }
      // Both routes must meet the header's reply in step 3, so the state skips ahead, and the null
      // msg keeps step 2 from checking a reply that was never awaited.
      r->usState = 2;
      msg = nullptr;
      [[fallthrough]];
    case 2:
      if (msg) {
        int32_t st = VMC_CheckChnl(ch, msg, 0x8000);
        if (st) return VMC_CompleteRequest(ch, r, st);
      }
      rc = VMC_SendEthMacAddr(ch, p->aucSrc, p->aucDst);
      if (rc == 0) return 0;
      // uiVoiceOff is set only on a connection with VoIP parameters, so v is not null past this
      // test.
      if (!p->uiVoiceOff) return VMC_CompleteRequest(ch, r, rc);
      // Not sent: the channel gets its voice path back, and the error.
      p->iSavedErr = rc;
      // The reply to the reopening then arrives as step 4, where eth_end reports the saved send
      // error.
      r->usState = 3;
      return eth_voice_on(ch, r, &v->stVopena);
    case 3: {
      if (dev) {
        int32_t st = VMC_CheckDev(msg, 0x0100);
        // VMC_SetDeviceIPAddr refuses to run until this flag is 1, so the device's Ethernet header
        // has to be set before its IP address.
        if (st == 0) ch->pstDev->ulEthHdrSet = 1;
        return VMC_CompleteRequest(ch, r, st);
      }
      int32_t st = VMC_CheckChnl(ch, msg, 0x9010);
      if (!p->uiVoiceOff || v->stVopena.uVoiceOperation != 0) return VMC_CompleteRequest(ch, r, st);
      // When st is 0 nothing is saved, and eth_end reports how the reopening went instead.
      p->iSavedErr = st;
      return eth_voice_on(ch, r, &v->stVopena);
    }
    default:
      return eth_end(ch, r, VMC_CheckChnl(ch, msg, 0x8000));
  }
}

int32_t VMC_SetDeviceIPAddr(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "VMC_SetDeviceIPAddr");
  if (!r) return -68011;
  VmpDevice* d = ch->pstDev;
  if (d->ulEthHdrSet != 1) {
    UT_ErrorLog(LOG_MOD_VMC, "VMC_SetDeviceIPAddr: Ethernet header not set on Device\n");
    return VMC_CompleteRequest(ch, r, -68014);
  }
  auto* p = static_cast<VmpDeviceIpInfo*>(r->pvParams);
  if (!p) return VMC_CompleteRequest(ch, r, -68004);
  int32_t rc, st;
  bool replied = true;
  switch (r->usState) {
    case 1:
      // A nonzero ulIpMode means the service configuration is in place, so a repeated call goes
      // straight to the address.
      if (d->ulIpMode == 0) {
        rc = VMC_IpServiceConfig(ch, p->ucSvcA, p->ucSvcB);
        return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
      }
      r->usState = 2;
      replied = false;
      [[fallthrough]];
    case 2:
      if (replied) {
        st = VMC_CheckDev(msg, 0x0302);
        if (st) return VMC_CompleteRequest(ch, r, st);
        d->ulIpMode = 1;
      }
      rc = p->uiMode == 1 ? VMC_SetIpAddrList(ch, p->ucCount, p->auiIp) : VMC_SetIpAddr(ch, p->auiIp[0]);
      return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
    case 3:
      st = VMC_CheckDev(msg, p->uiMode == 1 ? 0x010F : 0x0303);
      if (st) return VMC_CompleteRequest(ch, r, st);
      // For a list too, only the first address is recorded; VMC_SetSrcDestConIpUdp tests this
      // field before it sends a header.
      d->ulIpAddr = p->auiIp[0];
      d->ulAddrMode = p->uiMode == 1 ? 1 : 2;
      // Without ulBootNeeded the address is the last command. Otherwise ARP and then ICMP are
      // enabled, each after a good reply to the command before it, and the default case takes the
      // ICMP reply.
      if (!d->ulBootNeeded) return VMC_CompleteRequest(ch, r, 0);
      rc = VMC_EnableARP(ch);
      return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
    case 4:
      st = VMC_CheckDev(msg, 0x0105);
      if (st) return VMC_CompleteRequest(ch, r, st);
      rc = VMC_EnableICMP(ch);
      return rc ? VMC_CompleteRequest(ch, r, rc) : 0;
    default:
      return VMC_CompleteRequest(ch, r, VMC_CheckDev(msg, 0x0304));
  }
}
