// The command builders' common form (laying out, sending alone, appending to
// a multi-command message), the channel set-up and option builders, and the
// reading back of caller-built VoIP commands into the channel's record.
#include "dsp/mspcmds.h"

#include <cstdio>

#include "dsp/dmgr.h"
#include "dsp/ut_osw.h"
#include "platform/log.h"

// Lays out media-processor commands in a local buffer, passes them through one common exit, and
// reads caller-built commands back into a channel's record. The constructor writes the header and
// points p just past its 8 bytes, so a length of 10 means one parameter word. A builder with
// ranges to check does that first, then writes its words through p in order and calls
// VMC_IssueCmd, which sends the command or appends it. VMC_ExtractVoIPParams unpacks several of
// the same function codes, so a bit moved in one of those builders must move there too.
MspCmd::MspCmd(const VmcChnl* ch, uint8_t cls, uint16_t fcode, uint16_t len)
    : p(reinterpret_cast<uint8_t*>(fifo) + 8, kMspCmdMax - 8) {
  // The set-up call gets only m, so the buffer must be hooked in before it. As m points into this
  // same object, a copied MspCmd would still refer to the original's buffer.
  m.fifo = fifo;
  VMC_SetupCmdMsg(&m, ch->usMspChnl, cls, VMC_TYPE_CMD, fcode, len);
}

// With a message under construction, param1 serves as the count of bytes already used: a 10-byte
// command added to a message holding 14 bytes lands at offset 14 and leaves param1 at 24.
int32_t VMC_IssueCmd(VmcChnl* ch, MspCmd& c, GtlMsg* multi) {
  if (!multi) return VMC_SendMSPReq(ch, &c.m);
  uint32_t at = multi->param1, n = c.m.param1;
  // The sum is taken in 32 bits, so it cannot wrap, and a message filled to exactly kMspMultiFifo
  // is still accepted. A refusal leaves the message as it was.
  if (!multi->fifo || at + n > kMspMultiFifo) return -68003;
  bytes::Writer w(reinterpret_cast<uint8_t*>(multi->fifo) + at, n);
  w.put(c.fifo, n);
  // These two are overwritten at each append, so the message ends up with the id and param2 of the
  // last command added.
  multi->msg_id = c.m.msg_id;
  multi->param2 = c.m.param2;
  multi->param1 = static_cast<uint16_t>(at + n);
  multi->fifo_len = multi->param1;
  // The sequence index is read and stamped with the channel's semaphore held. Any return added
  // between the wait and the post would leave it taken.
  UT_SemWait(ch->pstIndexSem, UT_WAIT_FOREVER);
  VMC_SetCmdIndex(multi, ch->ucSeqIndex);
  UT_SemPost(ch->pstIndexSem);
  return 0;
}

namespace {

constexpr int32_t kBad = -68004;

// A device-channel supervisor command with one parameter word.
int32_t dev_word(VmcChnl* ch, uint16_t fcode, uint16_t v) {
  MspCmd c(ch, VMC_CLASS_DEV, fcode, 10);
  c.p.le16(v);
  return VMC_IssueCmd(ch, c, nullptr);
}

// Masks to the lowest bit before shifting, so a larger value cannot spill into a neighbouring
// flag.
uint16_t bit(uint32_t v, int shift) { return static_cast<uint16_t>((v & 1u) << shift); }

}  // namespace

