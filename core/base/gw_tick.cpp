// Counters and switches of the main loop that every layer reads.
#include "core/base/gw_tick.h"

std::atomic<uint32_t> TimeCountInterval{0};
std::atomic<uint8_t> g_oMainExit{0};
std::atomic<int32_t> g_LinkStatus{1};
int32_t g_LinkCnt;
uint8_t g_printTimeStamp = 0;
