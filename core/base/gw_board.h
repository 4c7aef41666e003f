// Board, model and port probing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/abi/devgpio.h"
#include "board/abi/devmisc.h"

constexpr int kMaxPorts = 32;  // analog ports 0 to 31 (index of the per-port arrays)

int GW_GetCpuType();
void SLTG_InitGpio();
void SLTG_InitBootEnv();
void GW_CheckPHY();
// The boot variable "board_version", or "Unknown".
void get_armboot_version(char* buffer, size_t size = 256);

extern uint8_t g_cDevID;     // 2 on the 4- and 8-line models, 4 on the 32-line model
extern uint8_t g_oCpuType;   // 1 MP801, 5 MP805
extern uint8_t g_bDaxl4;     // 4-line model
extern uint8_t g_cMaxChannel;    // ports of the model's loops (8 on DAXL4 and DAXL8)
extern uint8_t g_START_PORT_NO;  // first port in use (4 on DAXL4)
extern uint8_t g_bNewBoard;  // SLX board
extern uint8_t g_oBoardIssue;
extern uint8_t g_oMainIsssue32;
extern char g_UTIL_NAME[10];
extern char g_TRACE_VERSION[20];
extern char g_REVISION_DATE[20];
extern char FTP_ROM_FILENAME[4];
extern int devgpio;
extern int devBootEnv;
extern int g_fdPhysRegs;
extern void* g_basePhysRegs;
