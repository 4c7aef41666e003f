// Line control for the peer (message 145: line status, block, unblock,
// forced release); the DSP alarms are in core/base/gw_dspalarm.h.
#pragma once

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

void Cmd_Line_Control(int port, const uint8_t* ie, int len);
void Send_Line_Status(const uint8_t* ie, int len);
void NMS_LineControl(const uint8_t* ie, int len);
void NMS_ResetGw();
void forcedCallRelease(int port);

// Console test: asks the media processor for an alert indication.
int makeAlertIND(uint16_t code);

// Port numbers of a peer's port list (IE 49 of message 144, IE 2 of message
// 145) into ports: on the 4-line model counted from the first used port;
// the list ends at the first port not below the port count. Returns the
// number of ports written (at most 32).
int NmsListedPorts(const uint8_t* list, int n, int* ports);