int32_t VMC_CreateChannel(VmcChnl* ch, uint16_t type, uint16_t timeslot) {
  MspCmd c(ch, VMC_CLASS_DEV, 0x0010, 12);
  c.p.le16(type).le16(timeslot);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_DestroyChannel(VmcChnl* ch, uint16_t msp) {
  // The device pointer is tested for the log line alone; a channel without a device is logged as
  // device 0.
  VLOG(LOG_MOD_VMC, 2, "VMC_DestroyChannel->Dev-%u,Ch-%u\n", ch->pstDev ? ch->pstDev->ulDevId : 0u, msp);
  return dev_word(ch, 0x0011, msp);
}

int32_t VMC_SPUFeatureControl(VmcChnl* ch) { return dev_word(ch, 0x0013, 4); }

int32_t VMC_VoipVceopt(VmcChnl* ch, const VmpVceOpt* o, GtlMsg* multi) {
  if (o->ucPacketInterval < 5 || o->ucPacketInterval > 200 || o->ucB1 > 3 || o->ucB2 > 1 || o->ucB3 > 1 ||
      o->ucB5 > 1 || o->ucB6 > 1 || o->ucAuLaw > 1 || o->ucB10 > 1 || o->ucB11 > 7 || o->ucB12 > 1 ||
      o->ucB14 > 1 || o->ucB15 > 1 || o->ucB16 > 3 || o->ucB18 > 3 || o->ucB19 > 3)
    return kBad;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8001, 14);
  // The interval fills the high byte and the flags pack downward below it. Interval 20 with ucB1 =
  // 1 and ucAuLaw = 1, the rest zero, gives 0x1400 | 0x40 | 1 = 0x1441.
  uint32_t w4 = o->ucPacketInterval << 8 | o->ucB1 << 6 | o->ucB2 << 5 | o->ucB3 << 4 | o->ucDisable << 3 |
                o->ucB5 << 2 | o->ucB6 << 1 | o->ucAuLaw;
  uint32_t w5 = o->ucB8 << 15 | o->ucB9 << 14 | o->ucB10 << 13 | o->ucB11 << 10 | o->ucB12 << 9 | o->ucB13 << 8 |
                o->ucB14 << 7 | o->ucB15 << 6 | o->ucB16 << 4 | o->ucB18 << 2 | o->ucB19;
  // The fourth word lies past the length: the processor never reads it.
  c.p.le16(static_cast<uint16_t>(w4)).le16(static_cast<uint16_t>(w5)).le16(o->usW20);
  c.p.le16(static_cast<uint16_t>(o->ucB22 << 8 | o->ucB23));
  return VMC_IssueCmd(ch, c, multi);
}

int32_t VMC_VoipVopena(VmcChnl* ch, const VmpVopena* o, GtlMsg* multi) {
  uint32_t mode = o->uVoiceOperation;
  if (mode > 10) return kBad;
  // Modes 0, 2 and 10 skip the RTP checks, so their header fields may hold anything. Mode 1 does
  // not, and its limit of 2 on uRtpHeaderCC is what bounds the loop over auCsrc below.
  if (mode != 0 && mode != 2 && mode != 10 &&
      (o->uRtpHeaderV > 3 || o->uRtpHeaderP > 1 || o->uRtpHeaderX > 1 || o->uRtpHeaderCC > 2 ||
       o->uRtpHeaderPT > 127))
    return kBad;
  // Counted in words, header included: four header words and the mode make 5. Mode 1 adds one word
  // for the first RTP bytes, three zero words and two for the SSRC, making 11, then two per CSRC;
  // with two CSRCs that is 15 words, or 30 bytes.
  uint16_t words = 5;
  if (mode == 1) words = static_cast<uint16_t>(11 + 2 * o->uRtpHeaderCC);
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8000, static_cast<uint16_t>(2 * words));
  c.p.le16(static_cast<uint16_t>(mode));
  if (mode == 1) {
    // Written as single bytes to keep RTP's own byte order. Version 2 with one CSRC and no padding
    // or extension gives 0x81.
    c.p.u8(static_cast<uint8_t>(o->uRtpHeaderV << 6 | o->uRtpHeaderP << 5 | o->uRtpHeaderX << 4 | o->uRtpHeaderCC))
        .u8(static_cast<uint8_t>(o->uRtpHeaderPT));
    // The zero words stand where RTP has its sequence number and timestamp. They also put the SSRC
    // at w9, where VMC_ExtractVoIPParams looks for it.
    c.p.le16(0).le16(0).le16(0).be32(o->uSSRC);
    for (uint32_t i = 0; i < o->uRtpHeaderCC; i++) c.p.be32(o->auCsrc[i]);
  }
  return VMC_IssueCmd(ch, c, multi);
}

