// Console globals whose owners are not built yet (console/pending.h).
#include "console/pending.h"

uint8_t g_printTimeStamp = 0;
