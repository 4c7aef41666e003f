// Pending: the service command interpreter, the Ethernet statistics of the
// direct DSP command channel and the DSP's version text come with their own
// work. Until then the interpreter takes no line (so the shell answers "Bad
// input") and "eth" says it is not there.
#include "console/pending.h"

#include "console/console_if.h"

uint8_t g_printTimeStamp = 0;
char g_ascMSPCode[32] = "";

int Set_Serial_Specific(int, const char*, ParArgs*) { return 0; }
void va_StatisticsNIF(int) { mt_printf("\r\n eth: not available in this build\r\n"); }
