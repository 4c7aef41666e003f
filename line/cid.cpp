// Pending: the caller-ID senders (on-hook FSK, UK, DTMF, off-hook) and the
// caller-ID data of message 161 come next; until then nothing is sent.
#include "line/line_if.h"
#include "line/line_int.h"

void SLTG_CliControl(int) {}
void SLTG_uk_cli_timer(int) {}
void SLTG_SetCliDataToBuffer(int, int, const uint8_t*) {}
void SLTG_OffHook_CliSend(int) {}
