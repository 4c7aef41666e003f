// Builders of the conference commands: participants (destroy, mute, hold).
#include "dsp/dmgr.h"
#include "dsp/mspcmds.h"
#include "platform/log.h"

// Builds the device-class commands that destroy, mute or hold a conference participant, each
// naming the participant before the conference and sent alone.
int32_t VMC_DestroyPart(VmcChnl* ch, uint16_t part, uint16_t conf_no) {
  VLOG(LOG_MOD_VMC, 2, "VMC_DestroyParticipant->Dev-%u,Ch-%u\n", ch->pstDev ? ch->pstDev->ulDevId : 0u, part);
  MspCmd c(ch, VMC_CLASS_DEV, 0x9313, 12);
  c.p.le16(part).le16(conf_no);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_MuteParticipant(VmcChnl* ch, uint16_t part, uint16_t conf_no, uint16_t mute) {
  MspCmd c(ch, VMC_CLASS_DEV, 0x9314, 14);
  // Overrides the set-up's value, so it has to stay after the constructor.
  c.m.param2 = kVmcDevChannel;
  c.p.le16(part).le16(conf_no).le16(mute);
  return VMC_IssueCmd(ch, c, nullptr);
}

int32_t VMC_HoldParticipant(VmcChnl* ch, uint16_t part, uint16_t conf_no, uint16_t hold, uint16_t src_part) {
  MspCmd c(ch, VMC_CLASS_DEV, 0x9315, 16);
  c.m.param2 = kVmcDevChannel;
  // Four words after the 8 header bytes give the length 16; a further word would need it raised.
  c.p.le16(part).le16(conf_no).le16(hold).le16(src_part);
  return VMC_IssueCmd(ch, c, nullptr);
}
