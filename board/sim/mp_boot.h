// The simulated media processor's boot ROM (board/sim/mp_boot.cpp), as the
// processor model (mp.cpp) calls it under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/sim/mp.h"

namespace sim::mpboot {

// Power-on: with rom set no firmware runs and the ROM waits for its address.
void power_on(bool rom);
// Why the ROM keeps a frame from being answered ("" when it goes on): while
// no firmware runs only boot-ROM commands are served, and before a mass
// assign only the broadcast one.
std::string gate(bool broadcast, const MpRecord& first);
// The ROM's reply to a boot-ROM command (class 4): false when it gives
// none (a mass assign for another processor). fcode 0 accepts; otherwise
// it names the refusal. started: the command started the firmware.
bool answer(const MpRecord& cmd, const uint8_t own_mac[6], std::vector<uint16_t>& words, uint16_t& fcode,
            bool& started);

}  // namespace sim::mpboot
