// main: start-up in its fixed order, the 10 ms tick and the main loop.
#include "core/daxl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <ctime>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "board/bsp.h"
#include "console/console_if.h"
#include "console/io/maint_state.h"
#include "console/io/mt_print.h"
#include "console/svc.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/base/gw_state.h"
#include "core/base/gw_tick.h"
#include "core/gw_config.h"
#include "core/gw_dispatch.h"
#include "core/gw_info.h"
#include "core/gw_linectl.h"
#include "core/gw_polling.h"
#include "core/gw_register.h"
#include "core/gw_restart.h"
#include "core/gw_stats.h"
#include "core/gw_status.h"
#include "core/gw_toneplan.h"
#include "dsp/mspcmds.h"
#include "dsp/vmc_engine.h"
#include "line/line_if.h"
#include "line/msgwait.h"
#include "lldp/lldp_if.h"
#include "platform/faultlog.h"
#include "platform/kpriv.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/ptmsgq.h"
#include "sigproto/ptkts.h"
#include "voice/voice_if.h"
#include "voice/vp_channel.h"
#include "web/web_if.h"

// Drives the program from one counting semaphore: daxl_main runs the numbered start-up steps, then
// each post by the timer thread lets the main thread run one ServiceMsgKeyset. That tick hands
// queued peer messages to the dispatcher, runs the line services or registration, and does the
// periodic housekeeping. g_oMainExit is 1 during start-up, so the timer thread posts nothing and a
// link report is only stored and logged; it goes to 0 just before the loop, and setting it again
// ends the loop. g_bSetTimer carries the watchdog pause from SetTimer_10MSec to the first expiry.
sem_t daxl_semaphore;
std::atomic<uint8_t> g_bSetTimer{0};
std::atomic<uint32_t> g_SemTimer{0};
uint8_t g_ascAppMainMsgQRcvBuf[1024];
// 1 lets Process_MSGQ take the next queued message; 0 ends the batch and leaves the rest for a
// later tick.
uint8_t g_oCmdProcessFlag = 1;
// 0 means stopped. Other values are raised once a tick; started at 1, it passes 200 after 200
// ticks, about 2 s, and CmdLedFlashReq is cleared.
uint32_t g_ConnectTimer;

namespace {
timer_t g_tickTimer;

// Source-file name printed in the timer failure messages.
constexpr const char* kTimerFile = "daxl.cpp";
}  // namespace

// SIGEV_THREAD runs this on a thread of its own, not on the main thread, so the tick's work is
// left to daxl_main and only a post is made here.
void Timer_1_HISR(union sigval) {
  if (!g_oMainExit.load()) sem_post(&daxl_semaphore);
  // exchange reads and clears in one step, so only the first expiry after SetTimer_10MSec turns
  // the watchdog back on.
  if (g_bSetTimer.exchange(0)) {
    WatchdogEnable();
    print_timestamp();
  }
  // 3000 expiries of 10 ms are 30 s. The counter is tested before it is raised, so count 0 prints
  // too.
  if (g_printTimeStamp && g_SemTimer.load() % 3000 == 0) print_timestamp();
  g_SemTimer.fetch_add(1);
}

void SetTimer_10MSec() {
  GWLOG(6, "\r\n");
  // Set before the timer is armed, so that the first expiry finds it and ends the watchdog pause
  // begun here.
  g_bSetTimer = 1;
  WatchdogDisable();

  sigevent sev{};
  sev.sigev_notify = SIGEV_THREAD;
  sev.sigev_notify_function = Timer_1_HISR;
  sev.sigev_value.sival_ptr = nullptr;
  sev.sigev_notify_attributes = nullptr;
  int rc = bsp::timer_create(CLOCK_MONOTONIC, &sev, &g_tickTimer);
  if (rc != 0)
    GWLOG(6, "[DEBUG] File:%s,Func:%s(),Line:%d Status:%d, %d\r\n", kTimerFile, "SetTimer_10MSec",
          243, rc, errno);
  else
    GWLOG(6, "[DEBUG] Timer_1_HISR: %d\r\n", static_cast<int>(reinterpret_cast<intptr_t>(g_tickTimer)));

  itimerspec its{};
  // The first expiry comes after 1 s and the later ones every 10 ms; an it_value of zero would
  // leave the timer disarmed.
  its.it_value.tv_sec = 1;
  its.it_value.tv_nsec = 0;
  its.it_interval.tv_sec = 0;
  its.it_interval.tv_nsec = 10000000;
  bsp::scale_timespec(&its.it_value);
  bsp::scale_timespec(&its.it_interval);
  rc = bsp::timer_settime(g_tickTimer, 0, &its, nullptr);
  if (rc != 0)
    GWLOG(6, "[DEBUG] File:%s,Func:%s(),Line:%d Status:%d, %d \r\n", kTimerFile, "SetTimer_10MSec",
          253, rc, errno);
}

