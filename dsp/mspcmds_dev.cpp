// Builders of the processor's Ethernet and IP addressing (device and
// channel), its TDM buses, and the loopback and TDM-to-host test paths.
#include <atomic>

#include "dsp/dmgr.h"
#include "dsp/mspcmds.h"
#include "platform/netif.h"

namespace {

// Turns addressing, TDM and loopback settings into media-processor commands, one command per call.
// A builder picks class and function code, gives MspCmd the full length in bytes (8 of header plus
// the parameters), writes the parameters through c.p and returns what VMC_IssueCmd returns. That
// length is fixed before anything is written, so a change to the fields must change it too. Values
// already in network order go through raw32 and raw16; host-order ones use le16 or be16.
constexpr int32_t kBad = -68004;
std::atomic<VmcVlanHook> vlan_hook{nullptr};

bool is_media(const VmcChnl* ch) { return ch->usConnType == VMC_CONN_VOIP || ch->usConnType == VMC_CONN_FOIP; }

// usConnType alone decides the cast, so it must match the record that pvParams points at.
VmpIpHdr* ip_hdr_of(VmcChnl* ch) {
  if (!ch->pvParams) return nullptr;
  if (ch->usConnType == VMC_CONN_VOIP) return &static_cast<VmpVoipParams*>(ch->pvParams)->stIpHdr;
  if (ch->usConnType == VMC_CONN_FOIP) return &static_cast<VmpFoipParams*>(ch->pvParams)->stIpHdr;
  return nullptr;
}

// An address or port kept in network order: its bytes as they lie.
void raw32(bytes::Writer& w, uint32_t v) { w.put(&v, 4); }
// On a little-endian host the port value 0x50C3 lies in memory as C3 50, which is 50000 on the
// wire; be16 would swap it.
void raw16(bytes::Writer& w, uint16_t v) { w.put(&v, 2); }

int32_t dev_cmd(VmcChnl* ch, uint16_t fcode, uint16_t w4) {
  MspCmd c(ch, VMC_CLASS_DEV, fcode, 10);
  c.p.le16(w4);
  return VMC_IssueCmd(ch, c, nullptr);
}

}  // namespace

void VMC_SetVlanHook(VmcVlanHook h) { vlan_hook.store(h); }

