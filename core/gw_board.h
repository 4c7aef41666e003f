// Board, model and port probing.
#pragma once

#include <cstddef>
#include <cstdint>

// Requests of /dev/devmisc and /dev/devgpio (plain numbers, result = value).
enum : unsigned long {
  MISC_CPU_TYPE = 2,  // then a 1-byte read
  GPIO_BOARD_TYPE = 133,  // 1 LCF board, else SLX
  GPIO_BOARD_SLX = 85,    // sent once the board type is known
  GPIO_BOARD_LCF = 80,
  GPIO_ISSUE_BIT0 = 130,  // ..132
  GPIO_SLX_PORTS = 134,   // low byte non-zero: 8 ports
  GPIO_LCF_TYPE = 97,     // LCF 4/8-line board of issue 5 or more: 0 = 4 ports
  GPIO_MAIN_ISSUE_BIT0 = 138,  // ..140, 32-line LCF main board
};
// CPU types read from /dev/devmisc.
enum : uint8_t { CPU_MP801 = 11, CPU_MP805 = 12, CPU_MP820 = 15 };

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
