// Status reply, attributes (line timing, ring cadences, tone levels, codec
// defaults, time, DSCP, board options), LED flashing, the cabinet
// power-supply report and the firmware upgrade order.
#pragma once

#include <cstdint>
#include <pthread.h>

void Status_IPKTS_Msg();
// The status message's IE list; its length, or -1 when it does not fit.
int Status_BuildIEs(uint8_t* out, int size);
// Message 7: pointer to the message code byte, IE-area length + 3.
void Cmd_SetAttributes(const uint8_t* code, int len);
void Cmd_Led_Flash(uint8_t value);
void Cmd_Upgrade_FTPSet(const uint8_t* ie, int len);

extern uint8_t g_oIsFirstBootup;
extern pthread_t g_tidDownThread;  // the last download thread (detached)
