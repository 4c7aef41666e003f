// Console information routines: the local information screen and the
// uptime line.
#include "core/gw_info.h"

#include <cstring>
#include <ctime>
#include <sys/sysinfo.h>
#include <sys/time.h>

#include "line/line_tick.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/gw_polling.h"
#include "platform/log.h"

// Prints the console information screen and the uptime line piece by piece through GWLOG at level
// 6. The screen reads globals set elsewhere and changes none of them; in the middle it calls
// uptime_main, which fetches the system figures and hands them to UptimeLine. UptimeLine works on
// its arguments alone, so its text can be checked with fixed numbers.
void UptimeLine(long uptime, const unsigned long loads[3]) {
  long days = uptime / 86400;
  if (days == 0) GWLOG(6, "\r\n  0 day, ");
  else GWLOG(6, "\r\n %d day%s, ", static_cast<int>(days), days > 1 ? "s" : "");
  // The remainders drop what the larger units already show: 90061 seconds is 1 day, then 25 % 24 =
  // 1 hour, 1501 % 60 = 1 minute and 1 second.
  int hours = static_cast<int>((uptime / 3600) % 24);
  int mins = static_cast<int>((uptime / 60) % 60);
  long secs = uptime % 60;
  if (hours == 0) GWLOG(6, "00:%02d.%02ld min.sec, ", mins, secs);
  else GWLOG(6, "%2d:%02d.%02ld, ", hours, mins, secs);
  auto whole = [](unsigned long v) { return static_cast<long>(v >> 16); };
  // Scales the low 16 bits to hundredths and cuts off the rest: 98304 gives 50 (1.50), and 65535
  // gives 99, so the part stays below 100 and fits two digits.
  auto part = [](unsigned long v) { return static_cast<long>(((v & 0xFFFF) * 100) >> 16); };
  GWLOG(6, "load average: %ld.%02ld, %ld.%02ld, %ld.%02ld\n", whole(loads[0]), part(loads[0]),
        whole(loads[1]), part(loads[1]), whole(loads[2]), part(loads[2]));
}

int uptime_main() {
  // Zeroed first, so a failing sysinfo leads to a line of zeros and not to stray values.
  struct sysinfo si {};
  sysinfo(&si);
  UptimeLine(si.uptime, si.loads);
  return 0;
}

int mnt_display_local_info() {
  GWLOG(6, "\r\n\r\n         _\\");
  GWLOG(6, "|/_");
  GWLOG(6, "\r\n         (o o)");
  GWLOG(6, "\r\n +----oOO-{_}-OOo-------------------------------+");
  GWLOG(6, "\r\n |                                              |");
  if (g_cDevID == 2) {
    // The CPU type counts only when g_bDaxl4 is set.
    const char* cpu = !g_bDaxl4 ? "MP805(DAXL8)" : g_oCpuType == 5 ? "MP805(DAXL4)" : "MP801(DAXL4)";
    GWLOG(6, "\r\n |   CPU Type     : %-15s             |", cpu);
  } else {
    GWLOG(6, "\r\n |   CPU Type     : MP820(DAXL32)              |");
  }
  GWLOG(6, "\r\n |   Updated Time : %-15s             |", "10:20:05");
  GWLOG(6, "\r\n |   Updated Date : %-15s             |", "Jan 26 2016");
  if (g_oStartTime[0]) GWLOG(6, "\r\n |   Start   Time : %-24s", g_oStartTime);
  time_t now = time(nullptr);
  char text[32] = "";
  ctime_r(&now, text);
  GWLOG(6, "\r |   Current Time : %-24s", text);
  // The text from ctime_r ends in a newline, so a carriage return is enough to start this row.
  GWLOG(6, "\r |                                              |");
  GWLOG(6, "\r\n +----------------------------------------------+");
  uptime_main();
  int ids = g_cDevID == 2 ? (g_bDaxl4 ? 4 : 8) : 32;
  GWLOG(6, " CID : ");
  for (int i = 0; i < ids; i++) {
    if (i > 0 && i % 8 == 0) GWLOG(6, "\r\n       ");
    uint8_t b[4];
    // Copying the bytes prints them in memory order, whatever the byte order of the processor.
    std::memcpy(b, &g_dwCallID[i], 4);
    GWLOG(6, "%02x%02x%02x%02x ", b[0], b[1], b[2], b[3]);
  }
  GWLOG(6, "\r\n Board Issue : %d", g_oBoardIssue);
  GWLOG(6, "\r\n HUBM POLLING : %d", g_wHUBPPolling);
  GWLOG(6, "\r\n NationCode   : %x", g_usNationCode);
  GWLOG(6, "\r\n T38 info    : %d", g_T38Enable);
  GWLOG(6, "\r\n Dualfilter    : %d", g_DualFilterEnabled);
  GWLOG(6, "\r\n SLT Type  :%x%x%x%x", SltType[0], SltType[1], SltType[2], SltType[3]);
  GWLOG(6, "\r\n tmOffHookBnc   :%d", tmOffHookBnc);
  GWLOG(6, "\r\n tmOnHookBnc    :%d", tmOnHookBnc);
  GWLOG(6, "\r\n tmFlashBnc     :%d", tmFlashBnc);
  GWLOG(6, "\r\n tmMsgWaitFlash :%d", tmMsgWaitFlash);
  GWLOG(6, "\r\n g_wFlashBounceTime     :%d", g_wFlashBounceTime);
  GWLOG(6, "\r\n\r\n");
  return 1;
}
