// Console start-up (UartInit, the start-up thread and its two start gates)
// and the watchdog keeper that bridges a short stall of the main loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

extern sem_t smInitComp;   // start-up complete
extern sem_t smDspDetect;  // second gate
extern std::atomic<int32_t> g_CntWaitInitComp;
extern std::atomic<int32_t> g_CntWaitDspDetect;
extern pthread_t tUartThread;
extern pthread_t tskINIT;
extern pthread_t taskPsuMon;
extern pthread_t taskMaint;
extern uint8_t g_LoginFabMode;

int UL_OpenLineDefault();
int MNT_Initialize(void* ctx, int);
int WaitTaskStartEventNormal();
int WaitTaskStartEvent();
void* _UartThreadTcpTrace(void*);
void* Init_Task(void*);

// Another start routine, which the system does not use: checks the fixed
// platform id, prints its banner on standard output, starts Init_Task and
// waits on a control queue of its own (g_AppCtrlQueue, one byte a
// message) in 10 ms steps: 254 ends Init_Task, 3 (CTRL-C) returns 0. -1
// for a platform id other than 12 or 15.
int Application_Initialize();
constexpr int kAppPlatformId = 12;
// False, after the invalid-platform line on standard output, for an id
// other than 12 or 15.
bool app_platform_ok(int id);
extern std::atomic<int> g_AppCtrlQueue;  // -1 while the routine does not wait

// The keeper's state; one wake every 20 ms, a check every fifth wake.
struct WdtKeeper {
  uint32_t wakes = 0;
  uint32_t last_tick = 0;
  uint32_t stalls = 0;  // checks in a row without a new tick
};
constexpr uint32_t kKeeperMaxPulses = 49;
constexpr uint32_t kKeeperWakesPerCheck = 5;  // 20 ms wakes: one check every 100 ms
// One wake: true when it pulses the watchdog (WatchdogPulse with force).
bool wdt_keeper_wake(WdtKeeper* k, uint32_t tick, bool watchdog_on);
