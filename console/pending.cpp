// Pending: the voice data of the service commands that the voice path does
// not have yet (console/pending.h).
#include "console/pending.h"

uint8_t g_printTimeStamp = 0;
VoiceChannelInfo g_info_voice_channel[32];
