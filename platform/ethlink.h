// Ethernet link settings: the stored speed and duplex of a LAN port (or
// auto-negotiation), applied to its PHY, and the console report of the link.
// LAN index 0 keeps APPDB_LINKA_STATUS, every other index
// APPDB_LINKB_STATUS; the LAN port in use is index 1.
#pragma once

extern const char* const cpara_link0status;
extern const char* const cpara_link1status;

// The stored setting (a missing or unreadable key reads 7: auto-negotiation,
// full duplex, 100 Mbit/s) into the given outputs; always 1.
int RdPsysLinkSet(int lan, int* autoneg, int* full, int* speed100);
// Stores the setting when it differs from the stored one, prints the
// parameter line and commits. 0, or the store's failure.
int WrPsysLinkSet(int lan, int autoneg, int full, int speed100);
// Auto-negotiation or a forced mode, from the console's link commands.
void SetEthLink(int lan, int autoneg, int full, int speed100);
// Stores and forces a mode (-1 for either flag: the usage text only), then
// prints the link. Start-up calls it for a manual setting of LAN 1.
void mnt_EthSetupLink(int lan, int full, int speed100);
// Stores auto-negotiation, runs it and prints the link.
void mnt_EthAutoLink(int lan);
// Console report: the stored setting, the PHY's link and negotiated mode.
void mnt_printLink(int lan);
// Forces LAN index 0's manual setting on its PHY.
void system_configurePhyLink();