int32_t VMC_VoipEchoCancel(VmcChnl* ch, const VmpEcan* e, GtlMsg* multi) {
  const uint8_t* E = e->aucE;
  for (int i = 0; i < 10; i++)
    if (E[i] > 1) return kBad;
  if (E[10] != 0 && E[10] != 1 && E[10] != 3 && E[10] != 5 && E[10] != 7 && E[10] != 15) return kBad;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8006, 10);
  // The bits do not follow the array order: E[9] goes to bit 6 and E[8] to bit 4, while bits 13
  // and 5 stay zero. E[10] takes the low four bits, so E[0] = 1 and E[10] = 7 alone give 0x8007.
  c.p.le16(static_cast<uint16_t>(bit(E[0], 15) | bit(E[1], 14) | bit(E[2], 12) | bit(E[3], 11) | bit(E[4], 10) |
                                 bit(E[5], 9) | bit(E[6], 8) | bit(E[7], 7) | bit(E[9], 6) | bit(E[8], 4) | E[10]));
  return VMC_IssueCmd(ch, c, multi);
}

// Two words of paired bytes and five plain words add 14 bytes to the header, hence the length 22.
// There is no multi parameter, so this command cannot join a larger message.
int32_t VMC_VoipRPPH(VmcChnl* ch, const VmpRpph* r) {
  if (r->ausP[0] >= 64) return kBad;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8007, 22);
  c.p.le16(static_cast<uint16_t>(r->aucP[0] << 8 | r->aucP[1])).le16(static_cast<uint16_t>(r->aucP[2] << 8 | r->aucP[3]));
  for (uint16_t v : r->ausP) c.p.le16(v);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_VoipJbopt(VmcChnl* ch, const VmpJbopt* j, GtlMsg* multi) {
  const uint16_t* J = j->ausJ;
  // J[3] has only a lower bound; its upper one is the 16-bit type itself.
  if (J[0] > 200 || J[1] > 200 || J[2] > 200 || J[3] < 1000 || J[4] > 1 || J[5] > 500) return kBad;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8090, 20);
  for (int i = 0; i < 6; i++) c.p.le16(J[i]);
  return VMC_IssueCmd(ch, c, multi);
}

int32_t VMC_VoipDgain(VmcChnl* ch, const VmpDgain* g, GtlMsg* multi) {
  if (g->iG0 < -140 || g->iG0 > 60 || g->iG1 < -140 || g->iG1 > 60) return kBad;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8005, 12);
  // The cast keeps the two's complement pattern of a negative gain: -140 travels as 0xFF74.
  c.p.le16(static_cast<uint16_t>(g->iG0)).le16(static_cast<uint16_t>(g->iG1));
  return VMC_IssueCmd(ch, c, multi);
}

int32_t VMC_VoipDtmfOpt(VmcChnl* ch, const VmpDtmfOpt* d, GtlMsg* multi) {
  const uint8_t* D = d->aucD;
  for (int i = 2; i < 6; i++)
    if (D[i] > 1) return kBad;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8002, 10);
  c.p.le16(static_cast<uint16_t>(D[0] << 5 | D[1] << 4 | D[2] << 3 | D[3] << 2 | D[4] << 1 | D[5]));
  return VMC_IssueCmd(ch, c, multi);
}

int32_t VMC_SetToneCtrlOptions(VmcChnl* ch, const VmpToneCtrl* t, GtlMsg* multi) {
  uint16_t w = 0;
  // auT[0] lands in bit 7 and auT[7] in bit 0, so those two alone give 0x81. A bad entry returns
  // from inside the loop, before any command exists.
  for (int i = 0; i < 8; i++) {
    if (t->auT[i] > 1) return kBad;
    w = static_cast<uint16_t>(w | bit(t->auT[i], 7 - i));
  }
  MspCmd c(ch, VMC_CLASS_CHNL, 0x805B, 10);
  c.p.le16(w);
  return VMC_IssueCmd(ch, c, multi);
}

int32_t VMC_SetToneRelayOptions(VmcChnl* ch, const VmpToneRelay* t, GtlMsg* multi) {
  if (t->uR0 > 1 || t->ucR1 > 1 || t->uR2 > 1) return kBad;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8092, 10);
  c.p.le16(static_cast<uint16_t>(bit(t->uR0, 8) | bit(t->ucR1, 4) | bit(t->uR2, 0)));
  return VMC_IssueCmd(ch, c, multi);
}

