// The media processor's MDIO bus and its two Ethernet PHYs (IEEE 802.3
// clause 22 registers, vendor register 31). What reads and writes answer
// when nothing drives the bus or the processor is silent.
#pragma once

#include <cstdint>

enum : int { MDIO_PHY_LAN1 = 1, MDIO_PHY_LAN0 = 2 };

enum : int { MII_CTL = 0, MII_STATUS = 1, MII_ADV = 4, MII_LPA = 5, MII_VENDOR = 31 };

constexpr uint16_t MII_CTL_RESET = 0x8000, MII_CTL_LOOP = 0x4000, MII_CTL_SPEED100 = 0x2000,
                   MII_CTL_AN_ENABLE = 0x1000, MII_CTL_POWER_DOWN = 0x0800, MII_CTL_ISOLATE = 0x0400,
                   MII_CTL_AN_RESTART = 0x0200, MII_CTL_FULL = 0x0100, MII_CTL_COLL_TEST = 0x0080;
constexpr uint16_t MII_ST_100FULL = 0x4000, MII_ST_100HALF = 0x2000, MII_ST_10FULL = 0x1000,
                   MII_ST_10HALF = 0x0800, MII_ST_AN_ABLE = 0x0008, MII_ST_LINK = 0x0004;
constexpr uint16_t MII_LPA_ACK = 0x4000, MII_LPA_FAULT = 0x2000, MII_LPA_100FULL = 0x0100,
                   MII_LPA_100HALF = 0x0080, MII_LPA_10FULL = 0x0040;

// Read answers: no PHY drives the bus / the media processor is silent.
constexpr uint16_t MDIO_NO_PHY = 0xFFFF, MDIO_SILENT = 0x00FF;
// Write answers: 0 done, the bus was busy, the media processor is silent.
enum : int { MDIO_WRITE_BUSY = -1, MDIO_WRITE_SILENT = -2 };
