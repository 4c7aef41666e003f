// Console services of later work (see ARCHITECTURE.md, pending interfaces).
// The next developer replaces these definitions in console/pending.cpp.
#pragma once

#include "console/par.h"

// Starts the cabinet power-supply monitor thread (console/psu_mon.cpp).
void mnt_StartPsuMonitor();
// Starts the login thread (console/maint.cpp) and the monitor.
void mnt_StartTasks();
// The service command interpreter: the words of a line joined without
// blanks; 1 when a keyword took the line, 0 (the shell then answers "Bad
// input") when none did.
int Set_Serial_Specific(int len, const char* text, ParArgs* a);
// The Ethernet statistics of an interface (the direct DSP command channel).
void va_StatisticsNIF(int interface);
// The DSP firmware's version text (from the DSP's version reply).
extern char g_ascMSPCode[32];
