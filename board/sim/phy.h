// The Ethernet PHYs of the simulated board, on the media processor's MDIO
// bus. Addresses 1 and 2 hold a PHY each; every other address reads 0xFFFF
// (nothing drives the bus). Registers 0-5 follow IEEE 802.3 clause 22, 31 is
// the vendor control register (bits 4-2 the operation mode). A reset and a
// negotiation each complete after a few reads. Failures can be injected.
//
// Control socket: "phy show|link|partner|abilities|mode|fail|stuck|silent ..."
// (see "help").
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// The MDIO access the media processor performs for a direct command:
// the value, 0xFFFF without a PHY, 0x00FF when the processor is silent.
uint16_t phy_mdio_read(int addr, int reg);
// 0 done, -1 bus busy (injected), -2 the processor is silent.
int phy_mdio_write(int addr, int reg, uint16_t value);

// Test and control-socket access to one PHY (address 1 or 2).
struct PhyConfig {
  uint16_t abilities = 0x7808;  // status bits 14-11 and 3 (all modes, AN able)
  uint16_t partner = 0x01E1;    // link partner's advertisement (all modes)
  bool cable = true;            // a partner is connected
  bool remote_fault = false;    // the partner reports a remote fault
  int reset_reads = 3;          // control reads that still show the reset bit
  int nego_reads = 3;           // status reads that read 0 while negotiating
  int mode_override = -1;       // vendor mode forced (0-7), -1 computed
};
void phy_configure(int addr, const PhyConfig& c);
PhyConfig phy_config(int addr);

// Injected failures: the next n reads of addr answer 0xFFFF; the next n
// writes answer -1; the reset bit / negotiation never completes; the media
// processor does not answer at all (reads 0x00FF, writes -2).
void phy_fail_reads(int addr, int n);
void phy_fail_writes(int addr, int n);
void phy_stuck(int addr, bool reset, bool nego);
void phy_silent(bool on);

// Register contents as the PHY holds them (no side effects), and counters.
uint16_t phy_peek(int addr, int reg);
struct PhyCounters {
  int reads = 0;
  int writes = 0;
  int resets = 0;        // reset bit written
  int negotiations = 0;  // restart auto-negotiation written
};
PhyCounters phy_counters(int addr);
// Back to power-on state: registers, configuration, failures, counters.
void phy_reset_all();

}  // namespace sim
