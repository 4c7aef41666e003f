// Pending: registration comes with the peer-messages issue; until then the
// gateway stays unregistered.
#include "core/gw_register.h"

uint8_t g_bSetCallID, g_bSetCadence;

void Process_DAXLRegIPKTS() {}
int Reg_IPKTS_Msg(uint8_t, uint8_t) { return 0; }
