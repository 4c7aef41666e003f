// Pending: the Ethernet statistics of the direct DSP command channel and
// the DSP's version text come with the voice path's bring-up. Until then
// "eth" says it is not there and the version text is empty. The voice
// operations of the service commands (console/pending.h) likewise.
#include "console/pending.h"

#include "board/bsp.h"
#include "console/console_if.h"

uint8_t g_printTimeStamp = 0;
char g_ascMSPCode[32] = "";

int va_StatisticsNIF(int) {
  mt_printf("\r\n eth: not available in this build\r\n");
  return 0;
}

PassThruCmd Redirect_Cmd[3];
VoiceChannelInfo g_info_voice_channel[32];
uint8_t g_uConnectPort[32];
uint16_t g_wPacket_Codec_Fifo5[32], g_wPacket_Ssrc_Fifo9[32], g_wPacket_Ssrc_Fifo10[32];

namespace {
void absent(const char* name, int a = -1, int b = -1) {
  bsp::note("pending %s %d %d", name, a, b);
  mt_printf("\r\n %s: not available in this build\r\n", name);
}
}  // namespace

int Set_PassThru_Gain(int port, int gain) {
  absent("Set_PassThru_Gain", port, gain);
  return 0;
}
void Set_PassThru_TxGain(int port, int gain, int) { absent("Set_PassThru_TxGain", port, gain); }
void Set_PassThru_EchoCancel(int port, int on) { absent("Set_PassThru_EchoCancel", port, on); }
void vmp_currentToneStop(int port) { absent("vmp_currentToneStop", port); }
