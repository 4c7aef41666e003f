#include "core/gw_info.h"

#include <sys/time.h>

#include "console/console_if.h"
#include "core/daxl.h"
#include "platform/log.h"

void print_timestamp() {
  if (!g_printTimeStamp) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  GWLOG(6, "[TIME] %d.%03dm >>> [T:%d] \r\n", static_cast<int>(tv.tv_sec % 100),
        static_cast<int>(tv.tv_usec / 1000), static_cast<int>(TimeCountInterval.load()));
}