// A receive result of 0 or less ends the call. The first message is dispatched whatever the flag
// says, further ones only while it is 1.
void Process_MSGQ() {
  int id = g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN];
  int n = ptMsgQReceive(id, g_ascAppMainMsgQRcvBuf, sizeof g_ascAppMainMsgQRcvBuf);
  if (n <= 0) return;
  Process_IPKTS_Msg(g_ascAppMainMsgQRcvBuf, n);
  // Without this, a shorter message received next would be followed by leftover bytes of this one.
  std::memset(g_ascAppMainMsgQRcvBuf, 0, sizeof g_ascAppMainMsgQRcvBuf);

  // Bounds the batch so that a full queue cannot hold up the tick: 8 channels give 8 / 2 + 5 = 9
  // further messages, 10 in all; 32 channels give 21, 22 in all.
  int further = g_cMaxChannel / 2 + 5;
  while (g_oCmdProcessFlag == 1 && further > 0) {
    n = ptMsgQReceive(id, g_ascAppMainMsgQRcvBuf, sizeof g_ascAppMainMsgQRcvBuf);
    if (n <= 0) break;
    Process_IPKTS_Msg(g_ascAppMainMsgQRcvBuf, n);
    std::memset(g_ascAppMainMsgQRcvBuf, 0, sizeof g_ascAppMainMsgQRcvBuf);
    further--;
  }
  // The dispatcher clears the flag after close, connect and ring commands.
  g_oCmdProcessFlag = 1;
}

void ProcessDAXL() {
  // fetch_add returns the old value, hence the + 1. The service switch is read on multiples of
  // 200, every 2 s.
  uint32_t t = TimeCountInterval.fetch_add(1) + 1;
  if (t % 200 == 0) SLTG_ReadServiceSwitch(1);
  CountRingMsg(1);
  Get_NMS_Status();
  if (g_bWatchdog.load()) WatchdogPulse(0);
  if (g_ConnectTimer != 0) {
    g_ConnectTimer++;
    if (g_ConnectTimer > 200) {
      g_ConnectTimer = 0;
      CmdLedFlashReq = 0;
    }
  }
  // Counts the ticks in a row without link; a single tick with link starts it over.
  if (g_LinkStatus.load()) g_LinkCnt = 0;
  else g_LinkCnt++;
  Polling_Supervision();
}

// Messages go first, so flags they change count in the same tick. The line services need both
// g_bSetCallID and g_bSetCadence at 1; otherwise registration is tried, but only with the link up.
// SLTG_Services gets the tick number from before ProcessDAXL raises it.
int ServiceMsgKeyset() {
  Process_MSGQ();
  if (g_bSetCallID == 1 && g_bSetCadence == 1)
    SLTG_Services(TimeCountInterval.load());
  else if (g_LinkStatus.load())
    Process_DAXLRegIPKTS();
  ProcessDAXL();
  ProcessCallBackVmp();
  return 1;
}

