// DSP alarms for the peer (message 146): queued from the DSP library's
// receive thread, sent once a second by the main loop.
#include "core/base/gw_dspalarm.h"

#include "base/bytes.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_send.h"
#include "core/base/ipkts_msg.h"

// Carries DSP alarms from one thread to another through a fixed table without a lock. saveDspAlarm
// claims and fills an entry; checkDspAlarm takes the published ones and passes them to
// Send_DSPAlarm. The InUse state is the only guard for an entry's other fields.
DspAlarmEntry DspAlarm[kDspAlarms];

int saveDspAlarm(uint16_t channel, uint8_t code, uint16_t value) {
  for (DspAlarmEntry& e : DspAlarm) {
    uint8_t free_entry = 0;
    // State 2 keeps other producers out, and checkDspAlarm skips it because it takes only 1, so a
    // half-filled entry is not sent.
    if (!e.InUse.compare_exchange_strong(free_entry, 2, std::memory_order_acquire)) continue;
    e.Channel = channel;
    e.Code = code;
    e.Value = value;
    e.InUse.store(1, std::memory_order_release);
    return 1;
  }
  return 0;
}

void clearDspAlarm(int i) {
  if (i < 0 || i >= kDspAlarms) return;
  DspAlarm[i].InUse.store(0, std::memory_order_release);
}

void checkDspAlarm() {
  for (int i = 0; i < kDspAlarms; i++) {
    DspAlarmEntry& e = DspAlarm[i];
    if (e.InUse.load(std::memory_order_acquire) != 1) continue;
    uint16_t channel = e.Channel;
    uint8_t code = e.Code;
    uint16_t value = e.Value;
    // Freed only after the fields were copied, since a producer may claim and overwrite the entry
    // at once.
    clearDspAlarm(i);
    Send_DSPAlarm(channel, code, value);
  }
}

void Send_DSPAlarm(uint16_t channel, uint8_t code, uint16_t value) {
  uint8_t ie[10];
  ie::Writer w(ie, sizeof ie);
  w.u8(ALARM_IE_CHANNEL, static_cast<uint8_t>(channel));
  w.u8(ALARM_IE_CODE, code);
  w.be16(ALARM_IE_VALUE, value);
  Send_IPKTS_Msg(0, g_dwCallID[0], IPKTS_EVT_DSP_ALARM, static_cast<int>(w.pos()), ie, g_szHUBPIpAddr);
}
