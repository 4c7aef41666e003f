// PHY operations over MDIO. Every PHY access goes through the registered
// MDIO access: the media processor's direct commands once the DSP library
// registers them, the board seam's bus until then.
#include "platform/phy.h"

#include <atomic>

#include "board/abi/mdio.h"
#include "board/bsp.h"

namespace {


constexpr int kRetries = 10;


std::atomic<MdioRead> g_mdioRead{nullptr};
std::atomic<MdioWrite> g_mdioWrite{nullptr};

// The pointer is loaded once, so the null test and the call see the same function even if
// phy_set_mdio runs in between.
uint16_t mdio_rd(int phy, int reg) {
  MdioRead f = g_mdioRead.load(std::memory_order_acquire);
  return f ? f(phy, reg) : bsp::mdio_read(phy, reg);
}
int mdio_wr(int phy, int reg, uint16_t v) {
  MdioWrite f = g_mdioWrite.load(std::memory_order_acquire);
  return f ? f(phy, reg, v) : bsp::mdio_write(phy, reg, v);
}

// Both markers are ordinary 16-bit register values, so a register that really held one of them
// would also count as no answer.
bool no_answer(uint16_t v) { return v == MDIO_NO_PHY || v == MDIO_SILENT; }

// On failure *v holds the marker that was read, not register contents.
int rd(int phy, int reg, uint16_t* v) {
  *v = readRegMDIO(phy, reg);
  return no_answer(*v) ? kPhyNoAnswer : 0;
}

int wr(int phy, int reg, uint16_t v) { return writeRegMDIO(phy, reg, v) < 0 ? kPhyNoAnswer : 0; }

// Control register read every 10 ms until the reset bit is clear.
int wait_reset(int phy, uint16_t* ctl) {
  // The register is read before the limit is tested, so there are kPhyResetPolls + 1 reads, with a
  // sleep between them. On success *ctl holds the value after the reset, which callers go on to
  // modify.
  for (int i = 0;; i++) {
    if (int rc = rd(phy, MII_CTL, ctl)) return rc;
    if (!(*ctl & MII_CTL_RESET)) return 0;
    if (i >= kPhyResetPolls) return kPhyTimeout;
    bsp::sleep_ms(10);
  }
}

// Restarts auto-negotiation with the given control word, waits 2 s, then
// reads the status register every 10 ms until it reads non-zero.
int negotiate(int phy, uint16_t ctl) {
  // The restart bit goes only into the written word; the caller's ctl stays without it.
  if (int rc = wr(phy, MII_CTL, static_cast<uint16_t>(ctl | MII_CTL_AN_RESTART))) return rc;
  bsp::sleep_ms(2000);
  for (int i = 0;; i++) {
    uint16_t st;
    if (int rc = rd(phy, MII_STATUS, &st)) return rc;
    if (st != 0) return 0;
    if (i >= kPhyNegoPolls) return kPhyTimeout;
    bsp::sleep_ms(10);
  }
}

// Both mode bits are cleared first, so zero arguments select 10 Mbit/s half duplex instead of
// keeping the old mode.
uint16_t with_mode(uint16_t ctl, int full, int speed100) {
  ctl = static_cast<uint16_t>(ctl & ~(MII_CTL_SPEED100 | MII_CTL_FULL));
  if (full) ctl |= MII_CTL_FULL;
  if (speed100) ctl |= MII_CTL_SPEED100;
  return ctl;
}

int set_ctl_bits(int lan, uint16_t set, uint16_t clear) {
  int phy = phy_address(lan);
  uint16_t ctl;
  if (int rc = rd(phy, MII_CTL, &ctl)) return rc;
  return wr(phy, MII_CTL, static_cast<uint16_t>((ctl & ~clear) | set));
}

}  // namespace

// Null pointers switch accesses back to the board's bus.
void phy_set_mdio(MdioRead rd, MdioWrite wr) {
  g_mdioRead.store(rd, std::memory_order_release);
  g_mdioWrite.store(wr, std::memory_order_release);
}

// Any non-zero lan selects the second PHY.
int phy_address(int lan) { return lan == 0 ? MDIO_PHY_LAN0 : MDIO_PHY_LAN1; }

uint16_t readRegMDIO(int phy, int reg) {
  uint16_t v = mdio_rd(phy, reg);
  // Only MDIO_NO_PHY is retried; MDIO_SILENT returns at once. An absent PHY costs 11 reads and
  // about 100 ms before the marker reaches the caller.
  for (int i = 0; i < kRetries && v == MDIO_NO_PHY; i++) {
    bsp::sleep_ms(10);
    v = mdio_rd(phy, reg);
  }
  return v;
}

