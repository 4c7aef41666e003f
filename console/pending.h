// The console's start-up entry points and service interpreter, and the
// voice-path services the service commands act on.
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

// The voice path's connect records.
#include "voice/vp_connect.h"
