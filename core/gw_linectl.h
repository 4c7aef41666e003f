// Line control for the peer (message 145: line status, block, unblock,
// forced release) and the DSP alarms (message 146), queued from the DSP
// library's receive thread and sent once a second by the main loop.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ie.h"  // NMS_IE_CTRL_*

// Control items.
enum : uint8_t {
  NMS_CTRL_LINE_STATUS = 1,
  NMS_CTRL_UNBLOCK = 2,
  NMS_CTRL_BLOCK = 3,
  NMS_CTRL_UNBLOCK_ALL = 4,
  NMS_CTRL_BLOCK_ALL = 5,
  NMS_CTRL_RELEASE = 6,
  NMS_CTRL_RESET_GW = 7,
};
// Port status in the line status report.
enum : uint8_t { NMS_LINE_IDLE = 0, NMS_LINE_BUSY = 1, NMS_LINE_BLOCKED = 2 };

constexpr int kDspAlarms = 10;
// One queued alarm. The producer claims a free entry (0 -> 2), fills it and
// then publishes it (1, release); the consumer reads a published entry
// (acquire) and frees it (0, release).
struct DspAlarmEntry {
  std::atomic<uint8_t> InUse;
  uint16_t Channel;
  uint8_t Code;
  uint16_t Value;
};
extern DspAlarmEntry DspAlarm[kDspAlarms];

void Cmd_Line_Control(int port, const uint8_t* ie, int len);
void Send_Line_Status(const uint8_t* ie, int len);
void NMS_LineControl(const uint8_t* ie, int len);
void NMS_ResetGw();
void forcedCallRelease(int port);

// Any thread: 1 queued, 0 when all ten entries are taken (the alarm is lost).
int saveDspAlarm(uint16_t channel, uint8_t code, uint16_t value);
// Main loop: sends the queued alarms in entry order and frees them.
void checkDspAlarm();
void clearDspAlarm(int i);
void Send_DSPAlarm(uint16_t channel, uint8_t code, uint16_t value);
// Console test: asks the media processor for an alert indication.
int makeAlertIND(uint16_t code);

// Port numbers of a peer's port list (IE 49 of message 144, IE 2 of message
// 145) into ports: on the 4-line model counted from the first used port;
// the list ends at the first port not below the port count. Returns the
// number of ports written (at most 32).
int NmsListedPorts(const uint8_t* list, int n, int* ports);
