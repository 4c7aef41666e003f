// SLX events: the event mailbox poll run on every tick, the message walk
// of the event mailbox and the decoders by event type.
#pragma once

#include <cstdint>

#include "line/drv_slx/src/slx_api.h"

// Event message: word 0 bits 7-0 channel (0 or 1); word 1 bits 7-0 payload
// bytes, bits 15-8 type; then the payload words.
enum : uint8_t { SLX_EVT_LINE = 1, SLX_EVT_SYSTEM = 2, SLX_EVT_GPIO = 3, SLX_EVT_TONE = 4, SLX_EVT_DTMF = 5 };

// Event ids.
enum : uint32_t {
  SLX_EVENT_ONHOOK = 0x20000007,
  SLX_EVENT_OFFHOOK = 0x20000008,
  SLX_EVENT_LT_GR909_RDY = 0x29000001,
  SLX_EVENT_DTMF = 0x31000001,
  SLX_EVENT_LINE_BIT10 = 0x36000002,
  SLX_EVENT_CMD_ERR = 0xD0000001,
  SLX_EVENT_STARTUP_AGAIN = 0xE0000001,
  SLX_EVENT_FAULT_LINE_BIT15 = 0xF2000003,
  SLX_EVENT_FAULT_LINE_GK_HIGH = 0xF2000004,
  SLX_EVENT_FAULT_LINE_GF_PD = 0xF2000005,
  SLX_EVENT_FAULT_LINE_OVERCURRENT = 0xF2000006,
  SLX_EVENT_FAULT_LINE_BIT13 = 0xF2000009,
  SLX_EVENT_FAULT_LINE_GK = 0xF200000A,
  SLX_EVENT_FAULT_LINE_GF = 0xF200000B,
  SLX_EVENT_HOST_ACCESS = 0xF3000001,
  SLX_EVENT_SYS_BIT0 = 0xF3000003,
  SLX_EVENT_MBX_LEN = 0xF3000004,
  SLX_EVENT_HW_BIT11 = 0xF4000001,
  SLX_EVENT_HW_BIT1 = 0xF4000002,
  SLX_EVENT_HW_BIT9 = 0xF4000003,
  SLX_EVENT_HW_BIT0 = 0xF4000004,
  SLX_EVENT_HW_BIT8 = 0xF4000005,
  SLX_EVENT_FW_WATCHDOG = 0xF4000006,
};

// Bytes of the message at m, header included (whole words: the mailbox
// carries nothing smaller).
inline unsigned slx_evt_len(const uint16_t* m) { return (4u + (m[1] & 0xFFu) + 1u) & ~1u; }

// Calls f(message words, message bytes) for every whole message in the
// first `bytes` bytes of buf; returns the bytes the whole messages take.
template <class F>
unsigned slx_evt_walk(const uint16_t* buf, unsigned bytes, F f) {
  unsigned off = 0;
  while (bytes - off >= 4) {
    const uint16_t* m = buf + off / 2;
    unsigned len = slx_evt_len(m);
    if (off + len > bytes) break;
    f(m, len);
    off += len;
  }
  return off;
}

// Reads of the event mailbox in one poll (it holds 255 words, four reads'
// worth): a chip that keeps raising events cannot hold the tick.
constexpr unsigned SLX_EVT_READS_MAX = 16;

int SLX_interrupt_handler(SLX_DEVICE* dev);
int slx_HandleEventMbxIrq(SLX_DEVICE* dev);
void irq_slx_LineEvent(SLX_DEVICE* dev, const uint16_t* msg);
void irq_slx_SysEvent(SLX_DEVICE* dev, const uint16_t* msg);
void irq_slx_GpioEvent(SLX_DEVICE* dev, const uint16_t* msg);
void irq_slx_ToneEvent(SLX_DEVICE* dev, const uint16_t* msg);
void irq_slx_DtmfEvent(SLX_DEVICE* dev, const uint16_t* msg);
void SLX_HwFaultRecovery_OnTimer(uint32_t arg, SLX_DEVICE* dev);
