// Handlers of the peer's core commands that the dispatcher calls (restart,
// peer info, MAC changes, status, attributes, tone plan, upgrade); line
// control is in gw_linectl.h, the operator patches in gw_operator.h.
#pragma once

#include <cstdint>

#include "core/gw_status.h"
#include "core/gw_toneplan.h"

// Restart, peer info and MAC changes.
void Cmd_Restart(int port, const uint8_t* ie, int len);
void Parse_HUBP_Info_Set(int port, const uint8_t* ie, int len);
void HUBP_Restart(int port, const uint8_t* ie, int len);
void Mac_Change(const uint8_t* ie, int len);
void Set_QYMac_Change(int port, const uint8_t* ie, int len);
// Status, attributes and other commands.
void Status_IPKTS_Msg();
void Cmd_Led_Flash(uint8_t value);
void Cmd_SetAttributes(const uint8_t* code, int len);
void Cmd_Upgrade_FTPSet(const uint8_t* ie, int len);
// Tone plan.
void Cmd_SetToneCadence(const uint8_t* code, int len);
void Cmd_SetToneFrequency(const uint8_t* code, int len);
