// Ringing (ring.cpp): the cadence rows, the ring generator's power demand.
#pragma once

#include <cstdint>

// Ring cadence rows: pair count, repeat flag, on/off durations in ticks.
struct RingCadence {
  uint8_t ucPairs;
  uint8_t ucRepeat;
  uint16_t ausDuration[33];
};
extern RingCadence g_SLTGRingCadences[4];
extern const RingCadence kSLTGLoadCadences[4];  // the rows until the peer's attributes

// Ring-generator power: bit 1 << port = the port needs it (rings), and the
// message-waiting indications' demand.
extern uint32_t RGUControlFlagU32;
extern uint32_t RGUMsgWaitFlagU32;
extern uint8_t RGUReadyFlag, RGUReadyCount;
extern uint8_t g_blRingCountFlag;  // console: CountRingMsg(1) prints
