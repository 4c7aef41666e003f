// The SLX line-chip driver's only way to the operating system: memory
// blocks, mutexes, the driver's print functions and print-level gate,
// sleeps and elapsed time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <pthread.h>

// Driver print levels.
enum : uint32_t { SLXOS_PRN_LOW = 1, SLXOS_PRN_NORMAL = 2, SLXOS_PRN_HIGH = 3, SLXOS_PRN_OFF = 4 };

// The driver's print level (3 at load); a text of threshold t is printed
// while the level is at or below t.
extern uint32_t SLXOS_PrnUsrModule_SLX;

using SLXOS_PrintFct = int (*)(const char* fmt, ...);
extern SLXOS_PrintFct SLXOS_fctDbgPrintf;
extern SLXOS_PrintFct SLXOS_fctErrPrintf;
extern FILE* pSLXOS_DbgPrintStream;  // unset: standard output
extern FILE* pSLXOS_ErrPrintStream;
int SLXOS_LocalDbgPrintout(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int SLXOS_LocalErrPrintout(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Installs a print function; none restores the local default.
void SLXOS_PrintDbgFctSet(SLXOS_PrintFct f);
void SLXOS_PrintErrFctSet(SLXOS_PrintFct f);

// Prints through SLXOS_fctDbgPrintf when the print level is at or below
// the threshold.
#define SLXOS_PRN(threshold, ...)                                              \
  do {                                                                         \
    if (SLXOS_PrnUsrModule_SLX <= (threshold)) SLXOS_fctDbgPrintf(__VA_ARGS__); \
  } while (0)

void* SLXOS_MemAlloc(size_t size);
void* SLXOS_BlockAlloc(size_t size);
void SLXOS_MemFree(void* block);
void SLXOS_BlockFree(void* block);

struct SLXOS_mutex_t {
  pthread_mutex_t m;
  int bInitialized;
};
int SLXOS_MutexInit(SLXOS_mutex_t* mtx);
int SLXOS_MutexGet(SLXOS_mutex_t* mtx);
int SLXOS_MutexRelease(SLXOS_mutex_t* mtx);
int SLXOS_MutexDelete(SLXOS_mutex_t* mtx);

int SLXOS_GetChar();
int SLXOS_PutChar(int c, FILE* stream);
char* SLXOS_FGets(char* buf, int size, FILE* stream);
int SLXOS_FPrintf(FILE* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int SLXOS_SNPrintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int SLXOS_VSNPrintf(char* buf, size_t size, const char* fmt, va_list ap);
void* SLXOS_CpyFromUser(void* dst, const void* src, size_t len);
void* SLXOS_CpyToUser(void* dst, const void* src, size_t len);

// Sleeps on the board's clock (shortened by its time scale).
int SLXOS_NanoSleep(const struct timespec* t);
// Microseconds as a seconds/nanoseconds pair (a second or more included).
struct timespec SLXOS_USecToTimespec(uint32_t usec);
void SLXOS_USecSleep(uint32_t usec);
void SLXOS_MSecSleep(uint32_t msec);
void SLXOS_SecSleep(uint32_t sec);
// Milliseconds or seconds of the monotonic clock; with a non-zero reference
// not above now, the time elapsed since it.
uint32_t SLXOS_ElapsedTimeMSecGet(uint32_t ref);
uint32_t SLXOS_ElapsedTimeSecGet(uint32_t ref);
// Calendar time in seconds.
uint32_t SLXOS_SysTimeGet();
