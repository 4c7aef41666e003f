// Polling supervision of the peer.
//
// Polling_Supervision (step 7 of ProcessDAXL): 140 s without the peer stores
// RESETCAUSE "33" and resets, or re-registers (start point 3) while a call is
// up, at most 10 times.
#pragma once

#include <cstdint>

constexpr uint16_t kPollLossTicks = 14000;    // 140 s
constexpr uint16_t kEventPollTicks = 2000;    // 20 s
constexpr int32_t kMaxReRegistrations = 10;

extern uint16_t g_wHUBPPolling;   // ticks since the peer's last poll, 0 = none
extern uint16_t g_wEventPolling;  // ticks since the last echo of the event poll

// Handler of message 29 from the peer.
void Cmd_Polling(int port, const uint8_t* ie, int len);
void Polling_Ack(int port);
void Polling_Event();
void Polling_Supervision();  // step 7 of the tick work
