// Pending: the diagnostics' memory windows, the cabinet power-supply monitor
// thread and the DSP statistics queries come with their own work. Until then
// BULS_Initialize maps nothing, no thread reads the power-supply control
// queue, and the statistics queries answer "no reply" unless a test sets
// g_pfnVoiceStatQuery / g_pfnT38StatQuery.
#include "console/console_if.h"
#include "console/pending.h"

uint8_t g_printTimeStamp = 0;

int BULS_Initialize() { return 0; }

int (*g_pfnVoiceStatQuery)(int, uint8_t*, int);
int (*g_pfnT38StatQuery)(int, uint8_t*, int);

int getVoiceStat(int channel, uint8_t* reply, int size) {
  return g_pfnVoiceStatQuery ? g_pfnVoiceStatQuery(channel, reply, size) : 0;
}

int getT38Stat(int channel, uint8_t* reply, int size, int) {
  return g_pfnT38StatQuery ? g_pfnT38StatQuery(channel, reply, size) : 0;
}

// The login thread comes with the shell; the monitor thread with its own work.
void mnt_StartTasks() {}
