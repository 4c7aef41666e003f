// PHY access over the media processor's MDIO bus: register access with
// retries, link status, auto-negotiation, forced modes, the negotiated mode.
// LAN index 0 is the PHY at address 2, every other index the PHY at address
// 1 (the LAN port in use is index 1).
//
// Every access is retried every 10 ms while it reads 0xFFFF / writes -1; the
// operations treat 0xFFFF, 0x00FF (silent DSP) and failed writes as
// kPhyNoAnswer. The waits for the reset bit and for negotiation are bounded
// and sleep on the seam clock, so time_scale shortens them in tests.
#pragma once

#include <cstdint>

// Results beyond those of each operation: the PHY or the media processor
// does not answer (a read of 0xFFFF or 0x00FF, a failed write), or the reset
// bit or the negotiation did not settle within its bound.
constexpr int kPhyNoAnswer = -8;
constexpr int kPhyTimeout = -9;
// Bounds of the two waits, in 10 ms polls.
constexpr int kPhyResetPolls = 100;  // 1 s for the reset bit to clear
constexpr int kPhyNegoPolls = 300;   // 3 s after the 2 s negotiation wait

// The MDIO access every operation uses: the DSP library registers the media
// processor's direct commands (vmp_readRegMDII / vmp_writeRegMDII) when it
// starts; null (and until then) the board seam's bus, bsp::mdio_read/write.
using MdioRead = uint16_t (*)(int phy, int reg);
using MdioWrite = int (*)(int phy, int reg, uint16_t value);
void phy_set_mdio(MdioRead rd, MdioWrite wr);

int phy_address(int lan);

// One access, repeated every 10 ms up to 10 more times while the read gives
// 0xFFFF / the write gives -1; the last value or status.
uint16_t readRegMDIO(int phy, int reg);
int writeRegMDIO(int phy, int reg, uint16_t value);

// Raw register access for the console.
uint16_t getphyregister(int lan, int reg);
int setphyregister(int lan, int reg, uint16_t value);

// 1 link up, 0 down, kPhyNoAnswer.
int getlinkstatus(int lan);
// 0 done; -2 the PHY cannot auto-negotiate; -3 the partner reports a remote
// fault; kPhyNoAnswer, kPhyTimeout. In: the modes wanted; out: the modes
// settled (unchanged unless 0 is returned).
int miiautonego(int lan, int* full, int* speed100);
// 1 done; 2 the PHY cannot auto-negotiate, 4 the partner reports a remote
// fault (the mode is forced in both cases); kPhyNoAnswer, kPhyTimeout.
int setphylink(int lan, int full, int speed100);
// 0; -3 / -4 the vendor register reports mode 3 / 4; kPhyNoAnswer. Any
// output may be null.
int getphylink(int lan, int* full, int* speed100, int* link);
// Power-down bit: set, clear (0 or kPhyNoAnswer); 1 while clear, 0 while set.
int downlinkphy(int lan);
int uplinkphy(int lan);
int getlinkpowerdown(int lan);
