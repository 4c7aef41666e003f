// Pending: polling supervision comes with the peer-messages issue.
#include "core/gw_polling.h"

#include "core/gw_dispatch.h"

void Polling_Ack(int port) { Evt_SendEventToHUBP(port, 29, 0, nullptr); }
void Polling_Supervision() {}
