#include "core/gw_info.h"

#include <sys/time.h>

#include "console/console_if.h"
#include "core/daxl.h"
#include "platform/log.h"

int CheckNationCodeEurope(uint16_t nation) {
  static const uint16_t eu[] = {0x30FF, 0x31FF, 0x32FF, 0x33FF, 0x34FF, 0x351F, 0x352F, 0x353F,
                                0x356F, 0x357F, 0x358F, 0x377F, 0x39FF, 0x40FF, 0x41FF, 0x42FF,
                                0x44FF, 0x45FF, 0x46FF, 0x47FF, 0x48FF, 0x49FF, 0x90FF, 0xB39F};
  for (uint16_t c : eu)
    if (c == nation) return 1;
  return 0;
}

void print_timestamp() {
  if (!g_printTimeStamp) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  GWLOG(6, "[TIME] %d.%03dm >>> [T:%d] \r\n", static_cast<int>(tv.tv_sec % 100),
        static_cast<int>(tv.tv_usec / 1000), static_cast<int>(TimeCountInterval.load()));
}
