// Time, uptime and shared routines.
#pragma once

void GW_SetPriority();
void msleep(unsigned ms);
