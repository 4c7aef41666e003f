// Statistics service for the peer.
#pragma once

#include <cstdint>

void Get_NMS_Status();
void Cmd_Stat_Req(int port, const uint8_t* ie, int len);
