// Builders of the conference commands: conference create, destroy and DTS,
// participant create, participant gain, and participant AGC.
#include "dsp/vmc_media.h"

// Builds conference commands on the common MspCmd form and sends each one alone, never as part of
// a multi-command message. Range checks, where present, come first and return -68004 with nothing
// built.
int32_t VMC_CreateConf(VmcChnl* ch, const uint32_t params[2]) {
  MspCmd c(ch, VMC_CLASS_DEV, 0x9310, 10);
  c.p.le16(static_cast<uint16_t>((params[0] & 0xFFFF) | (params[1] & 0xFFFF) << 1));
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_DestroyConf(VmcChnl* ch, uint16_t conf_no) {
  MspCmd c(ch, VMC_CLASS_DEV, 0x9311, 10);
  c.p.le16(conf_no);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_CreatePart(VmcChnl* ch, uint32_t side, uint16_t timeslot, uint16_t conf_no) {
  if (side > 1) return -68004;
  MspCmd c(ch, VMC_CLASS_DEV, 0x9312, 14);
  // Must follow the construction, so that it replaces the value set up from ch.
  c.m.param2 = kVmcDevChannel;
  c.p.le16(static_cast<uint16_t>(side)).le16(timeslot).le16(conf_no);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_ConfSetDTS(VmcChnl* ch, uint16_t conf_no, const uint16_t dts[12]) {
  MspCmd c(ch, VMC_CLASS_DEV, 0x9316, 32);
  // dts[1] is skipped: the conference number and eleven of the twelve entries make 24 bytes, which
  // with the header is 32.
  c.p.le16(conf_no).le16(dts[0]);
  for (int i = 2; i < 12; i++) c.p.le16(dts[i]);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_ConfSetPartDgain(VmcChnl* ch, uint16_t gain) {
  if (gain > 5) return -68004;
  MspCmd c(ch, VMC_CLASS_DEV, 0x9319, 10);
  c.p.le16(gain);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_PartAGCSET(VmcChnl* ch, const VmpConfDefaults* d) {
  if (!d || d->ulAgcA > 1 || d->ulAgcB > 1 || d->ucMode1 > 2 || d->ucMode2 > 2 || d->us38 % 8 || d->us40 % 8 ||
      d->us42 > 120 || d->us46 > 120)
    return -68004;
  MspCmd c(ch, VMC_CLASS_CHNL, 0x80D1, 22);
  // Each mode goes up to 2 and so needs two bits. Flags 1 and 1 with modes 2 and 1 give 1 | 2 | 8
  // | 16 = 0x1B.
  c.p.le16(static_cast<uint16_t>(d->ulAgcA | d->ulAgcB << 1 | d->ucMode1 << 2 | d->ucMode2 << 4))
      .le16(d->us38)
      .le16(d->us40)
      .le16(d->us42)
      .le16(static_cast<uint16_t>(d->s44))
      .le16(d->us46)
      .le16(static_cast<uint16_t>(d->s48));
  return VMC_IssueCmd(ch, c, nullptr);
}
