// Services of the maintenance console used by the rest of the program.
#pragma once

#include <cstddef>
#include <cstdint>

// The service commands' switches as at start (start-up, GW_SetGlobalVar,
// and the tests); the console's lines and channels are set up by its chain.
void mnt_ConsoleReset();
// Starts the console chain and the watchdog keeper; the thread-creation result.
int UartInit();
// Control message to the cabinet power-supply monitor (1 or 4 bytes).
int mnt_SendPsuCtrl(const uint8_t* bytes, int len);
// DSP statistics queries of a connection (console/dsp_stat.h): the reply
// length when above 4 bytes, else 0.
int getVoiceStat(int channel, uint8_t* reply, int size);
int getT38Stat(int channel, uint8_t* reply, int size, int unused);

