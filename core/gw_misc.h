// Time, uptime and shared routines.
#pragma once

#include <cstdint>

void GW_SetPriority();
void msleep(unsigned ms);
// 1 and the peer's MAC when packets to this destination (host order) go
// straight to the peer's MAC, else 0.
int GetHubm_MacSearch(const uint32_t* uRemoteAddr, uint8_t* mac);
// 12 hex digits to 6 bytes.
void MacStrtoHex(uint8_t* out, const char* text);

// ctime text of the time the peer set, empty until then.
extern char g_oStartTime[32];
