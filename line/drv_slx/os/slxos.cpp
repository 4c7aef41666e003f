// The SLX driver's OS layer on Linux: the heap, POSIX mutexes, standard I/O,
// sleeps through the board seam's clock scaling, and elapsed time on the
// monotonic clock.
#include "line/drv_slx/os/slxos.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "board/bsp.h"

// Driver text passes the level gate, then a replaceable function pointer, and by default ends in
// vprint. At the initial level 3, texts of threshold 3 or 4 appear, while 1 and 2 are dropped.
// Sleeps given in seconds, milliseconds or microseconds all become a timespec and go through
// SLXOS_NanoSleep.
uint32_t SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;
FILE* pSLXOS_DbgPrintStream = nullptr;
FILE* pSLXOS_ErrPrintStream = nullptr;
SLXOS_PrintFct SLXOS_fctDbgPrintf = SLXOS_LocalDbgPrintout;
SLXOS_PrintFct SLXOS_fctErrPrintf = SLXOS_LocalErrPrintout;

namespace {

// The stream is resolved on each call, so a null one means standard output at that moment. The
// caller keeps ownership of ap and must end it.
int vprint(FILE* stream, const char* fmt, va_list ap) {
  int n = std::vfprintf(stream ? stream : stdout, fmt, ap);
  std::fflush(stream ? stream : stdout);
  return n;
}

}  // namespace

int SLXOS_LocalDbgPrintout(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vprint(pSLXOS_DbgPrintStream, fmt, ap);
  va_end(ap);
  return n;
}

int SLXOS_LocalErrPrintout(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vprint(pSLXOS_ErrPrintStream, fmt, ap);
  va_end(ap);
  return n;
}

// Null maps to the local printer, so SLXOS_PRN can call the pointer unchecked.
void SLXOS_PrintDbgFctSet(SLXOS_PrintFct f) { SLXOS_fctDbgPrintf = f ? f : SLXOS_LocalDbgPrintout; }
void SLXOS_PrintErrFctSet(SLXOS_PrintFct f) { SLXOS_fctErrPrintf = f ? f : SLXOS_LocalErrPrintout; }

// Null means either a zero size or an exhausted heap; the block's contents are uninitialised.
void* SLXOS_MemAlloc(size_t size) { return size ? std::malloc(size) : nullptr; }
void* SLXOS_BlockAlloc(size_t size) { return SLXOS_MemAlloc(size); }

void SLXOS_MemFree(void* block) {
  if (!block) {
    std::printf("WARNING - Cannot <free> NULL pointer\n");
    return;
  }
  std::free(block);
}
void SLXOS_BlockFree(void* block) { SLXOS_MemFree(block); }

int SLXOS_MutexInit(SLXOS_mutex_t* mtx) {
  // The flag is read before anything sets it, so the structure must start zeroed. A second init
  // without a delete returns -1.
  if (!mtx || mtx->bInitialized == 1) return -1;
  if (pthread_mutex_init(&mtx->m, nullptr) != 0) return -1;
  mtx->bInitialized = 1;
  return 0;
}

int SLXOS_MutexGet(SLXOS_mutex_t* mtx) {
  if (!mtx || mtx->bInitialized != 1) return -1;
  return pthread_mutex_lock(&mtx->m) == 0 ? 0 : -1;
}

int SLXOS_MutexRelease(SLXOS_mutex_t* mtx) {
  if (!mtx || mtx->bInitialized != 1) return -1;
  return pthread_mutex_unlock(&mtx->m) == 0 ? 0 : -1;
}

int SLXOS_MutexDelete(SLXOS_mutex_t* mtx) {
  if (!mtx || mtx->bInitialized != 1) return -1;
  pthread_mutex_unlock(&mtx->m);
  pthread_mutex_destroy(&mtx->m);
  // From here get and release return -1 until the mutex is initialised again.
  mtx->bInitialized = 0;
  return 0;
}

int SLXOS_GetChar() { return std::getchar(); }
int SLXOS_PutChar(int c, FILE* stream) { return std::fputc(c, stream); }
char* SLXOS_FGets(char* buf, int size, FILE* stream) { return std::fgets(buf, size, stream); }

int SLXOS_FPrintf(FILE* stream, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Unlike vprint, this neither replaces a null stream nor flushes.
  int n = std::vfprintf(stream, fmt, ap);
  va_end(ap);
  return n;
}

int SLXOS_SNPrintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Returns the full length wanted: "hello" into size 4 stores "hel" and returns 5, so a result of
  // size or more means truncation.
  int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

int SLXOS_VSNPrintf(char* buf, size_t size, const char* fmt, va_list ap) { return std::vsnprintf(buf, size, fmt, ap); }

void* SLXOS_CpyFromUser(void* dst, const void* src, size_t len) { return std::memcpy(dst, src, len); }
void* SLXOS_CpyToUser(void* dst, const void* src, size_t len) { return std::memcpy(dst, src, len); }

int SLXOS_NanoSleep(const struct timespec* t) {
  if (!t) return -1;
  // Negative values must be stopped here, since the unsigned casts below would turn them into
  // enormous sleeps.
  if (t->tv_sec < 0 || t->tv_nsec < 0 || t->tv_nsec >= 1000000000L) return -1;
  bsp::sleep_ns(static_cast<uint64_t>(t->tv_sec) * 1000000000u + static_cast<uint64_t>(t->tv_nsec));
  return 0;
}

struct timespec SLXOS_USecToTimespec(uint32_t usec) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(usec / 1000000u);
  // The remainder keeps tv_nsec below one second, as SLXOS_NanoSleep demands: 1500000 gives 1 s
  // and 500000000 ns.
  t.tv_nsec = static_cast<long>(usec % 1000000u) * 1000L;
  return t;
}

void SLXOS_USecSleep(uint32_t usec) {
  timespec t = SLXOS_USecToTimespec(usec);
  SLXOS_NanoSleep(&t);
}

void SLXOS_MSecSleep(uint32_t msec) {
  timespec t{static_cast<time_t>(msec / 1000u), static_cast<long>(msec % 1000u) * 1000000L};
  SLXOS_NanoSleep(&t);
}

void SLXOS_SecSleep(uint32_t sec) {
  timespec t{static_cast<time_t>(sec), 0};
  SLXOS_NanoSleep(&t);
}

uint32_t SLXOS_ElapsedTimeMSecGet(uint32_t ref) {
  uint32_t now = static_cast<uint32_t>(bsp::mono_ns() / 1000000u);
  // Reference 0 returns the clock itself, usable as a later reference: 1000 passed back at 1250
  // gives 250. A reference above now also returns now.
  return ref != 0 && ref <= now ? now - ref : now;
}

uint32_t SLXOS_ElapsedTimeSecGet(uint32_t ref) {
  uint32_t now = static_cast<uint32_t>(bsp::mono_ns() / 1000000000u);
  return ref != 0 && ref <= now ? now - ref : now;
}

// Wall-clock time can be stepped, so intervals belong to the elapsed-time functions.
uint32_t SLXOS_SysTimeGet() { return static_cast<uint32_t>(std::time(nullptr)); }
