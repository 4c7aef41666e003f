// Pending: the statistics service comes with its own issue.
#include "core/gw_stats.h"

void Get_NMS_Status() {}
void Cmd_Stat_Req(int, const uint8_t*, int) {}