int32_t VMC_SetFaxOptions(VmcChnl* ch, const VmpFaxOpt* f, GtlMsg* multi) {
  if (f->ucF0 > 3 || f->uF4 > 1 || f->ucF8 > 3 || f->ucF9 > 7 || f->ucF10 > 6 || f->ucF11 > 1 || f->ucF12 > 1)
    return kBad;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8003, 14);
  // ucF10 stops at 6 although its field could hold 7. As an example, ucF0 = 1, ucF9 = 3 and ucF12
  // = 1 with the rest zero give 0x4000 | 0x300 | 1 = 0x4301.
  uint32_t w4 = (f->ucF0 & 3u) << 14 | (f->uF4 & 1u) << 13 | (f->ucF8 & 3u) << 11 | (f->ucF9 & 7u) << 8 |
                (f->ucF10 & 7u) << 3 | (f->ucF11 & 1u) << 1 | (f->ucF12 & 1u);
  c.p.le16(static_cast<uint16_t>(w4)).le16(0x00FF).le16(static_cast<uint16_t>((f->ucF13 & 3u) << 3 | (f->ucF14 & 7u)));
  return VMC_IssueCmd(ch, c, multi);
}

int32_t VMC_SetFaxLvl(VmcChnl* ch, uint8_t level, GtlMsg* multi) {
  if (level > 15) return kBad;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8026, 10);
  c.p.le16(level);
  return VMC_IssueCmd(ch, c, multi);
}

int32_t VMC_PlTypSet(VmcChnl* ch, uint16_t code, uint8_t pt, uint8_t dir) {
  // Any direction other than 1 falls to 0x802B; nothing is refused here.
  MspCmd c(ch, VMC_CLASS_CHNL, dir == 1 ? 0x802D : 0x802B, 10);
  c.p.le16(static_cast<uint16_t>(code << 8 | pt));
  return VMC_IssueCmd(ch, c, nullptr);
}

// A zero part2 selects the short form of 12 bytes, and second, v4 and v5 are then dropped. The
// long form adds five words, but not in argument order: v5 goes before second and v4 comes last.
// Both 32-bit values go high half first.
int32_t VMC_SendNteCmd(VmcChnl* ch, uint32_t first, uint32_t second, uint16_t part2, uint16_t v4, uint16_t v5) {
  MspCmd c(ch, VMC_CLASS_CHNL, 0x801E, part2 ? 22 : 12);
  c.p.le16(static_cast<uint16_t>(first >> 16)).le16(static_cast<uint16_t>(first));
  if (part2)
    c.p.le16(part2).le16(v5).le16(static_cast<uint16_t>(second >> 16)).le16(static_cast<uint16_t>(second)).le16(v4);
  return VMC_IssueCmd(ch, c, nullptr);
}