int32_t VMC_SendEthMacAddr(VmcChnl* ch, const uint8_t src[6], const uint8_t dst[6]) {
  // 0xFFFF stands for no tag, and it stays when no hook is set or the hook leaves it alone.
  uint16_t vlan = 0xFFFF;
  uint8_t prio = 0;
  // Loaded once into a local, so the pointer tested is the pointer called even if VMC_SetVlanHook
  // swaps it meanwhile.
  if (VmcVlanHook h = vlan_hook.load()) h(&vlan, &prio);
  bool tagged = vlan != 0xFFFF;
  bool dev = ch->usMspChnl == kVmcDevChannel;
  MspCmd c(ch, dev ? VMC_CLASS_DEV : VMC_CLASS_CHNL, dev ? 0x0100 : 0x9010, tagged ? 28 : 24);
  // Destination goes first, as in an Ethernet header, though the arguments come source first.
  c.p.le16(1).put(dst, 6).put(src, 6);
  // Priority 5 on VLAN 100 gives 5 << 13 | 100 = 0xA064. The VLAN is not masked, so a hook must
  // keep it within 12 bits.
  if (tagged) c.p.u8(0x81).u8(0x00).be16(static_cast<uint16_t>(prio << 13 | vlan));
  c.p.u8(0x08).u8(0x00);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_SetIpHdrChnl(VmcChnl* ch, const VmcIpUdpInfo* info) {
  VmpIpHdr* h = is_media(ch) ? ip_hdr_of(ch) : nullptr;
  bool dev = !is_media(ch);
  MspCmd c(ch, dev ? VMC_CLASS_DEV : VMC_CLASS_CHNL, dev ? 0x0300 : 0x9000, 38);
  // Defaults for a call without info; when info is given, it replaces all four values together.
  uint32_t src_ip = ch->pstDev ? ch->pstDev->ulIpAddr : 0;
  uint32_t dst_ip = ch->stConnIpUdp.uiDestIp;
  uint16_t src_port = ch->stConnIpUdp.usSrcUdp, dst_port = ch->stConnIpUdp.usDestUdp;
  if (info) {
    src_ip = info->uiSrcIp;
    dst_ip = info->uiDestIp;
    src_port = info->usSrcUdp;
    dst_port = info->usDestUdp;
  }
  if (!h) {
    // The device channel: the two addresses and nothing else.
    c.p.fill(0, 14);
    raw32(c.p, src_ip);
    raw32(c.p, dst_ip);
    return VMC_IssueCmd(ch, c, nullptr);
  }
  // The LLDP agent's thread may write the DSCP meanwhile (an atomic store).
  if (ch->usConnType == VMC_CONN_VOIP)
    h->ucTos = static_cast<uint8_t>(DscpLoad() << 2);
  // From here the fields up to the checksum take 14 bytes, the same 14 the device form fills with
  // zeros, so the addresses sit at one offset in both.
  c.p.le16(static_cast<uint16_t>((h->ucHdrFlag & 1) << 8 | h->ucHdrByte));
  c.p.u8(static_cast<uint8_t>(h->ucVersion << 4 | (h->ucHdrLen & 15))).u8(h->ucTos);
  c.p.be16(h->usTotalLen).be16(h->usIdent).put(h->aucFlags, 2).u8(h->ucTtl).u8(h->ucProtocol).be16(h->usChecksum);
  raw32(c.p, src_ip);
  raw32(c.p, dst_ip);
  raw16(c.p, src_port);
  raw16(c.p, dst_port);
  c.p.be16(h->usUdpLen).be16(h->usUdpChecksum);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_IpServiceConfig(VmcChnl* ch, uint8_t a, uint8_t b) {
  return dev_cmd(ch, 0x0302, static_cast<uint16_t>((b & 3) << 8 | (a & 1)));
}

int32_t VMC_SetIpAddr(VmcChnl* ch, uint32_t ip) {
  MspCmd c(ch, VMC_CLASS_DEV, 0x0303, 12);
  raw32(c.p, ip);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_SetIpAddrList(VmcChnl* ch, uint8_t count, const uint32_t* ips) {
  if (count > 10) return kBad;
  // Ten addresses make 48 bytes; a count of 0 sends the bare 8-byte header and never reads ips.
  MspCmd c(ch, VMC_CLASS_DEV, 0x010F, static_cast<uint16_t>(8 + 4 * count));
  for (uint8_t i = 0; i < count; i++) raw32(c.p, ips[i]);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_EnableARP(VmcChnl* ch) { return dev_cmd(ch, 0x0105, 1); }
int32_t VMC_EnableICMP(VmcChnl* ch) { return dev_cmd(ch, 0x0304, 0xFF01); }

// Checks the buses in use but sends the mode alone; each bus's own settings travel by
// VMC_SetupTdmParam, which masks most fields instead of refusing them.
int32_t VMC_SelectTdm(VmcChnl* ch, const VmpTdmParams* t) {
  uint16_t mode = t->usBusMode;
  if ((mode != 1 && mode != 2 && mode != 4) || t->ucBusCount > mode) return kBad;
  for (int i = 0; i < t->ucBusCount; i++) {
    const VmpTdmBus& b = t->astBus[i];
    if (b.ucBusId >= mode || b.ucG1 > 1 || b.ucG2 > 1 || b.usT < 3 || b.usT > 1023 || b.usU1 > 4095 ||
        b.usU2 > 4095)
      return kBad;
    for (uint8_t f : b.aucF)
      if (f > 1) return kBad;
  }
  return dev_cmd(ch, 0x0417, mode);
}

int32_t VMC_TdmEnableBus(VmcChnl* ch, uint8_t count) { return dev_cmd(ch, 0x0405, count); }

int32_t VMC_SetupTdmParam(VmcChnl* ch, const VmpTdmBus* b) {
  MspCmd c(ch, VMC_CLASS_DEV, 0x0407, 16);
  uint32_t w4 = b->usT & 0xFFu;
  // aucF[0] lands in bit 15 and aucF[7] in bit 8, above the low byte of usT.
  for (int i = 0; i < 8; i++) w4 |= (b->aucF[i] & 1u) << (15 - i);
  // usU1 is split: bits 0..9 stay and bits 10..11 move to 14..15, leaving 10 and 11 for the two G
  // flags.
  uint32_t w5 = (b->ucG1 & 1u) << 11 | (b->ucG2 & 1u) << 10 | (b->usU1 & 0x3FFu) | (b->usU1 >> 10 & 3u) << 14;
  c.p.le16(static_cast<uint16_t>(w4)).le16(static_cast<uint16_t>(w5)).le16(b->usU2);
  // The top two bits of usT go below the bus id; a usT above 1023 would run into the id.
  c.p.le16(static_cast<uint16_t>(b->ucBusId << 2 | b->usT >> 8));
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_VoIPLoopback(VmcChnl* ch, uint32_t type, uint16_t peer) {
  bool paired = type == 5 || type == 6;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8012, paired ? 12 : 10);
  // Types 8, 9 and 10 go out as 0; types 5 and 6 also name a peer, which makes the command two
  // bytes longer.
  c.p.le16(type == 8 || type == 9 || type == 10 ? 0 : static_cast<uint16_t>(type));
  if (paired) c.p.le16(peer);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_ThcModeEnable(VmcChnl* ch) {
  MspCmd c(ch, VMC_CLASS_CHNL, 0x9201, 8);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_ThcRedirectRx(VmcChnl* ch, uint16_t peer_timeslot) {
  MspCmd c(ch, VMC_CLASS_CHNL, 0x9200, 10);
  c.p.le16(peer_timeslot);
  return VMC_IssueCmd(ch, c, nullptr);
}
