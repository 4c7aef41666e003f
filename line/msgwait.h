// Message waiting, LEDs, loop disconnect and the service switch (msgwait.cpp).
#pragma once

#include <cstdint>

extern uint16_t tmLoopDisc;  // ticks of a loop disconnect
extern uint8_t ServiceSwitch;
extern uint8_t CmdLedFlashReq, LedFlashCount;  // flash every port LED (the first attributes)
extern uint32_t g_Led_Data;
