// Queues of the cabinet power-supply monitor: its control queue (byte limit
// 256) and its event queue (byte limit 2000), made at console start-up.
#pragma once

#include <cstdint>

void mnt_PsuQueuesInitialize();
// Receives a control message without waiting: its length (at most 24), 0 when none.
int mnt_RecvPsuCtrl(uint8_t* dst);
// Waits until a control message is there, without taking it (or a signal
// comes); 5 ms when there is no queue to wait on.
void mnt_WaitPsuCtrl();
// 1-100 bytes on the event queue without waiting; the send's result.
int mnt_SendPsuEvt(const uint8_t* data, int len);
// Receives up to 108 bytes without waiting; the length, 0 when none.
int mnt_RecvPsuEvt(uint8_t* dst);
