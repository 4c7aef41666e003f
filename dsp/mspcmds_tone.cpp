// Builders of the tone generator and caller-ID commands: tone on (0x8009)
// and off, the caller-ID generator's set-up items, message and stop, and
// caller-ID detection control and set-up.
#include <cstring>
#include <initializer_list>

#include "dsp/vmc_media.h"

int32_t VMC_StartTonGen(VmcChnl* ch, const VmpToneDef* t) {
  if (!t || t->ucDirection > 1 || t->ucMode > 3 || t->ucFlag > 1 || t->ucSegments > kVmpToneSegments) return -68004;
  for (unsigned i = 0; i < t->ucSegments; i++) {
    const VmpToneSegment& s = t->astSegment[i];
    if (s.usFreq1 > 4000 || s.usFreq2 > 4000 || s.usLevel1 > 692 || s.usLevel2 > 692) return -68004;
  }
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8009, static_cast<uint16_t>(24 + 16 * t->ucSegments));
  c.p.le16(static_cast<uint16_t>(t->ucDirection | t->ucMode << 1 | t->ucFlag << 3 | t->ucRepetition << 8))
      .le16(t->ucOption1)
      .le16(t->usOption2)
      .le16(t->ucOption3)
      .le16(t->usOption4)
      .fill(0, 6);
  for (unsigned i = 0; i < t->ucSegments; i++) {
    const VmpToneSegment& s = t->astSegment[i];
    c.p.le16(s.usFreq1).le16(s.usLevel1).le16(s.usFreq2).le16(s.usLevel2).le16(s.usOnTime).le16(s.usOffTime).fill(0, 4);
  }
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_ToneOff(VmcChnl* ch, uint16_t param) {
  MspCmd c(ch, VMC_CLASS_CHNL, 0x8014, 10);
  c.p.le16(param);
  return VMC_IssueCmd(ch, c, nullptr);
}

namespace {

// One caller-ID item: its header word (length << 8 | number), then fields
// as bytes, u16 values high byte first, padded to an even length. The
// length is known from the layout, so the header is written first.
struct Item {
  bytes::Writer& w;
  Item(bytes::Writer& out, uint8_t number, uint8_t len) : w(out) { w.le16(static_cast<uint16_t>(len << 8 | number)); }
  Item& b(uint32_t v) {
    w.u8(static_cast<uint8_t>(v));
    return *this;
  }
  Item& h(uint32_t v) {
    w.be16(static_cast<uint16_t>(v));
    return *this;
  }
  Item& pad() { return b(0); }
};

uint16_t ext16(const VmpToneDef* t, size_t at) {
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(t) + at, 2);
  return v;
}

}  // namespace

// Items 1-4 take the record's fields after the message in order; a u16
// that an item lists as a byte is sent as its low byte, and the u16 after
// item 1 (the on-hook record's second word) is not sent.
int32_t VMC_CNDSetp(VmcChnl* ch, const VmpCallerIdParams* p) {
  if (!p || p->ucMsgKind > 1 || p->ucFlag > 1 || p->ucMsgLen == 0) return -68004;
  const VmpOnhookParam& o = p->stOnhookParam;
  if (p->ucParam261 > 1 || p->ucParam262 > 2 || p->ucParam266 > 1) return -68004;
  if (o.ucParam3 > 1 || o.ucParam4 > 3) return -68004;
  if ((p->usParam290 & 0xFF) > 40 || p->usParam292 > 4000 || p->ucParam295 > 1 || p->usParam296 > 630) return -68004;
  const VmpToneDef* e = p->ulAlertTone ? p->pstAlertTone : nullptr;
  if (p->ulAlertTone && !e) return -68004;
  if (e && (e->ucDirection > 1 || e->ucMode > 3 || e->ucFlag > 1 || e->ucSegments > 4)) return -68004;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x803A, e ? 86 : 50);
  Item(c.p, 1, 8).b(p->ucParam260).b(p->ucParam261).b(p->ucParam262).h(p->usParam264).b(p->ucParam266).h(o.usMarkBits);
  Item(c.p, 2, 6).b(o.usParam2).b(o.ucParam3).b(o.ucParam4).h(o.usParam5).pad();
  Item(c.p, 3, 10).h(p->usAlertFreq1).h(p->usAlertFreq2).b(p->usParam282).h(p->usParam284).h(p->usParam286).pad();
  Item(c.p, 4, 10)
      .b(p->ucParam288)
      .b(p->ucParam289)
      .b(p->usParam290)
      .h(p->usParam292)
      .b(p->ucParam294)
      .b(p->ucParam295)
      .h(p->usParam296)
      .pad();
  if (e) {
    Item it(c.p, 5, 34);
    it.b(e->ucDirection | e->ucMode << 1 | e->ucFlag << 3).b(e->ucRepetition);
    for (size_t at : {4, 6, 8, 10}) it.h(ext16(e, at));
    it.h(0).h(0).h(0);
    for (size_t at : {16, 18, 20, 22, 24, 26}) it.h(ext16(e, at));
    it.h(0).h(0).b(p->ulParam304).pad();
  }
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_CNDOnOffGen(VmcChnl* ch, const VmpCallerIdParams* p) {
  if (!p) return -68004;
  bool off_hook = p->ucMsgKind != 0;
  uint16_t n = static_cast<uint16_t>(p->ucMsgLen + (off_hook ? 1 : 0));
  MspCmd c(ch, VMC_CLASS_CHNL, off_hook ? 0x8039 : 0x803B, static_cast<uint16_t>(8 + n));
  if (off_hook) c.p.u8(p->ucFlag);
  c.p.put(p->aucMsg, p->ucMsgLen);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_CNDStop(VmcChnl* ch) {
  MspCmd c(ch, VMC_CLASS_CHNL, 0x803C, 8);
  return VMC_IssueCmd(ch, c, nullptr);
}

// Items from the detection record's fields in order, each at the width the
// item lists (u32 fields by their low byte or low half); item 6 is the
// caller's enable value (byte 32).
int32_t VMC_CIDDetectionSetp(VmcChnl* ch, const VmpCidDetParams* d) {
  if (!d) return -68004;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x80AE, 42);
  Item(c.p, 1, 2).b(d->aulParam[0]).b(d->aulParam[1]);
  Item(c.p, 2, 6).b(d->aulParam[2]).h(d->usParam12).h(d->usParam14).pad();
  Item(c.p, 3, 4).h(d->ulParam16).h(d->ulParam24);
  Item(c.p, 4, 2).h(d->ulParam28);
  Item(c.p, 5, 6).b(d->aucParam20[0]).b(d->aucParam20[1]).b(d->aucParam20[2]).h(d->aucParam20[3]).pad();
  Item(c.p, 6, 2).b(d->ucEnable).pad();
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_CNDDETCtrlSend(VmcChnl* ch, uint8_t on) {
  MspCmd c(ch, VMC_CLASS_CHNL, 0x80B1, 10);
  c.p.le16(on ? 3 : 1);
  return VMC_IssueCmd(ch, c, nullptr);
}
