// Pending: the dispatcher comes with the peer-messages issue; until then
// messages are only counted, and the batch-ending commands (close RTP
// port, connect, tone and ring) end the tick's batch.
#include "core/gw_dispatch.h"

#include "core/daxl.h"
#include "platform/ptmsg.h"

uint32_t g_dwDispatchedMsgs;

void Process_IPKTS_Msg(const uint8_t* msg, int) {
  g_dwDispatchedMsgs++;
  const uint8_t* peer;
  uint16_t len;
  if (ptMsgQGetParamType3(msg, nullptr, nullptr, nullptr, &peer, &len) != 0 || len < 7) return;
  uint8_t code = peer[6];
  if (code == 65 || code == 66 || code == 68) g_oCmdProcessFlag = 0;
}
void Multicast_Membership_Drop_Add(uint32_t) {}
int Evt_SendEventToHUBP(int, uint8_t, int, const uint8_t*) { return 0; }
