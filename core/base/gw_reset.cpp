// Watchdog, reset and reset log.
#include "core/base/gw_reset.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/reboot.h>

#include "board/bsp.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_tick.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"

std::atomic<uint8_t> g_bWatchdog{1};
std::atomic<int32_t> g_iTmpVal{0};
char g_hubm_time[32];

void WatchdogPulse(uint8_t force) {
  if (!force && (TimeCountInterval.load() % 5 != 0 || !g_bWatchdog.load())) return;
  int32_t n = g_iTmpVal.fetch_add(1) + 1;
  bsp::dev_ioctl_val(devgpio, n % 2 ? GPIO_WDT_LEVEL1 : GPIO_WDT_LEVEL0, 0);
}

void WatchdogEnable() {
  g_bWatchdog = 1;
  bsp::dev_ioctl_val(devgpio, GPIO_WDT_ON, 0);
  GWLOG(1, "WATCHDOG_ENABLE >>>>> \r\n");
}

void WatchdogDisable() {
  g_bWatchdog = 0;
  bsp::dev_ioctl_val(devgpio, GPIO_WDT_OFF, 0);
  GWLOG(1, "WATCHDOG_DISABLE >>>>> \r\n");
}

namespace {
// The count is read, advanced and written as one step, so two threads
// logging at once cannot take the same entry.
std::mutex g_logMutex;

// RESET_CNT's two decimal digits; 0 when they are not digits.
int reset_count(const char* text) {
  if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return 0;
  return (text[0] - '0') * 10 + (text[1] - '0');
}
}  // namespace

void gw_log(const char* text) {
  // Entries are cut to what the store takes, so none is refused.
  char entry[150];
  std::snprintf(entry, sizeof entry, "%s%s, LC:%d, TC:%d", g_hubm_time, text ? text : "",
                static_cast<int>(g_LinkCnt), static_cast<int>(TimeCountInterval.load() / 6000));
  entry[kConfigMaxText] = '\0';

  std::lock_guard<std::mutex> g(g_logMutex);
  char cnt[16];
  int count = 0;
  if (ConfigGetParam(cfg::RESET_CNT, cnt, sizeof cnt) != CONFIG_OK) {
    mt_printf("   Reset Count :  00 \r\n");
  } else {
    mt_printf("   Reset Count :  %s\r\n", cnt);
    count = reset_count(cnt);
  }
  int next = count < cfg::kResetLogEntries ? count + 1 : 1;
  char name[24];
  std::snprintf(name, sizeof name, cfg::RESET_ENTRY_FMT, next);
  std::snprintf(cnt, sizeof cnt, "%02d", next);
  ConfigSetParam(name, entry);
  ConfigSetParam(cfg::RESET_CNT, cnt);
  ConfigCommit();
  mt_printf("reset_log [%s] ~~~~\n", entry);
}

void reset_gw(const char* reason) {
  gw_log(reason);
  WatchdogPulse(1);
  g_bWatchdog = 0;
  for (int i = 0; i < 14; i++) msleep(100);
  GWLOG(6, "RB_AUTOBOOT\r\n");
  for (;;) bsp::reboot(RB_AUTOBOOT);
}
