// Pending: the voice operations of the service commands that the voice path
// does not have yet (console/pending.h): each notes its call and says it is
// not there.
#include "console/pending.h"

#include "board/bsp.h"
#include "console/console_if.h"

uint8_t g_printTimeStamp = 0;
VoiceChannelInfo g_info_voice_channel[32];
uint8_t g_uConnectPort[32];

namespace {
void absent(const char* name, int a = -1, int b = -1) {
  bsp::note("pending %s %d %d", name, a, b);
  mt_printf("\r\n %s: not available in this build\r\n", name);
}
}  // namespace

void vmp_currentToneStop(int port) { absent("vmp_currentToneStop", port); }
