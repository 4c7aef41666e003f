// Pending: the DiffServ settings come with the parameter-store issue.
#include "core/gw_diffserv.h"

uint8_t g_ucDSCP = 0;