int CreateSvcThread() {
  const uint8_t* m = g_oMacAddress;
  GWLOG(1, "g_dwLocalIpAddr : %x\r\n", g_dwLocalIpAddr);
  GWLOG(1, "g_dwRouterIpAddr : %x\r\n", g_dwRouterIpAddr);
  GWLOG(1, "g_oMacAddress : %2x:%2x:%2x:%2x:%2x:%2x\r\n", m[0], m[1], m[2], m[3], m[4], m[5]);

  // Identity and MAC search are handed over before ptKTSProtInitialize, so they are in place when
  // the stack starts.
  ptSetLocalIdentity(g_dwLocalIpAddr, g_oMacAddress);
  ptSetMacSearch(GetHubm_MacSearch);
  if (ptKTSProtInitialize(g_bRemoteMode ? 1 : 0) != 0) GWLOG(6, "ptKTSProtInitialize Fail\r\n");

  g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_READ_NB, 0);
  GWLOG(1, "g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] : %d\r\n", g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN]);
  if (g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] < 0 && g_bDhcpMode == 0) {
    // Network order: keep the first three address bytes, last byte 1.
    uint8_t a[4];
    std::memcpy(a, &g_dwLocalIpAddr, 4);
    a[3] = 1;
    std::memcpy(&g_dwRouterIpAddr, a, 4);
    g_dwLocalNetMask = htonl(0xFFFFFF00u);
    GWLOG(6, "ptKTSProtInitialize Fail >>>>>>>>>>>>>>>>>>>>>&&&&&&&&&&&&&&&&&***********************\r\n");
    // Leaves before the transmit queue, STUN and the multicast socket are opened. With DHCP on,
    // the same failed open carries on past this block.
    return 0;
  }

  g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_WRITE, 0);
  GWLOG(1, "g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] : %d\r\n", g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX]);
  if (g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] < 0)
    GWLOG(6,
          "ptKTSProtInitialize Fail [PT_MSGQ_OBJ_PROT_TX] "
          ">>>>>>>>>>>>>>>>>>>>>&&&&&&&&&&&&&&&&&***********************\r\n");

  std::memset(g_ascAppMainMsgQRcvBuf, 0, sizeof g_ascAppMainMsgQRcvBuf);
  // DSCP is the upper six bits of the TOS byte, hence the factor 4: DSCP 46 gives 184.
  ptPktTxSetIPToSValueAll(static_cast<uint8_t>(DscpLoad() * 4));

  if (ptPktCmnCheckSTUNEnabled()) {
    if (g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] >= 0 && g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] >= 0)
      ptPktCmnStartSTUNProc(0, ntohl(g_dwHUBPIpAddr), 5588);
    else
      GWLOG(6, "KTSProtMsgQueue Open FAIL !!!!!! : MSGQ : APP_MAIN=%d, PROT_TX=%d\r\n",
            g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX]);
  }

  g_siMCSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  GWLOG(6, "g_siMCSocket : %d\r\n", g_siMCSocket);
  return 0;
}

// Reached through the DSP library's link hook. A link that comes up while the main loop runs also
// renews the multicast membership and sends a polling acknowledgement.
void Check_Link_Staus(uint8_t status) {
  g_LinkStatus.store(status);
  if (status && !g_oMainExit.load()) {
    Multicast_Membership_Drop_Add(0);
    Polling_Ack(0);
  }
  gw_log(status ? "Link Status : ON" : "Link Status : OFF");
  GWLOG(6, "MDIO_AUTODETECT >>>\r\n");
  GWLOG(6, "LinkStatus = %d\r\n", status);
}

namespace {
// The DSP's Ethernet headers carry the gateway's VLAN tag and priority.
void dsp_vlan(uint16_t* vlan, uint8_t* prio) {
  *vlan = g_wVlanTag;
  *prio = g_oPriorityTag;
}
}  // namespace

void GW_ConnectDspHooks() {
  VMC_SetLinkHook(Check_Link_Staus);
  VMC_SetVlanHook(dsp_vlan);
}

void GW_ConnectHooks() {
  Vmp_SetCloseHook(Vmp_Check_NMS);
  // The functions are matched to the hooks by position, so their order must be that of the
  // structure's members.
  Svc_SetCoreHooks({Reg_IPKTS_Msg, mnt_display_local_info, dispNmsStatBuffer, makeAlertIND});
}

namespace {
// Start-up steps are reported to the board's probe.
void step(int n, const char* name) { bsp::probe_event("startup %d %s", n, name); }
}  // namespace

