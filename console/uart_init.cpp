// Console start-up: UartInit starts the keeper thread, which launches the
// start-up thread Init_Task and then stays as the watchdog keeper for good.
// Init_Task builds the console in a fixed order (the order fixes the queue
// keys 0x33550001..0x3355000A), opens the two start gates of the login
// thread and ends. Application_Initialize is another start routine (the
// system does not use it): Init_Task under a control queue that stops it
// or ends the routine.
#include "console/uart_init.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/msg.h>

#include "board/bsp.h"
#include "console/console_if.h"
#include "console/diag.h"
#include "console/io/chan.h"
#include "console/io/comm.h"
#include "console/io/con_clock.h"
#include "console/io/maint_state.h"
#include "console/io/mt_print.h"
#include "console/lmon.h"
#include "console/maint.h"
#include "console/psu_queue.h"
#include "console/uart_ipcfg.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_tick.h"
#include "platform/kpriv.h"
#include "platform/thread.h"

sem_t smInitComp;
sem_t smDspDetect;
std::atomic<int32_t> g_CntWaitInitComp{0};
std::atomic<int32_t> g_CntWaitDspDetect{0};
pthread_t tUartThread;
pthread_t tskINIT;
pthread_t taskPsuMon;
pthread_t taskMaint;
uint8_t g_LoginFabMode = 0;

std::atomic<int> g_AppCtrlQueue{-1};

namespace {
std::atomic<bool> g_gatesReady{false};
// Asks Init_Task to end where it may: in its waits, the console built.
std::atomic<bool> g_initStop{false};

void init_sleep(unsigned ms) {
  for (unsigned t = 0; t < ms && !g_initStop.load(); t += 10) bsp::sleep_ms(10);
}

int wait_gate(sem_t* gate, std::atomic<int32_t>* waiting) {
  // A thread that arrives before Init_Task made the gates waits for them.
  while (!g_gatesReady.load(std::memory_order_acquire)) bsp::sleep_ms(10);
  waiting->fetch_add(1);
  int rc;
  while ((rc = sem_wait(gate)) != 0 && errno == EINTR) {
  }
  waiting->fetch_sub(1);
  return rc;
}
}  // namespace

int UartInit() {
  int rc = thread_start(&tUartThread, _UartThreadTcpTrace, nullptr, {.name = "_UartThreadTcpTrace"});
  // Start-up goes on once print channel 0 takes texts (a few ms), so the
  // lines of the following start-up steps are not lost to the race.
  for (int i = 0; rc == 0 && i < 1000 && LI_GetPrintLine(0) == kPrnClosed; i++) bsp::sleep_ms(1);
  return rc;
}

void* _UartThreadTcpTrace(void*) {
  setthreadname("_UartThreadTcpTrace");
  mt_printf("_UartThread\r\n");  // before the print channels exist: dropped
  uart_IPCFG_Initialize(0);
  thread_start(&tskINIT, Init_Task, nullptr, {.name = "Init_Task"});
  WdtKeeper k;
  for (;;) {
    // Of every five 20 ms wakes only the fifth looks at the tick: one sleep
    // of 100 ms stands for all five, and the four silent wakes are counted
    // after it.
    bsp::sleep_ms(20 * kKeeperWakesPerCheck);
    bool pulse = false;
    for (uint32_t i = 0; i < kKeeperWakesPerCheck; i++)
      pulse = wdt_keeper_wake(&k, TimeCountInterval.load(std::memory_order_relaxed), g_bWatchdog.load() != 0);
    if (pulse) WatchdogPulse(1);
  }
  return nullptr;
}

int UL_OpenLineDefault() {
  int r = LI_OpenPrint(0, 0, 16384, 1);
  r = LI_OpenInput(0, 0, 1024, 1);
  r = LI_OpenPrint(1, 0, 32768, 1);
  r = LI_OpenPrint(2, 0, 16384, 1);
  r = LI_OpenPrint(3, 0, 32768, 1);
  return r;
}

int MNT_Initialize(void*, int) {
  mnt_PsuQueuesInitialize();
  mnt_StartTasks();
  g_LoginFabMode = 0;
  g_InMntMode = 0;
  return 0;
}

int WaitTaskStartEventNormal() { return wait_gate(&smInitComp, &g_CntWaitInitComp); }
int WaitTaskStartEvent() { return wait_gate(&smDspDetect, &g_CntWaitDspDetect); }

void* Init_Task(void*) {
  setthreadname("Init_Task");
  bsp::system("echo 32 > /proc/sys/kernel/msgmni");
  sem_init(&smInitComp, 0, 0);
  sem_init(&smDspDetect, 0, 0);
  g_CntWaitInitComp = 0;
  g_CntWaitDspDetect = 0;
  g_gatesReady.store(true, std::memory_order_release);
  COMM_Initialize(nullptr, 0, 0);
  LI_PrnInitialize(nullptr);
  LI_InpInitialize(nullptr);
  LMON_Initialize(nullptr, 0);
  UL_OpenLineDefault();
  MNT_Initialize(nullptr, 0);
  BULS_Initialize();
  for (int i = 0; i < 2; i++) sem_post(&smInitComp);
  for (int i = 0; i < 4; i++) sem_post(&smDspDetect);
  init_sleep(1000);
  while (!g_initStop.load()) {
    int a = g_CntWaitInitComp.load(), b = g_CntWaitDspDetect.load();
    if (a == 0 && b == 0) break;
    if (a > 0) sem_post(&smInitComp);
    if (b > 0) sem_post(&smDspDetect);
    init_sleep(100);
  }
  return nullptr;
}

bool app_platform_ok(int id) {
  if (id == 12 || id == 15) return true;
  std::printf("**** Invalid h/w platform, id -> %d ****\n", id);
  std::fflush(stdout);
  return false;
}

int Application_Initialize() {
  if (!app_platform_ok(kAppPlatformId)) return -1;
  char banner[96];
  std::snprintf(banner, sizeof banner, "### ==================== eKORA, DAXL%d Board  ========================== ###", 8);
  const std::string rule(std::strlen(banner), '#');
  std::printf("%s\n%s\n%s\n", rule.c_str(), banner, rule.c_str());
  std::fflush(stdout);
  // A queue of its own, not one of the console's keys, whose order start-up
  // fixes: Init_Task creates those meanwhile.
  struct Queue {
    int id = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    ~Queue() {
      g_AppCtrlQueue = -1;
      if (id >= 0) ::msgctl(id, IPC_RMID, nullptr);
    }
  } q;
  g_initStop = false;
  bool running = thread_start(&tskINIT, Init_Task, nullptr, {.name = "Init_Task", .joinable = true}) == 0;
  g_AppCtrlQueue = q.id;
  struct {
    long mtype;
    char byte;
  } m{};
  for (;;) {
    if (q.id < 0 || ::msgrcv(q.id, &m, 1, 0, IPC_NOWAIT | MSG_NOERROR) != 1) {
      bsp::sleep_ms(10);
      continue;
    }
    auto b = static_cast<uint8_t>(m.byte);
    if (b == 3) {
      std::printf("**** CTRL-C key pressed! Cancel application... ****\n");
      std::fflush(stdout);
      if (running) pthread_detach(tskINIT);
      return 0;
    }
    if (b == 254) {
      // Init_Task is never cancelled, which could stop it holding a lock:
      // asked to end, it does so where it waits.
      if (running) {
        g_initStop = true;
        pthread_join(tskINIT, nullptr);
        running = false;
      }
      std::printf("**** Canceling terminated init_task... ****\n");
      std::fflush(stdout);
    }
  }
}
