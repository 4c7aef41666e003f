// Peer message sending and dispatch.
#pragma once

#include <cstdint>

// Decodes and dispatches one application message (a queue message).
void Process_IPKTS_Msg(const uint8_t* msg, int len);
void Multicast_Membership_Drop_Add(uint32_t group);
int Evt_SendEventToHUBP(int port, uint8_t code, int len, const uint8_t* body);

extern uint32_t g_dwDispatchedMsgs;  // messages handed to the dispatcher
