// DiffServ settings.
#pragma once

#include <cstdint>

extern uint8_t g_ucDSCP;  // DSCP of RTP and signalling (ToS = DSCP << 2)
