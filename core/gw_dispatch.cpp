// Pending: the dispatcher comes with the peer-messages issue; until then
// messages are only counted.
#include "core/gw_dispatch.h"

uint32_t g_dwDispatchedMsgs;

void Process_IPKTS_Msg(const uint8_t*, int) { g_dwDispatchedMsgs++; }
void Multicast_Membership_Drop_Add(uint32_t) {}
int Evt_SendEventToHUBP(int, uint8_t, int, const uint8_t*) { return 0; }
