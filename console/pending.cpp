// Pending: the diagnostics (their memory windows, the rows ts, ping, srtp,
// arping and the shell's fixed words for relay, memory and PHY), the service
// command interpreter, the cabinet power-supply monitor thread and the DSP
// statistics queries come with their own work. Until then the diagnostics
// say so, the interpreter takes no line (so the shell answers "Bad input"),
// no thread reads the power-supply control queue, and the statistics queries
// answer "no reply" unless a test sets g_pfnVoiceStatQuery / g_pfnT38StatQuery.
#include "console/pending.h"

#include "console/cmd_table.h"
#include "console/console_if.h"

uint8_t g_printTimeStamp = 0;
char g_ascMSPCode[32] = "";

MAINT_CMD(8, ts, mnt_ProcTrace, "                       - Display Thread Information\r\n", "");
MAINT_CMD(9, ping, mnt_Ping, "ipaddress              - Send ICMP ECHO REQUEST to network host\r\n", "");
MAINT_CMD(15, srtp, mnt_ProcRelaySrtp, "[tx|rx|all] [rtp|rtcp] - print srtp configuration\r\n", "");
MAINT_CMD(17, arping, mnt_Arping, "- send ARP REQUEST to a neighbour host\n\r", "");

namespace {
void not_yet(ParArgs* a) { mt_printf("\r\n %s: not available in this build\r\n", a->words[0]); }
}  // namespace

int BULS_Initialize() { return 0; }
void mnt_StartPsuMonitor() {}
int Set_Serial_Specific(int, const char*, ParArgs*) { return 0; }
void mnt_ProcTrace(ParArgs* a) { not_yet(a); }
void mnt_Ping(ParArgs* a) { not_yet(a); }
void mnt_ProcRelaySrtp(ParArgs* a) { not_yet(a); }
void mnt_Arping(ParArgs* a) { not_yet(a); }
void mnt_ProcRelayPorts(ParArgs* a) { not_yet(a); }
void mnt_ProcRelayCrypto(ParArgs* a) { not_yet(a); }
void mnt_ProcRelayStat(ParArgs* a) { not_yet(a); }
void mnt_ProcRelayDump(ParArgs* a) { not_yet(a); }
void mnt_MemoryDump_(ParArgs* a) { not_yet(a); }
void mnt_MemorySet(ParArgs* a) { not_yet(a); }
void mnt_ProcPhyReg(ParArgs* a) { not_yet(a); }
void va_StatisticsNIF(int) { mt_printf("\r\n eth: not available in this build\r\n"); }

int (*g_pfnVoiceStatQuery)(int, uint8_t*, int);
int (*g_pfnT38StatQuery)(int, uint8_t*, int);

int getVoiceStat(int channel, uint8_t* reply, int size) {
  return g_pfnVoiceStatQuery ? g_pfnVoiceStatQuery(channel, reply, size) : 0;
}

int getT38Stat(int channel, uint8_t* reply, int size, int) {
  return g_pfnT38StatQuery ? g_pfnT38StatQuery(channel, reply, size) : 0;
}