int writeRegMDIO(int phy, int reg, uint16_t value) {
  int st = mdio_wr(phy, reg, value);
  // Only the busy status is retried; another error returns after the first attempt.
  for (int i = 0; i < kRetries && st == MDIO_WRITE_BUSY; i++) {
    bsp::sleep_ms(10);
    st = mdio_wr(phy, reg, value);
  }
  return st;
}

uint16_t getphyregister(int lan, int reg) { return readRegMDIO(phy_address(lan), reg); }

int setphyregister(int lan, int reg, uint16_t value) {
  return writeRegMDIO(phy_address(lan), reg, value);
}

int getlinkstatus(int lan) {
  uint16_t st;
  if (int rc = rd(phy_address(lan), MII_STATUS, &st)) return rc;
  return (st & MII_ST_LINK) ? 1 : 0;
}

// full and speed100 are requests on entry and results on return; a null pointer counts as a
// request for 0. They are overwritten only after a complete negotiation, so after an error or
// without a link they still hold the request, even though the no-link path can return 0.
int miiautonego(int lan, int* full, int* speed100) {
  const int phy = phy_address(lan);
  const int want_full = full && *full, want_100 = speed100 && *speed100;
  uint16_t st, ctl;
  if (int rc = rd(phy, MII_STATUS, &st)) return rc;
  if (!(st & MII_ST_LINK)) {
    // No link: only program the control register.
    if (int rc = rd(phy, MII_CTL, &ctl)) return rc;
    ctl &= static_cast<uint16_t>(
        ~(MII_CTL_LOOP | MII_CTL_SPEED100 | MII_CTL_POWER_DOWN | MII_CTL_ISOLATE | MII_CTL_FULL | MII_CTL_COLL_TEST));
    ctl = with_mode(ctl, want_full, want_100);
    return wr(phy, MII_CTL, static_cast<uint16_t>(ctl | MII_CTL_AN_ENABLE));
  }
  if (int rc = rd(phy, MII_CTL, &ctl)) return rc;
  if (int rc = wr(phy, MII_CTL, static_cast<uint16_t>(ctl | MII_CTL_RESET))) return rc;
  // Reloads ctl, since the reset may have changed the register; the bits below are edited in the
  // new value.
  if (int rc = wait_reset(phy, &ctl)) return rc;
  ctl &= static_cast<uint16_t>(~(MII_CTL_LOOP | MII_CTL_POWER_DOWN | MII_CTL_ISOLATE | MII_CTL_COLL_TEST));
  ctl |= MII_CTL_AN_ENABLE;
  if (int rc = wr(phy, MII_CTL, ctl)) return rc;

  if (int rc = rd(phy, MII_STATUS, &st)) return rc;
  if (!(st & MII_ST_AN_ABLE)) return -2;
  // 0x0001 is the IEEE 802.3 selector; the mode bits are added to it. With everything supported
  // and 100 full wanted, 0x0181 gains 0x0020 and 0x0040 and becomes 0x01E1; with half duplex
  // wanted it is 0x00A1.
  uint16_t adv = 0x0001;
  if ((st & MII_ST_100HALF) && want_100) {
    adv = 0x0081;
    if ((st & MII_ST_100FULL) && want_full) adv = 0x0181;
  }
  if (st & MII_ST_10HALF) {
    adv |= 0x0020;
    if ((st & MII_ST_10FULL) && want_full) adv |= 0x0040;
  }
  if (int rc = wr(phy, MII_ADV, adv)) return rc;
  if (int rc = negotiate(phy, ctl)) return rc;

  uint16_t lpa;
  if (int rc = rd(phy, MII_LPA, &lpa)) return rc;
  if (lpa & MII_LPA_FAULT) return -3;
  const bool ack = lpa & MII_LPA_ACK;
  // 100 Mbit/s needs the PHY's ability, the request, and both the acknowledge and 100-half bits
  // from the partner.
  const int got_100 = (st & MII_ST_100HALF) && want_100 && (lpa & (MII_LPA_ACK | MII_LPA_100HALF)) == (MII_LPA_ACK | MII_LPA_100HALF);
  const int got_full = ack && want_full && want_100 &&
                       (((st & MII_ST_100FULL) && (lpa & MII_LPA_100FULL)) || ((st & MII_ST_10FULL) && (lpa & MII_LPA_10FULL)));
  if (int rc = rd(phy, MII_CTL, &ctl)) return rc;
  if (int rc = wr(phy, MII_CTL, with_mode(ctl, got_full, got_100))) return rc;
  if (full) *full = got_full;
  if (speed100) *speed100 = got_100;
  return 0;
}

