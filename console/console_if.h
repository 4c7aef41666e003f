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
// Direct DSP statistics queries; reply length, or 0 when none.
int getVoiceStat(int channel, uint8_t* reply, int size);
int getT38Stat(int channel, uint8_t* reply, int size, int unused);

// While the direct DSP channel is pending the queries answer through these
// when they are set (tests), else with no reply.
extern int (*g_pfnVoiceStatQuery)(int channel, uint8_t* reply, int size);
extern int (*g_pfnT38StatQuery)(int channel, uint8_t* reply, int size);

extern uint8_t g_printTimeStamp;
