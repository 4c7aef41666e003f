// Login state of the console shared by the login thread, the pump and the
// print functions.
#pragma once

#include <atomic>
#include <cstdint>

// 1 from the first key of a login until the user leaves.
extern std::atomic<int32_t> g_InMntMode;
// 1 while the shell runs.
extern std::atomic<int32_t> user_in_maintenance;

// Sets the shell flag only for the caller named "Maint_Task": 1, else 0.
int mnt_setInMaintenance(const char* caller, int flag);
int mnt_getInMaintenance();
int mnt_IsLogState();

// A login belongs to the terminal it began on: it records the generation of
// input channel 0's lock (taken first), and every console read of the login
// ends (as if the channel had closed) once the console has moved to another
// terminal; no key of that terminal reaches the login meanwhile.
void mnt_BeginLoginTerminal();
void mnt_EndLoginTerminal();
bool mnt_ConsoleMoved();

// The console io library's words as at start (start-up, GW_SetGlobalVar,
// and the tests): the login state. The lines and channels are set up by
// their own start functions (COMM_Initialize, LI_PrnInitialize,
// LI_InpInitialize), which open the serial device and make the queues; the
// queue-key counters go back to 1 (seed_reset) only with those, before the
// queues are made again, or two channels would share a key.
void mnt_ConsoleIoReset();
