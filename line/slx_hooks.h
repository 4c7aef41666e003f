// What the line services need of the SLX board glue (line/slx_daxl.cpp),
// on the new board only. The old board never calls these.
#pragma once

#include <cstdint>

// Board glue.
void SLTG_InitSLX();           // brings every chip up (start-up)
void SLTG_Slx_Routine();       // per-tick poll for driver events
void Rd_Hook_Status_SLX();     // applies the chips' hook events to HookLook
void SLX_RingControl(int port, int feed);  // a port's line feed
int isOffhook(int port);       // channel-status read: 1 off-hook
extern uint8_t g_DisableSlxRoutine;  // console: no poll, no feed mapping

// Line feeds of the driver.
enum : int {
  SLX_FEED_ACTIVE = 0,
  SLX_FEED_ACTIVE_REV = 1,
  SLX_FEED_STANDBY = 2,
  SLX_FEED_DISABLED = 4,
  SLX_FEED_RING_BURST = 10,
  SLX_FEED_RING_PAUSE = 11,
};
