// The shell's built-in commands: versions, board issue, network view and
// the IP dialog's entry, trace switches, fault log, reset and reset log,
// process priority, the factory question, and the login banner.
#pragma once

#include "console/par.h"

void uart_InitDisplay();
void uart_Print_Version(ParArgs* a);
void uart_Print_BDIssue(ParArgs* a);
void uart_Print_MSPVersion();
void uart_Print_KernelVersion();
void mnt_networkResource(ParArgs* a);
void uart_NRDisplay();
void uart_TraceSetting(ParArgs* a);
void mnt_ResetSystem(ParArgs* a);
void mnt_ResetFunc(ParArgs* a);
void mnt_ProcessPriority(ParArgs* a);
void uart_FactorySetting(ParArgs* a);