// Returns 1 after negotiating, 2 when the PHY cannot negotiate, 4 when the partner signals a
// fault, and the negative access or timeout codes otherwise. It issues no reset itself but lets a
// running one finish.
int setphylink(int lan, int full, int speed100) {
  const int phy = phy_address(lan);
  uint16_t ctl, st;
  if (int rc = wait_reset(phy, &ctl)) return rc;
  ctl &= static_cast<uint16_t>(~(MII_CTL_LOOP | MII_CTL_ISOLATE | MII_CTL_COLL_TEST));
  ctl |= MII_CTL_AN_ENABLE;
  if (int rc = wr(phy, MII_CTL, ctl)) return rc;
  if (int rc = rd(phy, MII_STATUS, &st)) return rc;

  int result = 2;
  if (st & MII_ST_AN_ABLE) {
    ctl = with_mode(ctl, full, speed100);
    if (int rc = wr(phy, MII_CTL, ctl)) return rc;
    // Advertise exactly the one mode asked for.
    uint16_t adv = 0x0001;
    // 100 full gives 0x0101, without the 100-half bit that miiautonego would add, so the partner
    // cannot settle on a lesser mode. If the PHY lacks 100 half, the 10 Mbit/s branch is taken.
    if (speed100 && (st & MII_ST_100HALF))
      adv = (full && (st & MII_ST_100FULL)) ? 0x0101 : 0x0081;
    else if (st & MII_ST_10HALF)
      adv = (full && (st & MII_ST_10FULL)) ? 0x0041 : 0x0021;
    if (int rc = wr(phy, MII_ADV, adv)) return rc;
    if (int rc = negotiate(phy, ctl)) return rc;
    uint16_t lpa;
    if (int rc = rd(phy, MII_LPA, &lpa)) return rc;
    result = (lpa & MII_LPA_FAULT) ? 4 : 1;
  }
  // Negotiation is switched off and the mode fixed for all three results, including a partner
  // fault.
  ctl = with_mode(static_cast<uint16_t>(ctl & ~(MII_CTL_AN_ENABLE | MII_CTL_AN_RESTART)), full, speed100);
  if (int rc = wr(phy, MII_CTL, ctl)) return rc;
  return result;
}

// Each output may be null, and asking for link alone costs a single status read. Outputs are
// zeroed first, so after an error they read 0.
int getphylink(int lan, int* full, int* speed100, int* link) {
  const int phy = phy_address(lan);
  if (full) *full = 0;
  if (speed100) *speed100 = 0;
  if (link) *link = 0;
  uint16_t st = 0;
  bool have_st = false;
  if (full || speed100) {
    uint16_t vendor, ctl;
    if (int rc = rd(phy, MII_VENDOR, &vendor)) return rc;
    if (int rc = rd(phy, MII_STATUS, &st)) return rc;
    have_st = true;
    // Bits 2 to 4 hold the mode: 0x0018 gives 6, which is 100 Mbit/s full duplex.
    int mode = (vendor >> 2) & 7;
    int f = 0, s = 0;
    // Without a link, or with mode 0 or 7, the answer is the mode programmed in the control
    // register.
    if (!(st & MII_ST_LINK) || mode == 0 || mode == 7) {
      if (int rc = rd(phy, MII_CTL, &ctl)) return rc;
      f = (ctl & MII_CTL_FULL) != 0;
      s = (ctl & MII_CTL_SPEED100) != 0;
    } else {
      switch (mode) {
        case 1: break;
        case 2: s = 1; break;
        case 5: f = 1; break;
        case 6: f = 1; s = 1; break;
        case 3: return -3;
        // Only mode 4 gets here, as 0 and 7 were handled above.
        default: return -4;
      }
    }
    if (full) *full = f;
    if (speed100) *speed100 = s;
  }
  if (link) {
    if (!have_st) {
      if (int rc = rd(phy, MII_STATUS, &st)) return rc;
    }
    *link = (st & MII_ST_LINK) ? 1 : 0;
  }
  return 0;
}

int downlinkphy(int lan) { return set_ctl_bits(lan, MII_CTL_POWER_DOWN, 0); }

int uplinkphy(int lan) { return set_ctl_bits(lan, 0, MII_CTL_POWER_DOWN); }

// Returns 1 while the PHY is powered up and 0 while it is powered down, the reverse of what the
// name suggests; negative means no answer.
int getlinkpowerdown(int lan) {
  uint16_t ctl;
  if (int rc = rd(phy_address(lan), MII_CTL, &ctl)) return rc;
  return (ctl & MII_CTL_POWER_DOWN) ? 0 : 1;
}
