// DSP alarms for the peer (message 146): ten entries filled by any thread
// (the DSP library's receive thread), sent once a second by the main loop.
#pragma once

#include <atomic>
#include <cstdint>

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

// Any thread: 1 queued, 0 when all ten entries are taken (the alarm is lost).
int saveDspAlarm(uint16_t channel, uint8_t code, uint16_t value);
// Main loop: sends the queued alarms in entry order and frees them.
void checkDspAlarm();
void clearDspAlarm(int i);
void Send_DSPAlarm(uint16_t channel, uint8_t code, uint16_t value);
