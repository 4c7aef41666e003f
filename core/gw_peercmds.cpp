// Pending: these handlers and services come with their own issues. Until
// then the commands are accepted and ignored, the status message carries no
// IEs, and the frequency message of the tone plan completes the plan.
#include "core/gw_peercmds.h"

#include "core/gw_dispatch.h"
#include "core/gw_initval.h"
#include "core/gw_polling.h"
#include "core/gw_register.h"

void Cmd_Restart(int, const uint8_t*, int) {}
void Parse_HUBP_Info_Set(int, const uint8_t*, int) {}
void HUBP_Restart(int, const uint8_t*, int) {}
void Mac_Change(const uint8_t*, int) {}
void Set_QYMac_Change(int, const uint8_t*, int) {}
void Status_IPKTS_Msg() { Send_IPKTS_Msg(0, g_dwCallID[0], 0, 0, nullptr, g_szHUBPIpAddr); }
void Cmd_Led_Flash(uint8_t) {}
void Cmd_SetAttributes(const uint8_t*, int) {}
void Cmd_Upgrade_FTPSet(const uint8_t*, int) {}
void Cmd_SetToneCadence(const uint8_t*, int) {}
void Cmd_SetToneFrequency(const uint8_t*, int) {
  g_wHUBPPolling = 0;
  g_bSetCadence = 1;
}