// The step order carries dependencies: the global reset precedes GW_InitVal, so it cannot wipe the
// loaded configuration, and the semaphore exists before the timer that posts it.
int daxl_main() {
  log_set_console(mt_printf);
  GW_ConnectHooks();
  step(1, "thread name");
  setthreadname("main");
  mt_printf("*** Start Main *** \r");
  g_oMainExit = 1;
  bsp::probe_value("tick", [] { return std::to_string(TimeCountInterval.load()); });
  step(2, "priority");
  GW_SetPriority();
  step(3, "fault log");
  resizefaultlog(20);
  step(4, "cpu type");
  GW_GetCpuType();
  step(5, "global texts");
  GW_SetGlobalVar();
  step(6, "gpio");
  SLTG_InitGpio();
  SLTG_InitBoardLines();
  step(7, "console");
  UartInit();
  // No tick pulses the watchdog yet, so start-up does it itself between the longer steps.
  WatchdogPulse(1);
  step(8, "boot environment");
  SLTG_InitBootEnv();
  step(9, "configuration");
  if (GW_InitVal() == 0) Err_InitVal();
  step(10, "line timing");
  SLTG_InitTimeValues();
  WatchdogPulse(1);
  step(11, "line devices");
  SLTG_InitSPI();
  WatchdogPulse(1);
  step(12, "protocol stack");
  CreateSvcThread();
  step(13, "media processor");
  // Connected before the device is initialised, so that link reports made during initialisation
  // already reach the core.
  GW_ConnectDspHooks();
  Vmp_Init_Dev();
  WatchdogPulse(1);
  step(14, "web server");
  HttpWebserverStart();
  WatchdogPulse(1);
  step(15, "lldp");
  LLDPService();
  WatchdogPulse(1);
  step(16, "link mode");
  GW_CheckPHY();
  WatchdogPulse(1);
  step(17, "tick semaphore");
  // The count of 1 lets the first pass run at once instead of waiting for the first expiry.
  int rc = sem_init(&daxl_semaphore, 0, 1);
  GWLOG(6, "daxl_semaphore init ret=%d\n", rc);
  step(18, "tick timer");
  SetTimer_10MSec();
  step(19, "running");
  g_oMainExit = 0;

  for (;;) {
    if (UpgradeHoldsMainLoop()) {
      // No tick work while a download runs; installations end in a reset,
      // any other end gives the loop back.
      while (UpgradeHoldsMainLoop() && !g_oMainExit.load()) {
        msleep(100);
        std::fflush(stdout);
      }
      if (g_oMainExit.load()) return 0;
      // The ticks posted meanwhile are not made up: the loop goes on from now.
      while (sem_trywait(&daxl_semaphore) == 0) {
      }
      continue;
    }
    // Without the retry, a signal would pass for a tick. Posts add up, so a tick that takes 35 ms
    // is followed by about three without a wait.
    while (sem_wait(&daxl_semaphore) != 0 && errno == EINTR) {
    }
    ServiceMsgKeyset();
    // Standard output is flushed when the tick left something in it; an
    // empty flush every 10 ms only takes the stream's lock.
    if (__fpending(stdout) > 0) std::fflush(stdout);
    // Tested after the tick, so the pass in which the exit was requested is completed first.
    if (g_oMainExit.load()) {
      timer_delete(g_tickTimer);
      return 0;
    }
  }
}

void GW_CoreReset() {
  // Registration and polling.
  g_bSetCallID = g_bSetCadence = 0;
  RetrySec = 100;
  g_iRetryCnt = 0;
  g_bUniCast = 1;
  std::memset(g_oTempHUBPMacAddr, 0, sizeof g_oTempHUBPMacAddr);
  // A terminator in the first byte is enough to make these texts empty.
  g_szCQYIpAddr[0] = g_szLQYIpAddr[0] = 0;
  std::memset(g_geocqyip, 0, sizeof g_geocqyip);
  g_dwHUBPNetMaskAddr = g_dwPrivateIpAddr = g_dwPrivateNetMaskAddr = 0;
  g_dw2ndPrivateIpAddr = g_dw2ndPrivateNetMaskAddr = 0;
  g_ulSTUNMappedIPAddr = 0;
  g_usSTUNMappedPort = 0;
  g_blHUBMinNATEnv = 0;
  std::memset(g_oResetCnt, 0, sizeof g_oResetCnt);
  g_wHUBPPolling = g_wEventPolling = 0;
  // Restarts: the call managers the peer named.
  g_szCQYMacAddr[0] = g_szLQYMacAddr[0] = 0;
  std::memset(g_geocqymac, 0, sizeof g_geocqymac);
  // Dispatch and the main loop's batch.
  g_bConnect = 255;
  g_dwDispatchedMsgs = 0;
  // A 0 here would end the first batch after one message.
  g_oCmdProcessFlag = 1;
  g_ConnectTimer = 0;
  g_oIsFirstBootup = 1;
  ToneplanReset();
  // Statistics requests.
  std::memset(NmsStatData, 0, sizeof NmsStatData);
  NmsPacketData = {};
  std::memset(NmsVoiceData, 0, sizeof NmsVoiceData);
  std::memset(NmsFaxData, 0, sizeof NmsFaxData);
  std::memset(PreviousVoiceData, 0, sizeof PreviousVoiceData);
  std::memset(PreviousFaxData, 0, sizeof PreviousFaxData);
  g_dwNmsNoReply = 0;
}

void GW_SetGlobalVar() {
  GW_BaseReset();
  VP_VoiceReset();
  SLTG_LineReset();
  mnt_ConsoleIoReset();
  mnt_ConsoleReset();
  LLDPReset();
  HttpWebReset();
  GW_CoreReset();
}

void Err_InitVal() { GWLOG(6, "Err_InitVal >>> Dhcp mode!!!\r\n"); }
