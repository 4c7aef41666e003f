// Console services of later work (see ARCHITECTURE.md, pending interfaces).
// The next developer replaces these definitions in console/pending.cpp.
#pragma once

#include <cstdint>

#include "console/par.h"
#include "voice/passthru.h"    // gains, echo canceller, Redirect_Cmd, per-port words
#include "voice/voice_if.h"     // vmp_currentToneStop, g_uConnectPort
#include "voice/vp_direct.h"  // va_StatisticsNIF, g_ascMSPCode

// Starts the cabinet power-supply monitor thread (console/psu_mon.cpp).
void mnt_StartPsuMonitor();
// Starts the login thread (console/maint.cpp) and the monitor.
void mnt_StartTasks();
// The service command interpreter (console/svc_cmd.cpp): the words of a
// line joined without blanks; 1 when a keyword took the line, 0 (the shell then answers "Bad
// input") when none did.
int Set_Serial_Specific(int len, const char* text, ParArgs* a);

// Per-port words the service commands act on whose subsystems are not
// built yet: the voice path's connect records; the voice path takes the
// definitions over when it lands.

// ---- voice path ----
// Far end of a port's last connect.
struct VoiceChannelInfo {
  uint32_t dwIpAddr;   // network order
  uint16_t wRtpPort;   // network order
  uint8_t oIndex;      // connect index 1-2
  uint8_t aoMac[6];
};
extern VoiceChannelInfo g_info_voice_channel[32];