// Fields are copied without range checks, and a function code not listed leaves the record
// untouched.
void VMC_ExtractVoIPParams(VmcChnl* ch, VmpVoipParams* p, const GtlMsg* cmd) {
  auto w = [cmd](size_t i) { return VMC_CmdWord(cmd, i); };
  // Bytes of a word in memory order (the first is its low half).
  auto lo = [&](size_t i) { return static_cast<uint8_t>(w(i)); };
  auto hi = [&](size_t i) { return static_cast<uint8_t>(w(i) >> 8); };
  // Rebuilds a network-order value from its two bytes: 0x12, 0x34 in memory read as the word
  // 0x3412 and come back as 0x1234.
  auto net16 = [&](size_t i) { return static_cast<uint16_t>(lo(i) << 8 | hi(i)); };
  auto net32 = [&](size_t i) { return static_cast<uint32_t>(net16(i)) << 16 | net16(i + 1); };
  switch (VMC_CmdFcode(cmd)) {
    case 0x8000: {
      VmpVopena& v = p->stVopena;
      // Mode 0 changes the mode alone, so the RTP fields logged below are those kept from before.
      // Modes other than 0 and 1 return without touching the record.
      if (w(4) == 0) {
        v.uVoiceOperation = 0;
      } else if (w(4) == 1) {
        v.uVoiceOperation = 1;
        uint8_t b = lo(5);
        v.uRtpHeaderV = b >> 6;
        v.uRtpHeaderP = b >> 5 & 1;
        v.uRtpHeaderX = b >> 4 & 1;
        v.uRtpHeaderCC = b & 15;
        v.uRtpHeaderPT = hi(5);
        v.uSSRC = net32(9);
        // The count comes from four bits and can reach 15, so the loop has its own cap of 2.
        for (uint32_t i = 0; i < v.uRtpHeaderCC && i < 2; i++) v.auCsrc[i] = net32(11 + 2 * i);
      } else {
        return;
      }
      VLOG(LOG_MOD_VMC, 1, "uVoiceOperation = %u\n", v.uVoiceOperation);
      VLOG(LOG_MOD_VMC, 1, "uRtpHeaderV = %u\n", v.uRtpHeaderV);
      VLOG(LOG_MOD_VMC, 1, "uRtpHeaderP = %u\n", v.uRtpHeaderP);
      VLOG(LOG_MOD_VMC, 1, "uRtpHeaderX = %u\n", v.uRtpHeaderX);
      VLOG(LOG_MOD_VMC, 1, "uRtpHeaderCC = %u\n", v.uRtpHeaderCC);
      VLOG(LOG_MOD_VMC, 1, "uRtpHeaderPT = %u\n", v.uRtpHeaderPT);
      VLOG(LOG_MOD_VMC, 1, "uSSRC = 0x%x\n", v.uSSRC);
      return;
    }
    case 0x8001: {
      VmpVceOpt& o = p->stVceOpt;
      uint16_t a = w(4), b = w(5);
      o.ucPacketInterval = static_cast<uint8_t>(a >> 8);
      o.ucB1 = a >> 6 & 3;
      o.ucB2 = a >> 5 & 1;
      o.ucB3 = a >> 4 & 1;
      o.ucDisable = a >> 3 & 1;
      o.ucB5 = a >> 2 & 1;
      o.ucB6 = a >> 1 & 1;
      o.ucAuLaw = a & 1;
      o.ucB8 = b >> 15 & 1;
      o.ucB9 = b >> 14 & 1;
      o.ucB10 = b >> 13 & 1;
      o.ucB11 = b >> 10 & 7;
      o.ucB12 = b >> 9 & 1;
      o.ucB13 = b >> 8 & 1;
      o.ucB14 = b >> 7 & 1;
      o.ucB15 = b >> 6 & 1;
      o.ucB16 = b >> 4 & 3;
      o.ucB18 = b >> 2 & 3;
      o.ucB19 = b & 3;
      return;
    }
    case 0x8002:
      for (int i = 0; i < 6; i++) p->stDtmfOpt.aucD[i] = w(4) >> (5 - i) & 1;
      return;
    case 0x8005:
      p->stDgain.iG0 = w(4);
      p->stDgain.iG1 = w(5);
      return;
    case 0x8006: {
      // The last two entries are swapped on purpose of layout: they mirror VMC_VoipEchoCancel,
      // where E[8] sits at bit 4 and E[9] at bit 6.
      static constexpr int kShift[10] = {15, 14, 12, 11, 10, 9, 8, 7, 4, 6};
      for (int i = 0; i < 10; i++) p->stEcan.aucE[i] = w(4) >> kShift[i] & 1;
      p->stEcan.aucE[10] = w(4) & 15;
      return;
    }
    case 0x8090:
      for (int i = 0; i < 6; i++) p->stJbopt.ausJ[i] = w(4 + i);
      return;
    case 0x9000: {
      // From w5 on the words hold the IPv4 header and then the UDP header as raw bytes; a first
      // byte of 0x45 gives version 4 and header length 5. Words 11 to 16, the addresses and ports,
      // are not copied.
      VmpIpHdr& h = p->stIpHdr;
      h.ucHdrFlag = w(4) >> 8 & 1;
      h.ucHdrByte = lo(4);
      h.ucVersion = lo(5) >> 4;
      h.ucHdrLen = lo(5) & 15;
      h.ucTos = hi(5);
      std::printf("IP Tos : %02x\n", h.ucTos);
      h.usTotalLen = net16(6);
      h.usIdent = net16(7);
      h.aucFlags[0] = lo(8);
      h.aucFlags[1] = hi(8);
      h.ucProtocol = hi(9);
      h.ucTtl = lo(9);
      h.usChecksum = net16(10);
      h.usUdpLen = net16(17);
      h.usUdpChecksum = net16(18);
      ch->bIpHdrSet = 1;
      return;
    }
    default:
      return;
  }
}
