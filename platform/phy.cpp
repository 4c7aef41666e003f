// PHY operations over MDIO. Every PHY access is a direct command to the
// media processor (vmp_readRegMDII / vmp_writeRegMDII).
#include "platform/phy.h"

#include <cerrno>
#include <ctime>

#include "board/bsp.h"
#include "voice/voice_if.h"

namespace {

constexpr int kRegCtl = 0, kRegStatus = 1, kRegAdv = 4, kRegLpa = 5, kRegVendor = 31;

constexpr uint16_t kCtlReset = 0x8000, kCtlLoop = 0x4000, kCtlSpeed100 = 0x2000,
                   kCtlAnEnable = 0x1000, kCtlPowerDown = 0x0800, kCtlIsolate = 0x0400,
                   kCtlAnRestart = 0x0200, kCtlFull = 0x0100, kCtlCollTest = 0x0080;
constexpr uint16_t kSt100Full = 0x4000, kSt100Half = 0x2000, kSt10Full = 0x1000,
                   kSt10Half = 0x0800, kStAnAble = 0x0008, kStLink = 0x0004;
constexpr uint16_t kLpaAck = 0x4000, kLpaFault = 0x2000, kLpa100Full = 0x0100,
                   kLpa100Half = 0x0080, kLpa10Full = 0x0040;

constexpr int kRetries = 10;

void wait_ms(unsigned ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  bsp::scale_timespec(&ts);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// 0xFFFF: no PHY drives the bus; 0x00FF: the media processor is silent.
bool no_answer(uint16_t v) { return v == 0xFFFF || v == 0x00FF; }

int rd(int phy, int reg, uint16_t* v) {
  *v = readRegMDIO(phy, reg);
  return no_answer(*v) ? kPhyNoAnswer : 0;
}

int wr(int phy, int reg, uint16_t v) { return writeRegMDIO(phy, reg, v) < 0 ? kPhyNoAnswer : 0; }

// Control register read every 10 ms until the reset bit is clear.
int wait_reset(int phy, uint16_t* ctl) {
  for (int i = 0;; i++) {
    if (int rc = rd(phy, kRegCtl, ctl)) return rc;
    if (!(*ctl & kCtlReset)) return 0;
    if (i >= kPhyResetPolls) return kPhyTimeout;
    wait_ms(10);
  }
}

// Restarts auto-negotiation with the given control word, waits 2 s, then
// reads the status register every 10 ms until it reads non-zero.
int negotiate(int phy, uint16_t ctl) {
  if (int rc = wr(phy, kRegCtl, static_cast<uint16_t>(ctl | kCtlAnRestart))) return rc;
  wait_ms(2000);
  for (int i = 0;; i++) {
    uint16_t st;
    if (int rc = rd(phy, kRegStatus, &st)) return rc;
    if (st != 0) return 0;
    if (i >= kPhyNegoPolls) return kPhyTimeout;
    wait_ms(10);
  }
}

uint16_t with_mode(uint16_t ctl, int full, int speed100) {
  ctl = static_cast<uint16_t>(ctl & ~(kCtlSpeed100 | kCtlFull));
  if (full) ctl |= kCtlFull;
  if (speed100) ctl |= kCtlSpeed100;
  return ctl;
}

int set_ctl_bits(int lan, uint16_t set, uint16_t clear) {
  int phy = phy_address(lan);
  uint16_t ctl;
  if (int rc = rd(phy, kRegCtl, &ctl)) return rc;
  return wr(phy, kRegCtl, static_cast<uint16_t>((ctl & ~clear) | set));
}

}  // namespace

int phy_address(int lan) { return lan == 0 ? 2 : 1; }

uint16_t readRegMDIO(int phy, int reg) {
  uint16_t v = vmp_readRegMDII(phy, reg);
  for (int i = 0; i < kRetries && v == 0xFFFF; i++) {
    wait_ms(10);
    v = vmp_readRegMDII(phy, reg);
  }
  return v;
}

int writeRegMDIO(int phy, int reg, uint16_t value) {
  int st = vmp_writeRegMDII(phy, reg, value);
  for (int i = 0; i < kRetries && st == -1; i++) {
    wait_ms(10);
    st = vmp_writeRegMDII(phy, reg, value);
  }
  return st;
}

uint16_t getphyregister(int lan, int reg) { return readRegMDIO(phy_address(lan), reg); }

int setphyregister(int lan, int reg, uint16_t value) {
  return writeRegMDIO(phy_address(lan), reg, value);
}

int getlinkstatus(int lan) {
  uint16_t st;
  if (int rc = rd(phy_address(lan), kRegStatus, &st)) return rc;
  return (st & kStLink) ? 1 : 0;
}

int miiautonego(int lan, int* full, int* speed100) {
  const int phy = phy_address(lan);
  const int want_full = full && *full, want_100 = speed100 && *speed100;
  uint16_t st, ctl;
  if (int rc = rd(phy, kRegStatus, &st)) return rc;
  if (!(st & kStLink)) {
    // No link: only program the control register.
    if (int rc = rd(phy, kRegCtl, &ctl)) return rc;
    ctl &= static_cast<uint16_t>(
        ~(kCtlLoop | kCtlSpeed100 | kCtlPowerDown | kCtlIsolate | kCtlFull | kCtlCollTest));
    ctl = with_mode(ctl, want_full, want_100);
    return wr(phy, kRegCtl, static_cast<uint16_t>(ctl | kCtlAnEnable));
  }
  if (int rc = rd(phy, kRegCtl, &ctl)) return rc;
  if (int rc = wr(phy, kRegCtl, static_cast<uint16_t>(ctl | kCtlReset))) return rc;
  if (int rc = wait_reset(phy, &ctl)) return rc;
  ctl &= static_cast<uint16_t>(~(kCtlLoop | kCtlPowerDown | kCtlIsolate | kCtlCollTest));
  ctl |= kCtlAnEnable;
  if (int rc = wr(phy, kRegCtl, ctl)) return rc;

  if (int rc = rd(phy, kRegStatus, &st)) return rc;
  if (!(st & kStAnAble)) return -2;
  uint16_t adv = 0x0001;
  if ((st & kSt100Half) && want_100) {
    adv = 0x0081;
    if ((st & kSt100Full) && want_full) adv = 0x0181;
  }
  if (st & kSt10Half) {
    adv |= 0x0020;
    if ((st & kSt10Full) && want_full) adv |= 0x0040;
  }
  if (int rc = wr(phy, kRegAdv, adv)) return rc;
  if (int rc = negotiate(phy, ctl)) return rc;

  uint16_t lpa;
  if (int rc = rd(phy, kRegLpa, &lpa)) return rc;
  if (lpa & kLpaFault) return -3;
  const bool ack = lpa & kLpaAck;
  const int got_100 = (st & kSt100Half) && want_100 && (lpa & (kLpaAck | kLpa100Half)) == (kLpaAck | kLpa100Half);
  const int got_full = ack && want_full && want_100 &&
                       (((st & kSt100Full) && (lpa & kLpa100Full)) || ((st & kSt10Full) && (lpa & kLpa10Full)));
  if (int rc = rd(phy, kRegCtl, &ctl)) return rc;
  if (int rc = wr(phy, kRegCtl, with_mode(ctl, got_full, got_100))) return rc;
  if (full) *full = got_full;
  if (speed100) *speed100 = got_100;
  return 0;
}

int setphylink(int lan, int full, int speed100) {
  const int phy = phy_address(lan);
  uint16_t ctl, st;
  if (int rc = wait_reset(phy, &ctl)) return rc;
  ctl &= static_cast<uint16_t>(~(kCtlLoop | kCtlIsolate | kCtlCollTest));
  ctl |= kCtlAnEnable;
  if (int rc = wr(phy, kRegCtl, ctl)) return rc;
  if (int rc = rd(phy, kRegStatus, &st)) return rc;

  int result = 2;
  if (st & kStAnAble) {
    ctl = with_mode(ctl, full, speed100);
    if (int rc = wr(phy, kRegCtl, ctl)) return rc;
    // Advertise exactly the one mode asked for.
    uint16_t adv = 0x0001;
    if (speed100 && (st & kSt100Half))
      adv = (full && (st & kSt100Full)) ? 0x0101 : 0x0081;
    else if (st & kSt10Half)
      adv = (full && (st & kSt10Full)) ? 0x0041 : 0x0021;
    if (int rc = wr(phy, kRegAdv, adv)) return rc;
    if (int rc = negotiate(phy, ctl)) return rc;
    uint16_t lpa;
    if (int rc = rd(phy, kRegLpa, &lpa)) return rc;
    result = (lpa & kLpaFault) ? 4 : 1;
  }
  ctl = with_mode(static_cast<uint16_t>(ctl & ~(kCtlAnEnable | kCtlAnRestart)), full, speed100);
  if (int rc = wr(phy, kRegCtl, ctl)) return rc;
  return result;
}

int getphylink(int lan, int* full, int* speed100, int* link) {
  const int phy = phy_address(lan);
  if (full) *full = 0;
  if (speed100) *speed100 = 0;
  if (link) *link = 0;
  uint16_t st = 0;
  bool have_st = false;
  if (full || speed100) {
    uint16_t vendor, ctl;
    if (int rc = rd(phy, kRegVendor, &vendor)) return rc;
    if (int rc = rd(phy, kRegStatus, &st)) return rc;
    have_st = true;
    int mode = (vendor >> 2) & 7;
    int f = 0, s = 0;
    if (!(st & kStLink) || mode == 0 || mode == 7) {
      if (int rc = rd(phy, kRegCtl, &ctl)) return rc;
      f = (ctl & kCtlFull) != 0;
      s = (ctl & kCtlSpeed100) != 0;
    } else {
      switch (mode) {
        case 1: break;
        case 2: s = 1; break;
        case 5: f = 1; break;
        case 6: f = 1; s = 1; break;
        case 3: return -3;
        default: return -4;
      }
    }
    if (full) *full = f;
    if (speed100) *speed100 = s;
  }
  if (link) {
    if (!have_st) {
      if (int rc = rd(phy, kRegStatus, &st)) return rc;
    }
    *link = (st & kStLink) ? 1 : 0;
  }
  return 0;
}

int downlinkphy(int lan) { return set_ctl_bits(lan, kCtlPowerDown, 0); }

int uplinkphy(int lan) { return set_ctl_bits(lan, 0, kCtlPowerDown); }

int getlinkpowerdown(int lan) {
  uint16_t ctl;
  if (int rc = rd(phy_address(lan), kRegCtl, &ctl)) return rc;
  return (ctl & kCtlPowerDown) ? 0 : 1;
}
