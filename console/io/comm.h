// Console lines: line 0 the serial console, line 1 a second serial device
// that is never opened, lines 2-6 virtual lines whose callbacks a remote
// terminal fills in (the TCP callbacks of comm_tcp.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <termios.h>

constexpr int COMM_ERR_LINE = -51;   // no such line, or no callback for the operation
constexpr int COMM_ERR_NOLINE = -3;  // no free virtual line
constexpr int kCommFirstVirtual = 2;
constexpr int kCommVirtualLines = 5;  // lines 2..6

// Flag bits of a serial device.
enum : uint8_t { SDC_PEEKED = 1, SDC_CONSOLE_OFF = 2 };

struct SdcDevice {
  int fd = -1;                 // -1: not open (the line stays silent)
  std::recursive_mutex lock;   // serialises peek and read
  std::atomic<uint8_t> flags{0};
  uint8_t peeked = 0;          // guarded by lock
  termios saved{};             // as read from the device at start
  termios active{};            // as the console applies them
};
extern SdcDevice devSDC_0;
extern SdcDevice devSDC_1;

struct LineFunc;
using LineRecvChar = int (*)(uint8_t* out, void* ctx);
using LineSendChar = int (*)(uint8_t c, void* ctx);
using LineRecvBlock = int (*)(uint8_t* buf, int size, void* ctx);
using LineSendBlock = int (*)(const uint8_t* data, int len, void* ctx, LineFunc* rec);
using LineRecvReady = int (*)(void* ctx, LineFunc* rec);
using LineClose = void (*)(void* ctx, LineFunc* rec);
using LineWaitFd = int (*)(void* ctx);

// Callback record of one virtual line.
struct LineFunc {
  LineRecvChar recv_char;
  LineSendChar send_char;
  LineRecvBlock recv_block;
  LineSendBlock send_block;
  LineRecvReady recv_ready;
  LineClose close;
  void* ctx;  // owned copy of the bytes given at open
  LineWaitFd wait_fd;  // the descriptor a reader waits on; null: none
};
// Entry k serves line k + 2; null = free. Only the pump opens and closes.
extern std::atomic<LineFunc*> g_pLineFunc[kCommVirtualLines];

int COMM_Initialize(void* ctx, int, int);
void COMM_Uart_OnOff(int device, int on);
int COMM_Get_PsuChar(uint8_t* out);
int COMM_Put_PsuChar(uint8_t c);

// 1 and a character; an LF or NUL right behind a CR is not passed on, so a
// CR LF or CR NUL reads as the one CR.
int COMM_Get_Char(int line, uint8_t* out);
int COMM_Put_Char(int line, uint8_t c);
int COMM_Put_String(int line, const void* data, int len);
int COMM_Recv_Bytes(int line);
int COMM_Get_String(int line, uint8_t* buf, int size);
int COMM_printf(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void COMM_Reset_Receiver(int line);
int COMM_Get_Char_Echo(int line, uint8_t* out, int add_lf);
int COMM_Get_Baud_Rate(int line);
int COMM_Set_Baud_Rate(int line, int rate);
int COMM_Get_Parity(int line);
int COMM_Get_Data_Bits(int line);
int COMM_Get_Stop_Bits(int line);
int COMM_Get_Flow_Control(int line);

// The descriptor a reader of the line polls for its next character:
// kCommReadyNow when one is held already; kCommNoFd when keys may come but
// the line gives nothing to poll (looked at on a clock); -1 when none can
// come (not open, free, or the serial console switched off: switching it
// on rings the pump's bell).
constexpr int kCommReadyNow = -2;
constexpr int kCommNoFd = -3;
int COMM_Wait_Fd(int line);

int COMM_Get_Line_Free();
LineFunc* COMM_Open_Line_IF(int line, LineRecvChar rc, LineSendChar sc, LineRecvBlock rb, LineSendBlock sb,
                            LineRecvReady ready, LineClose close, const void* ctx, int ctx_size);
void COMM_Close_Line_IF(int line);
void COMM_Reset_Line_IF(int line);

int tty_kbhit(SdcDevice* d);
int tty_readch(SdcDevice* d);
int tty_writech(SdcDevice* d, uint8_t c);

void* comm_malloc(size_t size);
void comm_free(void* p);

// TCP line callbacks; the context is the connected socket (4 bytes).
int ETHER_Recv_Char(uint8_t* out, void* ctx);
int ETHER_Send_Char(uint8_t c, void* ctx);
int ETHER_Recv_Packet(uint8_t* buf, int size, void* ctx);
int ETHER_Send_Packet(const uint8_t* data, int len, void* ctx, LineFunc* rec);
int ETHER_Check_Rx_Bytes(void* ctx, LineFunc* rec);
void ETHER_Close(void* ctx, LineFunc* rec);
int ETHER_Wait_Fd(void* ctx);
