// Services of the maintenance console used by the rest of the program.
#pragma once

#include <cstddef>
#include <cstdint>

// Console output of every thread: formats (at most 2048 bytes) and queues
// the text on print channel 0 without waiting; the bytes queued, 0 when the
// text was dropped (channel not open yet, or no room).
int mt_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Starts the console chain and the watchdog keeper; the thread-creation result.
int UartInit();
// Control message to the cabinet power-supply monitor (1 or 4 bytes).
int mnt_SendPsuCtrl(const uint8_t* bytes, int len);
// DSP statistics queries of a connection (console/dsp_stat.h): the reply
// length when above 4 bytes, else 0.
int getVoiceStat(int channel, uint8_t* reply, int size);
int getT38Stat(int channel, uint8_t* reply, int size, int unused);

extern uint8_t g_printTimeStamp;
