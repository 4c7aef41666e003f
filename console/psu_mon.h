// The cabinet power-supply monitor on the serial console's UART: framed
// status texts of the monitor, their checks, and the thread that takes the
// UART from the console while monitoring is on.
#pragma once

#include <cstdint>

constexpr int kPsuTextMax = 100;

// The frame being received: state 0-6 (6 = complete).
struct PsuRxFrame {
  int32_t state;
  int32_t length;
  char text[kPsuTextMax + 1];
};
// The last text forwarded.
struct PsuLastText {
  int32_t length;
  char text[kPsuTextMax + 1];
};
extern PsuRxFrame rxPsuMon;
extern PsuLastText dbPsuMon;
extern char txPsuCommand[16];

// Serial protocol bytes.
enum : uint8_t { PSU_LF = 0x0A, PSU_CR = 0x0D, PSU_ACK = 0x06, PSU_STATUS = 0x15, PSU_CMD = 0x1A, PSU_CAN = 0x18 };

// Starts the monitor thread.
void mnt_StartPsuMonitor();
void mnt_ControlUart(int on);
// 1 with a character of the UART, -1 when none waits.
int mnt_RecvPsuChar(uint8_t* out);
void mnt_SendPsuMonACK();
void mnt_SendPsuMonSTATUS();
void mnt_SendPsuMonCOMMAND(const char* text, int pause_us);
// Takes at most one character; the frame's state (6: complete).
int mnt_RecvPsuMonMessage(PsuRxFrame* f);
void mnt_ResetPsuMonMessage(PsuRxFrame* f);
void mnt_ResetPsuMonDb(PsuLastText* db);
// -1..-6 for an invalid text, 0 for a repeat of the last, else the length
// (the text is then the last one).
int mnt_UpdatePsuMonDb(PsuLastText* db, const char* text, int len);
// The cabinet number after "MC", or -1..-5.
int mnt_CheckPsuMcNum(const char* text, int len);

void* PsuMon_Task(void*);
